/*
 * Pins down how heading ids are made and how rendered HTML is cut into blocks. Slugs are checked
 * alone first, then through pub::TOC, which returns the list of headings together with the HTML
 * that carries their ids, so both halves are compared. Some cases feed in the output of
 * pub::MarkdownToHTML instead of handwritten markup, which ties these functions to what the
 * renderer really emits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pub/markdown.h"

namespace {

std::vector<std::string> ids(const std::vector<pub::TocItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.ID);
    return out;
}

}  // namespace

TEST(MarkdownSlug, LowerCasesAndJoinsWords) {
    struct Case {
        std::string in;
        std::string want;
    };
    // The limit is 60 characters after "h-", counted in characters and not bytes: "汉" plus 60 y
    // keeps 59 of them. With 59 b and " c", the joining hyphen would be the 60th character, and
    // the expected slug does not end in it. Text with nothing usable gives a bare "h".
    std::vector<Case> cases = {
        {"Hello, World!", "h-hello-world"},
        {"  安装 指南 ", "h-安装-指南"},
        {"!!!", "h"},
        {"", "h"},
        {"snake_case 2024", "h-snake_case-2024"},
        {"ÄÖÜ Straße ΣΑΣ", "h-äöü-straße-σασ"},
        {"x" + std::string(59, 'a') + " tail", "h-x" + std::string(59, 'a')},
        {std::string(59, 'b') + " c", "h-" + std::string(59, 'b')},
        {std::string(70, 'z'), "h-" + std::string(60, 'z')},
        {"汉" + std::string(60, 'y'), "h-汉" + std::string(59, 'y')},
    };
    for (const auto& c : cases) EXPECT_EQ(pub::markdownSlug(c.in), c.want) << c.in;
}

TEST(TableOfContents, GivesIdsAndListsHeadingsInRange) {
    // The bounds 2 and 4 are inclusive, so h1, h5 and h6 come back untouched and unlisted. An
    // empty heading is listed as "标题" while its markup stays empty.
    auto [items, html] = pub::TOC(
        "<h1>Top</h1>\n<h2>安装</h2>\n<h2>安装</h2>\n<h3>Use <code>go</code> <a href=\"x\">now</a></h3>\n"
        "<h4>A &amp; B</h4>\n<h2></h2>\n<H3>!!!</H3>\n<h3>%%%</h3>\n<h5>deep</h5>\n<h6>x</h6>",
        2, 4);
    EXPECT_EQ(ids(items), (std::vector<std::string>{"h-安装", "h-安装-2", "h-use-go-now", "h-a-b", "h-标题", "h", "h-2"}));
    // Fatal on purpose, since the checks below index into items.
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[2].Level, 3);
    EXPECT_EQ(items[2].Text, "Use go now");
    EXPECT_EQ(items[3].Text, "A & B");
    EXPECT_EQ(items[4].Text, "标题");
    EXPECT_EQ(
        html,
        "<h1>Top</h1>\n<h2 id=\"h-安装\">安装</h2>\n<h2 id=\"h-安装-2\">安装</h2>\n"
        "<h3 id=\"h-use-go-now\">Use <code>go</code> <a href=\"x\">now</a></h3>\n<h4 id=\"h-a-b\">A &amp; B</h4>\n"
        "<h2 id=\"h-标题\"></h2>\n<h3 id=\"h\">!!!</h3>\n<h3 id=\"h-2\">%%%</h3>\n<h5>deep</h5>\n<h6>x</h6>");
}

TEST(TableOfContents, KeepsGivenIdsAndAvoidsThem) {
    // A given id counts as taken for the headings after it, so the two plain "a" headings move on
    // to -2 and -3.
    auto [later, html1] = pub::TOC("<h2 class=\"c\" id=\"h-a\">x</h2><h2>a</h2><h2>a</h2>", 2, 4);
    EXPECT_EQ(ids(later), (std::vector<std::string>{"h-a", "h-a-2", "h-a-3"}));
    EXPECT_EQ(html1, "<h2 class=\"c\" id=\"h-a\">x</h2><h2 id=\"h-a-2\">a</h2><h2 id=\"h-a-3\">a</h2>");

    // A given id is kept even if an earlier heading was already assigned the same one. An empty id
    // counts as none: the new attribute goes in front and the old one stays. The listed id is
    // entity-decoded, the markup is not.
    auto [earlier, html2] =
        pub::TOC("<h2>a</h2><h2 id=\"h-a\">x</h2><h2 id=\"\">y</h2><h2 id=\"a&amp;b\">z</h2>", 2, 4);
    EXPECT_EQ(ids(earlier), (std::vector<std::string>{"h-a", "h-a", "h-y", "a&b"}));
    EXPECT_EQ(html2,
              "<h2 id=\"h-a\">a</h2><h2 id=\"h-a\">x</h2><h2 id=\"h-y\" id=\"\">y</h2><h2 id=\"a&amp;b\">z</h2>");

    // Suffixes must also dodge slugs that merely look numbered: the second "a" finds h-a-2 taken
    // and gets h-a-3, and the second "a-2" becomes h-a-2-2. The mismatched closing tag is
    // rewritten to fit its opening one.
    auto [mixed, html3] = pub::TOC("<h2>a</h3><h2>a-2</h2><h2>a</h2><h2>a-2</h2>", 2, 4);
    EXPECT_EQ(ids(mixed), (std::vector<std::string>{"h-a", "h-a-2", "h-a-3", "h-a-2-2"}));
    EXPECT_EQ(html3,
              "<h2 id=\"h-a\">a</h2><h2 id=\"h-a-2\">a-2</h2><h2 id=\"h-a-3\">a</h2><h2 id=\"h-a-2-2\">a-2</h2>");

    auto [none, empty] = pub::TOC("", 2, 4);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(empty, "");
}

TEST(TableOfContents, WorksOnRendererOutput) {
    auto [items, html] = pub::TOC(pub::MarkdownToHTML("# T\n## 第一步\ntext\n## 第一步\n### `code` & [link](u)"), 2, 4);
    EXPECT_EQ(ids(items), (std::vector<std::string>{"h-第一步", "h-第一步-2", "h-code-link"}));
    EXPECT_EQ(items[2].Text, "code & link");
}

TEST(SplitBlocks, CutsTopLevelElements) {
    struct Case {
        std::string name;
        std::string in;
        std::vector<std::string> want;
    };
    // Text between top-level elements is dropped, as are stray closing tags. A trailing slash
    // closes an unknown tag such as x-y but not video or iframe, which run to their closing tags.
    // A block left open extends to the end of the input, whereas a tag without its ">" yields
    // nothing.
    std::vector<Case> cases = {
        {"renderer output", pub::MarkdownToHTML("para *x*\n\n---\n\na | b\n-|-\n1 | 2\n\n```\ncode\n```"),
         {"<p>para <em>x</em></p>", "<hr>",
          "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table>",
          "<pre><code>code</code></pre>"}},
        {"self-closing frame keeps its closing tag", pub::MarkdownToHTML("<iframe src=\"//x/e\" />\nnext"),
         {"<iframe src=\"//x/e\" /></iframe>", "<p>next</p>"}},
        {"self-closing media tags stay open until their closing tags",
         "<VIDEO src=\"a\"/><source src=\"b\" /></VIDEO><iframe src=\"c\" />x</iframe>",
         {"<VIDEO src=\"a\"/><source src=\"b\" /></VIDEO>", "<iframe src=\"c\" />x</iframe>"}},
        {"nested elements", "<blockquote><p>a</p><blockquote><p>b</p></blockquote></blockquote>\n<ul><li>x</li></ul>",
         {"<blockquote><p>a</p><blockquote><p>b</p></blockquote></blockquote>", "<ul><li>x</li></ul>"}},
        {"voids alone", "<hr><img src=\"a\"><br/><x-y/>", {"<hr>", "<img src=\"a\">", "<br/>", "<x-y/>"}},
        {"void inside a block", "<p>a<br>b</p>", {"<p>a<br>b</p>"}},
        {"comments are stepped over", "<!-- c --><p>a</p><!DOCTYPE x>", {"<p>a</p>"}},
        {"stray closing tag", "text</video>\n<p>a <em>b</em> c</p>\n</div><p>d</p>",
         {"<p>a <em>b</em> c</p>", "<p>d</p>"}},
        {"unclosed block runs to the end", "<p>a</p><div>b", {"<p>a</p>", "<div>b"}},
        {"unfinished tag stops the scan", "<p>a</p><p b", {"<p>a</p>"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pub::SplitBlocks(c.in), c.want) << c.name;
}
