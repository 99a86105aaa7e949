/*
 * Checks the HTML pieces shared by the public pages: navigation, top bar, notice and ad slots,
 * fixed pages, footer and post card. Each test builds its settings or item in memory and mostly
 * compares the whole markup, so a changed attribute order or class name breaks the expected
 * strings here. The fixed page tests also run on a fresh store, because media links in page text
 * depend on attachment rows.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "pub/layout.h"
#include "pub_fixture.h"
#include "scoped_env.h"

namespace {

using pub::SiteSettings;

// Puts one raw setting string into otherwise empty settings, so the table rows below need to show
// only the text a site owner would type.
std::string navOf(const std::string& setting) { return pub::PubNavHTML(SiteSettings(Json{{"pub_nav", setting}})); }

TEST(PubNav, DefaultsWithoutASetting) {
    // A setting of white space alone counts as unset and brings the built-in links.
    EXPECT_EQ(pub::PubNavHTML(SiteSettings(Json{{"pub_nav", "  \n "}})),
              R"(<a href="/blog.php">博客</a><a href="/topic.php">合集</a><a href="/index.php?p=pub">广场</a>)"
              R"(<a href="index.php">进入工作台</a>)");
}

TEST(PubNav, LinesBecomeLinksLabelsOrNothing) {
    struct Case {
        const char* setting;
        const char* want;
    };
    // A line is split at its first "|", so "A<b>|x|y" has the label "A<b>" and the address "x|y".
    // A line without a label vanishes, and one without an address becomes plain text. Only an
    // address with an http or https scheme, in either letter case, opens a new tab; one starting
    // with "//" does not.
    Case cases[] = {
        {"关于 | /page.php?p=about", R"(<a href="/page.php?p=about">关于</a>)"},
        {"只是文字", R"(<span class="nav-plain">只是文字</span>)"},
        {"空链接 |   ", R"(<span class="nav-plain">空链接</span>)"},
        {" | /skipped", ""},
        {"外站|HTTPS://example.test/?a=1&b=\"2\"",
         R"(<a href="HTTPS://example.test/?a=1&amp;b=&quot;2&quot;" target="_blank" rel="noopener noreferrer">外站</a>)"},
        {"相对|//example.test/x", R"(<a href="//example.test/x">相对</a>)"},
        {"A<b>|x|y\r\n\r\nB", R"(<a href="x|y">A&lt;b&gt;</a><span class="nav-plain">B</span>)"},
    };
    for (const auto& c : cases) EXPECT_EQ(navOf(c.setting), c.want) << c.setting;
}

TEST(PubTopbar, BrandNavigationSwitchThenScript) {
    // The long prefix fixes the order of the bar: brand, configured links, then the theme button
    // as the last item inside the navigation, and the script after the header.
    std::string bar = pub::PubTopbar(SiteSettings(Json{{"pub_nav", "博客|/blog.php"}}));
    EXPECT_TRUE(bar.starts_with(R"(<header class="post-top"><div class="wrap"><a class="brand" href="/index.php?p=pub">)"
                                R"(<span class="dot"></span><span>tarnwick<span class="slash">/</span>local</span>)"
                                R"(<span class="zh">公共知识</span></a><nav class="post-nav"><a href="/blog.php">博客</a>)"
                                R"(<button type="button" class="theme-btn" id="theme-btn" aria-label="切换深浅色" )"
                                R"(title="切换深浅色">◐</button></nav></div></header><script>)"))
        << bar;
    EXPECT_TRUE(bar.ends_with("</script>"));
    // The switch keeps the choice under "theme", as the head's start script reads it:
    // bindThemeButton(localStore(''), 'theme', paintThemeGlyph), by their short local names.
    EXPECT_TRUE(RE2::PartialMatch(bar, R"(\w+\(\w+\(''\),'theme',\w+\)\}\)\(\);)")) << bar;
}

TEST(PubNoticeAndAds, ShownOnlyWhenSwitchedOnOrNamed) {
    // The notice and ads are trimmed but not escaped, so their markup reaches the page as written.
    // The "ad_side" entry is there to show that a matching setting alone does not make a slot.
    SiteSettings on(Json{{"ad_notice_on", "1"}, {"ad_notice", "  <b>通知</b> "}, {"ad_top", " <i>top</i> "},
                         {"ad_middle", "m"}, {"ad_bottom", "b"}, {"ad_side", "s"}});
    EXPECT_EQ(pub::PubNotice(on), "<b>通知</b>");
    // Only "1" is shown to switch the notice on; the text "true" leaves it off.
    EXPECT_EQ(pub::PubNotice(SiteSettings(Json{{"ad_notice_on", "true"}, {"ad_notice", "x"}})), "");
    EXPECT_EQ(pub::PubAdSlot(on, "top"), "<i>top</i>");
    EXPECT_EQ(pub::PubAdSlot(on, "middle"), "m");
    EXPECT_EQ(pub::PubAdSlot(on, "bottom"), "b");
    // Slot names are matched exactly, case included. "notice" gives nothing although "ad_notice"
    // is set.
    for (const char* other : {"side", "Top", "", "notice"}) EXPECT_EQ(pub::PubAdSlot(on, other), "") << other;
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own on a fresh
// store, where an attachment row can be added.
class PubFixedPages : public testutil::PublicSite {};

TEST_F(PubFixedPages, PagesExistWithTextAndTakeTheirTitleFromTheFirstHeading) {
    // One page of each sort: with a heading, whose trimmed text becomes the title; without a
    // heading, which falls back to a built-in title; and with white space only, which counts as
    // absent.
    SiteSettings site(Json{{"page_about", "\n# 我是谁 \n\n你好 **世界**"},
                           {"page_privacy", "没有标题"},
                           {"page_contact", " \n\t "}});
    auto about = pub::PubPage(site, "about");
    ASSERT_TRUE(about);
    EXPECT_EQ(about->Key, "about");
    EXPECT_EQ(about->Title, "我是谁");
    EXPECT_EQ(about->HTML, "<h1>我是谁</h1>\n<p>你好 <strong>世界</strong></p>");
    auto privacy = pub::PubPage(site, "privacy");
    ASSERT_TRUE(privacy);
    EXPECT_EQ(privacy->Title, "隐私政策");
    EXPECT_FALSE(pub::PubPage(site, "contact"));  // white space only
    // The key is case-sensitive and is given without the "page_" prefix of its setting.
    EXPECT_FALSE(pub::PubPage(site, "About"));
    EXPECT_FALSE(pub::PubPage(site, "page_about"));

    // The list leaves out the blank contact page, so the two remaining pages move together without
    // a gap.
    auto pages = pub::PubPages(site);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].Key, "about");
    EXPECT_EQ(pages[1].Key, "privacy");
}

TEST_F(PubFixedPages, PageMarkdownPointsAtPublicMedia) {
    // The row has to exist before the page is rendered for its address to become the public one.
    addAttachment("a1", "png");
    SiteSettings site(Json{{"page_contact", "![二维码](api.php?action=file&id=a1)"}});
    auto page = pub::PubPage(site, "contact");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->Title, "联系我");
    EXPECT_NE(page->HTML.find(R"(src="/media.php?id=a1")"), std::string::npos) << page->HTML;
}

TEST(PubFooter, BaseThenLinksToPagesItDoesNotName) {
    struct Case {
        Json settings;
        const char* want;
    };
    // The second footer already links to the about page, so no link is added even though
    // "page_about" has text. In the third row both pages are missing from the default footer and
    // follow it, separated by " · ", with the heading or else the built-in title as link text.
    Case cases[] = {
        {Json::object(), "由 tarnwick/local 托管"},
        {{{"pub_footer", " © 2024 <a href=\"/page.php?p=about\">关于</a> "}, {"page_about", "x"}},
         R"(© 2024 <a href="/page.php?p=about">关于</a>)"},
        {{{"page_about", "# 关于我们"}, {"page_contact", "mail"}},
         R"(由 tarnwick/local 托管 · <a href="/page.php?p=about">关于我们</a> · <a href="/page.php?p=contact">联系我</a>)"},
        {{{"pub_footer", "F"}, {"page_privacy", "p"}}, R"(F · <a href="/page.php?p=privacy">隐私政策</a>)"},
    };
    for (const auto& c : cases) EXPECT_EQ(pub::PubFooter(SiteSettings(c.settings)), c.want) << c.settings.dump();
}

TEST(PublicCard, WritesTheMetaLineInLocalTime) {
    // At UTC+8 the publication time 23:08 on March 5 must show as 07:08 on March 6.
    testutil::ScopedTZ zone("Asia/Shanghai");
    pub::PubItem item;
    item.Slug = "a b&c";
    item.Title = "<标题>";
    item.Lang = "go";
    item.Author = "ann";
    item.Excerpt = "摘要 & 更多";
    // Five tags go in but only the first four are expected in the card, which keeps the meta line
    // short.
    item.Tags = {"t1", "t2", "t<3>", "t4", "t5"};
    item.CommentCount = 3;
    item.PublishedAt = "2024-03-05T23:08:09.010Z";
    item.Pinned = true;
    EXPECT_EQ(pub::PublicCard(item),
              R"(<a class="card" href="/post.php?slug=a+b%26c"><span class="pin" title="置顶">置顶</span>)"
              R"(<h3>&lt;标题&gt;</h3><div class="ex">摘要 &amp; 更多</div><div class="post-meta">)"
              R"(<span class="chip">go</span><span>ann</span><span>2024-03-06 07:08</span>)"
              R"(<span class="chip">#t1</span><span class="chip">#t2</span><span class="chip">#t&lt;3&gt;</span>)"
              R"(<span class="chip">#t4</span><span>3 条留言</span></div></a>)");

    // Fields left at their defaults must leave no empty element behind: no pin, excerpt, language,
    // tags or comment count. With no publication time the card shows the update time, here 16:30
    // UTC on December 31, which is 00:30 on January 1 locally.
    pub::PubItem plain;
    plain.Slug = "s";
    plain.Title = "t";
    plain.Author = "bob";
    plain.UpdatedAt = "2024-12-31T16:30:00.000Z";  // no publication time
    EXPECT_EQ(pub::PublicCard(plain),
              R"(<a class="card" href="/post.php?slug=s"><h3>t</h3><div class="post-meta"><span>bob</span>)"
              R"(<span>2025-01-01 00:30</span></div></a>)");
}

}  // namespace
