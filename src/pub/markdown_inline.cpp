// Inline rules of the Markdown dialect: code spans, images, links and the marks.
#include <array>
#include <string>
#include <vector>

#include "http/url.h"
#include "platform/strings.h"
#include "pub/html.h"
#include "pub/markdown.h"
#include "pub/markdown_internal.h"
#include "store/attachments.h"

namespace pub {

namespace md {

long long parseIndex(std::string_view digits) {
    if (digits.empty()) return -1;
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    if (digits.size() > 9) return -1;
    long long v = 0;
    for (char c : digits) {
        if (!isDigit(c)) return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

const RE2& footnoteRefRE() {
    static const RE2 re(R"(\[\^([^\]]+)\](:?))");
    return re;
}

const RE2& attachmentRefRE() {
    static const RE2 re(R"((?i)(?:api\.php\?action=file&(?:amp;)?|media\.php\?|/media/)(?:id=)?([A-Za-z0-9_-]+))");
    return re;
}

}  // namespace md

namespace {

using md::Groups;
using md::has;
using md::replaceEach;

// A mark of the form delimiter, one or more characters that are no stop, delimiter,
// matched by hand as its expression (in the comment) would match: a line has several,
// and the expression engine costs more per call than the whole match.
struct Delimited {
    std::string_view delimiter;
    std::string_view stops;  // holds the delimiter's character
};

constexpr Delimited kCodeSpan{"`", "`"};          // `([^`]+)`
constexpr Delimited kStrongStar{"**", "*"};        // \*\*([^*]+)\*\*
constexpr Delimited kStrongUnderscore{"__", "_"};  // __([^_]+)__
constexpr Delimited kStrike{"~~", "~"};            // ~~([^~]+)~~
constexpr Delimited kEmStar{"*", "*\n"};           // \*([^*\n]+)\*
constexpr Delimited kEmUnderscore{"_", "_\n"};     // _([^_\n]+)_

// As md::replaceEach, for a delimited mark: the leftmost match, then the next after it.
// A stretch scanned for a closing delimiter holds no delimiter character, so no text is
// scanned more than twice.
template <class Fn>
std::string replaceEach(std::string_view text, const Delimited& d, Fn&& fn) {
    std::string out;
    Groups groups;
    size_t copied = 0, at = 0;
    while ((at = text.find(d.delimiter, at)) != std::string_view::npos) {
        size_t from = at + d.delimiter.size(), end = from;
        while (end < text.size() && d.stops.find(text[end]) == std::string_view::npos) ++end;
        if (end == from || text.substr(end, d.delimiter.size()) != d.delimiter) {
            ++at;
            continue;
        }
        out.append(text.substr(copied, at - copied));
        groups[0] = text.substr(at, end + d.delimiter.size() - at);
        groups[1] = text.substr(from, end - from);
        fn(out, groups);
        copied = at = end + d.delimiter.size();
    }
    out.append(text.substr(copied));
    return out;
}

const RE2 reImage(R"(!\[([^\]]*)\]\(([^)\s]+)(?:\s+(?:&quot;|&#0?39;)([^)]*?)(?:&quot;|&#0?39;))?\))");
const RE2 reLink(R"(\[([^\]]*)\]\(([^)\s]+)(?:\s+(?:&quot;|&#0?39;)([^)]*?)(?:&quot;|&#0?39;))?\))");
const RE2 reMark("==([^=<>][^<>]*?)==");
const RE2 reUnderline(R"(\+\+([^\s+][^+<>\n]*?)\+\+)");
const RE2 reSup(R"(\^([^\s^][^\^<>\n]*?)\^)");
const RE2 reSub(R"(~([^\s~][^~<>\n]*?)~)");

const RE2 reLeadingDots(R"(^(?:\./|/)+)");
const RE2 reWorkspaceAnchor(R"((?i)^index\.php(#[^?]*)?$)");
const RE2 rePostQuery(R"((?i)^post\.php\?(.*)$)");
const RE2 reWorkspaceQuery(R"((?i)^index\.php\?(.*)$)");
const RE2 rePostPath(R"((?i)^post/([^/?]+)/?(?:\?.*)?$)");
const RE2 reScriptScheme(R"((?i)^\s*(?:javascript|vbscript)\s*:)");
const RE2 reDataScheme(R"((?i)^\s*data\s*:)");
const RE2 reImageData(R"((?i)^\s*data:image/)");
const RE2 reExtension(R"(\.[A-Za-z0-9]{1,8}$)");

std::string mustURLDecode(std::string_view s) {
    auto decoded = http::QueryUnescape(s);
    return decoded ? *decoded : std::string(s);
}

std::string parseQueryGet(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        std::string_view part = str::NextField(query, '&');
        size_t eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == key) return mustURLDecode(part.substr(eq + 1));
    }
    return {};
}

std::string_view pathOf(std::string_view addr) {
    if (size_t scheme = addr.find("://"); scheme != std::string_view::npos) {
        size_t slash = addr.find('/', scheme + 3);
        addr = slash == std::string_view::npos ? std::string_view() : addr.substr(slash);
    }
    return addr.substr(0, addr.find_first_of("?#"));
}

// What a browser makes of an address before it looks at the scheme: tabs and line
// breaks anywhere, and control characters and spaces in front, do not count.
std::string asBrowserReads(std::string_view addr) {
    std::string out;
    for (char c : addr) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (out.empty() && static_cast<unsigned char>(c) <= 0x20) continue;
        out += c;
    }
    return out;
}

// A lower-case scheme and its colon at the start: ^[a-z][a-z0-9+.-]*:
bool hasScheme(std::string_view s) {
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    if (s.empty() || !lower(s[0])) return false;
    size_t i = 1;
    while (i < s.size() && (lower(s[i]) || md::isDigit(s[i]) || s[i] == '+' || s[i] == '.' || s[i] == '-')) ++i;
    return i < s.size() && s[i] == ':';
}

// "#" for a script address or a data address that is not an image.
std::string mdURL(std::string_view addr) {
    // No scheme, and no reference that could decode into one.
    if (!has(addr, ":") && !has(addr, "&")) return std::string(addr);
    std::string probe = asBrowserReads(UnescapeHTML(addr));
    // Each of the schemes looked for begins, after blanks, with one of these letters.
    size_t first = 0;
    while (first < probe.size() && md::isSpace(probe[first])) ++first;
    if (first == probe.size() || std::string_view("jJvVdD").find(probe[first]) == std::string_view::npos)
        return std::string(addr);
    bool script = RE2::PartialMatch(probe, reScriptScheme);
    bool data = RE2::PartialMatch(probe, reDataScheme) && !RE2::PartialMatch(probe, reImageData);
    return script || data ? "#" : std::string(addr);
}

// Links to a post in any of the workspace's forms point at the public post address.
std::string mdSiteLink(std::string_view addr) {
    std::string decoded = UnescapeHTML(addr);
    if (decoded.empty() || decoded[0] == '#' || decoded.starts_with("//") || hasScheme(decoded))
        return std::string(addr);
    RE2::Replace(&decoded, reLeadingDots, "");
    std::string fragment, query, segment, slug;
    if (RE2::FullMatch(decoded, reWorkspaceAnchor, &fragment))
        return fragment.empty() ? std::string(addr) : "/index.php" + H(fragment);
    // A fragment names a place in the post (a heading, say), never a part of its slug.
    if (size_t hash = decoded.find('#'); hash != std::string::npos) {
        fragment = decoded.substr(hash);
        decoded.resize(hash);
    }
    if (RE2::FullMatch(decoded, rePostQuery, &query)) {
        slug = parseQueryGet(query, "slug");
    } else if (RE2::FullMatch(decoded, reWorkspaceQuery, &query)) {
        if (parseQueryGet(query, "p") == "pub") slug = parseQueryGet(query, "slug");
    } else if (RE2::FullMatch(decoded, rePostPath, &segment)) {
        slug = mustURLDecode(segment);
    }
    return slug.empty() ? std::string(addr) : PubURL("post", {{"slug", slug}}) + H(fragment);
}

// The file name, without its extension, of the attachment an address refers to.
std::string mdAttachmentAlt(std::string_view addr) {
    std::string id;
    if (!RE2::PartialMatch(addr, md::attachmentRefRE(), &id)) return {};
    auto name = store::AttachmentFilename(id);
    if (!name || name->empty()) return {};
    std::string base = *name;
    RE2::Replace(&base, reExtension, "");
    std::string_view trimmed = md::trim(base);
    return trimmed.empty() ? *name : std::string(trimmed);
}

// The last segment of an address's path, unescaped; empty when there is none.
std::string lastPathSegment(std::string_view addr) {
    std::string decoded = UnescapeHTML(addr);
    std::string_view path = pathOf(decoded);
    if (path.empty()) path = decoded;
    if (path.find_first_of("?#") == std::string_view::npos) path = path.substr(path.rfind('/') + 1);
    std::string segment = mustURLDecode(path);
    return segment == "/" ? std::string() : segment;
}

// Texts taken out of the line while later rules run: the placeholder is open, the
// index and close. No placeholder can come from escaped text, where "<" never occurs
// and "&" only starts one of the five references that escaping writes.
struct Slots {
    std::string_view open, close;
    std::vector<std::string> items;

    void park(std::string& out, std::string text) {
        out += open;
        out += std::to_string(items.size());
        out += close;
        items.push_back(std::move(text));
    }

    // put(out, item) writes each item back in place of its placeholder; the result is
    // appended to out.
    template <class Put>
    void restoreInto(std::string& out, std::string_view s, Put&& put) const {
        if (items.empty()) {
            out += s;
            return;
        }
        out.reserve(out.size() + s.size());
        size_t i = 0;
        while (true) {
            size_t at = s.find(open, i);
            if (at == std::string_view::npos) break;
            size_t d = at + open.size(), e = d;
            while (e < s.size() && md::isDigit(s[e])) ++e;
            long long idx = md::parseIndex(s.substr(d, e - d));
            out.append(s.substr(i, at - i));
            if (idx >= 0 && static_cast<size_t>(idx) < items.size() && s.substr(e, close.size()) == close) {
                put(out, items[idx]);
                i = e + close.size();
            } else {
                out += open;
                i = d;
            }
        }
        out.append(s.substr(i));
    }

    template <class Put>
    std::string restore(std::string_view s, Put&& put) const {
        std::string out;
        restoreInto(out, s, put);
        return out;
    }

    std::string restore(std::string_view s) const {
        return restore(s, [](std::string& out, const std::string& item) { out += item; });
    }
};

class Inline {
public:
    // Appends the markup of the escaped text to out.
    void render(std::string& out, std::string_view escaped);

private:
    Slots code_{"&c", ";", {}};  // code spans (escaped text), put back last of the rules
    // Generated tags, so that later rules touch text only. The form feed and ")" keep a
    // placeholder out of a link's address and title; "<" stops the marks that stop at tags.
    Slots tags_{"\f<)", ">", {}};
    Slots refs_{"&", ";", {}};  // footnote references, back before the code spans

    std::string withCode(std::string_view s) const;
    std::string titleAttr(std::string_view title) const;
    std::string image(const Groups& g) const;
    std::string linkOpen(const Groups& g) const;
};

// Attribute values get code spans back as written, backquotes included: markup has
// no place inside an attribute.
std::string Inline::withCode(std::string_view s) const {
    return code_.restore(s, [](std::string& out, const std::string& code) {
        out += '`';
        out += code;
        out += '`';
    });
}

std::string Inline::titleAttr(std::string_view title) const {
    return title.empty() ? std::string() : " title=\"" + withCode(title) + "\"";
}

std::string Inline::image(const Groups& g) const {
    std::string addr = withCode(g[2]);
    std::string alt(md::trim(withCode(g[1])));
    if (alt.empty()) alt = md::trim(withCode(g[3]));
    if (alt.empty()) alt = H(mdAttachmentAlt(addr));
    if (alt.empty()) alt = H(lastPathSegment(addr));
    if (alt.empty()) alt = "配图";
    return "<img src=\"" + mdURL(addr) + "\" alt=\"" + alt + "\"" + titleAttr(g[3]) + " loading=\"lazy\">";
}

std::string Inline::linkOpen(const Groups& g) const {
    return "<a href=\"" + mdURL(mdSiteLink(withCode(g[2]))) + "\"" + titleAttr(g[3]) +
           " rel=\"noopener noreferrer\">";
}

// Whether the delimiter occurs twice without overlapping, as every mark needs it.
bool twice(std::string_view s, std::string_view delimiter) {
    size_t first = s.find(delimiter);
    return first != std::string_view::npos && s.find(delimiter, first + delimiter.size()) != std::string_view::npos;
}

template <class Pattern>
void wrapEach(std::string& s, const Pattern& pattern, std::string_view delimiter, std::string_view tag) {
    if (!twice(s, delimiter)) return;
    s = replaceEach(s, pattern, [&](std::string& out, const Groups& g) {
        out += '<';
        out += tag;
        out += '>';
        out += g[1];
        out += "</";
        out += tag;
        out += '>';
    });
}

bool isWordByte(char c) { return md::isAlnum(c) || c == '_'; }

// Underscore emphasis only where the underscores do not touch a word (ASCII).
void replaceEmUs(std::string& s) {
    if (!twice(s, "_")) return;
    s = replaceEach(s, kEmUnderscore, [&](std::string& out, const Groups& g) {
        size_t start = static_cast<size_t>(g[0].data() - s.data()), end = start + g[0].size();
        bool glued = (start > 0 && isWordByte(s[start - 1])) || (end < s.size() && isWordByte(s[end]));
        if (glued) {
            out += g[0];
            return;
        }
        out += "<em>";
        out += g[1];
        out += "</em>";
    });
}

void Inline::render(std::string& result, std::string_view escaped) {
    // The marks counted once: a rule whose mark is too rare to pair is not tried, and a
    // text without any is written as it is. The counts only fall as the rules run, since
    // what they write, or take out for later, holds no marks.
    std::array<size_t, 256> count{};
    for (unsigned char c : escaped) ++count[c];
    auto pairs = [&](char mark, size_t width) { return count[static_cast<unsigned char>(mark)] >= 2 * width; };
    if (!pairs('`', 1) && !count['['] && !pairs('*', 1) && !pairs('_', 1) && !pairs('~', 1) && !pairs('=', 2) &&
        !pairs('+', 2) && !pairs('^', 1)) {
        result += escaped;
        return;
    }
    std::string s(escaped);
    if (pairs('`', 1))
        s = replaceEach(s, kCodeSpan, [&](std::string& out, const Groups& g) { code_.park(out, std::string(g[1])); });
    if (count['['] && has(s, "!["))
        s = md::replaceEach(s, reImage, [&](std::string& out, const Groups& g) { tags_.park(out, image(g)); });
    if (count['['] && has(s, "]("))
        s = md::replaceEach(s, reLink, [&](std::string& out, const Groups& g) {
            tags_.park(out, linkOpen(g));
            out += g[1];
            tags_.park(out, "</a>");
        });
    // Footnote references wait out the marks: a caret pair must not eat two of them.
    if (count['['] && has(s, "[^"))
        s = md::replaceEach(s, md::footnoteRefRE(),
                            [&](std::string& out, const Groups& g) { refs_.park(out, std::string(g[0])); });
    if (pairs('*', 2)) wrapEach(s, kStrongStar, "**", "strong");
    if (pairs('_', 2)) wrapEach(s, kStrongUnderscore, "__", "strong");
    if (pairs('~', 2)) wrapEach(s, kStrike, "~~", "del");
    if (pairs('*', 1)) wrapEach(s, kEmStar, "*", "em");
    if (pairs('_', 1)) replaceEmUs(s);
    if (pairs('=', 2)) wrapEach(s, reMark, "==", "mark");
    if (pairs('+', 2)) wrapEach(s, reUnderline, "++", "u");
    if (pairs('^', 1)) wrapEach(s, reSup, "^", "sup");
    if (pairs('~', 1)) wrapEach(s, reSub, "~", "sub");
    if (!refs_.items.empty()) s = refs_.restore(s);
    if (!code_.items.empty()) {
        s = code_.restore(s, [](std::string& out, const std::string& code) {
            out += "<code>";
            out += code;
            out += "</code>";
        });
    }
    tags_.restoreInto(result, s, [](std::string& out, const std::string& tag) { out += tag; });
}

}  // namespace

namespace md {
void appendInline(std::string& out, std::string_view escaped) { Inline().render(out, escaped); }
std::string inlineRules(std::string_view escaped) {
    std::string out;
    appendInline(out, escaped);
    return out;
}
}  // namespace md

std::string mdInline(std::string_view escaped) {
    if (!utf8::Valid(escaped)) return md::inlineRules(utf8::Repair(escaped));
    return md::inlineRules(escaped);
}

}  // namespace pub
