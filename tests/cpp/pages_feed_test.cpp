// The feed, the sitemap and the robots rules, as whole documents.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pages/feed.h"
#include "pages/robots.h"
#include "pub/html.h"
#include "pub_fixture.h"
#include "store/sql.h"

namespace {

using testutil::PostRow;
using testutil::count;
using testutil::has;

class Feeds : public testutil::PublicSite {
protected:
    // A pinned post published long ago, a newer one that was updated last, one without a
    // publication time; a draft and a public snippet without slug that no list shows.
    void SetUp() override {
        // GoogleTest calls only this override, so the base fixture's setup has to be called by
        // hand, before any post is added.
        PublicSite::SetUp();
        // The title needs all its special characters escaped. The tags are out of order on
        // purpose: the feed keeps b, a, c, while the sitemap sorts them.
        addPost({"p1", "old", "Tom & Jerry's <b>", "后端 / Go", "go", R"(["b","a","c"])", "2023-01-02T03:04:05.000Z",
                 true, "旧文 **正文**", "2023-01-02T03:04:05.000Z"});
        // Its update on 2024-06-01 is the latest among the listed posts, so it dates the feed and
        // the sitemap's list pages.
        addPost({"p2", "new", "新的", "后端", "sql", "[]", "2024-05-06T07:08:09.123Z", false, "新文",
                 "2024-06-01T00:00:00.000Z"});
        // With an empty publication time both documents fall back to the update time, 2024-02-03.
        addPost({"p3", "undated", "没有发布时间", "", "", R"(["a"])", "", false, "无日期", "2024-02-03T04:05:06.000Z"});
        // The last argument makes this one a draft. Its 2025 date, like that of the next post,
        // would show up as the build date if either were counted.
        addPost({"p4", "draft", "草稿", "", "", "[]", "2025-01-01T00:00:00.000Z", false, "x",
                 "2025-01-01T00:00:00.000Z", false});
        addPost({"p5", "", "无 slug", "", "", "[]", "2025-01-01T00:00:00.000Z", false, "x", "2025-01-01T00:00:00.000Z"});
    }
};

TEST_F(Feeds, FeedListsPostsPinnedFirstInItsFixedLayout) {
    auto res = get(pages::RSSXml, "/rss.xml");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/rss+xml; charset=utf-8");
    // The whole body is compared, so order and spacing count too. The pinned post leads although
    // it dates from 2023, the undated one comes last with its update time as pubDate, and
    // fractions of a second are dropped. The description loses its Markdown marks.
    EXPECT_EQ(res.body, R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:atom="http://www.w3.org/2005/Atom">
<channel>
  <title>tarnwick/local</title>
  <link>http://blog.test/blog.php</link>
  <description>tarnwick/local 的公开文章</description>
  <language>zh-CN</language>
  <lastBuildDate>Sat, 01 Jun 2024 00:00:00 +0000</lastBuildDate>
  <generator>tarnwick/local</generator>
  <atom:link href="http://blog.test/rss.xml" rel="self" type="application/rss+xml" />
  <item>
    <title>Tom &amp; Jerry&#039;s &lt;b&gt;</title>
    <link>http://blog.test/post.php?slug=old</link>
    <guid isPermaLink="true">http://blog.test/post.php?slug=old</guid>
    <pubDate>Mon, 02 Jan 2023 03:04:05 +0000</pubDate>
    <description>旧文 正文</description>
    <category>b</category>
    <category>a</category>
    <category>c</category>
  </item>
  <item>
    <title>新的</title>
    <link>http://blog.test/post.php?slug=new</link>
    <guid isPermaLink="true">http://blog.test/post.php?slug=new</guid>
    <pubDate>Mon, 06 May 2024 07:08:09 +0000</pubDate>
    <description>新文</description>
  </item>
  <item>
    <title>没有发布时间</title>
    <link>http://blog.test/post.php?slug=undated</link>
    <guid isPermaLink="true">http://blog.test/post.php?slug=undated</guid>
    <pubDate>Sat, 03 Feb 2024 04:05:06 +0000</pubDate>
    <description>无日期</description>
    <category>a</category>
  </item>
</channel>
</rss>
)");
}

TEST_F(Feeds, SitemapListsEveryPublicPageInItsFixedLayout) {
    // Contact is set before about, yet about is listed first. The privacy text is only blanks, so
    // that page gets no entry.
    setSite({{"page_contact", "# 找我\n\n邮件"}, {"page_about", "关于"}, {"page_privacy", "  "}});
    // The forwarded scheme turns every address in the document into https.
    auto res = get(pages::SitemapXml, "/sitemap.xml", {{"X-Forwarded-Proto", "https"}});
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/xml; charset=utf-8");
    auto url = [](const std::string& loc, const std::string& lastmod, const std::string& freq, const std::string& prio) {
        return "  <url>\n    <loc>https://blog.test" + loc + "</loc>\n    <lastmod>" + lastmod +
               "</lastmod>\n    <changefreq>" + freq + "</changefreq>\n    <priority>" + prio + "</priority>\n  </url>\n";
    };
    // Pages that gather several posts have no date of their own and carry the newest update among
    // the listed posts, that of p2.
    const std::string site = "2024-06-01T00:00:00+00:00";
    std::string want = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    want += url("/blog.php", site, "daily", "1.0");
    want += url("/topic.php", site, "weekly", "0.6");
    want += url("/page.php?p=about", site, "monthly", "0.5");
    want += url("/page.php?p=contact", site, "monthly", "0.5");
    // A post's entry is dated by its publication: "new" shows 2024-05-06 although it was updated
    // on 2024-06-01. Only "undated" shows its update time.
    want += url("/post.php?slug=old", "2023-01-02T03:04:05+00:00", "monthly", "0.8");
    want += url("/post.php?slug=new", "2024-05-06T07:08:09+00:00", "monthly", "0.8");
    want += url("/post.php?slug=undated", "2024-02-03T04:05:06+00:00", "monthly", "0.8");
    // A group of two levels also yields its parent, so "后端 / Go" gives 后端 and itself, and 后端
    // appears once although p2 is in it as well. In the query a blank becomes '+' and the slash
    // %2F.
    want += url("/topic.php?g=%E5%90%8E%E7%AB%AF", site, "weekly", "0.5");
    want += url("/topic.php?g=%E5%90%8E%E7%AB%AF+%2F+Go", site, "weekly", "0.5");
    // Tags are merged over the posts and sorted: b, a, c from p1 and a from p3 give a, b, c. The
    // languages below follow the same pattern, and p3, which has none, adds no entry.
    want += url("/topic.php?tag=a", site, "weekly", "0.4");
    want += url("/topic.php?tag=b", site, "weekly", "0.4");
    want += url("/topic.php?tag=c", site, "weekly", "0.4");
    want += url("/topic.php?lang=go", site, "weekly", "0.4");
    want += url("/topic.php?lang=sql", site, "weekly", "0.4");
    want += "</urlset>\n";
    EXPECT_EQ(res.body, want);
}

TEST_F(Feeds, SitemapNumbersBlogPagesFromThirteenPosts) {
    EXPECT_TRUE(store::Exec("DELETE FROM snippets"));
    auto blogPages = [&] {
        std::string body = get(pages::SitemapXml, "/sitemap.xml").body;
        // Gives how many numbered blog pages are listed and whether page 2 is one. The closing tag
        // in the search keeps page=20 from passing as page=2.
        return std::make_pair(count(body, "/blog.php?page="), has(body, "/blog.php?page=2</loc>"));
    };
    // Twelve posts fit on the first page, which is listed as plain /blog.php, so no numbered entry
    // appears. The thirteenth opens page 2 and adds exactly one.
    addPosts(12);
    EXPECT_EQ(blogPages(), std::make_pair(size_t(0), false));
    addPost({"p013", "s13", "十三", "", "", "[]", "2024-01-01T00:13:00.000Z", false, "正文", "2024-02-01T00:00:00.000Z"});
    EXPECT_EQ(blogPages(), std::make_pair(size_t(1), true));
    std::string body = get(pages::SitemapXml, "/sitemap.xml").body;
    // The date matches the update time of p013, not its publication in January.
    EXPECT_NE(body.find("<loc>http://blog.test/blog.php?page=2</loc>\n    <lastmod>2024-02-01T00:00:00+00:00</lastmod>\n"
                        "    <changefreq>daily</changefreq>\n    <priority>0.5</priority>"),
              std::string::npos);
}

TEST_F(Feeds, WithoutPostsBothDocumentsAreDatedNow) {
    EXPECT_TRUE(store::Exec("DELETE FROM snippets"));
    std::string feed = get(pages::RSSXml, "/rss.xml").body;
    EXPECT_EQ(feed.find("<item>"), std::string::npos);
    // An empty time formats as now. The first 16 characters hold just the weekday and date, as in
    // "Sat, 01 Jun 2024", so seconds passing between the request and this check do not matter.
    EXPECT_NE(feed.find("<lastBuildDate>" + pub::FmtRSS("").substr(0, 16)), std::string::npos) << feed;
    std::string map = get(pages::SitemapXml, "/sitemap.xml").body;
    EXPECT_EQ(map.find("post.php"), std::string::npos);
    // The first 10 characters are the date alone, as in "2024-06-01".
    EXPECT_NE(map.find("<lastmod>" + pub::FmtW3C("").substr(0, 10)), std::string::npos) << map;
}

TEST_F(Feeds, FeedHoldsTheNewestFifty) {
    EXPECT_TRUE(store::Exec("DELETE FROM snippets"));
    addPosts(51);
    std::string feed = get(pages::RSSXml, "/rss.xml").body;
    // With 51 posts one has to go, and the next two checks show that it is the oldest, sp001,
    // while sp051 stays.
    EXPECT_EQ(count(feed, "<item>"), 50u);
    EXPECT_NE(feed.find("slug=sp051"), std::string::npos);
    EXPECT_EQ(feed.find("slug=sp001<"), std::string::npos);
}

TEST(Robots, RulesNameTheSitemapOnTheRequestedHost) {
    struct Case {
        const char* proto;  // nullptr: not sent
        const char* sitemap;
    };
    // A scheme the page does not know, such as gopher, is treated like a missing header and gives
    // http. The port from the Host header stays in the address in each case.
    for (const auto& c : {Case{nullptr, "http://h.test:8091/sitemap.xml"}, Case{"https", "https://h.test:8091/sitemap.xml"},
                          Case{"gopher", "http://h.test:8091/sitemap.xml"}}) {
        auto req = http::Request::Make("POST", "/robots.txt");
        req.headers.Set("Host", "h.test:8091");
        if (c.proto) req.headers.Set("X-Forwarded-Proto", c.proto);
        http::Response res;
        pages::RobotsTxt(res, req);
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(res.headers.Get("Cache-Control"), "public, max-age=3600");
        EXPECT_EQ(res.body, "User-agent: *\nAllow: /\nDisallow: /index.php\nDisallow: /admin.php\nDisallow: /api.php\n"
                            "Disallow: /tools/\nDisallow: /data/\n\nSitemap: " +
                                std::string(c.sitemap) + "\n");
    }
}

}  // namespace

// Characters that XML 1.0 cannot hold would make every reader reject the whole feed:
// both documents leave them out, parsed here by a real XML parser, while the stored
// texts keep them.
TEST(XMLDocuments, CharactersXMLCannotHoldAreLeftOut) {
    struct Case {
        std::string in, want;
    };
    // Some literals are split because a hex escape swallows every hex digit after it: "\x01b"
    // would be one character, not two. Tab, line feed and carriage return are control characters
    // that XML 1.0 does allow, so they stay. U+FFFD stays too, though it differs from the dropped
    // U+FFFE only in its last byte.
    const std::vector<Case> cases = {
        {"a\x01" "b\x1f" "c", "abc"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},               // U+FFFE, U+FFFF
        {"s\xED\xA0\x80t", "st"},                            // a lone surrogate
        {"bad\xC3 \xFF" "end", "bad end"},                      // bytes that are no UTF-8
        {"ok \xEF\xBF\xBD 你好 \xF0\x9F\x98\x80 <&>", "ok \xEF\xBF\xBD 你好 \xF0\x9F\x98\x80 &lt;&amp;&gt;"},
        {"，\xEF\xBF\xBF", "，"},                                // U+FF0C before U+FFFF: both lead with EF
        {"cut at the end \xEF\xBF", "cut at the end "},
    };
    for (const auto& c : cases) {
        std::string out;
        // The function appends, so each case starts with an empty string. It escapes markup as
        // well as dropping characters, as the case with <&> shows.
        pub::AppendXML(out, c.in);
        EXPECT_EQ(out, c.want) << c.in;
    }
}

namespace {

// What Python's XML parser makes of a document: each element as its name (without a
// namespace) and its text, one a line, or the parser's error.
std::string parsed(const std::string& doc) {
    // The process id keeps test processes running side by side from overwriting each other's file.
    std::string path = testing::TempDir() + "feed-" + std::to_string(::getpid()) + ".xml";
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Python opens it. Binary mode keeps the bytes as they are.
        std::ofstream(path, std::ios::binary) << doc;
    }
    // repr puts quotes around the text and escapes line breaks, so an element never spans two
    // lines. Sending stderr along makes a parse error part of the result, where a failing check
    // prints it.
    std::string cmd = "python3 -c \"import sys, xml.etree.ElementTree as E\n"
                      "for e in E.parse(sys.argv[1]).iter(): print(e.tag.split('}')[-1], repr(e.text))\" " +
                      path + " 2>&1";
    std::string out;
    // If the command cannot be started the result stays empty, and the searches in the test then
    // fail rather than pass unnoticed.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    std::remove(path.c_str());
    return out;
}

}  // namespace

TEST_F(Feeds, DocumentsStayXMLWhatEverThePostsHold) {
    EXPECT_TRUE(store::Exec("DELETE FROM snippets"));
    // Four control characters, then U+FFFE and U+FFFF, then the bytes of the lone surrogate
    // U+DFFF.
    const std::string bad = "\x01\x08\x0b\x1f\xEF\xBF\xBE\xEF\xBF\xBF\xED\xBF\xBF";
    addPost({"p1", "s1", "T" + bad + "itle", "g" + bad + " / h", "go", R"(["t\u0001\u0008\u000b\u001f)" "\xEF\xBF\xBE\xEF\xBF\xBF" R"(ag"])",
             "2024-01-01T00:00:00.000Z", false, "ex" + bad + "cerpt"});
    std::string feed = parsed(get(pages::RSSXml, "/rss.xml").body);
    // The excerpt counts the vertical tab as a blank.
    for (const char* line : {"\ntitle 'Title'\n", "\ncategory 'tag'\n", "\ndescription 'ex cerpt'\n"})
        EXPECT_TRUE(has(feed, line)) << line << "\n" << feed;
    std::string map = parsed(get(pages::SitemapXml, "/sitemap.xml").body);
    // In an address the characters are percent-encoded to plain ASCII, so nothing has to be
    // dropped and the link still names the stored tag. The final quote comes from repr and shows
    // that the address ends there.
    EXPECT_TRUE(has(map, "/topic.php?tag=t%01%08%0B%1F%EF%BF%BE%EF%BF%BFag'")) << map;
    // Filtering happens on output only: the title in the store still has every byte.
    EXPECT_EQ(store::QueryText("SELECT title FROM snippets WHERE id = 'p1'").value_or(""), "T" + bad + "itle");
}
