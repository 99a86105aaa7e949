#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The server's Markdown dialect, its media sanitiser and the post-processing of its HTML.
namespace pub {

// A Markdown text as an HTML fragment. Never fails; every input gives some HTML.
std::string MarkdownToHTML(std::string_view text);

// The inline rules over one piece of text that is already HTML-escaped.
std::string mdInline(std::string_view escaped);

// A raw audio, video or frame block rebuilt from the allowed elements and attributes;
// everything else becomes text.
std::string sanitizeMediaHTML(std::string_view raw);

struct TocItem {
    int Level = 0;
    std::string ID;    // unescaped
    std::string Text;  // tags removed, references decoded, trimmed
};

// Gives the headings of levels minLevel..maxLevel anchor ids and lists them in order.
std::pair<std::vector<TocItem>, std::string> TOC(std::string_view html, int minLevel, int maxLevel);
// The anchor id made from a heading text: "h-" and the lower-cased words joined by "-".
std::string markdownSlug(std::string_view text);
// The top-level elements of renderer output, each with everything inside it.
std::vector<std::string> SplitBlocks(std::string_view html);

}  // namespace pub
