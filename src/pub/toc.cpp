// Heading anchors, the table of contents and the top-level block splitter.
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/strings.h"
#include "pub/html.h"
#include "pub/markdown.h"
#include "pub/markdown_internal.h"

namespace pub {

namespace {

using md::Groups;

// The closing level is not tied to the opening one, since RE2 has no back-references; the first
// closing heading tag of whatever level ends the match.
const RE2 reHeading(R"((?is)<h([1-6])(\s[^>]*)?>(.*?)</h[1-6]>)");
const RE2 reTag("<[^>]*>");
const RE2 reIdAttribute(R"re((?i)\bid\s*=\s*"([^"]*)")re");
const RE2 reSlugSeparator(R"([^\p{L}\p{N}_]+)");

constexpr std::string_view kVoidNames[] = {"hr", "br", "img", "input", "source", "track", "wbr", "meta", "link"};

std::string headingText(std::string_view inner) {
    std::string text(inner);
    // Tags go before entities are decoded, so a heading that shows "&lt;b&gt;" keeps "<b>" as its
    // text.
    RE2::GlobalReplace(&text, reTag, "");
    text = std::string(md::trim(UnescapeHTML(text)));
    // A heading that holds only an image, say, has no text left; the fixed word gives its entry a
    // label and its slug something to build on.
    return text.empty() ? "标题" : text;
}

bool isVoid(std::string_view tag, std::string_view name) {
    std::string lower = str::ToLowerASCII(name);
    for (auto v : kVoidNames)
        if (lower == v) return true;
    // A browser ignores the slash of "<iframe ... />": the element stays open until
    // its closing tag, which must stay in the same block.
    if (lower == "audio" || lower == "video" || lower == "iframe") return false;
    while (!tag.empty() && tag.back() == '>') tag.remove_suffix(1);
    return !tag.empty() && tag.back() == '/';
}

}  // namespace

// "Hello, World!" becomes "hello-world-" and then "h-hello-world"; text without a letter, digit or
// underscore gives plain "h".
std::string markdownSlug(std::string_view text) {
    std::string lower = utf8::ToLower(md::trim(text));
    RE2::GlobalReplace(&lower, reSlugSeparator, "-");
    std::string_view slug = lower;
    while (!slug.empty() && slug.front() == '-') slug.remove_prefix(1);
    while (!slug.empty() && slug.back() == '-') slug.remove_suffix(1);
    if (utf8::RuneCount(slug) > 60) {
        // The cut counts characters, not bytes, and may fall just after a separator, hence the
        // second trim.
        slug = utf8::CutRunes(slug, 60);
        while (!slug.empty() && slug.back() == '-') slug.remove_suffix(1);
    }
    return slug.empty() ? "h" : "h-" + std::string(slug);
}

// Headings outside the level range get no id and no entry. An id already in the heading is kept as
// it stands, even when it repeats.
std::pair<std::vector<TocItem>, std::string> TOC(std::string_view html, int minLevel, int maxLevel) {
    std::vector<TocItem> items;
    if (html.empty()) return {items, std::string(html)};
    std::unordered_set<std::string> used;
    // The next suffix worth trying per slug: those below it are taken for good.
    std::unordered_map<std::string, int> nextSuffix;
    std::string out = md::replaceEach(html, reHeading, [&](std::string& out, const Groups& g) {
        int level = g[1][0] - '0';
        std::string attrs(g[2]);
        if (level >= minLevel && level <= maxLevel) {
            std::string text = headingText(g[3]);
            std::string id;
            if (std::string given; RE2::PartialMatch(attrs, reIdAttribute, &given) && !given.empty()) {
                // Decoded here and escaped by H below, so an item's id is in plain form whichever
                // way it came about.
                id = UnescapeHTML(given);
            } else {
                std::string slug = markdownSlug(text);
                id = slug;
                if (used.count(id)) {
                    // Three headings "Intro" get h-intro, h-intro-2 and h-intro-3; if "Intro 2"
                    // came first and took h-intro-2, the second "Intro" goes on to 3.
                    int& n = nextSuffix.try_emplace(slug, 2).first->second;
                    while (used.count(id = fmt::format("{}-{}", slug, n))) ++n;
                    ++n;
                }
                // Placed in front because HTML parsers keep the first of two equal attributes, so
                // an empty id further on does not win.
                attrs = " id=\"" + H(id) + "\"" + attrs;
            }
            used.insert(id);
            items.push_back({level, id, std::move(text)});
        }
        out += fmt::format("<h{}{}>{}</h{}>", level, attrs, g[3], level);
    });
    return {std::move(items), std::move(out)};
}

// Depth counts tags without comparing names. In "<p>a<br>b</p><hr>" the p raises it to 1, br
// leaves it, and "</p>" ends the first block; hr at depth 0 is a block by itself. Text between
// blocks is not returned.
std::vector<std::string> SplitBlocks(std::string_view html) {
    std::vector<std::string> blocks;
    size_t start = std::string_view::npos;
    int depth = 0;
    auto emit = [&](size_t end) {
        blocks.emplace_back(html.substr(start, end - start));
        start = std::string_view::npos;
        depth = 0;
    };
    size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        size_t gt = html.find('>', i);
        if (gt == std::string_view::npos) break;
        std::string_view tag = html.substr(i, gt + 1 - i);
        if (tag.size() > 2 && tag[1] == '/' && md::isAlnum(tag[2])) {
            --depth;
            // A closing tag between blocks closes nothing; counting it would cut the
            // next block short and drop the rest of it.
            if (start == std::string_view::npos) depth = 0;
            else if (depth <= 0) emit(gt + 1);
        } else if (tag.size() > 1 && md::isAlnum(tag[1])) {
            size_t nameEnd = 1;
            while (nameEnd < tag.size() && md::isAlnum(tag[nameEnd])) ++nameEnd;
            if (start == std::string_view::npos) start = i;
            if (!isVoid(tag, tag.substr(1, nameEnd - 1))) ++depth;
            else if (depth <= 0) emit(gt + 1);
        }
        i = gt + 1;
    }
    // An element still open at the end takes the rest of the input as its block.
    if (start != std::string_view::npos) emit(html.size());
    return blocks;
}

}  // namespace pub
