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
    // The flags do not include creation, so opening throws if the database file does not exist
    // yet; call this only once the server is ready. The connection closes when the function
    // returns.
    SQLite::Database db(s.dataDir() + "/app.sqlite", SQLite::OPEN_READWRITE);
    db.exec(sql);
}

TEST(PublicBinary, BlogIndexAndFixedPagesForCrawlers) {
    int p = testutil::FreePort();
    ServerProcess s({"-port", std::to_string(p)});
    ASSERT_TRUE(s.ready()) << s.Stderr();

    // Fetched before any rows exist: an empty blog is still a normal page with status 200, not a
    // 404. Later requests for the same address must then show the rows written in between.
    auto empty = Call(p, "GET", "/blog.php");
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(has(empty.body, "共 0 篇公开文章"));

    // The settings and the post refer to user 1, which relies on ann being the first user in a new
    // database. The doubled backslashes leave "\n" for the JSON parser to turn into line breaks,
    // so the heading stands on its own line.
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
        // A HEAD response carries no body, so only its status and headers can be checked.
        if (std::string(method) == "HEAD") continue;
        // Addresses meant for crawlers are absolute, while the card and footer links stay relative
        // to the site.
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

    // Three ways to miss: a fixed page without text, no page named at all, and a second blog page
    // when one post fills only the first. Each must still be an HTML page that tells crawlers not
    // to index it.
    for (const char* target : {"/page.php?p=privacy", "/page.php", "/blog.php?page=2"}) {
        auto r = Call(p, "GET", target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.headers.Get("Content-Type"), "text/html; charset=utf-8") << target;
        EXPECT_TRUE(has(r.body, "<meta name=\"robots\" content=\"noindex\" />")) << target;
    }
}

}  // namespace
