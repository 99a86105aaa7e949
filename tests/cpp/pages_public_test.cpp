// The public page kit, the blog index and the fixed pages, in-process.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "pages/blog.h"
#include "pages/common.h"
#include "pages/fixedpage.h"
#include "pub_fixture.h"
#include "scoped_env.h"
#include "store/sql.h"

namespace {

using testutil::PostRow;

using testutil::count;
using testutil::has;
using testutil::ldObjects;



// The text of the head, up to the body.
std::string headOf(const std::string& page) { return page.substr(0, page.find("<body")); }

// ---- the page kit ----

TEST(PublicKit, SchemeIsHttpUnlessForwardedAsHttpOrHttps) {
    // SchemeOf compares the whole header value with http and https, ignoring case, and returns it
    // in the case it was sent. The list "https, http" and the value " https" with its leading
    // space are therefore no match and fall back to http.
    struct Case {
        const char* header;  // nullptr: not sent
        const char* want;
    };
    Case cases[] = {
        {nullptr, "http"},         {"", "http"},          {"https", "https"},
        {"HTTPS", "HTTPS"},        {"Http", "Http"},      {"http", "http"},
        {"https, http", "http"},   {" https", "http"},    {"ftp", "http"},
        {"javascript", "http"},    {"https\"><x>", "http"}, {"https://evil.test/", "http"},
    };
    for (const auto& c : cases) {
        auto req = http::Request::Make("GET", "/blog.php");
        // A null header leaves the request without the field, while the "" row sends the field
        // with an empty value. Both have to give http.
        if (c.header) req.headers.Set("X-Forwarded-Proto", c.header);
        EXPECT_EQ(pages::SchemeOf(req), c.want) << (c.header ? c.header : "(none)");
    }
}

TEST(PublicKit, CrumbsLinkAllButTheCurrentEntry) {
    // An entry with an empty URL becomes the unlinked "here" span. Separators go between entries
    // only, so the three entries here give two of them, and the single entry below gives none.
    EXPECT_EQ(pages::crumbsHTML({{"广场", "/index.php?p=pub"}, {"博客", "/blog.php"}, {"第 2 页", ""}}),
              R"(<a href="/index.php?p=pub">广场</a><span class="sep">/</span><a href="/blog.php">博客</a>)"
              R"(<span class="sep">/</span><span class="here">第 2 页</span>)");
    EXPECT_EQ(pages::crumbsHTML({{"只有一个", ""}}), R"(<span class="here">只有一个</span>)");
    EXPECT_EQ(pages::crumbsHTML({}), "");
    // Labels and URLs are both escaped, including both kinds of quote, because the URL sits inside
    // a double-quoted attribute.
    EXPECT_EQ(pages::crumbsHTML({{"<Tom & 'J'>", "/x?a=\"1\"&b='2'"}, {"\"q\"", ""}}),
              R"(<a href="/x?a=&quot;1&quot;&amp;b=&#039;2&#039;">&lt;Tom &amp; &#039;J&#039;&gt;</a>)"
              R"(<span class="sep">/</span><span class="here">&quot;q&quot;</span>)");
}

TEST(PublicKit, JsonLdIsSafeInsideAScriptElement) {
    std::string script = pages::ldScript({{"name", "</script><script>alert('x')&\u2028"}, {"position", 2}});
    EXPECT_EQ(script, "<script type=\"application/ld+json\">"
                      R"({"name":"\u003c/script\u003e\u003cscript\u003ealert('x')\u0026\u2028","position":2})"
                      "</script>\n");

    // Positions count from 1 and the base URL is put in front of each entry's path. The current
    // entry has no URL, so its item key is left out rather than set to an empty string.
    Json crumbs = pages::breadcrumbLD("https://h.test", {{"博客", "/blog.php"}, {"第 2 页", ""}});
    EXPECT_EQ(crumbs, Json::parse(R"({"@context":"https://schema.org","@type":"BreadcrumbList","itemListElement":[
        {"@type":"ListItem","position":1,"name":"博客","item":"https://h.test/blog.php"},
        {"@type":"ListItem","position":2,"name":"第 2 页"}]})"));
}

// GoogleTest doesn't allow TEST and TEST_F in one suite, so the kit tests that need the site
// fixture get a suite name of their own.
class PublicKitSite : public testutil::PublicSite {};

TEST_F(PublicKitSite, NoticeBarOnlyWhenSwitchedOnWithMediaRewritten) {
    addAttachment("a1", "png");
    setSite({{"ad_notice", R"(<img src="http://h/api.php?action=file&amp;id=a1">)"}});
    EXPECT_EQ(pages::noticeBlock(pub::SiteSettings::Load()), "");
    // The notice text is the same as before and only the switch is new, so the switch alone
    // decides between an empty string and the block. The image URL loses its host and its api.php
    // form and becomes /media.php?id=a1.
    setSite({{"ad_notice", R"(<img src="http://h/api.php?action=file&amp;id=a1">)"}, {"ad_notice_on", "1"}});
    EXPECT_EQ(pages::noticeBlock(pub::SiteSettings::Load()),
              R"(<div class="site-notice"><img src="/media.php?id=a1"></div>)");
}

TEST_F(PublicKitSite, HeadTailIsStylesheetThemeScriptAndTheSitesHeadHTML) {
    // Default settings have no extra head HTML, so this result is the base that the last check
    // extends.
    std::string plain = pages::headCommon(pub::SiteSettings());
    EXPECT_TRUE(plain.starts_with("<link rel=\"stylesheet\" href=\"" + pages::assetPath("post.css") + "\" />\n<script>"));
    EXPECT_TRUE(plain.ends_with("</script>\n")) << plain;
    EXPECT_NE(plain.find("localStorage.getItem(\"theme\")"), std::string::npos);
    std::string extra = pages::headCommon(pub::SiteSettings(Json{{"head_html", "<meta name=\"x\" content=\"1\">"}}));
    // Comparing the whole string shows that head_html is added at the very end, unescaped and
    // followed by one newline, and that it changes nothing before it.
    EXPECT_EQ(extra, plain + "<meta name=\"x\" content=\"1\">\n");
}

TEST_F(PublicKitSite, NotFoundPageIsNoindexWithEscapedMessageAndRawLinks) {
    // The notice and the footer are both filled in, so their absence below comes from the page
    // itself and not from empty settings.
    setSite({{"ad_notice_on", "1"}, {"ad_notice", "通知"}, {"pub_footer", "页脚"}});
    http::Response res;
    pages::NotFoundPage(res, pub::SiteSettings::Load(), "没有 <这页> & 那页", R"(<a href="/blog.php">回去</a>)");
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(has(res.body, R"(<meta name="robots" content="noindex" />)"));
    EXPECT_TRUE(has(res.body, "<title>404 · tarnwick/local</title>"));
    // The message is escaped but the links argument goes in as markup, so a caller has to escape
    // any text it builds into the links.
    EXPECT_TRUE(has(res.body, R"(<div class="notfound"><div class="nf-code">404</div><h1>没有 &lt;这页&gt; &amp; 那页</h1>)"
                              R"(<p><a href="/blog.php">回去</a></p></div>)"));
    EXPECT_TRUE(has(res.body, R"(<header class="post-top">)"));
    for (const char* absent : {"canonical", "site-notice", "post-foot", "description"})
        EXPECT_FALSE(has(res.body, absent)) << absent;
}

// ---- the blog index ----

class BlogPage : public testutil::PublicSite {
protected:
    // Requests the index and returns its body after checking status and content type. The query
    // includes its own "?". The checks are non-fatal, so a wrong status is reported and the
    // caller's checks on the body still run.
    std::string page(const std::string& query = "", int wantStatus = 200,
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        // The pages:: prefix is needed because inside this class plain BlogPage names the fixture,
        // not the handler.
        auto res = get(pages::BlogPage, "/blog.php" + query, headers);
        EXPECT_EQ(res.status, wantStatus) << query;
        EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
        return res.body;
    }
};

TEST_F(BlogPage, WithoutPostsShowsTheEmptyTextAndPageTwoIsNotFound) {
    std::string p = page();
    EXPECT_TRUE(has(p, "<p>共 0 篇公开文章</p>"));
    EXPECT_TRUE(has(p, "还没有公开文章。登录工作台，把片段「发布」出来，这里就会出现。"));
    // With no posts there are no groups, tags or languages to count, so those boxes are dropped
    // and only the collections box is left, with its own empty text.
    EXPECT_EQ(count(p, "class=\"side-box\""), 1u);
    EXPECT_TRUE(has(p, R"(<section class="side-box"><div class="coll-empty">暂无合集</div></section>)"));
    EXPECT_FALSE(has(p, "card-list"));
    EXPECT_FALSE(has(p, "mainEntity"));

    // Page one of an empty blog is a normal page with status 200, but any later page has nothing
    // to show and gives 404.
    std::string missing = page("?page=2", 404);
    EXPECT_TRUE(has(missing, "<h1>这一页还没有文章</h1><p><a href=\"/blog.php\">← 回到博客首页</a></p>"));
}

TEST_F(BlogPage, TwelvePostsMakeOnePageAndThirteenTwo) {
    // Twelve is the page size, so this is the largest number of posts that still needs no pager.
    addPosts(12);
    std::string one = page();
    EXPECT_EQ(count(one, "<a class=\"card\""), 12u);
    EXPECT_TRUE(has(one, "<p>共 12 篇公开文章</p>"));
    for (const char* absent : {"class=\"pager\"", "rel=\"next\"", "rel=\"prev\"", "第 1 / 1 页"})
        EXPECT_FALSE(has(one, absent)) << absent;

    // The 2023 date makes this the oldest post, so it is the one pushed over to page two: 13 posts
    // are 12 on the first page and 1 on the second.
    addPost({"p000", "sp000", "最早", "g", "go", "[]", "2023-01-01T00:00:00.000Z"});
    std::string first = page();
    // The two parts are joined by an ideographic space, U+3000, and the page part appears only
    // when there is more than one page.
    EXPECT_TRUE(has(first, "<p>共 13 篇公开文章\u3000第 1 / 2 页</p>"));
    EXPECT_TRUE(has(first, R"(<link rel="next" href="/blog.php?page=2" />)"));
    EXPECT_FALSE(has(first, "rel=\"prev\""));
    EXPECT_TRUE(has(first, R"(<nav class="pager"><span class="pg off">← 上一页</span><span class="pg-info">第 1 / 2 页</span>)"
                           R"(<a class="pg" href="/blog.php?page=2">下一页 →</a></nav>)"));

    std::string second = page("?page=2");
    EXPECT_EQ(count(second, "<a class=\"card\""), 1u);
    EXPECT_TRUE(has(second, "href=\"/post.php?slug=sp000\""));
    // The link back to page one is the bare /blog.php without page=1, so the first page keeps a
    // single URL.
    EXPECT_TRUE(has(second, R"(<link rel="prev" href="/blog.php" />)"));
    EXPECT_FALSE(has(second, "rel=\"next\""));
    EXPECT_TRUE(has(second, R"(<a class="pg" href="/blog.php">← 上一页</a><span class="pg-info">第 2 / 2 页</span>)"
                            R"(<span class="pg off">下一页 →</span>)"));
    EXPECT_TRUE(has(second, "<title>博客 · 第 2 页 · tarnwick/local</title>"));
    EXPECT_TRUE(has(second, R"(<link rel="canonical" href="http://blog.test/blog.php?page=2" />)"));
}

TEST_F(BlogPage, ShowsEveryChangeOnTheNextRequest) {
    // p001 is the oldest of the thirteen, which makes it the only card on page two.
    addPosts(13);
    EXPECT_TRUE(has(page("?page=2"), "<p>共 13 篇公开文章\u3000第 2 / 2 页</p>"));
    // The row is changed by plain SQL between two requests, so a page or list kept from the first
    // request would still show the old title.
    EXPECT_TRUE(store::Exec("UPDATE snippets SET title = '改过的标题' WHERE id = 'p001'"));
    std::string renamed = page("?page=2");
    EXPECT_TRUE(has(renamed, "<h3>改过的标题</h3>"));
    EXPECT_TRUE(store::Exec("UPDATE snippets SET is_public = 0 WHERE id = 'p001'"));
    // Hiding p001 leaves 12 posts, which fit on one page, so page two stops existing. The body
    // isn't needed, as the helper checks the status.
    page("?page=2", 404);
    EXPECT_TRUE(has(page(), "<p>共 12 篇公开文章</p>"));
}

TEST_F(BlogPage, CountsAtMostFiveHundredPosts) {
    // The list is cut at 500 before pages are counted: 500 / 12 rounds up to 42, with 8 posts on
    // the last page. The totals in the heading and in the description show the capped number too,
    // not 600.
    addPosts(600);
    std::string p = page();
    EXPECT_TRUE(has(p, "共 500 篇公开文章\u3000第 1 / 42 页"));
    EXPECT_TRUE(has(p, "tarnwick/local 的公开文章，共 500 篇，按发布时间倒序。"));
    EXPECT_TRUE(has(page("?page=42"), "第 42 / 42 页"));
    page("?page=43", 404);
}

TEST_F(BlogPage, PageParameterReadsLeadingDigits) {
    // Thirty posts make three pages of 12, 12 and 6, so page 3 exists and page 4 is the first that
    // is not found.
    addPosts(30);
    struct Case {
        const char* query;
        int want;  // page shown, 0 for not found
    };
    // Values below 1, text without leading digits and a number too large to hold all show page
    // one, while a readable number past the end gives 404. When the parameter is repeated, the
    // first one counts.
    Case cases[] = {
        {"", 1},           {"?page=", 1},       {"?page=1", 1},         {"?page=%2B2", 2},
        {"?page=+2", 2},   // "+" in a query is a space: " 2" is 2 after trimming
        {"?page=%202%20", 2}, {"?page=2abc", 2}, {"?page=-2", 1},       {"?page=0", 1},
        {"?page=abc", 1},  {"?page=3", 3},      {"?page=4", 0},         {"?page=99999999999999999999999", 1},
        {"?page=2&page=4", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::string p = page(c.query, c.want ? 200 : 404);
        if (c.want) {
            // The closing span ties the match to the pager, because the same words in the heading
            // line end with a closing paragraph tag.
            EXPECT_TRUE(has(p, "第 " + std::to_string(c.want) + " / 3 页</span>"));
        }
    }
    // The ideographic space is trimmed like an ordinary one.
    EXPECT_EQ(pages::blogPageParam("\u3000 7 "), 7);
    // The parser returns negative numbers unchanged, so raising them to page one, as "?page=-2"
    // above shows, happens after it.
    EXPECT_EQ(pages::blogPageParam("-3x"), -3);
}

TEST_F(BlogPage, HeadLinesComeInOrderWithTheFeedBeforeOpenGraph) {
    addPosts(13);
    // The page is cut at the body tag so that text in the body can't stand in for a missing head
    // line. Page two of two has a prev link but no next link, which is why the list has only prev.
    std::string head = headOf(page("?page=2"));
    std::vector<std::string> order = {
        "<title>",
        R"(<meta name="description" content="tarnwick/local 的公开文章，共 13 篇，按发布时间倒序。" />)",
        R"(<link rel="canonical" href="http://blog.test/blog.php?page=2" />)",
        R"(<link rel="prev" href="/blog.php" />)",
        R"(<link rel="alternate" type="application/rss+xml" title="tarnwick/local · RSS" href="/rss.xml" />)",
        R"(<meta property="og:type" content="website" />)",
        R"(<meta property="og:site_name" content="tarnwick/local" />)",
        R"(<meta property="og:title" content="博客 · 第 2 页" />)",
        R"(<meta property="og:url" content="http://blog.test/blog.php?page=2" />)",
        R"(<meta name="twitter:card" content="summary" />)",
        R"(<meta name="twitter:title" content="博客 · 第 2 页" />)",
        R"(<script type="application/ld+json">)",
        R"(<link rel="stylesheet" href=")",
    };
    // Each search starts after the end of the previous match. A line that exists but comes too
    // early is therefore not found, which is what checks the order.
    size_t from = 0;
    for (const auto& line : order) {
        size_t at = head.find(line, from);
        // This has to stop the test, since adding a length to npos would wrap around and give the
        // next search a meaningless start.
        ASSERT_NE(at, std::string::npos) << line << "\n" << head;
        from = at + line.size();
    }
    // No og_image is set here, which is also why the card type in the list is the small "summary".
    EXPECT_FALSE(has(head, "og:image"));
}

TEST_F(BlogPage, FirstPageCarriesTheGraphAndLaterPagesTheirBreadcrumbs) {
    addPosts(13);
    std::string first = page();
    auto ld = ldObjects(first);
    // A fatal check, because the entries are indexed right below.
    ASSERT_EQ(ld.size(), 2u);
    EXPECT_EQ(ld[0]["@type"], "Blog");
    EXPECT_EQ(ld[0]["url"], "http://blog.test/blog.php");
    EXPECT_EQ(ld[0]["isPartOf"], Json::parse(R"({"@type":"WebSite","name":"tarnwick/local","url":"http://blog.test/"})"));
    // The item count covers the cards on this page, 12 of the 13 posts. Page two reports 1 further
    // down.
    EXPECT_EQ(ld[0]["mainEntity"]["numberOfItems"], 12);
    EXPECT_EQ(ld[0]["mainEntity"]["itemListElement"][0],
              Json::parse(R"({"@type":"ListItem","position":1,"url":"http://blog.test/post.php?slug=sp013","name":"标题 p013"})"));
    // The publisher's @id has to equal the organization's @id, as that is what links the two nodes
    // of the graph.
    EXPECT_EQ(ld[1], Json::parse(R"({"@context":"https://schema.org","@graph":[
        {"@type":"WebSite","name":"tarnwick/local","url":"http://blog.test/","inLanguage":"zh-CN",
         "publisher":{"@id":"http://blog.test/#org"}},
        {"@type":"Organization","name":"tarnwick/local","url":"http://blog.test/blog.php","@id":"http://blog.test/#org"}]})"));
    EXPECT_FALSE(has(first, "class=\"crumbs\""));

    std::string second = page("?page=2");
    ld = ldObjects(second);
    ASSERT_EQ(ld.size(), 2u);
    EXPECT_EQ(ld[0]["name"], "博客 · 第 2 页");
    EXPECT_EQ(ld[0]["url"], "http://blog.test/blog.php");  // the blog, not the page
    EXPECT_EQ(ld[0]["mainEntity"]["numberOfItems"], 1);
    EXPECT_EQ(ld[1]["@type"], "BreadcrumbList");
    EXPECT_EQ(ld[1]["itemListElement"][0]["item"], "http://blog.test/blog.php");
    EXPECT_FALSE(has(second, "@graph"));
    EXPECT_TRUE(has(second, R"(<nav class="crumbs"><a href="/blog.php">博客</a><span class="sep">/</span>)"
                            R"(<span class="here">第 2 页</span></nav>)"));
}

TEST_F(BlogPage, SideBoxesShowTheMostUsedGroupsTagsAndLanguages) {
    // Groups g00..g13 and tags t00..t19, the lower numbers on more posts.
    int n = 0;
    // Group g gets 14 - g posts, so the total is 14 + 13 + ... + 1 = 105 and n runs from 0 to 104.
    // Even values of n are php, 53 posts, and odd ones are go, 52 posts.
    for (int g = 0; g < 14; ++g) {
        for (int k = 0; k < 14 - g; ++k) {
            std::string id = fmt::format("x{:03d}", n);
            addPost({id, "s" + id, id, fmt::format("g{:02d}", g), n % 2 ? "go" : "php",
                     fmt::format(R"(["t{:02d}"])", n % 20), "2024-01-01T00:00:00.000Z"});
            ++n;
        }
    }
    // The boxes count all 105 posts, although this page shows only twelve cards.
    std::string p = page();
    EXPECT_TRUE(has(p, R"(<section class="side-box"><h2>分组</h2><div class="chips"><a class="chip link" )"
                       R"(href="/topic.php?g=g00">g00<b>14</b></a>)"));
    // The group box ends after twelve entries: g11 with 3 posts is the last one, and g12 with 2 is
    // cut.
    EXPECT_TRUE(has(p, ">g11<b>3</b></a></div></section>"));
    EXPECT_FALSE(has(p, ">g12<b>"));
    EXPECT_EQ(count(p, "href=\"/topic.php?tag="), 15u);
    // Tags go round every 20 posts and 105 is five rounds plus 5, so t00 to t04 have 6 posts and
    // the rest have 5. Fifteen of the twenty tags are listed.
    EXPECT_TRUE(has(p, R"(<a class="chip link" href="/topic.php?tag=t00">#t00<b>6</b></a>)"));
    EXPECT_TRUE(has(p, R"(<section class="side-box"><h2>语言</h2><div class="chips">)"
                       R"(<a class="chip link" href="/topic.php?lang=php">php<b>53</b></a>)"
                       R"(<a class="chip link" href="/topic.php?lang=go">go<b>52</b></a></div></section></aside>)"));
}

TEST_F(BlogPage, CardsShowPinsFirstAndLocalDates) {
    // Stored times are UTC and the cards show local time, so the zone has to be fixed before the
    // page is built for the expected dates to hold on every machine.
    testutil::ScopedTZ zone("America/New_York");
    // The pinned post is five months older than the other one, so date order alone would put it
    // second. Its time is also chosen so that the local date falls in the previous year.
    addPost({"a", "sa", "较早置顶", "g", "go", R"(["x"])", "2024-01-01T03:00:00.000Z", true});
    addPost({"b", "sb", "最新", "g", "go", "[]", "2024-06-01T12:30:00.000Z"});
    std::string p = page();
    size_t pinned = p.find("较早置顶"), newest = p.find("最新");
    ASSERT_NE(pinned, std::string::npos);
    EXPECT_LT(pinned, newest);
    EXPECT_TRUE(has(p, "<span>2023-12-31 22:00</span>"));  // EST, five hours behind
    EXPECT_TRUE(has(p, "<span>2024-06-01 08:30</span>"));  // EDT, four hours behind
}

TEST_F(BlogPage, ForwardedSchemeIsUsedOnlyWhenItIsHttpOrHttps) {
    addPosts(1);
    // The sent case is kept all the way into the page's URLs, both in the head and in the JSON-LD.
    std::string upper = page("", 200, {{"X-Forwarded-Proto", "HTTPS"}});
    EXPECT_TRUE(has(upper, R"(<link rel="canonical" href="HTTPS://blog.test/blog.php" />)"));
    EXPECT_TRUE(has(upper, R"("url":"HTTPS://blog.test/post.php?slug=sp001")"));

    // The value has to be a bare scheme name, so this one is dropped as a whole and the page uses
    // http, with no part of it left in the output.
    std::string forged = page("", 200, {{"X-Forwarded-Proto", "javascript:alert(1)//"}});
    EXPECT_TRUE(has(forged, R"(<link rel="canonical" href="http://blog.test/blog.php" />)"));
    EXPECT_TRUE(has(forged, R"(<meta property="og:url" content="http://blog.test/blog.php" />)"));
    EXPECT_FALSE(has(forged, "javascript"));
}

TEST_F(BlogPage, SiteSettingsDressThePage) {
    addPosts(1);
    addAttachment("a1", "png");
    // og_image holds an attachment id rather than a URL. The page turns it into an absolute
    // /media.php address using the forwarded scheme and the host.
    setSite({{"og_image", "a1"},
             {"ad_notice_on", "1"},
             {"ad_notice", "<b>公告</b>"},
             {"head_html", "<meta name=\"verify\" content=\"v\">"},
             {"pub_footer", "页脚"},
             {"page_about", "# 关于"}});
    std::string p = page("", 200, {{"X-Forwarded-Proto", "https"}});
    // The newlines stand outside the raw strings so that the four tags are matched as adjacent
    // lines. With an image set, the card type changes from summary to summary_large_image.
    EXPECT_TRUE(has(p, R"(<meta property="og:image" content="https://blog.test/media.php?id=a1" />)"
                       "\n"
                       R"(<meta property="og:image:alt" content="博客" />)"
                       "\n"
                       R"(<meta name="twitter:image" content="https://blog.test/media.php?id=a1" />)"
                       "\n"
                       R"(<meta name="twitter:card" content="summary_large_image" />)"));
    auto ld = ldObjects(p);
    ASSERT_EQ(ld.size(), 2u);
    // Entry 1 of the graph is the organization, which takes the same image as its logo.
    EXPECT_EQ(ld[1]["@graph"][1]["logo"],
              Json::parse(R"({"@type":"ImageObject","url":"https://blog.test/media.php?id=a1"})"));
    // The site's own head HTML comes last, directly before the head is closed.
    EXPECT_TRUE(has(p, "<meta name=\"verify\" content=\"v\">\n</head>"));
    EXPECT_TRUE(has(p, "</header><script>"));
    EXPECT_TRUE(has(p, "\n\n<div class=\"site-notice\"><b>公告</b></div>\n\n<main class=\"wrap\">"));
    EXPECT_TRUE(has(p, R"(<footer class="post-foot">页脚 · <a href="/page.php?p=about">关于</a> · )"
                       R"(<a href="/rss.xml">RSS</a> · <a href="/sitemap.xml">站点地图</a></footer>)"));
}

TEST_F(BlogPage, TitlesAndExcerptsAreEscaped) {
    // Every field holds characters that are special in HTML, in a query string or in JSON, so each
    // place that prints one has to apply its own encoding.
    addPost({"e", "s e&\"", "<script>x</script>", "a <b>", "go", R"(["<t>"])", "2024-01-01T00:00:00.000Z", false,
             "正文 <img src=x onerror=alert(1)>"});
    std::string p = page();
    // The search text includes the x because the page has script elements of its own, and a plain
    // script tag would match those.
    EXPECT_FALSE(has(p, "<script>x"));
    EXPECT_FALSE(has(p, "<img src=x"));
    EXPECT_TRUE(has(p, "<h3>&lt;script&gt;x&lt;/script&gt;</h3>"));
    // In a query value a space becomes "+", and "&" and the quote become %26 and %22. Left raw,
    // the "&" would end the slug and the quote would end the attribute.
    EXPECT_TRUE(has(p, "href=\"/post.php?slug=s+e%26%22\""));
    EXPECT_TRUE(has(p, "href=\"/topic.php?g=a+%3Cb%3E\">a &lt;b&gt;<b>1</b>"));
    EXPECT_TRUE(has(p, R"("name":"\u003cscript\u003ex\u003c/script\u003e")"));
}

// ---- fixed pages ----

class FixedPage : public testutil::PublicSite {
protected:
    // Returns the whole response without checking the status, as these tests expect both 200 and
    // 404.
    http::Response page(const std::string& query) { return get(pages::StaticPage, "/page.php" + query); }
};

TEST_F(FixedPage, ShowsThePageWithItsHeadingTwice) {
    // The first heading supplies the page title. It is printed once as the page's own h1 and again
    // where the Markdown body is rendered, hence the two headings below.
    setSite({{"page_about", "# 我们是谁\n\n写点 **代码**。"}, {"pub_footer", "页脚"}});
    // The key is trimmed before the lookup, and the canonical link carries the trimmed form.
    auto res = page("?p=%20about%20");
    ASSERT_EQ(res.status, 200);
    const std::string& p = res.body;
    EXPECT_TRUE(has(p, "<title>我们是谁 · tarnwick/local</title>"));
    // The description is a fixed text chosen by the page key and not an excerpt of the content.
    EXPECT_TRUE(has(p, R"(<meta name="description" content="这个站点是什么、写些什么、由谁在写。" />)"));
    EXPECT_TRUE(has(p, R"(<link rel="canonical" href="http://blog.test/page.php?p=about" />)"));
    EXPECT_TRUE(has(p, R"(<nav class="crumbs"><a href="/index.php?p=pub">广场</a><span class="sep">/</span>)"
                       R"(<a href="/blog.php">博客</a><span class="sep">/</span><span class="here">我们是谁</span></nav>)"
                       R"(<article class="md-body page-body"><h1 class="page-h1">我们是谁</h1><h1>我们是谁</h1>)"
                       "\n<p>写点 <strong>代码</strong>。</p></article>"));
    EXPECT_TRUE(has(p, "<footer class=\"post-foot\">页脚 · <a href=\"/page.php?p=about\">我们是谁</a></footer>"));
    // The standard head: the feed link after the JSON-LD.
    EXPECT_LT(p.find("application/ld+json"), p.find("application/rss+xml"));
    auto ld = ldObjects(p);
    ASSERT_EQ(ld.size(), 2u);
    EXPECT_EQ(ld[0], Json::parse(R"({"@context":"https://schema.org","@type":"WebPage","name":"我们是谁",
        "description":"这个站点是什么、写些什么、由谁在写。","inLanguage":"zh-CN","url":"http://blog.test/page.php?p=about"})"));
    EXPECT_EQ(ld[1]["itemListElement"].size(), 3u);
    // The current page is the third crumb and has no item URL, like the unlinked last entry in the
    // visible crumbs.
    EXPECT_EQ(ld[1]["itemListElement"][2], Json::parse(R"({"@type":"ListItem","position":3,"name":"我们是谁"})"));
}

TEST_F(FixedPage, DescriptionsAndDefaultTitlesByKey) {
    // Neither text has a heading, so each title falls back to the default for its key.
    setSite({{"page_privacy", "没有标题"}, {"page_contact", "邮箱"}});
    auto privacy = page("?p=privacy");
    EXPECT_TRUE(has(privacy.body, "<title>隐私政策 · tarnwick/local</title>"));
    EXPECT_TRUE(has(privacy.body, "本站在 Cookie、统计与第三方广告方面的说明。"));
    auto contact = page("?p=contact");
    EXPECT_TRUE(has(contact.body, "<h1 class=\"page-h1\">联系我</h1>"));
    EXPECT_TRUE(has(contact.body, "如何联系站长：邮箱、留言或其他方式。"));
}

TEST_F(FixedPage, MissingPagesAreNotFound) {
    // A page holding only spaces counts as missing. The contact page does exist, so its variants
    // below fail on the key alone: the match is exact and case-sensitive, and the setting's own
    // name with the page_ prefix is not accepted.
    setSite({{"page_about", "  "}, {"page_contact", "x"}});
    for (const char* query : {"?p=about", "?p=Contact", "?p=page_contact", "?p=", "", "?p=../contact"}) {
        auto res = page(query);
        EXPECT_EQ(res.status, 404) << query;
        EXPECT_TRUE(has(res.body, "<h1>这个页面不存在</h1><p><a href=\"/blog.php\">← 回到博客首页</a> · "
                                  "<a href=\"/topic.php\">看看全部合集</a></p>"))
            << query;
    }
    // The plain key still works with the same settings, which shows that the 404s above were not
    // caused by a missing contact page.
    EXPECT_EQ(page("?p=contact").status, 200);
}

}  // namespace
