/*
 * Builds the mind map page by filling a template with one JSON record per snippet of the logged-in
 * user. nodesJSON first indexes the rows by identifier and public slug, then mmLinksOf uses these
 * indexes to turn links in each content into identifiers, and NodeWriter appends the record.
 * MindmapPage checks the login and the query parameters and passes the finished values to
 * fillTemplate.
 */
#include "pages/mindmap.h"

#include <re2/re2.h>

#include <unordered_set>
#include <utility>

#include "http/url.h"
#include "pages.h"
#include "pages/common.h"
#include "pages/dashboard.h"
#include "pages/dashkit.h"
#include "platform/json.h"
#include "platform/timeutil.h"
#include "platform/utf8.h"
#include "pub/html.h"
#include "sess/sess.h"
#include "store/objects.h"

namespace pages {

namespace {

// Used to split group paths here and handed to the page script as well, so both sides agree on the
// separator.
constexpr std::string_view kSep = " / ";
constexpr size_t kExcerptRunes = 120;
constexpr size_t kFocusRunes = 80;

// A Markdown link with its target captured, then an optional quoted title.
const RE2 kMarkdownLink(R"re(\[[^\]]*\]\(([^)\s]+)(?:\s*"[^"]*")?\))re");
const RE2 kSlugParam(R"([?&]slug=([^&\s)]+))");
const RE2 kAnchor(R"(index\.php#([0-9a-fA-F]{14}))");
const RE2 kFocusID(R"(^[A-Za-z0-9_-]{6,40}$)");
// Checks the shape only: "2024-13-45" passes.
const RE2 kDate(R"(^\d{4}-\d{2}-\d{2}$)");

// Changes only A to F, which is enough for the hex digits kAnchor captures: "3FA0" becomes "3fa0".
std::string lower(std::string_view hex) {
    std::string out(hex);
    for (char& c : out)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The JSON of a node record, keys in the order the page script documents.
class NodeWriter {
public:
    // Keeps a reference, so the string must outlive the writer.
    explicit NodeWriter(std::string& out) : out_(out) {}

    // Every field helper leaves a comma behind, and the last step overwrites the final one with
    // the closing brace. A field added at the end must therefore end in a comma too, or the brace
    // would destroy part of its value.
    void Write(const store::Snip& s, const std::vector<std::string>& links) {
        mmGroup g = mmGroupParts(s.GroupName);
        out_ += '{';
        text("id", s.ID);
        text("title", s.Title);
        text("parent", g.parent);
        optionalText("child", g.child);
        text("lang", s.Lang);
        key("tags");
        texts(tagsOf(s.Tags));
        flag("pub", s.IsPublic == 1);
        text("slug", s.PubSlug.value_or(""));
        flag("starred", s.Starred == 1);
        // An empty origin is written as null, the same as a missing one.
        optionalText("forkOf", s.ForkOf && !s.ForkOf->empty() ? s.ForkOf : std::nullopt);
        text("todo", s.TodoStatus);
        std::string due = s.DueAt.value_or("");
        text("due", RE2::FullMatch(due, kDate) ? due : "");
        key("linksTo");
        texts(links);
        text("excerpt", excerptOf(s));
        out_.back() = '}';
    }

private:
    // Escaped for a script element, like every value the page hands its script.
    void str(std::string_view v) { jsonx::AppendString(out_, v, true); }
    void key(std::string_view k) {
        str(k);
        out_ += ':';
    }
    void text(std::string_view k, std::string_view v) {
        key(k);
        str(v);
        out_ += ',';
    }
    void optionalText(std::string_view k, const std::optional<std::string>& v) {
        key(k);
        if (v) str(*v);
        else out_ += "null";
        out_ += ',';
    }
    void flag(std::string_view k, bool v) {
        key(k);
        out_ += v ? "true," : "false,";
    }
    void texts(const std::vector<std::string>& vs) {
        out_ += '[';
        for (size_t i = 0; i < vs.size(); ++i) {
            if (i) out_ += ',';
            str(vs[i]);
        }
        out_ += "],";
    }

    static std::vector<std::string> tagsOf(const std::string& stored) {
        std::vector<std::string> tags;
        if (stored.empty() || stored == "[]") return tags;
        // Elements that are not strings are dropped, as get<std::string> would throw on them.
        for (const auto& t : store::TagsArray(stored))
            if (t.is_string()) tags.push_back(t.get<std::string>());
        return tags;
    }

    // A note wins over the content and is not shortened. The content is cut before its white space
    // is collapsed, so the excerpt can be shorter than the limit, but a long content is never
    // processed whole.
    static std::string excerptOf(const store::Snip& s) {
        if (!s.Note.empty()) return mmCollapseSpace(s.Note);
        return mmCollapseSpace(utf8::CutRunes(s.Content, kExcerptRunes));
    }

    std::string& out_;
};

// Takes two passes because a snippet may link to one in a later row, so both indexes must be
// complete before the first link is resolved. If two rows had the same slug, emplace would keep
// the first.
std::string nodesJSON(const std::vector<store::Snip>& rows) {
    mmSlugs slugs;
    mmIDs ids;
    for (const auto& s : rows) {
        ids.insert(s.ID);
        if (s.PubSlug && !s.PubSlug->empty()) slugs.emplace(*s.PubSlug, s.ID);
    }
    std::string out = "[";
    NodeWriter w(out);
    for (const auto& s : rows) {
        // The opening bracket alone has size 1, so the first record gets no comma before it.
        if (out.size() > 1) out += ',';
        w.Write(s, mmLinksOf(s.Content, slugs, ids));
    }
    out += ']';
    return out;
}

// Each placeholder found in one pass is replaced by its value; a value is never
// scanned again, so a title holding a placeholder's name stays as it was typed.
std::string fillTemplate(std::string_view tpl, const std::vector<std::pair<std::string_view, std::string>>& values) {
    size_t extra = 0;
    for (const auto& [name, value] : values) extra += value.size();
    std::string out;
    out.reserve(tpl.size() + extra);
    size_t pos = 0;
    for (size_t at = tpl.find("@@"); at != std::string_view::npos; at = tpl.find("@@", at + 1)) {
        // Skips a match inside a placeholder already replaced. With "@@NODES@@" at 0, pos becomes
        // 9 and the next find stops at its closing "@@" at 7, which must not be taken for the
        // start of another name.
        if (at < pos) continue;
        for (const auto& [name, value] : values) {
            if (tpl.compare(at, name.size(), name) != 0) continue;
            out.append(tpl.substr(pos, at - pos));
            out += value;
            pos = at + name.size();
            break;
        }
    }
    out.append(tpl.substr(pos));
    return out;
}

}  // namespace

// Only the first separator counts: "Work / Notes / Old" gives the parent "Work" and the child
// "Notes / Old". "Work / " gives an empty child, which is not the same as none.
mmGroup mmGroupParts(std::string_view path) {
    size_t at = path.find(kSep);
    if (at == std::string_view::npos) return {std::string(path), std::nullopt};
    return {std::string(path.substr(0, at)), std::string(path.substr(at + kSep.size()))};
}

std::string mmCollapseSpace(std::string_view text) {
    std::string out;
    for (std::string_view word : utf8::Fields(text)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::string mmRawURLDecode(std::string_view text) { return http::PathUnescape(text).value_or(std::string(text)); }

// The result lists identifiers in order of first discovery, with links found in the Markdown pass
// ahead of bare anchors, wherever these stand in the text. A snippet that links to itself is
// listed as well.
std::vector<std::string> mmLinksOf(std::string_view content, const mmSlugs& slugs, const mmIDs& ids) {
    std::vector<std::string> found;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string id) {
        if (seen.insert(id).second) found.push_back(std::move(id));
    };
    // Anchors are kept only if they name one of the given identifiers. Slugs need no such check,
    // since their map already leads to an identifier.
    auto addOwn = [&](std::string_view hex) {
        std::string id = lower(hex);
        if (ids.count(id)) add(std::move(id));
    };
    re2::StringPiece rest(content.data(), content.size());
    re2::StringPiece target;
    // A cheap search that spares contents without any link the regular expression.
    if (content.find("](") != std::string_view::npos) {
        while (RE2::FindAndConsume(&rest, kMarkdownLink, &target)) {
            // In a target written as "?a=1&amp;slug=x", the slug is preceded by ";" until the
            // entity is decoded, and kSlugParam would miss it. The captures below point into this
            // string, so it has to live until they are used.
            std::string decoded = pub::UnescapeHTML(std::string_view(target.data(), target.size()));
            re2::StringPiece slug, hex;
            if (RE2::PartialMatch(decoded, kSlugParam, &slug)) {
                auto it = slugs.find(mmRawURLDecode(std::string_view(slug.data(), slug.size())));
                if (it != slugs.end()) add(it->second);
            } else if (RE2::PartialMatch(decoded, kAnchor, &hex)) {
                addOwn(std::string_view(hex.data(), hex.size()));
            }
        }
    }
    // The first loop consumed its input, so the second starts again from the whole content.
    // Anchors met inside links turn up again here and are dropped by the seen set.
    rest = re2::StringPiece(content.data(), content.size());
    re2::StringPiece hex;
    while (RE2::FindAndConsume(&rest, kAnchor, &hex)) addOwn(std::string_view(hex.data(), hex.size()));
    return found;
}

void MindmapPage(http::Response& res, http::Request& req) {
    // Set before the login check, so that the early return carries it too.
    denyFraming(res);
    auto user = requireLogin(res, req);
    if (!user) return;
    std::string focus = req.Query("focus");
    // A text that is too long is dropped rather than cut, since half a search term would focus on
    // something else.
    if (utf8::RuneCount(focus) > kFocusRunes) focus.clear();
    std::string focusID = req.Query("id");
    if (!RE2::FullMatch(focusID, kFocusID)) focusID.clear();
    // Taken once, so that the current day and the limit three days later rest on the same date
    // even around midnight.
    std::string today = localDate(timeutil::Now());

    std::string page = fillTemplate(web::File("mindmap.html").value_or(""),
                                    {
                                        {"@@NODES@@", nodesJSON(store::ListSnippetRows(user->id).OrEmpty())},
                                        {"@@BASEV@@", scriptString("")},
                                        {"@@SEP@@", scriptString(kSep)},
                                        {"@@CSRF@@", scriptString(sess::CSRF(res, req))},
                                        {"@@FOCUS0@@", scriptString(focus)},
                                        {"@@FOCUSID@@", scriptString(focusID)},
                                        {"@@TODAY@@", scriptString(today)},
                                        {"@@DUELIMIT@@", scriptString(addDays(today, 3))},
                                        {"@@WHO@@", pub::H(shownName(*user))},
                                    });
    writeHTML(res, 200, page);
}

}  // namespace pages
