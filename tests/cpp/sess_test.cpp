/*
 * Runs the session functions against a fresh store and checks both what they put into the reply
 * and what they leave in the sessions table. The tests play the browser by hand: cookieOf takes
 * the identifier out of a reply, withCookie puts it into the next request, and SQL then reads the
 * row under the SHA-256 hex of that identifier. The expiry tests work the other way round,
 * inserting rows with chosen expires_at texts and letting a look-up, the purge or a new visitor
 * act on them. Token tests depend on the order of calls, since a session may exist before its
 * token does.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "db_probe.h"

#include "platform/crypto.h"
#include "platform/timeutil.h"
#include "rows.h"
#include "sess/sess.h"
#include "store/sql.h"
#include "store/store.h"
#include "test_util.h"

namespace {

// The value of the last TARNSESSID cookie a reply sets.
std::string cookieOf(const http::Response& res) {
    // Stays empty when the reply sets no such cookie, and also for the deleting cookie, whose
    // value is empty; withCookie turns an empty value into a request without a Cookie header.
    std::string out;
    for (auto v : res.headers.Values("Set-Cookie")) {
        std::string s(v);
        // The prefix is 11 characters long, so in "TARNSESSID=abc; Path=/" the semicolon stands at
        // 14 and the value has 14 - 11 = 3 characters. Without a semicolon the count becomes huge
        // and substr simply takes the rest.
        if (s.starts_with("TARNSESSID=")) out = s.substr(11, s.find(';') - 11);
    }
    return out;
}

// Another cookie goes first in the same header, so a look-up that takes the first value instead of
// matching the name fails. An empty value stands for a browser without a session.
http::Request withCookie(const std::string& value, const std::string& method = "GET") {
    auto req = http::Request::Make(method, "/api.php");
    if (!value.empty()) req.headers.Add("Cookie", "other=1; TARNSESSID=" + value);
    return req;
}

class SessTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the absolute row counts below start from
    // an empty table and don't depend on the order of the tests.
    testutil::FreshStore fresh;
    // A query that gives no value counts as -1, which no expected count equals; a fallback of 0
    // would let the logout test pass on a broken query.
    int64_t countSessions() { return store::QueryInt("SELECT COUNT(*) FROM sessions").value_or(-1); }
    // Without a display name the column gets no value at all, and the login test expects
    // CurrentUser to hand that back as an empty string.
    int64_t addUser(const char* name, bool withDisplayName) {
        return testutil::rows::AddUser({.name = name,
                                        .admin = true,
                                        .displayName = withDisplayName ? std::optional<std::string>("显示") : std::nullopt,
                                        .createdAt = store::Now()});
    }
};

TEST_F(SessTest, FirstTokenCreatesOneVisitorSessionWithItsCookie) {
    auto req = http::Request::Make("GET", "/index.php");
    http::Response res;
    std::string token = sess::CSRF(res, req);
    EXPECT_EQ(token.size(), 64u);
    auto cookies = res.headers.Values("Set-Cookie");
    ASSERT_EQ(cookies.size(), 1u);
    std::string id = cookieOf(res);
    EXPECT_EQ(id.size(), 64u);
    // 2592000 seconds are 30 days of 86400 seconds; the row's expiry is held to the same span
    // below. The whole text is compared, so a changed attribute or order fails too.
    EXPECT_EQ(cookies[0], "TARNSESSID=" + id + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax");
    EXPECT_EQ(countSessions(), 1);
    // The row is keyed by the identifier's hash, never by the identifier itself.
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM sessions WHERE id = ?", {id}), 0);
    EXPECT_EQ(store::QueryText("SELECT csrf FROM sessions WHERE id = ? AND user_id IS NULL", {crypto::SHA256Hex(id)}),
              token);
    auto created = store::QueryText("SELECT created_at FROM sessions").value();
    auto expires = store::QueryText("SELECT expires_at FROM sessions").value();
    // The two columns are read by different parsers: only expires_at has to be RFC 3339 here.
    auto c = timeutil::ParseStamp(created), e = timeutil::ParseRFC3339(expires);
    ASSERT_TRUE(c && e);
    // Twenty characters is the length of a form like 2024-01-02T03:04:05Z, whole seconds in UTC
    // with no fraction or numeric offset. The purge test shows why the form matters: other forms
    // don't sort as text in the order of their instants.
    EXPECT_EQ(expires.size(), 20u);
    // The expiry is kept in whole seconds, so the span may miss the exact 30 days by a fraction;
    // hence the tolerance of one second.
    EXPECT_NEAR(std::chrono::duration<double>(*e - *c).count(), 2592000, 1.0);

    // The same cookie keeps the same token and creates nothing new.
    auto again = withCookie(id);
    http::Response res2;
    EXPECT_EQ(sess::CSRF(res2, again), token);
    EXPECT_FALSE(res2.headers.Has("Set-Cookie"));
    EXPECT_EQ(countSessions(), 1);
}

TEST_F(SessTest, VerifyCSRFAnswersTheFixed419) {
    // With withSession set, makeToken picks which of the two prepared sessions is sent: the one
    // whose token was made, or the bare one. Without withSession it has no effect.
    struct Case {
        bool withSession;
        bool makeToken;
        std::string sent;
        bool ok;
    };
    auto seed = http::Request::Make("GET", "/");
    http::Response seedRes;
    std::string token = sess::CSRF(seedRes, seed);
    std::string id = cookieOf(seedRes);
    // A session whose token was never made.
    auto bare = http::Request::Make("GET", "/");
    http::Response bareRes;
    // Ensure creates the row and its cookie but leaves the token empty, unlike CSRF, which makes
    // both.
    sess::Ensure(bareRes, bare);
    std::string bareID = cookieOf(bareRes);

    // The shifted token keeps the right length of 64, so a check by length alone would pass it. In
    // the bare session's case the stored and the sent token are both empty, so a plain comparison
    // would find them equal; it must still be refused. The last case sends a real token without
    // the session it belongs to.
    const Case cases[] = {
        {true, true, token, true},
        {true, true, "", false},
        {true, true, token.substr(1) + "0", false},
        {true, false, "", false},
        {false, false, token, false},
    };
    for (const auto& c : cases) {
        auto req = withCookie(c.withSession ? (c.makeToken ? id : bareID) : "", "POST");
        http::Response res;
        EXPECT_EQ(sess::VerifyCSRF(res, req, c.sent), c.ok);
        if (c.ok) continue;
        EXPECT_EQ(res.status, 419);
        EXPECT_EQ(res.headers.Get("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(res.body, "{\"ok\":false,\"error\":\"会话已过期，请刷新页面重试\"}");
        // Bytes are counted, not characters: 21 before the message, 13 characters of three UTF-8
        // bytes each, and 2 to close, so 21 + 39 + 2 = 62 and no newline follows.
        EXPECT_EQ(res.body.size(), 62u);
        // Without a session the 419 comes with a new session's cookie.
        EXPECT_EQ(res.headers.Has("Set-Cookie"), !c.withSession);
    }
}

// A token known before the login (a visitor session planted by a server on another port
// of this host, with the token its page was given) must not pass for the user's.
TEST_F(SessTest, LoginRenamesTheSessionWithANewTokenAndKeepsTheExpiry) {
    int64_t uid = addUser("alice", false);
    auto seed = http::Request::Make("GET", "/");
    http::Response seedRes;
    std::string token = sess::CSRF(seedRes, seed);
    std::string oldID = cookieOf(seedRes);
    // Read before the login for the comparison afterwards. No WHERE is needed while the table
    // holds a single row, which the count further down confirms for the time after the login.
    auto expires = store::QueryText("SELECT expires_at FROM sessions");

    auto req = withCookie(oldID, "POST");
    http::Response res;
    auto newToken = sess::Login(res, req, uid);
    ASSERT_TRUE(newToken);
    std::string newID = cookieOf(res);
    ASSERT_EQ(newID.size(), 64u);
    EXPECT_NE(newID, oldID);
    // Together with the count of 1 below, this shows that the row moved to the new identifier:
    // neither a second session nor a way in by the old cookie is left.
    EXPECT_FALSE(sess::Get(withCookie(oldID)));
    auto s = sess::Get(withCookie(newID));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->CSRF, *newToken);
    EXPECT_NE(s->CSRF, token);
    EXPECT_EQ(s->CSRF.size(), 64u);
    EXPECT_EQ(s->CSRF.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(s->UserID, uid);
    EXPECT_EQ(store::QueryText("SELECT expires_at FROM sessions"), expires);
    EXPECT_EQ(countSessions(), 1);
    // The new cookie with the old token is the combination that a page loaded before the login
    // would send.
    http::Response stale;
    EXPECT_FALSE(sess::VerifyCSRF(stale, withCookie(newID, "POST"), token));
    EXPECT_EQ(stale.status, 419);
    // This local reply hides the fixture's member of the same name for the rest of the test; the
    // store itself lives on in the member.
    http::Response fresh;
    EXPECT_TRUE(sess::VerifyCSRF(fresh, withCookie(newID, "POST"), *newToken));

    auto user = sess::CurrentUser(withCookie(newID));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->username, "alice");
    EXPECT_EQ(user->display_name, "");
    EXPECT_EQ(user->is_admin, 1);

    // SetUID keeps the identifier.
    int64_t bob = addUser("bob", true);
    http::Response res2;
    // Unlike Login, the call answers with the identifier it was given, so the cookie already in
    // the browser goes on working, now for bob.
    EXPECT_EQ(sess::SetUID(res2, withCookie(newID), bob), newID);
    EXPECT_EQ(sess::CurrentUser(withCookie(newID))->display_name, "显示");
}

// The auto-login binds a session without a login: a token the session had before is
// replaced as at a login, one bound already keeps its own, and a session without a
// token yet gets its first only when a page asks, as any session does.
TEST_F(SessTest, SetUIDReplacesATokenMadeBeforeTheBinding) {
    int64_t uid = addUser("alice", false);
    // A token is replaced only if one exists and the session isn't yet bound to the user being
    // set; boundTo is the user_id the row holds before the call.
    struct Case {
        const char* what;
        bool withToken;
        std::optional<int64_t> boundTo;
        bool replaced;
    };
    const Case cases[] = {
        {"a visitor with a token", true, std::nullopt, true},
        {"a visitor without one", false, std::nullopt, false},
        {"another user's session", true, uid + 1, true},
        {"the user's own session", true, uid, false},
    };
    for (const auto& c : cases) {
        auto seed = http::Request::Make("GET", "/");
        http::Response seedRes;
        // Ensure returns the session as the first part of its result, with an empty token, so
        // before is empty in the case without one.
        std::string before = c.withToken ? sess::CSRF(seedRes, seed) : sess::Ensure(seedRes, seed).first.CSRF;
        std::string id = cookieOf(seedRes);
        if (c.boundTo) {
            // The earlier binding is written by SQL because SetUID would itself replace the token,
            // and before would no longer be the stored one.
            ASSERT_TRUE(store::Exec("UPDATE sessions SET user_id = ? WHERE id = ?", {*c.boundTo, crypto::SHA256Hex(id)}));
        }
        http::Response res;
        EXPECT_EQ(sess::SetUID(res, withCookie(id), uid), id) << c.what;
        auto s = sess::Get(withCookie(id));
        ASSERT_TRUE(s) << c.what;
        EXPECT_EQ(s->UserID, uid) << c.what;
        // For the session without a token both sides are empty, so it counts as not replaced; the
        // size check below then tells an absent token from a kept one.
        EXPECT_EQ(s->CSRF != before, c.replaced) << c.what;
        EXPECT_EQ(s->CSRF.size(), c.withToken ? 64u : 0u) << c.what;
    }
}

TEST_F(SessTest, LogoutAlwaysSendsTheDeletingCookie) {
    // The first round sends no cookie and finds an empty table, the second has a row to delete;
    // the reply must be the same in both.
    for (bool withSession : {false, true}) {
        std::string id;
        if (withSession) {
            auto seed = http::Request::Make("GET", "/");
            http::Response seedRes;
            sess::Ensure(seedRes, seed);
            id = cookieOf(seedRes);
        }
        http::Response res;
        EXPECT_TRUE(sess::Logout(res, withCookie(id, "POST")));
        auto cookies = res.headers.Values("Set-Cookie");
        ASSERT_EQ(cookies.size(), 1u);
        // Max-Age=0 makes the browser drop its cookie at once. The name and Path must match those
        // the session cookie was set with, or the browser would keep the old one.
        EXPECT_EQ(cookies[0], "TARNSESSID=; Path=/; Max-Age=0; HttpOnly");
        EXPECT_EQ(countSessions(), 0);
    }
}

TEST_F(SessTest, ExpiredAndUnparsableRowsGo) {
    auto now = timeutil::Now();
    struct Row {
        std::string id;
        std::string expires;
        bool valid;
    };
    // The row without a zone lies far in the future and is still refused, because a time without
    // an offset names no instant. The last row names 13:00:00.5 UTC on its day. The 60 seconds of
    // the future row leave room for a slow run.
    const Row rows[] = {
        {"past", timeutil::RFC3339Seconds(now - std::chrono::seconds(1)), false},
        {"garbage", "not a time", false},
        {"no zone", "2999-01-01T00:00:00", false},
        {"future", timeutil::RFC3339Seconds(now + std::chrono::seconds(60)), true},
        // Any RFC 3339 form counts, as the instant it names.
        {"offset", "2999-01-01T00:00:00+08:00", true},
        {"fraction", "2999-01-01T00:00:00.25Z", true},
        {"past with an offset", "2000-01-01T08:00:00.5-05:00", false},
    };
    for (const auto& r : rows)
        EXPECT_TRUE(store::Exec("INSERT INTO sessions (id, csrf, created_at, expires_at) VALUES (?, '', ?, ?)",
                    {crypto::SHA256Hex(r.id), store::Now(), r.expires}));
    for (const auto& r : rows) {
        // The look-up itself deletes a row it refuses, so the count has to come after it; a valid
        // row must survive being read.
        EXPECT_EQ(sess::Get(withCookie(r.id)).has_value(), r.valid) << r.id;
        EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM sessions WHERE id = ?", {crypto::SHA256Hex(r.id)}),
                  r.valid ? 1 : 0)
            << r.id;
    }
}

TEST_F(SessTest, GCRemovesOnlyExpiredRows) {
    auto now = timeutil::Now();
    // An hour from now written eight hours behind UTC sorts before now as text.
    auto behind = timeutil::UTC(now + std::chrono::hours(1) - std::chrono::hours(8));
    std::string laterBehind = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.5-08:00", behind.year, behind.month,
                                          behind.day, behind.hour, behind.minute, behind.second);
    // The identifiers are plain letters since no cookie look-up is made here. a, c and e must go:
    // just expired, expired in another offset, and unreadable. The five seconds given to b must
    // outlast the time up to the purge.
    EXPECT_TRUE(store::Exec("INSERT INTO sessions (id, csrf, created_at, expires_at) VALUES ('a', '', '', ?), ('b', '', '', ?), "
                "('c', '', '', '2000-01-01T09:00:00+08:00'), ('d', '', '', ?), ('e', '', '', 'not a time'), "
                "('f', '', '', '2999-01-01T00:00:00.25Z')",
                {timeutil::RFC3339Seconds(now - std::chrono::seconds(5)),
                 timeutil::RFC3339Seconds(now + std::chrono::seconds(5)), laterBehind}));
    sess::GC();
    // The inner ORDER BY hands the rows to group_concat sorted, so the result can be compared as
    // one text.
    EXPECT_EQ(store::QueryText("SELECT group_concat(id) FROM (SELECT id FROM sessions ORDER BY id)"), "b,d,f");
}

// While serving, new sessions carry the sweep of expired ones: a slice at a time, again
// a moment later while a full slice leaves more, else only after a long pause.
TEST_F(SessTest, NewSessionsSweepExpiredOnesInSlices) {
    // Adds n rows numbered from the given start, each expiring one second after the one before,
    // all in the past. The number therefore gives both the identifier and the order of expiry, and
    // separate ranges keep two calls from colliding.
    auto expired = [&](int n, int from) {
        EXPECT_TRUE(store::Exec("WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                    "INSERT INTO sessions (id, csrf, created_at, expires_at) "
                    "SELECT 'old' || i, '', '', strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i, 'unixepoch') FROM n",
                    {int64_t(from), int64_t(from + n - 1)}));
    };
    // Visitors' rows are keyed by hex digests, which cannot begin with "old", so they never enter
    // this count.
    auto left = [&] { return store::QueryInt("SELECT COUNT(*) FROM sessions WHERE id LIKE 'old%'").value_or(-1); };
    // No cookie is sent, so each call creates a session, and creating one is what sets off a due
    // sweep. The four calls in this test are the 4 in the last count.
    auto newVisitor = [] {
        auto req = http::Request::Make("GET", "/api.php");
        http::Response res;
        sess::CSRF(res, req);
    };
    const int slice = int(sess::kSweepSlice);
    expired(slice + 5, 0);
    // Makes the sweep due at once, so the first visitor sets it off without a wait.
    sess::SweepDueAt(std::chrono::steady_clock::now());
    newVisitor();
    // The soonest expired go first.
    EXPECT_EQ(left(), 5);
    // Rows 0 to slice - 1 are gone, so the lowest number left is slice itself. The cast compares
    // numbers, as text would put old10 before old9.
    EXPECT_EQ(store::QueryInt("SELECT MIN(CAST(substr(id, 4) AS INTEGER)) FROM sessions WHERE id LIKE 'old%'"), slice);
    // Straight after a full slice the next one isn't due yet, so this visitor must leave the five
    // rows alone.
    newVisitor();
    EXPECT_EQ(left(), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    newVisitor();
    EXPECT_EQ(left(), 0);
    // That slice was not full: the next waits far longer than a second.
    expired(3, 2 * slice);
    // The same wait that was long enough after the full slice must not be enough now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    newVisitor();
    EXPECT_EQ(left(), 3);
    // Visitors' own sessions stay.
    EXPECT_EQ(countSessions(), 3 + 4);
}

// A first visit's look-up of its token, the sweeps and the start-up purge each go by an
// index, however many sessions there are.
TEST_F(SessTest, SessionStatementsUseTheirIndexes) {
    EXPECT_TRUE(store::Exec("INSERT INTO sessions (id, csrf, created_at, expires_at) VALUES ('odd', '', '', 'not a time')"));
    // The log has to exist before the calls below, since their statements are looked up in it by a
    // piece of their text.
    testutil::StatementLog log;
    http::Response res;
    auto req = http::Request::Make("GET", "/api.php");
    ASSERT_TRUE(sess::StoredCSRF(res, req));
    sess::GC();
    struct Case {
        std::string statement, plan;
    };
    // These are SQLite's own plan texts, with the steps joined by semicolons, so renaming an index
    // fails a case even if the speed is unchanged. SEARCH goes straight to the matching keys,
    // while SCAN walks the named index. sqlite_autoindex_sessions_1 is an index SQLite creates by
    // itself for a key constraint.
    const Case cases[] = {
        {"FROM sessions WHERE id = ", "SEARCH sessions USING INDEX sqlite_autoindex_sessions_1 (id=?)"},
        {"DELETE FROM sessions WHERE rowid IN",
         "SEARCH sessions USING INTEGER PRIMARY KEY (rowid=?); LIST SUBQUERY 1; "
         "SEARCH sessions USING COVERING INDEX idx_sessions_expires (expires_at<?)"},
        {"NOT GLOB", "SCAN sessions USING INDEX idx_sessions_other_expiry"},
    };
    for (const auto& c : cases) EXPECT_EQ(log.planOf(c.statement), c.plan) << c.statement;
    // A token is to be reached through its session's row; a filter that starts with the csrf
    // column would look for it by value, which none of the plans above covers.
    for (const auto& sql : log.statements()) EXPECT_EQ(sql.find("WHERE csrf"), std::string::npos) << sql;
}

}  // namespace
