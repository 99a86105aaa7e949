/*
 * Checks how references to attachments are found in text and turned into public media addresses.
 * Identifiers are first picked out of the text and looked up in the store, then Markdown, HTML and
 * share image addresses are rewritten only for attachments that exist. All tests rely on the same
 * two rows, so an unknown identifier such as "zz" shows what happens when the lookup fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pub/data.h"
#include "pub_fixture.h"

namespace {

// Attachments a1 (PNG) and b2 (no extension) exist; zz does not.
class PubMedia : public testutil::PublicSite {
protected:
    void SetUp() override {
        // This override replaces the base step, so it has to be called explicitly, and first, for
        // the site owner to exist before the attachments.
        PublicSite::SetUp();
        addAttachment("a1", "PNG");
        addAttachment("b2", "");
    }
};

TEST_F(PubMedia, FindsReferencedIdentifiersAndTheirExtensions) {
    // Identifiers come out in order of first appearance, and a1 is listed once although it occurs
    // twice, the second time with "&amp;". Finding them does not consult the store: c3 has no row
    // and is still returned.
    EXPECT_EQ(pub::PubMediaIDsIn("![](api.php?action=file&id=a1) [x](MEDIA.PHP?id=b2) /media/c3 "
                                 "api.php?action=file&amp;id=a1"),
              (std::vector<std::string>{"a1", "b2", "c3"}));
    // Without "id=" anywhere nothing counts, not even a "/media/" path.
    EXPECT_TRUE(pub::PubMediaIDsIn("![](/media/a1)").empty());
    // The lookup is where unknown identifiers drop out, as "zz" does here. Extensions are
    // lowercased, and an empty one becomes "bin".
    auto exts = pub::PubMediaExts({"a1", "b2", "zz"});
    EXPECT_EQ(exts, (std::map<std::string, std::string, std::less<>>{{"a1", "png"}, {"b2", "bin"}}));
}

TEST_F(PubMedia, MarkdownTargetsOfExistingAttachmentsBecomePublic) {
    struct Case {
        const char* in;
        const char* want;
    };
    // Only link and image targets change, so the same address in running text stays. A host in
    // front is dropped, a quoted title is kept, and one unknown attachment does not stop its
    // neighbour from being rewritten.
    Case cases[] = {
        {"![图](api.php?action=file&id=a1)", "![图](/media.php?id=a1)"},
        {"[下载](./API.php?action=file&amp;id=b2 \"说明\")", "[下载](/media.php?id=b2 \"说明\")"},
        {"![](http://127.0.0.1:8091/api.php?action=file&id=a1)", "![](/media.php?id=a1)"},
        {"![缺](api.php?action=file&id=zz) ![有](api.php?action=file&id=a1)",
         "![缺](api.php?action=file&id=zz) ![有](/media.php?id=a1)"},
        {"文本 api.php?action=file&id=a1 不是链接", "文本 api.php?action=file&id=a1 不是链接"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pub::PubContentMedia(c.in), c.want) << c.in;
}

TEST_F(PubMedia, HTMLAddressesAreReplacedWithTheirPrefixButTagsStayWhole) {
    struct Case {
        const char* in;
        const char* want;
    };
    // The match takes in scheme, host and leading path, so "//cdn.test/x/media.php?id=b2" shrinks
    // to "/media.php?id=b2", and it ends before a quote, a bracket or the next tag. The path form
    // "/media/a1" is left as it is.
    Case cases[] = {
        {R"(<img src="https://blog.test/api.php?action=file&amp;id=a1" alt="x">)",
         R"(<img src="/media.php?id=a1" alt="x">)"},
        {"<a href='//cdn.test/x/media.php?id=b2'>下载</a>", "<a href='/media.php?id=b2'>下载</a>"},
        {R"x(<span style="background:url(api.php?action=file&id=a1)">)x",
         R"x(<span style="background:url(/media.php?id=a1)">)x"},
        // An address right after a tag keeps that tag.
        {R"(<a href="x">api.php?action=file&id=a1</a>)", R"(<a href="x">/media.php?id=a1</a>)"},
        {"<b>http://h/api.php?action=file&id=a1</b>", "<b>/media.php?id=a1</b>"},
        {"<p>media.php?id=a1<br>./media.php?id=b2</p>", "<p>/media.php?id=a1<br>/media.php?id=b2</p>"},
        {R"(<img src="api.php?action=file&id=zz">)", R"(<img src="api.php?action=file&id=zz">)"},
        {R"(<img src="/media/a1">)", R"(<img src="/media/a1">)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pub::PubRewriteMedia(c.in), c.want) << c.in;
}

TEST_F(PubMedia, ShareImageIsTheFirstUsableImageElseTheSiteSetting) {
    // The cases hold references to these two settings objects, so both must be declared before the
    // table and outlive it. The spaces around "b2" check that the setting is trimmed.
    pub::SiteSettings withFallback(Json{{"og_image", " b2 "}});
    pub::SiteSettings none;
    struct Case {
        const char* markdown;
        const pub::SiteSettings& site;
        const char* want;
    };
    // An absolute image address wins when it comes first. A relative path such as "./pic.png" or
    // an unknown attachment cannot be shared, so the site setting is used, and without one the
    // result is empty.
    Case cases[] = {
        {"![x](https://img.test/a.png) ![y](api.php?action=file&id=a1)", withFallback, "https://img.test/a.png"},
        {"text ![y](api.php?action=file&id=a1)", none, "http://blog.test/media.php?id=a1"},
        {"<p><img class=\"w\" src='./api.php?action=file&id=a1'></p>", none, "http://blog.test/media.php?id=a1"},
        {"![rel](./pic.png)", withFallback, "http://blog.test/media.php?id=b2"},
        {"![gone](api.php?action=file&id=zz)", none, ""},
        {"", withFallback, "http://blog.test/media.php?id=b2"},
        {"", none, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pub::PubShareImage("http", "blog.test", c.markdown, c.site), c.want) << c.markdown;

    // An absolute address in the setting is passed on unchanged, including the capitals of its
    // scheme.
    pub::SiteSettings absolute(Json{{"og_image", "HTTPS://cdn.test/share.png"}});
    EXPECT_EQ(pub::PubShareImage("https", "blog.test", "", absolute), "HTTPS://cdn.test/share.png");
    // The fallback goes through the same lookup, so an identifier without a row gives no image
    // rather than a broken link.
    pub::SiteSettings missing(Json{{"og_image", "zz"}});
    EXPECT_EQ(pub::PubShareImage("https", "blog.test", "", missing), "");
}

TEST_F(PubMedia, AbsoluteMediaURLOfAReference) {
    struct Case {
        const char* ref;
        const char* want;
    };
    // A bare identifier, a "/media/" path and a media.php address all lead to the same form, and
    // extra parameters such as "w=3" are dropped. A foreign absolute address passes through, while
    // anything else that matches no attachment gives an empty string.
    Case cases[] = {
        {"  a1 ", "https://h.test/media.php?id=a1"},
        {"/media/a1", "https://h.test/media.php?id=a1"},
        {"media.php?id=b2&w=3", "https://h.test/media.php?id=b2"},
        {"http://other.test/x.png", "http://other.test/x.png"},
        {"zz", ""},
        {"picture.png", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pub::pubMediaURLAbs("https", "h.test", c.ref), c.want) << c.ref;
}

}  // namespace
