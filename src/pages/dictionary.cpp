#include "pages/dictionary.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "http/envelope.h"
#include "pages/common.h"
#include "pages/dashkit.h"
#include "platform/json.h"
#include "platform/strings.h"
#include "platform/utf8.h"
#include "pub/html.h"
#include "sess/sess.h"
#include "store/objects.h"
#include "store/search.h"
#include "store/snippets.h"
#include "store/store.h"

namespace pages {

namespace {

using pub::H;

// ---- reading snippet objects ----
// A field that is missing or of another kind reads as empty.

std::string_view textOf(const Json& it, const char* key) {
    auto f = it.find(key);
    if (f == it.end() || !f->is_string()) return {};
    return f->get_ref<const std::string&>();
}

bool starredOf(const Json& it) {
    auto f = it.find("starred");
    return f != it.end() && f->is_boolean() && f->get<bool>();
}

// The tags' texts joined by one blank; other elements do not count.
std::string tagText(const Json& it) {
    std::vector<std::string> texts;
    auto f = it.find("tags");
    if (f != it.end() && f->is_array())
        for (const auto& t : *f)
            if (t.is_string()) texts.push_back(t.get<std::string>());
    return str::Join(texts, " ");
}

bool blank(std::string_view s) { return utf8::TrimSpace(s).empty(); }

// ---- byte-wise text helpers ----

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The byte position of query in text, both lower-cased in ASCII only; -1 when absent.
long dictStripos(std::string_view text, std::string_view query) {
    if (query.empty()) return 0;
    if (query.size() > text.size()) return -1;
    char first = lowerASCII(query[0]);
    char other = first >= 'a' && first <= 'z' ? static_cast<char>(first - 32) : first;
    std::string_view rest = query.substr(1);
    // Candidates by the first byte in either case, then the rest compared folded.
    for (size_t at = 0, last = text.size() - query.size(); at <= last;) {
        const char* base = text.data() + at;
        size_t span = last - at + 1;
        auto a = static_cast<const char*>(std::memchr(base, first, span));
        auto b = other == first ? nullptr : static_cast<const char*>(std::memchr(base, other, a ? size_t(a - base) : span));
        const char* hit = b ? b : a;
        if (!hit) return -1;
        at = size_t(hit - text.data());
        if (str::EqualFoldASCII(text.substr(at + 1, rest.size()), rest)) return static_cast<long>(at);
        ++at;
    }
    return -1;
}

// The escaped text with the first occurrence of query marked.
std::string dictHighlight(std::string_view text, std::string_view query) {
    long at = dictStripos(text, query);
    if (at < 0) return H(text);
    size_t start = static_cast<size_t>(at);
    std::string_view hit = text.substr(start, query.size());
    return H(text.substr(0, start)) + "<mark>" + H(hit) + "</mark>" + H(text.substr(start + hit.size()));
}

// A hit line longer than this many characters shows only the stretch around its first
// match: the list shows a line's start anyway, and a line of megabytes would make the
// page as large.
constexpr size_t kHitLineRunes = 1000;
constexpr size_t kHitLeadRunes = 100;

// The byte position n code points before at (or 0).
size_t runesBefore(std::string_view s, size_t at, size_t n) {
    while (at > 0 && n > 0) {
        --at;
        if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80) --n;
    }
    return at;
}

// dictHighlight of a line that holds the query, cut around its first match when long.
std::string dictHitLine(std::string_view line, std::string_view query) {
    std::string_view window = utf8::CutRunes(line, kHitLineRunes);
    if (window.size() == line.size()) return dictHighlight(line, query);
    size_t at = static_cast<size_t>(std::max(0L, dictStripos(line, query)));
    size_t start = 0;
    if (at + query.size() > window.size()) {
        start = runesBefore(line, at, kHitLeadRunes);
        window = utf8::CutRunes(line.substr(start), kHitLineRunes);
    }
    std::string out = start > 0 ? "…" : "";
    out += dictHighlight(window, query);
    if (start + window.size() < line.size()) out += "…";
    return out;
}

struct dictLineStats {
    int No = 0;
    std::string HTML;
};

// Lines that hold the query, at most cap, blank lines skipped but counted. CR LF and
// a lone CR end a line as LF does.
std::vector<dictLineStats> dictFindLines(std::string_view text, std::string_view query, size_t cap) {
    std::vector<dictLineStats> out;
    if (dictStripos(text, query) < 0) return out;
    int no = 0;
    for (size_t pos = 0; pos <= text.size() && out.size() < cap;) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        ++no;
        if (!blank(line) && dictStripos(line, query) >= 0) out.push_back({no, dictHitLine(line, query)});
        if (end == text.size()) break;
        pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return out;
}

// ---- the group tree ----

struct dictRoot {
    std::string Name;
    std::vector<const Json*> Leaf;
    std::map<std::string, std::vector<const Json*>, std::less<>> Children;
    std::vector<std::string> Order;
};

constexpr std::string_view kGroupSep = " / ";

std::vector<dictRoot> dictTree(const std::vector<const Json*>& items) {
    std::vector<dictRoot> roots;
    std::unordered_map<std::string, size_t> byName;
    for (const Json* it : items) {
        std::string_view group = textOf(*it, "group");
        size_t sep = group.find(kGroupSep);
        std::string name(group.substr(0, sep));
        auto [pos, added] = byName.try_emplace(name, roots.size());
        if (added) roots.push_back({name, {}, {}, {}});
        dictRoot& root = roots[pos->second];
        if (sep == std::string_view::npos) {
            root.Leaf.push_back(it);
            continue;
        }
        std::string child(group.substr(sep + kGroupSep.size()));
        auto& rows = root.Children[child];
        if (rows.empty()) root.Order.push_back(child);
        rows.push_back(it);
    }
    return roots;
}

// The tree filter's text: title, group path and tags, lower-cased in ASCII.
std::string dictHaystack(const Json& it) {
    std::string s(textOf(it, "title"));
    s += ' ';
    s += textOf(it, "group");
    s += ' ';
    s += tagText(it);
    return str::ToLowerASCII(s);
}

void dictRow(std::string& out, const Json& it) {
    std::string_view title = textOf(it, "title");
    std::string_view lang = textOf(it, "lang");
    out += "<div class=\"f\" data-id=\"" + H(textOf(it, "id")) + "\" data-s=\"" + H(dictHaystack(it)) + "\">";
    out += starredOf(it) ? "<span class=\"st\" title=\"星标\">★</span>" : "<span class=\"dot\"></span>";
    out += "<span class=\"ttl\" title=\"" + H(title) + "\">" + H(title) + "</span>";
    if (!lang.empty() && lang != "plaintext") out += "<span class=\"lang\">" + H(lang) + "</span>";
    out += "</div>";
}

void groupHead(std::string& out, std::string_view cls, std::string_view name, size_t count) {
    out += "<div class=\"" + std::string(cls) + "\"><span class=\"caret\">▼</span><span class=\"nm\">" + H(name) +
           "</span><span class=\"cnt2\">" + std::to_string(count) + "</span></div>";
}

void renderTree(std::string& out, const std::vector<dictRoot>& roots) {
    for (const auto& root : roots) {
        size_t count = root.Leaf.size();
        for (const auto& [_, rows] : root.Children) count += rows.size();
        out += "<div class=\"grp\" data-g=\"" + H(root.Name) + "\">";
        groupHead(out, "grp-h", root.Name, count);
        out += "<div class=\"grp-b\">";
        for (const Json* it : root.Leaf) dictRow(out, *it);
        for (const auto& child : root.Order) {
            const auto& rows = root.Children.find(child)->second;
            out += "<div class=\"sub\" data-g=\"" + H(root.Name + std::string(kGroupSep) + child) + "\">";
            groupHead(out, "sub-h", child, rows.size());
            out += "<div class=\"sub-b\">";
            for (const Json* it : rows) dictRow(out, *it);
            out += "</div></div>";
        }
        out += "</div></div>";
    }
}

// ---- the search ----

struct dictSearchRow {
    const Json* It = nullptr;
    std::vector<std::string> Fields;
    std::vector<dictLineStats> Lines;
    std::vector<dictLineStats> Note;
    std::string Tags;
};

struct dictResult {
    std::vector<dictSearchRow> rows;
    long total = 0;
};

// The candidate's search row, when any of its fields holds the query.
std::optional<dictSearchRow> dictMatch(const Json& it, std::string_view q) {
    dictSearchRow row{&it, {}, {}, {}, {}};
    if (dictStripos(textOf(it, "title"), q) >= 0) row.Fields.push_back("标题");
    if (dictStripos(textOf(it, "group"), q) >= 0) row.Fields.push_back("分组");
    std::string tags = tagText(it);
    if (!tags.empty() && dictStripos(tags, q) >= 0) {
        row.Fields.push_back("标签");
        row.Tags = dictHighlight(tags, q);
    }
    std::string_view note = textOf(it, "note");
    if (dictStripos(note, q) >= 0) {
        row.Fields.push_back("备忘");
        row.Note = dictFindLines(note, q, 2);
    }
    row.Lines = dictFindLines(textOf(it, "content"), q, 3);
    if (!row.Lines.empty()) row.Fields.push_back("正文");
    if (row.Fields.empty()) return std::nullopt;
    return row;
}

void addRow(dictResult& res, dictSearchRow&& row) {
    long adds = static_cast<long>(row.Lines.size() + row.Note.size()) + (row.Tags.empty() ? 0 : 1);
    // A search with hits never shows zero occurrences.
    res.total += res.rows.empty() && adds == 0 ? 1 : adds;
    res.rows.push_back(std::move(row));
}

void hitLine(std::string& out, std::string_view label, std::string_view html) {
    out += "<div class=\"hit-l\"><span class=\"no\">" + std::string(label) + "</span><code>" + std::string(html) +
           "</code></div>";
}

// What a search looked at and found. The candidates keep the list's order and their
// fields but the content, which only the item to open keeps.
struct dictFound {
    std::deque<Json> candidates;  // a deque, since the rows point into it
    dictResult result;
    std::string refused;  // why the search did not run
    bool more = false;     // another row matched beyond the kept ones
    bool stopped = false;  // the time ran out before the last candidate
};

constexpr std::string_view kClearLink = "<a class=\"lnk\" href=\"dictionary.php\">清除</a></div>";

void renderSearch(std::string& out, const dictFound& found, std::string_view q) {
    if (!found.refused.empty()) {
        out += "<div class=\"sr-head\">" + H(found.refused) + std::string(kClearLink);
        return;
    }
    const dictResult& res = found.result;
    std::string more = found.more ? "+" : "";
    out += "<div class=\"sr-head\">“" + H(q) + "” 命中 <b>" + std::to_string(res.rows.size()) + more + "</b> 个文件 · " +
           std::to_string(res.total) + more + " 处";
    if (found.stopped) out += " · 搜索超时，只列出已找到的";
    out += kClearLink;
    if (res.rows.empty()) out += "<div class=\"none\">没有匹配的片段<br>换个关键字，或清除搜索回到目录</div>";
    for (const auto& row : res.rows) {
        const Json& it = *row.It;
        out += "<div class=\"hit\" data-id=\"" + H(textOf(it, "id")) + "\" data-s=\"" + H(dictHaystack(it)) + "\">";
        out += "<div class=\"hit-t\"><span class=\"ttl\">" + dictHighlight(textOf(it, "title"), q) +
               "</span><span class=\"lang\">" + H(textOf(it, "lang")) + "</span></div>";
        out += "<div class=\"hit-p\">" + dictHighlight(str::ReplaceAll(textOf(it, "group"), " / ", " › "), q) + "</div>";
        out += "<div class=\"hit-f\">命中：" + str::Join(row.Fields, " · ") + "</div>";
        if (!row.Tags.empty()) hitLine(out, "标签", row.Tags);
        for (const auto& l : row.Note) hitLine(out, "备忘", l.HTML);
        for (const auto& l : row.Lines) hitLine(out, "L" + std::to_string(l.No), l.HTML);
        out += "</div>";
    }
}

// ---- the page ----

// JSON that is safe inside a script element: "<", ">" and "&" are escaped, and so
// are the line separators that end a JavaScript line. "null" when it cannot be written.
void scriptJSON(std::string& out, const Json& v) {
    size_t mark = out.size();
    try {
        jsonx::AppendJSON(out, v, true);
    } catch (const std::exception&) {
        out.resize(mark);
        out += "null";
    }
}

// The item records for the page script: every field but the content, which the reader
// reads when it opens an item; the item to open at once keeps its content. A record
// that cannot be written is "null".
void itemsJSON(std::string& out, const std::vector<const Json*>& items, std::string_view keepContent) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        const Json& it = *items[i];
        if (!it.is_object() || textOf(it, "id") == keepContent) {
            scriptJSON(out, it);
            continue;
        }
        size_t mark = out.size();
        try {
            char sep = '{';
            for (const auto& [key, value] : it.items()) {
                if (key == "content") continue;
                out += sep;
                sep = ',';
                jsonx::AppendString(out, key, true);
                out += ':';
                jsonx::AppendJSON(out, value, true);
            }
            out += sep == '{' ? "{}" : "}";
        } catch (const std::exception&) {
            out.resize(mark);
            out += "null";
        }
    }
    out += ']';
}

// A large constant goes into a JSON data element that the script parses: far less
// work for the browser than the same value as a script literal.
void dataElement(std::string& out, std::string_view id, const std::function<void(std::string&)>& write) {
    out += "<script type=\"application/json\" id=\"";
    out += id;
    out += "\">";
    write(out);
    out += "</script>\n";
}

// The page constant that declaration ("const NAME") names, read from the data element id.
std::string parsedConstant(std::string_view declaration, std::string_view id) {
    return std::string(declaration) + " = JSON.parse(document.getElementById('" + std::string(id) +
           "').textContent) || [];\n";
}

// Room for the page: the tree rows and the item records dominate it.
size_t pageSizeGuess(const std::vector<const Json*>& items, size_t annos) {
    size_t n = 64 * 1024 + annos * 512;
    for (const Json* it : items) n += 1024 + textOf(*it, "note").size();
    return n + n / 8;
}

constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="UTF-8" />
<meta name="viewport" content="width=device-width, initial-scale=1" />
<title>字典总览 · tarnwick/local</title>
)";

constexpr std::string_view kHeadLinks = R"(<link rel="stylesheet" href="https://fonts.googleapis.com/css2?family=JetBrains+Mono:wght@400;600;700&display=swap" />
<link rel="stylesheet" href="/assets/vendor/highlight/styles/atom-one-dark.min.css" />
<link rel="stylesheet" href="/assets/vendor/katex/katex.min.css" />
<script src="/assets/vendor/marked/marked.min.js"></script>
<script src="/assets/vendor/katex/katex.min.js"></script>
<script src="/assets/vendor/mermaid/mermaid.min.js"></script>
<script src="/assets/vendor/marked-footnote/marked-footnote.umd.js"></script>
<script src="/assets/vendor/dompurify/purify.min.js"></script>
<script src="/assets/richmd.js"></script>
<script src="/assets/vendor/highlight/highlight.min.js"></script>
)";

constexpr std::string_view kTopLinks = R"(<div class="links">
<a class="btn hide" id="btn-edit" href="/index.php" title="在编辑器里打开当前这篇（改完保存即生效）">✎ 编辑这篇</a>
<button type="button" class="btn" id="theme-btn" title="切换亮色 / 深色主题">◐ <span id="theme-txt">主题</span></button>
<a class="btn" href="/today.php" title="今天：待办清单 + 今日活动 + 接着上次">☀ 今天</a>
<a class="btn" href="/summary.php" title="按日期的活动流水：改了什么、批注了什么、谁留了言">◷ 活动时间线</a>
<a class="btn" id="btn-map" href="/mindmap.php" title="以分组 / 标签衍生的思维导图">❋ 思维导图</a>
<a class="btn" id="btn-board" href="/index.php?p=cards">看板</a>
<a class="btn" id="btn-home" href="/index.php">返回主应用</a>
</div>
</header>
)";

constexpr std::string_view kFeedAndReader = R"(<div class="feed hide" id="feed">
<div class="fbar"><label>分组 <select id="groupBy"><option value="file">按文件</option><option value="month">按月</option></select></label>
<label>排序 <select id="sort"><option value="created">按创建时间</option><option value="updated">按修改时间</option></select></label></div>
<div class="feed-head" id="feed-head"></div>
<div class="feed-list" id="feed-list"></div>
</div>
</aside>
<main class="view" id="view">
<nav class="dtoc hide" id="dtoc"><div class="dtoc-h" id="dtoc-h" role="button" tabindex="0">本篇目录 <span class="dtoc-n" id="dtoc-n"></span><span class="caret">▾</span></div><div class="dtoc-list" id="dtoc-list"></div></nav>
<div class="empty" id="empty"><div class="empty-ic">◧</div><div>从左侧选一项，查看内容</div><div class="hint">左上「备注 / 留言 / 批注」把散落在各文件的点评一次看全</div></div>
<article class="doc hide" id="doc"></article>
</main>
</div>
</div>
<button type="button" class="to-top" id="to-top" title="回到顶部">↑</button>
<div class="toast" id="toast"></div>
)";

struct Counts {
    size_t notes = 0, annos = 0, comments = 0, items = 0;
};

Counts countsOf(const std::vector<const Json*>& candidates, const Json& annos, const Json& comments, size_t items) {
    Counts c;
    for (const Json* it : candidates)
        if (!blank(textOf(*it, "note"))) ++c.notes;
    for (const auto& a : annos)
        if (textOf(a, "parentId").empty()) ++c.annos;
    c.comments = comments.size();
    c.items = items;
    return c;
}

void tab(std::string& out, std::string_view view, std::string_view label, std::string_view countID, size_t n) {
    out += "<button type=\"button\" class=\"vt\" data-v=\"" + std::string(view) + "\">" + std::string(label) +
           " <span class=\"n\" id=\"" + std::string(countID) + "\">" + std::to_string(n) + "</span></button>";
}

// Up to this many full-text hits, only those rows are read (the tree, which needs
// them all, is not shown in search mode); more hits read the whole list.
constexpr size_t kFewHits = 1000;

// The search over the user's snippets, newest created first: the full-text hits when
// the mirror answers, else every snippet. It stops at the first row past the kept ones,
// and the database work as a whole ends after the workspace search's time, so that no
// other request waits longer; what was found until then is shown.
dictFound dictSearch(int64_t userID, std::string_view q, std::string_view keepContent,
                      std::chrono::milliseconds searchTime) {
    dictFound f;
    if (f.refused = store::SearchRefusal(q); !f.refused.empty()) return f;
    store::Deadline deadline(searchTime);
    auto look = [&](const store::SnipView& row) {
        store::Snip own;
        store::CopySnip(own, row);
        Json& it = f.candidates.emplace_back(store::SnipToJSON(std::move(own)));
        if (auto hit = dictMatch(it, q)) {
            if (f.result.rows.size() == store::kSearchLimit) {
                f.candidates.pop_back();
                f.more = true;
                return false;
            }
            addRow(f.result, std::move(*hit));
        }
        if (textOf(it, "id") != keepContent) it.erase("content");
        return true;
    };
    auto hits = store::FtsSearchIDs(q);
    if (hits && hits->size() <= kFewHits) {
        // Few hits: only those rows are read.
        if (hits->empty()) return f;
        // The page shows the hits it could read: none when the read failed.
        std::ignore = store::EachSnippetAmong(userID, *hits, look);
    } else {
        std::unordered_set<std::string_view> found;
        if (hits) found.insert(hits->begin(), hits->end());
        std::ignore = store::EachSnippetOf(userID, [&](const store::SnipView& row) {
            return hits && !found.count(row.ID) ? true : look(row);
        });
    }
    f.stopped = deadline.Passed();
    return f;
}

// The content of one of the caller's own snippets, for the reader: JSON, like the
// action API's replies.
void contentReply(http::Response& res, const http::Request& req) {
    auto user = sess::RequireLogin(res, req);
    if (!user) return;
    auto snip = store::FindSnippet(req.Query("content"), user->id);
    if (!snip) {
        auto [status, text] =
            snip.status.NotFound() ? ReadFailure{404, "片段不存在"} : readFailure(snip.status, "读取片段失败");
        return http::ReplyError(res, status, text);
    }
    http::ReplyOK(res, {{"id", snip->ID}, {"content", std::move(snip->Content)}});
}

// What the page shows of one user: the tree's snippets or what the search looked at,
// the annotations and comments of the feeds, and the counts of the tabs.
struct dictData {
    std::string q, sel, name, csrf;
    int64_t userID = 0;
    Json all = Json::array();  // the tree's snippet objects
    dictFound found;
    std::vector<const Json*> candidates;  // into all and found
    Json annos, comments;
    Counts counts;
};

// The tree needs every snippet; a search only the candidates it looked at.
void dictRead(dictData& d, const sess::User& user, std::chrono::milliseconds searchTime) {
    // The page shows what it could read: a part that cannot be read is empty.
    if (d.q.empty()) d.all = store::SnippetObjects(user.id).OrEmpty();
    else d.found = dictSearch(user.id, d.q, d.sel, searchTime);
    for (const auto& it : d.all) d.candidates.push_back(&it);
    for (const auto& it : d.found.candidates) d.candidates.push_back(&it);
    size_t itemCount = d.q.empty() ? d.all.size() : size_t(store::CountSnippets(user.id).value_or(0));
    d.annos = store::AnnotationObjects(user.id).OrEmpty();
    d.comments = store::ModerationObjects(user.id, user.is_admin == 1).OrEmpty();
    d.counts = countsOf(d.candidates, d.annos, d.comments, itemCount);
    d.name = shownName(user);
    d.userID = user.id;
}

std::string dictMarkup(const dictData& d) {
    const std::string& q = d.q;
    const Counts& counts = d.counts;
    std::string page;
    page.reserve(pageSizeGuess(d.candidates, d.annos.size()));
    page += kHead;
    page += themeStartScript("tarnwick.dict.theme");
    page += kHeadLinks;
    page += "<link rel=\"stylesheet\" href=\"" + H(assetPath("dictionary.css")) + "\" />\n</head>\n<body>\n";
    page += "<div class=\"shell\">\n<header class=\"top\">\n<div class=\"brand\"><span class=\"dot\"></span><b>dictionary</b>"
            "<span class=\"brand-sub\">字典总览</span></div>\n";
    page += "<span class=\"who\" title=\"" + H(d.name) + "\">" + H(d.name) + "</span>\n";
    page += kTopLinks;
    page += "<div class=\"body\">\n<aside class=\"tree-pane\" id=\"tree-pane\">\n<div class=\"vtabs\">"
            "<button type=\"button\" class=\"vt on\" data-v=\"tree\">目录</button>";
    tab(page, "note", "备注", "n-note", counts.notes);
    tab(page, "anno", "批注", "n-anno", counts.annos);
    tab(page, "comment", "留言", "n-comment", counts.comments);
    page += "</div>\n<form class=\"sform\" method=\"get\" action=\"dictionary.php\" autocomplete=\"off\">"
            "<input type=\"search\" id=\"q\" name=\"q\" value=\"" + H(q) +
            "\" placeholder=\"筛选目录 / 回车搜全文…\" /><button type=\"submit\" title=\"在正文中搜索\">搜索</button></form>\n";
    page += "<div class=\"tbar\"><button type=\"button\" id=\"expand-all\">展开全部</button>"
            "<button type=\"button\" id=\"collapse-all\">折叠全部</button><span id=\"cnt\">" +
            std::to_string(counts.items) + " 项</span></div>\n<div class=\"tree\" id=\"tree\">";
    if (!q.empty()) {
        renderSearch(page, d.found, q);
    } else if (d.candidates.empty()) {
        page += "<div class=\"none\">还没有任何片段<br>去主应用里「+ 新建」吧</div>";
    } else {
        renderTree(page, dictTree(d.candidates));
    }
    page += "</div>\n";
    page += kFeedAndReader;
    page += "<script src=\"" + H(assetPath("sandbox.js")) + "\"></script>\n";
    page += "<script src=\"" + H(assetPath("anno-anchor.js")) + "\"></script>\n";
    dataElement(page, "dict-items", [&](std::string& out) { itemsJSON(out, d.candidates, d.sel); });
    dataElement(page, "dict-annos", [&](std::string& out) { scriptJSON(out, d.annos); });
    dataElement(page, "dict-comments", [&](std::string& out) { scriptJSON(out, d.comments); });
    page += "<script>\n";
    page += parsedConstant("const ITEMS", "dict-items");
    page += "const SEL = ";
    scriptJSON(page, d.sel);
    page += ";\nconst USER_ID = " + std::to_string(d.userID) + ";\nconst BASE = \"\";\nlet CSRF = ";
    scriptJSON(page, d.csrf);
    page += ";\nconst BY = Object.create(null);\nfor (const it of ITEMS) BY[it.id] = it;\n";
    page += std::string("const SEARCH_MODE = ") + (q.empty() ? "false" : "true") + ";\n";
    page += parsedConstant("const ANNOS", "dict-annos");
    page += parsedConstant("const COMMENTS", "dict-comments");
    page += inlineFile("dictionary.js");
    page += "\n</script>\n</body>\n</html>\n";
    return page;
}

}  // namespace

void DictionaryPage(http::Response& res, http::Request& req) { DictionaryPageWithin(res, req, store::kSearchTime); }

void DictionaryPageWithin(http::Response& res, http::Request& req, std::chrono::milliseconds searchTime) {
    denyFraming(res);
    if (req.HasQuery("content")) return contentReply(res, req);
    auto user = requireLogin(res, req);
    if (!user) return;
    dictData d;
    d.csrf = sess::CSRF(res, req);
    d.q = utf8::TrimSpace(req.Query("q"));
    d.sel = req.Query("id");
    dictRead(d, *user, searchTime);
    writeHTML(res, 200, dictMarkup(d));
}

}  // namespace pages
