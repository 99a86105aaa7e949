#pragma once
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "platform/json.h"
#include "rows.h"
#include "store/sql.h"
#include "store/store.h"
#include "test_util.h"

namespace testutil {

inline bool has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

inline size_t count(const std::string& page, const std::string& part) {
    size_t n = 0;
    for (size_t at = page.find(part); at != std::string::npos; at = page.find(part, at + part.size())) ++n;
    return n;
}

// The JSON-LD objects of a page, in order.
inline std::vector<Json> ldObjects(const std::string& page) {
    static const RE2 script(R"re(<script type="application/ld\+json">(.*?)</script>)re");
    std::vector<Json> out;
    re2::StringPiece rest(page);
    std::string text;
    while (RE2::FindAndConsume(&rest, script, &text)) out.push_back(jsonx::Parse(text).value_or(Json()));
    return out;
}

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
        rows::AddUser({"ann", true});
    }

    static void addPost(const PostRow& p) {
        rows::Snippet row;
        row.id = p.id;
        row.title = p.title;
        row.group = p.group;
        row.lang = p.lang;
        row.tags = p.tags;
        row.content = p.content;
        row.created = p.updatedAt;
        row.isPublic = p.isPublic;
        row.slug = rows::NullIfEmpty(p.slug);
        row.published = rows::NullIfEmpty(p.publishedAt);
        row.pinned = p.pinned;
        rows::AddSnippet(row);
    }

    // n plain published posts "p001".."pNNN", newest last, in the group "g".
    static void addPosts(int n) {
        store::Conn lock;
        EXPECT_TRUE(store::Exec("BEGIN"));
        for (int i = 1; i <= n; ++i) {
            std::string id = fmt::format("p{:03d}", i);
            addPost({id, "s" + id, "标题 " + id, "g", "go", "[]",
                     fmt::format("2024-01-01T00:{:02d}:{:02d}.000Z", i / 60 % 60, i % 60)});
        }
        EXPECT_TRUE(store::Exec("COMMIT"));
    }

    static void addComment(const std::string& id, const std::string& snippet, const std::string& status,
                           const std::string& createdAt) {
        rows::AddComment({id, snippet, 1, "guest", "hello", status, createdAt});
    }

    static void addAttachment(const std::string& id, const std::string& ext) {
        rows::AddAttachment({id, "p1", 1, "f", "image/png", ext, "f", "c"});
    }

    // Replaces the site owner's settings object.
    static void setSite(const Json& settings) {
        rows::SetSettings(1, settings);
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
