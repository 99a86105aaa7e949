// Random and adversarial texts through the renderer: each must end, never
// crash (this build runs under the address and behaviour sanitisers) and give markup
// whose elements all close.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pub/markdown.h"

namespace {

const std::set<std::string> kVoid = {"hr", "br", "img", "source", "track"};
const std::set<std::string> kElements = {
    "p",    "br",  "h1",    "h2",     "h3",      "h4",      "h5",    "h6",    "hr",    "blockquote", "div",
    "ul",   "ol",  "li",    "table",  "thead",   "tbody",   "tr",    "th",    "td",    "pre",        "code",
    "strong", "em", "del",  "mark",   "u",       "sup",     "sub",   "a",     "img",   "section",    "details",
    "summary", "audio", "video", "source", "track", "iframe"};
// The sanitiser keeps a media block's closing tags as written, also those whose opening
// tag it dropped; browsers ignore such a tag.
const std::set<std::string> kLoneCloseAllowed = {"audio", "video", "iframe", "source", "track"};

// Empty when every tag is one the renderer writes, its quotes pair up, text holds no
// bare ">", and each element is closed after it opens (marks may overlap, as the
// inline rules allow; browsers mend that).
std::string markupFault(const std::string& html) {
    std::map<std::string, int> open;
    size_t i = 0;
    while (i < html.size()) {
        size_t lt = html.find('<', i);
        std::string text = html.substr(i, lt == std::string::npos ? std::string::npos : lt - i);
        if (text.find('>') != std::string::npos) return "bare '>' in text: " + text.substr(0, 80);
        if (text.find_first_of("\f\x01") != std::string::npos) return "placeholder character left in text";
        if (lt == std::string::npos) break;
        size_t gt = html.find('>', lt);
        if (gt == std::string::npos) return "unfinished tag at " + std::to_string(lt);
        std::string tag = html.substr(lt, gt + 1 - lt);
        bool closing = tag.size() > 1 && tag[1] == '/';
        size_t start = closing ? 2 : 1, end = start;
        while (end < tag.size() && std::isalnum(static_cast<unsigned char>(tag[end]))) ++end;
        std::string name = tag.substr(start, end - start);
        if (!kElements.count(name)) return "unexpected tag " + tag.substr(0, 80);
        if (std::count(tag.begin(), tag.end(), '"') % 2) return "unpaired quote in " + tag.substr(0, 80);
        if (closing) {
            if (open[name] > 0) --open[name];
            else if (!kLoneCloseAllowed.count(name)) return "closing tag without opening: " + tag;
        } else if (!kVoid.count(name)) {
            ++open[name];
        }
        i = gt + 1;
    }
    for (const auto& [name, n] : open)
        if (n) return "element left open: " + name;
    return "";
}

void expectSound(const std::string& in, const std::string& label) {
    std::string html = pub::MarkdownToHTML(in);
    EXPECT_EQ(markupFault(html), "") << label;
    // Output grows with the input by a bounded factor: nothing is copied per repeat.
    EXPECT_LE(html.size(), 64 * in.size() + 1024) << label;
    auto [items, withIds] = pub::TOC(html, 2, 4);
    EXPECT_EQ(markupFault(withIds), "") << label;
    size_t blocks = 0;
    for (const auto& b : pub::SplitBlocks(withIds)) blocks += b.size();
    EXPECT_LE(blocks, withIds.size()) << label;
}

std::string repeat(const std::string& unit, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    return s;
}

}  // namespace

TEST(MarkdownFuzz, RandomTextsGiveSoundMarkup) {
    const std::vector<std::string> tokens = {
        "*", "**", "_", "__", "~", "~~", "=", "==", "+", "++", "^", "`", "```", "```js", "[", "]", "(", ")", "![",
        "](", "[^1]", "[^1]: ", "[^a b]", "\n[^a b]: x", "<details>", "<details open>", "</details>", "<summary>",
        "</summary>", "<video src=\"https://v/a.mp4\">", "<video src=\"rel.mp4\">", "</video>", "<iframe src=\"//x\">",
        "<iframe src=\"//x\" />", "<audio>", "<source src=\"https://a\">", "</source>", "<script>", "> ", ">", "- ",
        "* ", "1. ", "# ", "## ", "### ", "|", "---", "-|-", "\n", "\n", "\n\n", " ", "  ", "\t", "a", "b", "word",
        "中文", "&", "&amp;", "\"", "'", "http://x/", "javascript:", "post.php?slug=", "index.php#", "@@MDBLK:0@@",
        "@@MDIC:0@@", "[!NOTE]", "[!TIP] t", "\r\n", "\xff", "<", "<!--", "-->", "<b>", "</h2>", "<h2>", "<@0>"};
    std::mt19937 rng(20240305);
    std::uniform_int_distribution<size_t> pick(0, tokens.size() - 1);
    std::uniform_int_distribution<int> length(1, 300);
    for (int doc = 0; doc < 1500; ++doc) {
        std::string in;
        for (int n = length(rng); n > 0; --n) in += tokens[pick(rng)];
        expectSound(in, "random document " + std::to_string(doc));
        if (HasFailure()) {
            ADD_FAILURE() << "input: " << in;
            return;
        }
    }
}

// Long runs of one construct: the markup stays sound and the output bounded. A cost that
// grows faster than the text shows in the benchmark's growth table, and a hang here.
TEST(MarkdownFuzz, AdversarialTextsGiveSoundMarkup) {
    struct Shape {
        std::string name;
        std::function<std::string(size_t)> make;
    };
    auto run = [](std::string unit) { return [unit](size_t n) { return repeat(unit, n); }; };
    std::vector<Shape> shapes = {
        {"asterisks", run("*")},
        {"underscores", run("_")},
        {"tildes and carets", run("~^")},
        {"brackets", run("[")},
        {"backquotes", run("`")},
        {"angle brackets", run("<")},
        {"ampersands", run("&#")},
        {"pipes", run("|")},
        {"open links", run("[a](b")},
        {"links", run("[a](b) ")},
        {"open image titles", run("![a](b \"")},
        {"open marks", run("**a ==b ++c ^d ~e ")},
        {"quote markers on one line", [](size_t n) { return repeat(">", n) + " x"; }},
        {"nested quote lines", run(repeat("> ", 40) + "x\n")},
        {"nested lists", run("- a\n  * b\n1. c\n")},
        {"fold openings on lines", run("<details>\n")},
        {"fold openings on one line", run("<details>")},
        {"media openings", run("<video ")},
        {"fences", run("```\n")},
        {"tables", run("|a|b|\n|-|-|\n")},
        {"same headings", run("## a\n")},
        {"footnote references", [](size_t n) { return "[^1]: x\n" + repeat("[^1] [^x]", n); }},
        {"repeated definitions", [](size_t n) { return repeat("[^a]: x\n", n / 2) + "[^a]: " + repeat("y", n / 2); }},
        {"typed placeholders",
         [](size_t n) { return "```\n" + repeat("x", n / 2) + "\n```\n" + repeat("@@MDBLK:0@@", n / 2); }},
        {"comments in media", [](size_t n) { return "<video src=\"https://a\">" + repeat("<!--", n); }},
        {"open media, then other closing tags",
         [](size_t n) { return repeat("<video>", n / 2) + repeat("</audio>", n / 2) + "</video>"; }},
    };
    for (const auto& shape : shapes) expectSound(shape.make(128 * 1024), shape.name);
}
