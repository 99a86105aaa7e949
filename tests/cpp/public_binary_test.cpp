// The public pages through the real server: what a crawler fetches and reads.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

#include "server_harness.h"

namespace {

using testutil::Call;
using testutil::ServerProcess;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Writes rows beside the running server, as another program on the machine would.
void exec(const ServerProcess& s, const std::string& sql) {
    SQLite::Database db(s.dataDir() + "/app.sqlite", SQLite::OPEN_READWRITE);
    db.exec(sql);
}

TEST(PublicBinary, BlogIndexAndFixedPagesForCrawlers) {
    int p = testutil::FreePort();
    ServerProcess s({"-port", std::to_string(p)});
    ASSERT_TRUE(s.ready()) << s.Stderr();

    auto empty = Call(p, "GET", "/blog.php");
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(has(empty.body, "共 0 篇公开文章"));

    exec(s, "INSERT INTO users (username, password_hash, is_admin, created_at) VALUES ('ann', 'x', 1, 'c');"
            "INSERT INTO user_settings (user_id, data) VALUES (1, '{\"page_about\":\"# 关于本站\\n\\n你好\"}');"
            "INSERT INTO snippets (id, user_id, title, content, created_at, updated_at, is_public, pub_slug, "
            "published_at) VALUES ('a1', 1, '第一篇', '正文', 'c', '2024-03-05T07:08:09.010Z', 1, 'first', "
            "'2024-03-05T07:08:09.010Z');");

    for (const char* method : {"GET", "POST", "HEAD"}) {
        auto r = Call(p, method, "/blog.php", {{"Host", "example.test"}, {"X-Forwarded-Proto", "https"}});
        EXPECT_EQ(r.status, 200) << method;
        EXPECT_EQ(r.headers.Get("Content-Type"), "text/html; charset=utf-8") << method;
        EXPECT_FALSE(r.headers.Has("Cache-Control")) << method;
        if (std::string(method) == "HEAD") continue;
        for (const char* part : {"<html lang=\"zh-CN\">", "<link rel=\"canonical\" href=\"https://example.test/blog.php\" />",
                                 "<meta property=\"og:url\" content=\"https://example.test/blog.php\" />",
                                 "<meta name=\"twitter:card\" content=\"summary\" />",
                                 "<script type=\"application/ld+json\">",
                                 "\"url\":\"https://example.test/post.php?slug=first\"",
                                 "<link rel=\"alternate\" type=\"application/rss+xml\"",
                                 "<a class=\"card\" href=\"/post.php?slug=first\">", "<h3>第一篇</h3>",
                                 "<a href=\"/page.php?p=about\">关于本站</a>"})
            EXPECT_TRUE(has(r.body, part)) << method << " " << part;
    }

    auto css = Call(p, "GET", "/assets/post.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.headers.Get("Content-Type"), "text/css; charset=utf-8");
    EXPECT_TRUE(has(css.body, ".blog-cols"));

    auto about = Call(p, "GET", "/page.php?p=about");
    EXPECT_EQ(about.status, 200);
    EXPECT_TRUE(has(about.body, "<h1 class=\"page-h1\">关于本站</h1>"));

    for (const char* target : {"/page.php?p=privacy", "/page.php", "/blog.php?page=2"}) {
        auto r = Call(p, "GET", target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.headers.Get("Content-Type"), "text/html; charset=utf-8") << target;
        EXPECT_TRUE(has(r.body, "<meta name=\"robots\" content=\"noindex\" />")) << target;
    }
}

int64_t sessionRows(const ServerProcess& s) {
    SQLite::Database db(s.dataDir() + "/app.sqlite", SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT COUNT(*) FROM sessions").getInt64();
}

TEST(PublicBinary, PostPageFeedSitemapAndRobotsForCrawlers) {
    int p = testutil::FreePort();
    ServerProcess s({"-port", std::to_string(p)});
    ASSERT_TRUE(s.ready()) << s.Stderr();
    exec(s, "INSERT INTO users (username, password_hash, is_admin, created_at) VALUES ('ann', 'x', 1, 'c');"
            "INSERT INTO snippets (id, user_id, title, lang, tags, content, created_at, updated_at, is_public, "
            "pub_slug, published_at) VALUES ('a1', 1, '缓存 & 一致性', 'js', '[\"缓存\"]', '## 一\n\n正文\n\n## 二\n\n再见', "
            "'c', '2024-03-05T07:08:09.010Z', 1, 'first', '2024-03-05T07:08:09.010Z');");
    const std::vector<std::pair<std::string, std::string>> crawler = {{"Host", "example.test"},
                                                                       {"X-Forwarded-Proto", "https"}};
    const int64_t before = sessionRows(s);

    auto post = Call(p, "GET", "/post.php?slug=first", crawler);
    EXPECT_EQ(post.status, 200);
    EXPECT_EQ(post.headers.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_FALSE(post.headers.Has("Set-Cookie"));
    for (const char* part : {"<title>缓存 &amp; 一致性 · tarnwick/local</title>",
                             "<link rel=\"canonical\" href=\"https://example.test/post.php?slug=first\" />",
                             "<meta property=\"og:type\" content=\"article\" />",
                             "<meta name=\"keywords\" content=\"缓存\" />", "\"@type\":\"TechArticle\"",
                             "\"@type\":\"BreadcrumbList\"", "<nav class=\"toc\" id=\"toc\"",
                             "<h2 id=\"h-一\">一</h2>", "id=\"run-top\" hidden", "<form class=\"cmt-form\" id=\"cf\"",
                             "var TOKEN = \"\", SLUG = \"first\";"})
        EXPECT_TRUE(has(post.body, part)) << part;
    EXPECT_EQ(sessionRows(s), before) << "a page view must not make a session";
    EXPECT_EQ(Call(p, "GET", "/post.php?slug=nothing").status, 404);

    struct Doc {
        const char* target;
        const char* type;
        const char* part;
    };
    for (const auto& d : {Doc{"/rss.xml", "application/rss+xml; charset=utf-8",
                              "<link>https://example.test/post.php?slug=first</link>"},
                          Doc{"/sitemap.xml", "application/xml; charset=utf-8",
                              "<loc>https://example.test/post.php?slug=first</loc>"},
                          Doc{"/robots.txt", "text/plain; charset=utf-8", "Sitemap: https://example.test/sitemap.xml\n"},
                          Doc{"/topic.php?tag=%E7%BC%93%E5%AD%98", "text/html; charset=utf-8", "<h3>缓存 &amp; 一致性</h3>"}}) {
        auto r = Call(p, "GET", d.target, crawler);
        EXPECT_EQ(r.status, 200) << d.target;
        EXPECT_EQ(r.headers.Get("Content-Type"), d.type) << d.target;
        EXPECT_TRUE(has(r.body, d.part)) << d.target << "\n" << r.body;
    }
    EXPECT_EQ(sessionRows(s), before);
}

}  // namespace
