/*
 * Checks the inline rules by exact output: raw text is escaped with pub::H, passed to
 * pub::mdInline and compared with a full HTML string. Tables of input and expected pairs go
 * through expectInline, while anchor and img spell out the two long tags so that a case shows
 * little more than address and text. The link table has its own loop because its addresses must
 * first be wrapped in a link. The fixture at the end adds attachment rows before its test runs,
 * since an image without a text of its own can take the name of a stored file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pub/html.h"
#include "pub/markdown.h"
#include "rows.h"
#include "store/store.h"
#include "test_util.h"

namespace {

// in is raw author text and want is finished HTML, so a bare & in one is &amp; in the other.
struct Case {
    std::string in;
    std::string want;
};

// The inline rules see text the way the block renderer hands it over: escaped.
void expectInline(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(pub::mdInline(pub::H(c.in)), c.want) << c.in;
}

// Both arguments go in as given: a caller writes href already escaped and may pass markup as text,
// as for an image inside a link. Links with a title are written out in the cases, because title
// stands between href and rel.
std::string anchor(const std::string& href, const std::string& text) {
    return "<a href=\"" + href + "\" rel=\"noopener noreferrer\">" + text + "</a>";
}

std::string img(const std::string& src, const std::string& alt) {
    return "<img src=\"" + src + "\" alt=\"" + alt + "\" loading=\"lazy\">";
}

}  // namespace

// The order shows where marks share a character. In "***both***" the inner pairs become strong and
// the star left on each side makes the em. In "**a *b* c**" the stars inside prevent strong, so
// the second star pairs with the third and the fourth with the fifth, leaving the first and last
// as text. An underscore between ASCII word characters opens nothing, while one beside a Chinese
// character does.
TEST(MarkdownInline, MarksInTheirOrder) {
    expectInline({
        {"**b** __u__ ~~s~~ *e* _i_", "<strong>b</strong> <strong>u</strong> <del>s</del> <em>e</em> <em>i</em>"},
        {"==m== ++u++ ^s^ ~b~", "<mark>m</mark> <u>u</u> <sup>s</sup> <sub>b</sub>"},
        {"~~x~~ ~y~", "<del>x</del> <sub>y</sub>"},
        {"a ^ b^ and ++ c++", "a ^ b^ and ++ c++"},
        {"snake_case_name and a _b_ c and 中_文_字", "snake_case_name and a <em>b</em> c and 中<em>文</em>字"},
        {"_a_b_ x_y_", "_a_b_ x_y_"},
        {"***both***", "<em><strong>both</strong></em>"},
        {"**a *b* c**", "*<em>a </em>b<em> c</em>*"},
        {"**a _b_ c**", "<strong>a <em>b</em> c</strong>"},
        {"==a <b> c==", "<mark>a &lt;b&gt; c</mark>"},
    });
}

// An empty pair makes no code span: in "`` and ` x" the first backquote stays as text and the
// second pairs with the third.
TEST(MarkdownInline, CodeSpansAreLeftAlone) {
    expectInline({
        {"`**x** _y_` **z**", "<code>**x** _y_</code> <strong>z</strong>"},
        {"`a` and `<b>`", "<code>a</code> and <code>&lt;b&gt;</code>"},
        {"`` and ` x", "`<code> and </code> x"},
        {"==a `b` c==", "<mark>a <code>b</code> c</mark>"},
        // A placeholder typed by the author is only text.
        {"@@MDIC:0@@ `x` @@MDIC:7@@", "@@MDIC:0@@ <code>x</code> @@MDIC:7@@"},
    });
}

// A slug is decoded and encoded again, so "/post/a%20b?x=1" gives slug=a+b and loses the other
// parameter. A leading "./" is accepted but "../" leaves the address alone, as do a host, a scheme
// and an index.php that has neither slug nor fragment.
TEST(MarkdownInline, LinksToPostsPointAtThePublicAddress) {
    struct LinkCase {
        std::string address;
        std::string href;
    };
    std::vector<LinkCase> cases = {
        {"post.php?slug=abc", "/post.php?slug=abc"},
        {"./index.php?p=pub&slug=abc", "/post.php?slug=abc"},
        {"post/abc/", "/post.php?slug=abc"},
        {"/post/a%20b?x=1", "/post.php?slug=a+b"},
        {"../POST.PHP?a=1&slug=x%2By", "../POST.PHP?a=1&amp;slug=x%2By"},
        {"POST.PHP?a=1&slug=x%2By", "/post.php?slug=x%2By"},
        {"post.php?slug=abc#h-intro", "/post.php?slug=abc#h-intro"},
        {"post/abc/#h-a&b", "/post.php?slug=abc#h-a&amp;b"},
        {"index.php?p=pub&slug=abc#x", "/post.php?slug=abc#x"},
        {"index.php#x1", "/index.php#x1"},
        {"/index.php#a&b", "/index.php#a&amp;b"},
        {"index.php", "index.php"},
        {"Index.php?p=cards", "Index.php?p=cards"},
        {"index.php?p=pub", "index.php?p=pub"},
        {"https://h/post.php?slug=abc", "https://h/post.php?slug=abc"},
        {"//cdn/post.php?slug=abc", "//cdn/post.php?slug=abc"},
        {"#top", "#top"},
        {"mailto:a@b", "mailto:a@b"},
        {"api.php?action=file&id=abc", "api.php?action=file&amp;id=abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pub::mdInline(pub::H("[t](" + c.address + ")")), anchor(c.href, "t")) << c.address;
}

// A refused address becomes "#", but the fallback text of an image still comes from the address as
// written: "data:text/html,x" gives "html,x", the part after its last slash.
TEST(MarkdownInline, ScriptAndDataAddressesAreNeutralised) {
    std::vector<Case> cases = {
        {"[x](javascript:void)", anchor("#", "x")},
        {"[x](JaVaScRiPt:void)", anchor("#", "x")},
        {"[x](vbscript:x)", anchor("#", "x")},
        {"[x](data:text/html,x)", anchor("#", "x")},
        {"[x](data:image/png;base64,AA)", anchor("data:image/png;base64,AA", "x")},
        {"![](data:text/html,x)", img("#", "html,x")},
        {"![](data:image/gif;base64,R0)", img("data:image/gif;base64,R0", "gif;base64,R0")},
        // Browsers skip leading control characters before the scheme.
        {"[x](\x01javascript:void)", anchor("#", "x")},
        {"[x](\x0b\x1fjavascript:void)", anchor("#", "x")},
    };
    expectInline(cases);
    // Escaped text may carry a reference that decodes to a space before the colon.
    EXPECT_EQ(pub::mdInline("[x](javascript&#32;:void)"), anchor("#", "x"));
    // Here &#115; stands for "s". The text goes straight to mdInline because pub::H would escape
    // the ampersand and leave no reference to decode.
    EXPECT_EQ(pub::mdInline("[x](java&#115;cript:void)"), anchor("#", "x"));
}

TEST(MarkdownInline, TitlesImagesInLinksAndAttributesStayClean) {
    expectInline({
        {"[x](u \"a title\")", "<a href=\"u\" title=\"a title\" rel=\"noopener noreferrer\">x</a>"},
        {"[x](u 'single')", "<a href=\"u\" title=\"single\" rel=\"noopener noreferrer\">x</a>"},
        {"![a](i.png \"T\")", "<img src=\"i.png\" alt=\"a\" title=\"T\" loading=\"lazy\">"},
        {"[![a](i.png)](post/abc)", anchor("/post.php?slug=abc", img("i.png", "a"))},
        {"[**b** _i_](u)", anchor("u", "<strong>b</strong> <em>i</em>")},
        // Marks never reach into an address, a title or an alternative text.
        {"[x](http://a/__b__) __c__", anchor("http://a/__b__", "x") + " <strong>c</strong>"},
        {"![a_b_c](x*y*.png) *z*", img("x*y*.png", "a_b_c") + " <em>z</em>"},
        {"[x](u \"==m== ^s^\")", "<a href=\"u\" title=\"==m== ^s^\" rel=\"noopener noreferrer\">x</a>"},
        {"[x](a`b`c)", anchor("a`b`c", "x")},
        {"![`c`](i.png)", img("i.png", "`c`")},
        // The address of a link cannot hold an image.
        {"[x](![a](b))", "[x](" + img("b", "a") + ")"},
        {"**[a](u) b**", "<strong>" + anchor("u", "a") + " b</strong>"},
    });
}

class MarkdownImageAlt : public ::testing::Test {
protected:
    void SetUp() override {
        // The first pair is spelled out because the element type of the list is deduced from it;
        // bare braces alone would not give one. The names cover an inner dot, a leading dot and no
        // name.
        for (auto [id, name] : {std::pair{"att1", "Report 2024.final.pdf"}, {"att2", ".png"}, {"att3", ""}})
            testutil::rows::AddAttachment({id, "s", 1, name, "image/png", "", "p", "now"});
    }
    // A member, so it is built before SetUp adds its rows, and anew for each test on this fixture.
    testutil::FreshStore store_;
};

// The text is the trimmed alt, then the trimmed title, then the attachment's name without its last
// extension, then the last part of the path. An empty name falls through to the path, giving
// "att3". Path parts are decoded and escaped again but keep their extension, and 配图 is used when
// nothing is left, as after a closing slash.
TEST_F(MarkdownImageAlt, FallsBackToTitleFileNameAndPath) {
    expectInline({
        {"![ alt ](u)", img("u", "alt")},
        {"![](u \" T \")", "<img src=\"u\" alt=\"T\" title=\" T \" loading=\"lazy\">"},
        {"![](api.php?action=file&id=att1)", img("api.php?action=file&amp;id=att1", "Report 2024.final")},
        {"![](media.php?id=att2)", img("media.php?id=att2", ".png")},
        {"![](/media/att3)", img("/media/att3", "att3")},
        {"![](api.php?action=file&id=missing)", img("api.php?action=file&amp;id=missing", "api.php")},
        {"![](https://x/a/photo%20one.png)", img("https://x/a/photo%20one.png", "photo one.png")},
        {"![](https://x/a/%3Cb%3E.png?s=1)", img("https://x/a/%3Cb%3E.png?s=1", "&lt;b&gt;.png")},
        {"![](https://x/dir/)", img("https://x/dir/", "配图")},
        {"![](https://x)", img("https://x", "x")},
        {"![](%2F)", img("%2F", "配图")},
    });
}
