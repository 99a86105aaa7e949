// The block level of the Markdown dialect: fences, folds, media blocks, footnotes,
// headings, rules, quotes and callouts, tables, lists and paragraphs.
#include "pub/markdown.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "platform/strings.h"
#include "pub/html.h"
#include "pub/markdown_internal.h"

namespace pub {

namespace md {

std::string normalizeLineEnds(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r') {
            out += s[i];
            continue;
        }
        out += '\n';
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace md

namespace {

using md::Groups;
using md::has;
using md::isDigit;
using md::isSpace;
using md::trim;

// Each level of folds renders its whole body again, so deeper folds are plain text:
// that keeps the work within a fixed multiple of the input.
constexpr int kMaxFoldDepth = 8;

const RE2 reRawBlockStart(R"((?i)^\s{0,3}<(details|audio|video|iframe)\b)");
const RE2 reFoldOpens(R"((?i)<details\b)");
const RE2 reFoldCloses(R"((?i)</details\s*>)");
const RE2 reFoldOpenTag(R"((?is)^\s*<details\b([^>]*)>)");
const RE2 reOpenFlag(R"((?i)\bopen\b)");
const RE2 reSummary(R"((?is)<summary\b[^>]*>(.*?)</summary>)");
const RE2 reAnyTag("(?s)<[^>]*>");
const RE2 reFootnoteDef(R"(^\[\^([^\]]+)\]:\s*(.*)$)");
const RE2 reLanguageFilter("[^A-Za-z0-9_+#.-]");

struct CalloutType {
    std::string_view name;
    std::string_view defaultTitle;
};

constexpr CalloutType kCalloutTypes[] = {
    {"NOTE", "注意"}, {"TIP", "提示"}, {"IMPORTANT", "重要"}, {"WARNING", "警告"}, {"CAUTION", "危险"}};

void splitLines(std::string_view s, std::vector<std::string_view>& lines) {
    lines.clear();
    while (true) {
        size_t nl = s.find('\n');
        lines.push_back(s.substr(0, nl));
        if (nl == std::string_view::npos) return;
        s.remove_prefix(nl + 1);
    }
}

std::string joinLines(const std::vector<std::string_view>& lines, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) {
        if (i > from) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string_view skipSpaces(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view skipDigits(std::string_view s) {
    while (!s.empty() && isDigit(s.front())) s.remove_prefix(1);
    return s;
}

int countMatches(std::string_view line, const RE2& re) {
    int n = 0;
    re2::StringPiece rest(line.data(), line.size());
    while (RE2::FindAndConsume(&rest, re)) ++n;
    return n;
}

size_t rfindFoldASCII(std::string_view s, std::string_view needle) { return str::ToLowerASCII(s).rfind(needle); }

// ---- Line tests of the block rules, each on a trimmed line ----

// Where a parked block goes: "<@", its number and ">". Escaped text never holds a "<",
// so an author cannot write one, and each block is written once, where it stood.
constexpr std::string_view kSlotOpen = "<@";

std::string slotLine(size_t index) { return fmt::format("<@{}>", index); }

// The number of the slot that t consists of, else -1.
long long slotIndex(std::string_view t) {
    if (!t.starts_with(kSlotOpen) || !t.ends_with(">")) return -1;
    return md::parseIndex(t.substr(kSlotOpen.size(), t.size() - kSlotOpen.size() - 1));
}

bool isSlotLine(std::string_view t) { return slotIndex(t) >= 0; }

struct Heading {
    int level;
    std::string_view text;
};

std::optional<Heading> heading(std::string_view t) {
    size_t n = 0;
    while (n < t.size() && t[n] == '#') ++n;
    if (n < 1 || n > 6 || n == t.size() || !isSpace(t[n])) return std::nullopt;
    return Heading{static_cast<int>(n), trim(skipSpaces(t.substr(n)))};
}

// Three or more of one of "*", "-", "_", with nothing but white space between.
bool isRule(std::string_view t) {
    if (t.empty() || (t[0] != '*' && t[0] != '-' && t[0] != '_')) return false;
    int count = 0;
    for (char c : t) {
        if (c == t[0]) ++count;
        else if (!isSpace(c)) return false;
    }
    return count >= 3;
}

bool isQuoteLine(std::string_view t) { return t.starts_with("&gt;"); }

std::string_view quoteBody(std::string_view t) {
    std::string_view rest = t.substr(4);
    if (!rest.empty() && isSpace(rest[0])) rest.remove_prefix(1);
    return rest;
}

// The text of a list item: a marker, then white space, then the text. Items may be
// indented (checked on the line as it stands); a list starts only unindented.
std::optional<std::string_view> bulletItem(std::string_view line) {
    std::string_view s = skipSpaces(line);
    if (s.size() < 2 || (s[0] != '-' && s[0] != '*' && s[0] != '+') || !isSpace(s[1])) return std::nullopt;
    return skipSpaces(s.substr(1));
}

std::optional<std::string_view> numberedItem(std::string_view line) {
    std::string_view s = skipSpaces(line);
    std::string_view rest = skipDigits(s);
    if (rest.size() == s.size() || rest.size() < 2 || rest[0] != '.' || !isSpace(rest[1])) return std::nullopt;
    return skipSpaces(rest.substr(1));
}

bool isBulletStart(std::string_view t) { return !t.empty() && !isSpace(t[0]) && bulletItem(t); }
bool isNumberedStart(std::string_view t) { return !t.empty() && !isSpace(t[0]) && numberedItem(t); }

bool isTableSep(std::string_view t) {
    bool dash = false;
    for (char c : t) {
        if (c == '-') dash = true;
        else if (c != ':' && c != '|' && !isSpace(c)) return false;
    }
    return dash;
}

bool isParaBreak(std::string_view t) {
    return t.empty() || isSlotLine(t) || heading(t) || isRule(t) || isQuoteLine(t) || isBulletStart(t) ||
           isNumberedStart(t);
}

struct Callout {
    std::string_view type;
    std::string_view title;  // the one written, else the type's own
};

// "[!TYPE]" and an optional title, on the first line of a quote.
std::optional<Callout> calloutMarker(std::string_view body) {
    if (!body.starts_with("[!")) return std::nullopt;
    for (auto [type, defaultTitle] : kCalloutTypes) {
        std::string_view rest = body.substr(2);
        if (!rest.starts_with(type) || rest.substr(type.size(), 1) != "]") continue;
        std::string_view title = trim(skipSpaces(rest.substr(type.size() + 1)));
        return Callout{type, title.empty() ? defaultTitle : title};
    }
    return std::nullopt;
}

std::vector<std::string_view> tableCells(std::string_view line) {
    std::string_view t = trim(line);
    if (t.starts_with("|")) t.remove_prefix(1);
    if (t.ends_with("|")) t.remove_suffix(1);
    std::vector<std::string_view> cells;
    while (true) {
        size_t bar = t.find('|');
        cells.push_back(trim(t.substr(0, bar)));
        if (bar == std::string_view::npos) return cells;
        t.remove_prefix(bar + 1);
    }
}

void tableRow(std::string& out, std::string_view line, std::string_view cell) {
    out += "<tr>";
    for (auto c : tableCells(line)) {
        out += '<';
        out += cell;
        out += '>';
        md::appendInline(out, c);
        out += "</";
        out += cell;
        out += '>';
    }
    out += "</tr>";
}

// The table whose header is lines[start] (its separator follows), appended to out; the
// lines it spans end before the returned index. Rows end at end at the latest.
size_t tableBlock(std::string& out, const std::vector<std::string_view>& lines, size_t start, size_t end) {
    out += "<table><thead>";
    tableRow(out, lines[start], "th");
    out += "</thead><tbody>";
    size_t i = start + 2;
    for (; i < end; ++i) {
        std::string_view t = trim(lines[i]);
        if (t.empty() || !has(t, "|") || isTableSep(t)) break;
        tableRow(out, lines[i], "td");
    }
    out += "</tbody></table>";
    return i;
}

// One level of quoting while the block rules walk its lines.
struct Frame {
    size_t next, end;
    bool wroteBlock;
    std::string_view close;
};

bool startsTable(const std::vector<std::string_view>& lines, size_t i, size_t end, std::string_view t) {
    return has(t, "|") && i + 1 < end && isTableSep(trim(lines[i + 1]));
}

// The items of a list from line f.next on; the first line is known to start one.
void listBlock(std::string& out, const std::vector<std::string_view>& lines, Frame& f, std::string_view t,
               bool numbered, std::string_view tag) {
    auto item = [&](std::string_view line) { return numbered ? numberedItem(line) : bulletItem(line); };
    out += fmt::format("<{}>", tag);
    const size_t first = f.next;
    for (size_t i = first; i < f.end; ++i) {
        auto text = item(lines[i]);
        // Unicode space before the marker: the list still starts with this line.
        if (!text && i == first) text = item(t);
        if (!text) break;
        out += "<li>";
        md::appendInline(out, trim(*text));
        out += "</li>";
        f.next = i + 1;
    }
    out += fmt::format("</{}>", tag);
}

void paragraph(std::string& out, const std::vector<std::string_view>& lines, Frame& f, std::string_view t) {
    out += "<p>";
    md::appendInline(out, t);
    size_t i = f.next + 1;
    for (; i < f.end; ++i) {
        std::string_view line = trim(lines[i]);
        if (isParaBreak(line) || startsTable(lines, i, f.end, line)) break;
        out += "<br>\n";
        md::appendInline(out, line);
    }
    out += "</p>";
    f.next = i;
}

// Writes the line that holds a parked block's slot.
using SlotWriter = std::function<void(std::string& out, std::string_view slot)>;

// The block rules over escaped text, appended to out. Quotes nest through a stack of
// frames rather than recursion, and a quote's lines are narrowed in place, so any depth
// costs no more than the text it spans.
void renderBlocks(std::string& out, std::vector<std::string_view>& lines, const SlotWriter& writeSlot) {
    std::vector<Frame> stack{{0, lines.size(), false, {}}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.end) {
            out += f.close;
            stack.pop_back();
            continue;
        }
        std::string_view t = trim(lines[f.next]);
        if (t.empty()) {
            ++f.next;
            continue;
        }
        if (f.wroteBlock) out += '\n';
        f.wroteBlock = true;
        if (isSlotLine(t)) {
            writeSlot(out, t);
            ++f.next;
        } else if (auto h = heading(t)) {
            char level = static_cast<char>('0' + h->level);
            out += "<h";
            out += level;
            out += '>';
            md::appendInline(out, h->text);
            out += "</h";
            out += level;
            out += '>';
            ++f.next;
        } else if (isRule(t)) {
            out += "<hr>";
            ++f.next;
        } else if (isQuoteLine(t)) {
            size_t first = f.next, end = f.next;
            for (; end < f.end && isQuoteLine(trim(lines[end])); ++end) lines[end] = quoteBody(trim(lines[end]));
            f.next = end;
            Frame inner{first, end, false, "</blockquote>"};
            if (auto c = calloutMarker(lines[first])) {
                out += fmt::format(
                    "<div class=\"callout callout-{}\" data-type=\"{}\"><div class=\"callout-title\">{}</div>"
                    "<div class=\"callout-body\">",
                    str::ToLowerASCII(c->type), c->type, c->title);
                inner = {first + 1, end, false, "</div></div>"};
            } else {
                out += "<blockquote>";
            }
            stack.push_back(inner);
        } else if (startsTable(lines, f.next, f.end, t)) {
            f.next = tableBlock(out, lines, f.next, f.end);
        } else if (isBulletStart(t)) {
            listBlock(out, lines, f, t, false, "ul");
        } else if (isNumberedStart(t)) {
            listBlock(out, lines, f, t, true, "ol");
        } else {
            paragraph(out, lines, f, t);
        }
    }
}

struct Parked {
    std::string lang;
    std::string code;
    bool raw = false;
    std::string html;
};

bool isClosingFence(std::string_view line) {
    if (!line.starts_with("```")) return false;
    for (char c : line.substr(3))
        if (c != ' ' && c != '\t') return false;
    return true;
}

// The lower-cased tag name of a line that opens a raw block, else empty. Case folding
// lets "ſ" stand for "s", so the lower-cased name is checked again.
std::string rawBlockTag(std::string_view line) {
    size_t i = 0;
    while (i < 3 && i < line.size() && isSpace(line[i])) ++i;
    if (i >= line.size() || line[i] != '<') return {};
    std::string name;
    if (!RE2::PartialMatch(line, reRawBlockStart, &name)) return {};
    name = str::ToLowerASCII(name);
    bool known = name == "details" || name == "audio" || name == "video" || name == "iframe";
    return known ? name : std::string();
}

bool endsSelfClosing(std::string_view line) {
    while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
    return line.ends_with("/>");
}

int foldBalance(std::string_view line) {
    if (!has(line, "<")) return 0;
    return countMatches(line, reFoldOpens) - countMatches(line, reFoldCloses);
}

void writeParked(std::string& out, const Parked& p) {
    if (p.raw) {
        out += p.html;
        return;
    }
    std::string lang = p.lang;
    RE2::GlobalReplace(&lang, reLanguageFilter, "");
    out += "<pre><code";
    if (!lang.empty()) out += " class=\"language-" + lang + "\"";
    out += '>';
    AppendH(out, p.code);
    out += "</code></pre>";
}

std::string renderDetails(std::string_view raw, int depth);

// A line after the raw pass: the author's text, or the slot of a parked block.
struct Line {
    std::string_view text;
    long long slot = -1;
};

struct Footnote {
    std::string label;  // as written
    std::string text;
};

// The buffers that a run works in, kept from one run to the next by each thread and
// fold depth: a fresh buffer costs a fault on every page of it, which for a large text
// costs more than the rules themselves.
struct Scratch {
    std::vector<std::string_view> lines;
    std::vector<Line> kept;
    std::string escaped;
    std::string blocks;  // the block markup before footnotes are resolved

    // A buffer left very large by one text is let go rather than kept for the next.
    void release() {
        constexpr size_t kKeep = 8 << 20;
        if (escaped.capacity() > kKeep || blocks.capacity() > kKeep || lines.capacity() * sizeof(lines[0]) > kKeep ||
            kept.capacity() * sizeof(kept[0]) > kKeep)
            *this = Scratch();
    }
};

Scratch& scratchAt(int depth) {
    thread_local std::array<Scratch, kMaxFoldDepth + 1> scratch;
    return scratch[static_cast<size_t>(depth)];
}

// One run of the renderer over a whole text; a fold's body gets a run of its own.
class Renderer {
public:
    explicit Renderer(int depth) : depth_(depth) {}
    std::string run(std::string_view text);

private:
    int depth_;
    std::vector<Parked> parked_;
    std::vector<Footnote> notes_;  // in order of definition, repeats included

    Line park(Parked p);
    void rawPass(const std::vector<std::string_view>& lines, std::vector<Line>& out);
    void footnotePass(std::vector<Line>& lines);
    std::string footnoteSection() const;
    std::string finish(std::string_view html, size_t parkedBytes) const;
};

Line Renderer::park(Parked p) {
    parked_.push_back(std::move(p));
    return {{}, static_cast<long long>(parked_.size() - 1)};
}

// Fenced code, folds and media blocks are taken out before anything is escaped.
void Renderer::rawPass(const std::vector<std::string_view>& lines, std::vector<Line>& out) {
    out.clear();
    for (size_t i = 0; i < lines.size();) {
        std::string_view line = lines[i];
        if (line.starts_with("```")) {
            size_t end = i + 1;
            while (end < lines.size() && !isClosingFence(lines[end])) ++end;
            out.push_back(park({std::string(trim(line.substr(3))), joinLines(lines, i + 1, end), false, {}}));
            i = end < lines.size() ? end + 1 : end;
            continue;
        }
        std::string tag = rawBlockTag(line);
        if (tag.empty() || (tag == "details" && depth_ >= kMaxFoldDepth)) {
            out.push_back({line});
            ++i;
            continue;
        }
        size_t end = i;
        std::string html;
        if (tag == "details") {
            for (int open = 0; end < lines.size();) {
                open += foldBalance(lines[end++]);
                if (open < 1) break;
            }
            html = renderDetails(joinLines(lines, i, end), depth_);
        } else {
            std::string closing = "</" + tag + ">";
            while (end < lines.size() && !trim(lines[end]).empty()) {
                std::string_view l = lines[end++];
                if (has(str::ToLowerASCII(l), closing) || endsSelfClosing(l)) break;
            }
            html = sanitizeMediaHTML(joinLines(lines, i, end));
        }
        out.push_back(html.empty() ? Line{} : park({{}, {}, true, std::move(html)}));
        i = end;
    }
}

bool isContinuation(const Line& line) {
    std::string_view t = line.text;
    size_t spaces = 0;
    while (spaces < t.size() && t[spaces] == ' ') ++spaces;
    size_t lead = spaces >= 2 ? spaces : (t.starts_with("\t") ? 1 : 0);
    return line.slot < 0 && lead > 0 && lead < t.size() && !isSpace(t[lead]);
}

std::string_view trimTrailingSpaces(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Takes the definitions out of the lines, in place.
void Renderer::footnotePass(std::vector<Line>& lines) {
    size_t kept = 0;
    for (size_t i = 0; i < lines.size();) {
        Footnote note;
        const Line& line = lines[i];
        if (line.slot >= 0 || !line.text.starts_with("[^") ||
            !RE2::FullMatch(line.text, reFootnoteDef, &note.label, &note.text)) {
            lines[kept++] = lines[i++];
            continue;
        }
        note.text = std::string(trimTrailingSpaces(note.text));
        for (++i; i < lines.size() && isContinuation(lines[i]); ++i) {
            std::string_view more = lines[i].text;
            while (more.front() == ' ' || more.front() == '\t') more.remove_prefix(1);
            note.text += ' ';
            note.text += trimTrailingSpaces(more);
        }
        notes_.push_back(std::move(note));
    }
    lines.resize(kept);
}

// Each definition is listed with its own text, so a label defined again loses nothing
// (and a long text is not repeated once per repeat of its label).
std::string Renderer::footnoteSection() const {
    std::string out = "<section class=\"footnotes\" aria-label=\"脚注\"><hr><ol class=\"footnotes-list\">";
    for (const auto& note : notes_) {
        out += fmt::format(
            "<li id=\"footnote-{0}\" class=\"footnote-item\">{1} <a href=\"#fnref-{0}\" class=\"footnote-backref\" "
            "title=\"返回\">↩</a></li>",
            H(note.label), md::inlineRules(H(note.text)));
    }
    return out + "</ol></section>";
}

// Resolves the footnote references in the text and puts the parked blocks in their
// slots, in one walk: neither looks into what the other writes. Only a text with
// footnotes needs it; elsewhere the blocks go straight into their slots.
std::string Renderer::finish(std::string_view html, size_t parkedBytes) const {
    std::unordered_map<std::string, size_t> position;  // escaped label -> first place, from 1
    for (size_t i = 0; i < notes_.size(); ++i) position.try_emplace(H(notes_[i].label), i + 1);
    auto onText = [&](std::string& out, std::string_view text) {
        if (position.empty() || !has(text, "[^")) {
            out += text;
            return;
        }
        out += md::replaceEach(text, md::footnoteRefRE(), [&](std::string& o, const Groups& g) {
            auto it = g[2] == ":" ? position.end() : position.find(std::string(g[1]));
            if (it == position.end()) {
                o += g[0];
                return;
            }
            o += fmt::format("<sup class=\"footnote-ref\"><a href=\"#footnote-{0}\" id=\"fnref-{0}\">{1}</a></sup>",
                             g[1], it->second);
        });
    };
    auto onTag = [&](std::string& out, std::string_view tag) {
        long long idx = slotIndex(tag);
        if (idx < 0 || static_cast<size_t>(idx) >= parked_.size()) {
            out += tag;
            return;
        }
        writeParked(out, parked_[idx]);
    };
    return md::eachTextAndTag(html, html.size() * 5 / 4 + parkedBytes, onText, onTag);
}

std::string Renderer::run(std::string_view text) {
    std::string normalized;
    if (has(text, "\r")) text = normalized = md::normalizeLineEnds(text);
    Scratch& scratch = scratchAt(depth_);
    splitLines(text, scratch.lines);
    std::vector<Line>& kept = scratch.kept;
    rawPass(scratch.lines, kept);
    footnotePass(kept);
    std::string& escaped = scratch.escaped;
    escaped.clear();
    size_t parkedBytes = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) escaped += '\n';
        if (kept[i].slot < 0) {
            AppendH(escaped, kept[i].text);
            continue;
        }
        const Parked& p = parked_[static_cast<size_t>(kept[i].slot)];
        parkedBytes += p.raw ? p.html.size() : p.code.size() + p.code.size() / 8 + 64;
        escaped += slotLine(static_cast<size_t>(kept[i].slot));
    }
    // Room for the markup the rules add, once: a text grown by copies costs more than
    // the rules. With footnotes the blocks go to a buffer of the thread's, and only the
    // finished text into fresh memory.
    bool withNotes = !notes_.empty();
    std::string html;
    std::string& blocks = withNotes ? scratch.blocks : html;
    blocks.clear();
    blocks.reserve(escaped.size() * 2 + (withNotes ? 0 : parkedBytes));
    splitLines(escaped, scratch.lines);
    renderBlocks(blocks, scratch.lines, [&](std::string& out, std::string_view slot) {
        long long idx = slotIndex(slot);
        if (withNotes || static_cast<size_t>(idx) >= parked_.size()) out += slot;
        else writeParked(out, parked_[static_cast<size_t>(idx)]);
    });
    if (withNotes) {
        blocks += footnoteSection();
        html = finish(blocks, parkedBytes);
    }
    scratch.release();
    return html;
}

std::string renderDetails(std::string_view raw, int depth) {
    std::string normalized;
    if (has(raw, "\r")) raw = normalized = md::normalizeLineEnds(raw);
    std::string_view t = trim(raw);
    re2::StringPiece open[2];
    if (!reFoldOpenTag.Match(re2::StringPiece(t.data(), t.size()), 0, t.size(), RE2::ANCHOR_START, open, 2))
        return {};
    std::string_view attrs(open[1].data(), open[1].size());
    std::string_view rest = t.substr(open[0].size());
    if (size_t close = rfindFoldASCII(rest, "</details>"); close != std::string_view::npos)
        rest = rest.substr(0, close);
    std::string body(rest), summary = "点击展开";
    re2::StringPiece found[2];
    if (reSummary.Match(body, 0, body.size(), RE2::UNANCHORED, found, 2)) {
        std::string inner(found[1].data(), found[1].size());
        RE2::GlobalReplace(&inner, reAnyTag, "");
        if (std::string_view text = trim(inner); !text.empty()) summary = md::inlineRules(H(text));
        body.erase(static_cast<size_t>(found[0].data() - body.data()), found[0].size());
    }
    std::string flag = RE2::PartialMatch(attrs, reOpenFlag) ? " open" : "";
    return "<details class=\"fold\"" + flag + "><summary>" + summary + "</summary>" + Renderer(depth + 1).run(body) +
           "</details>";
}

}  // namespace

std::string mdRenderDetails(std::string_view raw) { return renderDetails(raw, 0); }

std::string MarkdownToHTML(std::string_view text) {
    if (!utf8::Valid(text)) return Renderer(0).run(utf8::Repair(text));
    return Renderer(0).run(text);
}

}  // namespace pub
