/*
 * Builds a store with two users, a logged-in session and a set time zone, so that page handlers
 * can be run directly on a request and response made in memory, with no socket between. Members
 * are constructed first, which opens the store and sets TZ; SetUp then adds the users and logs the
 * first one in. Tests add rows through the small structs, whose defaults fill in what a case
 * doesn't care about, and pass a handler to serve, which sends the fixture's cookie unless told
 * otherwise.
 */
#pragma once
#include <gtest/gtest.h>
#include <time.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "platform/timeutil.h"
#include "scoped_env.h"
#include "sess/sess.h"
#include "rows.h"
#include "store/store.h"
#include "test_util.h"

namespace testutil {

// A fresh store with two users, a logged-in session for the first, the zone
// Asia/Shanghai and a fixed clock: Thursday 2024-03-07, 09:05 local (01:05 UTC).
class DashFixture : public ::testing::Test {
protected:
    void SetUp() override {
        tzset();
        // The order matters: the constants alice = 1 and bob = 2, and the login below, count on
        // the identifiers following the order of insertion.
        rows::AddUser({"alice", true, "爱丽丝"});
        rows::AddUser({"bob", false, ""});
        cookie = sessionFor(1);
    }
    void TearDown() override {
        // The override goes first, since tzset reads TZ as it stands at the call.
        tz_.reset();
        tzset();
    }

    // The zone for the rest of the test.
    void zone(const char* tz) {
        // emplace destroys the held override before it builds the next, so overrides replace each
        // other and don't nest.
        tz_.emplace("TZ", tz);
        tzset();
    }

    // The stamp must parse: the result is dereferenced unchecked.
    static timeutil::Time at(const char* stamp) { return *timeutil::ParseRFC3339(stamp); }
    const timeutil::Time now = at("2024-03-07T01:05:00Z");
    static constexpr int64_t alice = 1, bob = 2;

    // A Cookie header naming a fresh session logged in as uid.
    static std::string sessionFor(int64_t uid) {
        auto req = http::Request::Make("GET", "/");
        http::Response res;
        EXPECT_TRUE(sess::Login(res, req, uid));
        std::string_view set = res.headers.Values("Set-Cookie").back();
        // Keeps the pair before the attributes: "a=b; Path=/" gives "a=b", ready to send back as a
        // Cookie header.
        return std::string(set.substr(0, set.find(';')));
    }
    // The CSRF token of the session behind a Cookie header.
    static std::string tokenOf(const std::string& cookieHeader) {
        auto req = http::Request::Make("GET", "/");
        req.headers.Set("Cookie", cookieHeader);
        http::Response res;
        return sess::CSRF(res, req);
    }

    struct Snip {
        std::string id, title = "片段", group = "未分组", created = "2024-03-01T00:00:00.000Z", updated = "";
        std::string todo = "", due = "", tags = "[]";
        int64_t user = alice;
        bool isPublic = false;
        std::string slug = "", published = "";
    };
    static std::string addSnippet(const Snip& s) {
        rows::Snippet row;
        row.id = s.id;
        row.user = s.user;
        row.title = s.title;
        row.group = s.group;
        row.tags = s.tags;
        row.created = s.created;
        row.updated = s.updated;
        row.todo = s.todo;
        row.due = rows::NullIfEmpty(s.due);
        row.isPublic = s.isPublic;
        row.slug = rows::NullIfEmpty(s.slug);
        row.published = rows::NullIfEmpty(s.published);
        return rows::AddSnippet(row);
    }

    struct Anno {
        std::string id, snippet;
        int64_t user = alice;
        std::string kind = "line", note = "", quote = "", parent = "", created = "2024-03-01T00:00:00.000Z";
    };
    static void addAnno(const Anno& a) {
        // Filled by position: most fields are strings, so a swapped pair would still compile.
        rows::AddAnnotation({a.id, a.snippet, a.user, a.kind, a.note, a.quote, rows::NullIfEmpty(a.parent), a.created});
    }

    struct Comment {
        std::string id, snippet;
        int64_t owner = alice;
        std::string author = "访客甲", content = "写得好", status = "pending", created = "2024-03-01T00:00:00.000Z";
        std::string reviewed = "";
    };
    static void addComment(const Comment& c) {
        rows::AddComment({c.id, c.snippet, c.owner, c.author, c.content, c.status, c.created, rows::NullIfEmpty(c.reviewed)});
    }

    static void addRevision(const std::string& id, const std::string& snippet, const std::string& title,
                            const std::string& created, int64_t user = alice) {
        rows::AddRevision(id, snippet, title, created, user);
    }

    // Runs a page handler with this fixture's session (or another Cookie header).
    template <typename Handler>
    http::Response serve(Handler handler, const std::string& target, std::optional<std::string> withCookie = {},
                         const std::string& method = "GET", std::string body = {},
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
        auto req = http::Request::Make(method, target, std::move(body));
        // Without withCookie the fixture's session is used; an empty string sends no Cookie header
        // at all, for a visitor without a session.
        std::string c = withCookie.value_or(cookie);
        if (!c.empty()) req.headers.Set("Cookie", c);
        // Set last, so a Cookie given here replaces the one above. A CSRF token isn't added by
        // itself; a test passes it here or in the body.
        for (const auto& [k, v] : headers) req.headers.Set(k, v);
        http::Response res;
        handler(res, req);
        return res;
    }

    FreshStore db;
    std::string cookie;

private:
    std::optional<ScopedEnv> tz_{std::in_place, "TZ", "Asia/Shanghai"};
};

// The number of times needle occurs in text.
inline size_t countOf(const std::string& text, const std::string& needle) {
    // Matches don't overlap: "aa" occurs once in "aaa". The needle must not be empty, or the
    // search would never move on.
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace testutil
