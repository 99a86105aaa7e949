#pragma once
// Pieces shared by the files of the Markdown renderer.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "platform/utf8.h"

namespace pub::md {

// The groups of one match, group 0 being the whole match.
constexpr int kMaxGroups = 8;
using Groups = std::array<std::string_view, kMaxGroups>;

// Hands each non-overlapping match of re, left to right, to fn(out, groups), which
// appends the replacement; the text between matches is copied unchanged. A group that
// took no part in the match is empty.
template <class Fn>
std::string replaceEach(std::string_view text, const RE2& re, Fn&& fn) {
    const int n = std::min(1 + re.NumberOfCapturingGroups(), kMaxGroups);
    std::array<re2::StringPiece, kMaxGroups> found;
    Groups groups;
    std::string out;
    const re2::StringPiece whole(text.data(), text.size());
    size_t pos = 0, copied = 0;
    while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, found.data(), n)) {
        size_t start = static_cast<size_t>(found[0].data() - text.data());
        size_t end = start + found[0].size();
        out.append(text.substr(copied, start - copied));
        for (int i = 0; i < n; ++i)
            groups[i] = found[i].data() ? std::string_view(found[i].data(), found[i].size()) : std::string_view();
        fn(out, groups);
        copied = pos = end;
        if (end == start) {  // an empty match: step over one character
            if (end >= text.size()) break;
            size_t width = 1;
            utf8::Decode(text, end, width);
            out.append(text.substr(end, width));
            copied = pos = end + width;
        }
    }
    out.append(text.substr(copied));
    return out;
}

// Walks finished HTML: the text between tags goes to onText(out, text) and each tag,
// from "<" to the next ">", to onTag(out, tag), so that a rewrite of the text never
// reaches into an attribute.
template <class OnText, class OnTag>
std::string eachTextAndTag(std::string_view html, OnText&& onText, OnTag&& onTag) {
    std::string out;
    out.reserve(html.size() + html.size() / 8);
    size_t i = 0;
    while (i < html.size()) {
        size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) lt = html.size();
        onText(out, html.substr(i, lt - i));
        if (lt == html.size()) break;
        size_t gt = html.find('>', lt);
        if (gt == std::string_view::npos) gt = html.size() - 1;
        onTag(out, html.substr(lt, gt + 1 - lt));
        i = gt + 1;
    }
    return out;
}

inline std::string_view trim(std::string_view s) { return utf8::TrimSpace(s); }
// The ASCII white space of the dialect's expressions: tab, LF, FF, CR and space.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// A decimal index as placeholders carry it; -1 when it is no number or out of any list's range.
long long parseIndex(std::string_view digits);

// CR LF and a lone CR become LF.
std::string normalizeLineEnds(std::string_view s);

// mdInline for text known to be valid UTF-8.
std::string inlineRules(std::string_view escaped);

// "[^label]" with an optional ":" after it (group 2).
const RE2& footnoteRefRE();
// A reference to an attachment, anywhere in a text: the workspace address, a media
// address or a "/media/" path; group 1 is the identifier.
const RE2& attachmentRefRE();

}  // namespace pub::md

namespace pub {

// One fold block, from its opening tag to its last closing tag.
std::string mdRenderDetails(std::string_view raw);

}  // namespace pub
