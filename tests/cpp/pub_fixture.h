#pragma once
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "http/request.h"
#include "http/response.h"
#include "platform/json.h"
#include "store/store.h"
#include "test_util.h"

namespace testutil {

// One snippet row as the public pages read it. An empty published time is stored as
// NULL; so is an empty slug.
struct PostRow {
    std::string id;
    std::string slug;
    std::string title;
    std::string group;
    std::string lang;
    std::string tags = "[]";
    std::string publishedAt;
    bool pinned = false;
    std::string content = "正文";
    std::string updatedAt = "2024-01-01T00:00:00.000Z";
    bool isPublic = true;
};

// A fresh store whose site owner "ann" (id 1) owns the posts written straight into it.
class PublicSite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(store::Exec("INSERT INTO users (username, password_hash, is_admin, created_at) "
                                "VALUES ('ann', 'x', 1, 'c')"));
    }

    static store::Arg nullIfEmpty(const std::string& s) { return s.empty() ? store::Arg(nullptr) : store::Arg(s); }

    static void addPost(const PostRow& p) {
        ASSERT_TRUE(store::Exec(
            "INSERT INTO snippets (id, user_id, title, group_name, lang, tags, content, created_at, updated_at, "
            "is_public, pub_slug, published_at, pinned) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {p.id, p.title, p.group, p.lang, p.tags, p.content, p.updatedAt, p.updatedAt, int64_t(p.isPublic),
             nullIfEmpty(p.slug), nullIfEmpty(p.publishedAt), int64_t(p.pinned)}))
            << p.id;
    }

    // n plain published posts "p001".."pNNN", newest last, in the group "g".
    static void addPosts(int n) {
        store::Conn lock;
        store::Exec("BEGIN");
        for (int i = 1; i <= n; ++i) {
            std::string id = fmt::format("p{:03d}", i);
            addPost({id, "s" + id, "标题 " + id, "g", "go", "[]",
                     fmt::format("2024-01-01T00:{:02d}:{:02d}.000Z", i / 60 % 60, i % 60)});
        }
        store::Exec("COMMIT");
    }

    static void addComment(const std::string& id, const std::string& snippet, const std::string& status,
                           const std::string& createdAt) {
        ASSERT_TRUE(store::Exec("INSERT INTO comments (id, snippet_id, user_id, author_name, content, status, "
                                "created_at) VALUES (?, ?, 1, 'guest', 'hello', ?, ?)",
                                {id, snippet, status, createdAt}));
    }

    static void addAttachment(const std::string& id, const std::string& ext) {
        ASSERT_TRUE(store::Exec("INSERT INTO attachments (id, user_id, snippet_id, filename, mime, ext, path, "
                                "created_at) VALUES (?, 1, 'p1', 'f', 'image/png', ?, 'f', 'c')",
                                {id, ext}));
    }

    // Replaces the site owner's settings object.
    static void setSite(const Json& settings) {
        ASSERT_TRUE(store::Exec("INSERT INTO user_settings (user_id, data) VALUES (1, ?) "
                                "ON CONFLICT(user_id) DO UPDATE SET data = excluded.data",
                                {jsonx::Encode(settings)}));
    }

    // A GET of target through handler, with extra request headers.
    static http::Response get(void (*handler)(http::Response&, http::Request&), const std::string& target,
                              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        auto req = http::Request::Make("GET", target);
        req.headers.Set("Host", "blog.test");
        for (const auto& [k, v] : headers) req.headers.Set(k, v);
        http::Response res;
        handler(res, req);
        return res;
    }

    FreshStore db;
};

}  // namespace testutil
