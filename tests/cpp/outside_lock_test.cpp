// Another process holding a lock on the database file, as the sqlite3 shell in a
// transaction or a backup tool reading does: the server waits for it a while, and a
// lock that stays answers as a failure of the store, never as a logged-out user.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <string>
#include <thread>

#include "pages.h"
#include "pages/common.h"
#include "snippet_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The locks another connection can hold, each taken by its first statements.
struct OutsideLock {
    const char* name;
    const char* take;
};
const OutsideLock kLocks[] = {
    {"a write transaction", "BEGIN IMMEDIATE; INSERT INTO users (username, password_hash, created_at) "
                            "VALUES ('outside', 'x', 'c')"},
    {"a long read", "BEGIN; SELECT COUNT(*) FROM snippets"},
    {"an exclusive lock", "BEGIN EXCLUSIVE"},
};

// A second connection to the store's file, holding a lock while it lives or until Release.
class Holder {
public:
    Holder(const std::string& dir, const OutsideLock& lock) : db_(dir + "/app.sqlite", SQLite::OPEN_READWRITE) {
        db_.exec(lock.take);
    }
    ~Holder() { Release(); }
    void Release() {
        if (!released_) db_.exec("ROLLBACK");
        released_ = true;
    }
    // Releases the lock from another thread after a while.
    std::thread ReleaseAfter(milliseconds wait) {
        return std::thread([this, wait] {
            std::this_thread::sleep_for(wait);
            Release();
        });
    }

private:
    SQLite::Database db_;
    bool released_ = false;
};

class OutsideLocks : public testutil::SnippetFixture {
protected:
    void TearDown() override { store::SetLockWait(store::kLockWait); }
    double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
};

TEST_F(OutsideLocks, ASaveWaitsForALockReleasedInTime) {
    for (const auto& lock : kLocks) {
        Holder holder(db.dir(), lock);
        auto started = Clock::now();
        std::thread release = holder.ReleaseAfter(milliseconds(200));
        auto r = root.Post("save", {{"title", lock.name}});
        release.join();
        EXPECT_EQ(r.status, 200) << lock.name << ": " << r.body;
        EXPECT_GE(msSince(started), 190) << lock.name;
        EXPECT_EQ(count("SELECT COUNT(*) FROM snippets WHERE title = ?", {std::string(lock.name)}), 1) << lock.name;
    }
}

TEST_F(OutsideLocks, ALockHeldPastTheWaitFailsTheRequestAndKeepsTheSession) {
    store::SetLockWait(milliseconds(150));
    struct Case {
        const OutsideLock& lock;
        int status;
        std::string error;
    };
    // A write lock or a read keeps the session readable: the save itself fails. An
    // exclusive lock makes the session unreadable, which is no reason to log anyone out.
    const Case cases[] = {
        {kLocks[0], 500, "创建失败"},
        {kLocks[1], 500, "创建失败"},
        {kLocks[2], 503, sess::kUnreadableText},
    };
    for (const auto& c : cases) {
        std::string cookie = root.cookie;
        {
            Holder holder(db.dir(), c.lock);
            auto r = root.Post("save", {{"title", c.lock.name}});
            EXPECT_EQ(r.status, c.status) << c.lock.name << ": " << r.body;
            EXPECT_EQ(r.json.value("error", ""), c.error) << c.lock.name;
            EXPECT_FALSE(r.res.headers.Has("Set-Cookie")) << c.lock.name;
        }
        EXPECT_EQ(root.cookie, cookie);
        auto meta = root.Get("meta");
        EXPECT_EQ(meta.json["user"].value("username", ""), "root") << c.lock.name;
        EXPECT_FALSE(meta.res.headers.Has("Set-Cookie")) << c.lock.name;
        EXPECT_EQ(count("SELECT COUNT(*) FROM snippets"), 0) << c.lock.name;
    }
}

TEST_F(OutsideLocks, AnUnreadableSessionIsAnErrorOfItsOwnOnEveryRoute) {
    store::SetLockWait(milliseconds(100));
    Holder holder(db.dir(), kLocks[2]);

    // The action API: the guards of every kind, and an action that needs no user.
    for (auto [method, action] : {std::pair{"POST", "save"}, {"GET", "list"}, {"GET", "meta"}, {"POST", "logout"}}) {
        auto r = root.Send(method, action, Json::object());
        EXPECT_EQ(r.status, 503) << action;
        EXPECT_EQ(r.json.value("error", ""), sess::kUnreadableText) << action;
        EXPECT_FALSE(r.res.headers.Has("Set-Cookie")) << action;
    }

    // A page: a page saying so, with no cookie either.
    auto page = pages::WithReadableSessions(web::handleIndex);
    auto req = http::Request::Make("GET", "/index.php");
    req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + root.cookie);
    http::Response res;
    page(res, req);
    EXPECT_EQ(res.status, 503);
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(res.BodyText().find(sess::kUnreadableText), std::string::npos) << res.BodyText();
    EXPECT_FALSE(res.headers.Has("Set-Cookie"));

    holder.Release();
    EXPECT_EQ(root.Get("list").status, 200);
}

// Once a wait gave up, the requests after it fail at once rather than each waiting it
// whole again, until a whole wait has passed or the lock is seen gone; a new lock then
// gets a new wait.
TEST_F(OutsideLocks, ALockThatOutlastedTheWaitFailsTheNextRequestsAtOnce) {
    const milliseconds wait(600);
    store::SetLockWait(wait);
    auto timedSave = [&](int status) {
        auto started = Clock::now();
        EXPECT_EQ(root.Post("save", {{"title", "t"}}).status, status);
        return msSince(started);
    };
    {
        Holder holder(db.dir(), kLocks[0]);
        EXPECT_GE(timedSave(500), 590);
        EXPECT_LT(timedSave(500), 300);
        std::this_thread::sleep_for(wait);
        EXPECT_GE(timedSave(500), 590);
    }
    EXPECT_LT(timedSave(200), 300);
    Holder again(db.dir(), kLocks[0]);
    EXPECT_GE(timedSave(500), 590);
}

}  // namespace
