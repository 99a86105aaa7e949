/*
 * Checks whole documents through pub::MarkdownToHTML, comparing the complete output with an
 * expected string, so a changed line break between blocks fails as surely as a changed tag. Each
 * test holds a table of named cases for one family of blocks and hands it to expectRenders. Two
 * checks work differently: one calls the fold renderer directly, and the deep nesting test counts
 * tags with countOf. The expected strings follow one layout: neighbouring blocks are joined by a
 * single newline, while a footnote section follows the text before it with nothing between.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pub/markdown.h"
#include "pub/markdown_internal.h"

namespace {

struct Case {
    // Used as the failure label, since inputs span several lines and would be hard to tell apart
    // in a report.
    std::string name;
    std::string in;
    std::string want;
};

void expectRenders(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(pub::MarkdownToHTML(c.in), c.want) << c.name;
}

// The count comes back as a string for comparison with a literal. The search resumes one character
// after each hit, so a part that overlaps itself would count more than once ("aa" in "aaa" gives
// 2); the tags counted below cannot overlap.
std::string countOf(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return std::to_string(n);
}

}  // namespace

// A heading takes one to six signs, then a blank and some text; anything else falls back to a
// paragraph, so "#   " is trimmed to "#". A heading, list or quote ends a paragraph without a
// blank line. A lone \r counts as a line end like \r\n, and the stray byte \xff becomes U+FFFD.
TEST(MarkdownBlocks, HeadingsRulesAndParagraphs) {
    expectRenders({
        {"empty", "", ""},
        {"blank lines only", "\n  \n\t\n", ""},
        {"heading with inline", "# Title *x*", "<h1>Title <em>x</em></h1>"},
        {"level six, trimmed text", "######   six  ", "<h6>six</h6>"},
        {"seven signs", "####### seven", "<p>####### seven</p>"},
        {"sign glued to word", "#word", "<p>#word</p>"},
        {"sign and spaces only", "#   ", "<p>#</p>"},
        {"rules", "* * *\n---\n___\n- - -", "<hr>\n<hr>\n<hr>\n<hr>"},
        {"two signs are no rule", "--", "<p>--</p>"},
        {"paragraph lines", "a\n  b  ", "<p>a<br>\nb</p>"},
        {"paragraph ends at heading", "a\n# h\nb", "<p>a</p>\n<h1>h</h1>\n<p>b</p>"},
        {"paragraph ends at list and quote", "a\n- b\nc\n> d",
         "<p>a</p>\n<ul><li>b</li></ul>\n<p>c</p>\n<blockquote><p>d</p></blockquote>"},
        {"text is escaped once", "Tom's \"x\" & <b>y</b>",
         "<p>Tom&#039;s &quot;x&quot; &amp; &lt;b&gt;y&lt;/b&gt;</p>"},
        {"line ends", "a\r\nb\rc", "<p>a<br>\nb<br>\nc</p>"},
        {"invalid UTF-8 is repaired", "a\xff", "<p>a\xEF\xBF\xBD</p>"},
    });
}

// One marker is taken off each line and the rest is rendered as blocks again, which is how "> > b"
// nests and a callout can sit inside a quote. A callout needs its marker in capitals; text after
// it on that line replaces the default title, and the body div is written even when empty.
TEST(MarkdownBlocks, QuotesAndCallouts) {
    expectRenders({
        {"quote", "> a\n>b", "<blockquote><p>a<br>\nb</p></blockquote>"},
        {"blank line splits quotes", "> a\n\n> b",
         "<blockquote><p>a</p></blockquote>\n<blockquote><p>b</p></blockquote>"},
        {"nested quote", "> a\n> > b", "<blockquote><p>a</p>\n<blockquote><p>b</p></blockquote></blockquote>"},
        {"marker alone", "> [!TIP]",
         "<div class=\"callout callout-tip\" data-type=\"TIP\"><div class=\"callout-title\">提示</div>"
         "<div class=\"callout-body\"></div></div>"},
        {"custom title is escaped once", "> [!WARNING]  A & B\n> body",
         "<div class=\"callout callout-warning\" data-type=\"WARNING\"><div class=\"callout-title\">A &amp; B</div>"
         "<div class=\"callout-body\"><p>body</p></div></div>"},
        {"lower-case marker", "> [!note] x", "<blockquote><p>[!note] x</p></blockquote>"},
        {"callout inside a quote", "> > [!CAUTION]\n> > *n*",
         "<blockquote><div class=\"callout callout-caution\" data-type=\"CAUTION\">"
         "<div class=\"callout-title\">危险</div><div class=\"callout-body\"><p><em>n</em></p></div></div>"
         "</blockquote>"},
        {"default titles", "> [!NOTE]\n\n> [!IMPORTANT]",
         "<div class=\"callout callout-note\" data-type=\"NOTE\"><div class=\"callout-title\">注意</div>"
         "<div class=\"callout-body\"></div></div>\n"
         "<div class=\"callout callout-important\" data-type=\"IMPORTANT\"><div class=\"callout-title\">重要</div>"
         "<div class=\"callout-body\"></div></div>"},
        {"list inside a quote", "> - a\n> - b", "<blockquote><ul><li>a</li><li>b</li></ul></blockquote>"},
    });
}

// A table needs a pipe in its header line, but its separator may be a plain "---", which elsewhere
// makes a rule. Rows are not filled up to the header's width: "| 3 |" under two columns gives one
// cell. Lists do not nest: the indented "  * b" joins the list of "- a", and only the change to
// numbers starts a new one. The author's numbers are not kept, so "2." and "10." give a plain ol.
TEST(MarkdownBlocks, TablesAndLists) {
    expectRenders({
        {"header only", "a | b\n---", "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody></tbody></table>"},
        {"rows keep their own cells", "| a | b |\n|:-|-:|\n| 1 | **2** |\n| 3 |\n\nx",
         "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td><strong>2</strong></td></tr>"
         "<tr><td>3</td></tr></tbody></table>\n<p>x</p>"},
        {"a row without a pipe ends the table", "a|b\n-|-\nc|d\ntext",
         "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>c</td><td>d</td></tr></tbody></table>\n"
         "<p>text</p>"},
        {"paragraph stops before a table", "intro\na | b\n--- | ---",
         "<p>intro</p>\n<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody></tbody></table>"},
        {"pipe without separator", "a | b\nc", "<p>a | b<br>\nc</p>"},
        {"bullets, indented bullet, numbered", "- a\n  * b\n1. c",
         "<ul><li>a</li><li>b</li></ul>\n<ol><li>c</li></ol>"},
        {"numbers are dropped", "2. two\n10. ten", "<ol><li>two</li><li>ten</li></ol>"},
        {"plus bullets with inline", "+ `x`\n+ y", "<ul><li><code>x</code></li><li>y</li></ul>"},
        {"list after ideographic space", "\u3000- a\n- b", "<ul><li>a</li><li>b</li></ul>"},
        {"dash without space", "-a", "<p>-a</p>"},
    });
}

// The language loses blanks and letters outside ASCII but keeps signs such as + and #; when
// nothing is left, as with 中文, the class is left out. Only three backquotes with nothing but
// blanks after them close a fence. In the indented case the first fence is therefore paragraph
// text, and the last line opens a new block that runs to the end of the text and is empty.
TEST(MarkdownBlocks, FencedCode) {
    expectRenders({
        {"language filtered", "```js title\nlet a = 1 < 2;\n```",
         "<pre><code class=\"language-jstitle\">let a = 1 &lt; 2;</code></pre>"},
        {"bare fence", "```\n# not a heading\n```", "<pre><code># not a heading</code></pre>"},
        {"language of symbols", "```c++ #\nx\n```", "<pre><code class=\"language-c++#\">x</code></pre>"},
        {"language of other letters", "```中文\nx\n```", "<pre><code>x</code></pre>"},
        {"unclosed fence takes the rest", "```\na\n\nb", "<pre><code>a\n\nb</code></pre>"},
        {"closing fence with blanks", "```\na\n```  \t\nb", "<pre><code>a</code></pre>\n<p>b</p>"},
        {"four backquotes do not close", "```\na\n````\n```", "<pre><code>a\n````</code></pre>"},
        {"indented fence is text", " ```\nx\n```", "<p>```<br>\nx</p>\n<pre><code></code></pre>"},
        {"blank lines around", "a\n```\nx\n```\nb", "<p>a</p>\n<pre><code>x</code></pre>\n<p>b</p>"},
    });
}

// Parked blocks are put back only where the renderer parked them: a placeholder that
// an author types is text, so it can neither pull a block in twice nor into a line.
TEST(MarkdownBlocks, TypedPlaceholdersStayText) {
    // The second case types the placeholder beside a real fenced block, so a replacement by text
    // alone would show up as further copies of that block.
    expectRenders({
        {"alone", "@@MDBLK:0@@", "<p>@@MDBLK:0@@</p>"},
        {"beside a parked block", "```\nx\n```\n@@MDBLK:0@@ and @@MDBLK:0@@",
         "<pre><code>x</code></pre>\n<p>@@MDBLK:0@@ and @@MDBLK:0@@</p>"},
        {"slot form", "<@0>", "<p>&lt;@0&gt;</p>"},
    });
}

// Of a fold's attributes only open survives. Tags inside a summary are removed before its text is
// escaped and its marks applied; if that leaves only blanks, or there is no summary, 点击展开 is used.
// A media block runs to its closing tag, a blank line or a self-closing line, and in the last two
// cases the closing tag is added. One that is dropped altogether leaves no empty line between its
// neighbours.
TEST(MarkdownBlocks, FoldsAndMediaBlocks) {
    expectRenders({
        {"open fold with summary", "<details open>\n<summary>More **x**</summary>\n\nbody\n</details>\nafter",
         "<details class=\"fold\" open><summary>More <strong>x</strong></summary><p>body</p></details>\n<p>after</p>"},
        {"summary of tags only", "<DETAILS class=\"x\"><summary><b> </b></summary>x</details>",
         "<details class=\"fold\"><summary>点击展开</summary><p>x</p></details>"},
        {"summary text is escaped", "<details><summary>a <i>&</i> b</summary>\n</details>",
         "<details class=\"fold\"><summary>a &amp; b</summary></details>"},
        {"nested fold", "<details>\nout\n<details>\nin\n</details>\n</details>",
         "<details class=\"fold\"><summary>点击展开</summary><p>out</p>\n"
         "<details class=\"fold\"><summary>点击展开</summary><p>in</p></details></details>"},
        {"incomplete opening tag", "<details\ntext", ""},
        {"video block up to its closing tag",
         "<video src=\"https://a/b.mp4\" controls>\n<source src=\"https://a/b.webm\" type=\"video/webm\">\n"
         "</video>\nafter",
         "<video src=\"https://a/b.mp4\" controls>\n<source src=\"https://a/b.webm\" type=\"video/webm\">\n</video>\n"
         "<p>after</p>"},
        {"media block stops before a blank line", "<audio controls src=\"https://x/a.mp3\">\n\ntext",
         "<audio controls src=\"https://x/a.mp3\"></audio>\n<p>text</p>"},
        {"self-closing line ends the block", "  <iframe src=\"//x/e\" />\nnext",
         "<iframe src=\"//x/e\" /></iframe>\n<p>next</p>"},
        {"emptied block leaves nothing", "a\n\n<iframe src=\"x\">\n\nb", "<p>a</p>\n<p>b</p>"},
        {"other raw HTML is text", "<div>x</div>", "<p>&lt;div&gt;x&lt;/div&gt;</p>"},
        // Case folding matches "ſ" for "s", but the name is no fold then.
        {"folded name is text", "<detailſa>\nb", "<p>&lt;detailſa&gt;<br>\nb</p>"},
    });
    // Calls the fold renderer without MarkdownToHTML in front of it, so the carriage returns reach
    // it as typed. The \r\n inside the summary comes out as a single newline, with no br.
    EXPECT_EQ(pub::mdRenderDetails("<details>\r<summary>a\r\nb</summary>x\r</details>"),
              "<details class=\"fold\"><summary>a\nb</summary><p>x</p></details>");
}

// Ten folds are nested around one line. Eight become real folds and the other two openings appear
// as escaped text, so nesting stops at a fixed depth.
TEST(MarkdownBlocks, DeepFoldsTurnToText) {
    std::string in;
    for (int i = 0; i < 10; ++i) in += "<details>\n";
    in += "x\n";
    for (int i = 0; i < 10; ++i) in += "</details>\n";
    std::string out = pub::MarkdownToHTML(in);
    EXPECT_EQ(countOf(out, "<details class=\"fold\">"), "8");
    // Together with the eight above this accounts for all ten openings: none is lost and none is
    // written twice.
    EXPECT_EQ(countOf(out, "&lt;details&gt;"), "2");
}

// The three lambdas build the expected markup, and their ids must agree: a reference links to
// footnote-label and carries fnref-label, which the item's back link points to. Labels are passed
// already escaped.
TEST(MarkdownFootnotes, DefinitionsReferencesAndSection) {
    auto ref = [](const std::string& label, int n) {
        // n is the position of the label's first definition in the text, not the order in which
        // references appear.
        return "<sup class=\"footnote-ref\"><a href=\"#footnote-" + label + "\" id=\"fnref-" + label + "\">" +
               std::to_string(n) + "</a></sup>";
    };
    auto item = [](const std::string& label, const std::string& text) {
        return "<li id=\"footnote-" + label + "\" class=\"footnote-item\">" + text + " <a href=\"#fnref-" + label +
               "\" class=\"footnote-backref\" title=\"返回\">↩</a></li>";
    };
    auto section = [](const std::string& items) {
        return "<section class=\"footnotes\" aria-label=\"脚注\"><hr><ol class=\"footnotes-list\">" + items +
               "</ol></section>";
    };
    // Numbers count every definition, repeats included: with a defined twice before b, b gets 3. A
    // label defined twice is listed twice, but its references use the first position, 1. A
    // continuation line needs two spaces or a tab; " not" has one space, so it returns to the
    // paragraph, which closes up over the removed definition. A label without a definition stays
    // as typed, and a fold resolves only its own, so the outer [^a] remains text. References are
    // replaced in inline code, but not in fenced code or attributes.
    expectRenders({
        {"two references on one line", "a[^1] b[^2] c^2^\n\n[^1]: one\n[^2]: **two**",
         "<p>a" + ref("1", 1) + " b" + ref("2", 2) + " c<sup>2</sup></p>" +
             section(item("1", "one") + item("2", "<strong>two</strong>"))},
        {"continuation lines", "x[^n]\n[^n]: line one  \n  line two\n\tthree\n not",
         "<p>x" + ref("n", 1) + "<br>\nnot</p>" + section(item("n", "line one line two three"))},
        {"colon and unknown label stay", "see [^1]: here [^zz]\n\n[^1]: n",
         "<p>see [^1]: here [^zz]</p>" + section(item("1", "n"))},
        {"label defined twice", "x[^a] y[^a]\n\n[^a]: first\n[^a]: second",
         "<p>x" + ref("a", 1) + " y" + ref("a", 1) + "</p>" + section(item("a", "first") + item("a", "second"))},
        {"position counts repeats", "[^a]: 1\n[^a]: 2\n[^b]: 3\nz[^b]",
         "<p>z" + ref("b", 3) + "</p>" + section(item("a", "1") + item("a", "2") + item("b", "3"))},
        {"label escaped", "x[^a&b]\n\n[^a&b]: t", "<p>x" + ref("a&amp;b", 1) + "</p>" + section(item("a&amp;b", "t"))},
        {"inside inline code", "`[^1]`\n\n[^1]: n",
         "<p><code>" + ref("1", 1) + "</code></p>" + section(item("1", "n"))},
        {"not inside fenced code", "```\n[^1]\n```\n[^1]: n", "<pre><code>[^1]</code></pre>" + section(item("1", "n"))},
        {"not inside attributes", "[x](u \"[^1]\")\n\n[^1]: n",
         "<p><a href=\"u\" title=\"[^1]\" rel=\"noopener noreferrer\">x</a></p>" + section(item("1", "n"))},
        {"references between footnotes", "[^a]: see[^b]\n[^b]: end",
         section(item("a", "see" + ref("b", 2)) + item("b", "end"))},
        {"fold has its own footnotes", "out[^a]\n\n<details>\nin[^a]\n\n[^a]: inner\n</details>",
         "<p>out[^a]</p>\n<details class=\"fold\"><summary>点击展开</summary><p>in" + ref("a", 1) + "</p>" +
             section(item("a", "inner")) + "</details>"},
    });
}
