// The real server killed (SIGKILL) in the middle of a snippet's delete or of clearing all
// content, then started again: each snippet is there with everything that hangs on it,
// or gone with all of it; never half. Files may outlive their rows (they go after the
// commit), but a row never outlives its file.
#include <gtest/gtest.h>
#include <signal.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/fsutil.h"
#include "platform/json.h"
#include "server_harness.h"
#include "test_util.h"

namespace {

using testutil::ServerProcess;

constexpr const char* kOwnRows[] = {"annotations", "attachments", "comments", "revisions", "activity_events"};
// The rows seeded for each snippet but its attachments: {0} the row's identifier, {1} the snippet's.
constexpr std::pair<const char*, const char*> kRowsOfASnippet[] = {
    {"annotations (id, user_id, snippet_id, kind, line_no, created_at)", "('{0}', 1, '{1}', 'line', 1, 'c')"},
    {"comments (id, snippet_id, user_id, author_name, content, created_at)", "('{0}', '{1}', 1, 'v', 'hi', 'c')"},
    {"revisions (id, snippet_id, user_id, content, created_at)", "('{0}', '{1}', 1, 'old', 'c')"},
    {"activity_events (id, user_id, snippet_id, kind, created_at)", "('{0}', 1, '{1}', 'edit', 'c')"},
};

// A data directory that outlives the servers started on it, with one administrator
// whose session survives each restart.
class Crashes : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        auto meta = call("GET", "meta");
        std::string set(meta.headers.Get("Set-Cookie"));
        cookie = set.substr(0, set.find(';'));
        csrf = jsonx::Parse(meta.body).value_or(Json::object()).value("csrf", "");
        auto installed = call("POST", "install", R"({"username":"root","password":"secret1"})");
        ASSERT_EQ(installed.status, 200) << installed.body;
        set = std::string(installed.headers.Get("Set-Cookie"));
        cookie = set.substr(0, set.find(';'));
        // The logged-in session has a new token, which the next page shows.
        csrf = jsonx::Parse(call("GET", "meta").body).value_or(Json::object()).value("csrf", "");
    }

    void start() {
        server.reset();
        if (dataDir.empty()) dataDir = dir.path() + "/data";
        port = testutil::FreePort();
        server = std::make_unique<ServerProcess>(std::vector<std::string>{"-port", std::to_string(port)},
                                                 std::map<std::string, std::string>{{"TARNWICK_DATA_DIR", data()}});
        ASSERT_TRUE(server->ready()) << server->Stderr();
    }

    testutil::Reply call(const std::string& method, const std::string& action, const std::string& body = "") {
        return testutil::Call(port, method, "/api.php?action=" + action,
                              {{"Cookie", cookie}, {"X-CSRF-Token", csrf}, {"Content-Type", "application/json"}}, body);
    }

    // Sends the request, kills the server after the pause, whether it answered or not,
    // and starts it again on the same data.
    void killDuring(const std::string& action, const std::string& body, std::chrono::microseconds pause) {
        std::thread request([&] {
            try {
                call("POST", action, body);
            } catch (const std::exception&) {
                // The connection ends with the server.
            }
        });
        std::this_thread::sleep_for(pause);
        ::kill(server->pid(), SIGKILL);
        server->Wait();
        request.join();
        start();
    }

    std::string data() const { return dataDir; }

    // How long the request takes to its answer, run on a copy of the data.
    std::chrono::microseconds timeOnACopy(const std::string& action, const std::string& body) {
        std::string kept = dataDir;
        dataDir += "-copy";
        std::filesystem::copy(kept, dataDir, std::filesystem::copy_options::recursive);
        start();
        auto began = std::chrono::steady_clock::now();
        auto r = call("POST", action, body);
        auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(r.status, 200) << r.body;
        dataDir = kept;
        start();
        return std::chrono::duration_cast<std::chrono::microseconds>(took);
    }

    std::string uploads() const { return data() + "/uploads"; }

    // The data as it stands, kept beside it (the server stopped meanwhile), and put back
    // in its place later, with the server started on it again.
    std::string keep() {
        std::string kept = dataDir + "-kept";
        server.reset();
        std::filesystem::copy(dataDir, kept, std::filesystem::copy_options::recursive);
        start();
        return kept;
    }
    void putBack(const std::string& kept) {
        server.reset();
        std::filesystem::remove_all(dataDir);
        std::filesystem::copy(kept, dataDir, std::filesystem::copy_options::recursive);
        start();
    }

    // The kill points, found by halving: a request that a kill left undone is killed
    // later the next time, one that had gone through earlier, so that the kills close in
    // on the moment of its commit, where one done in pieces would show half of it.
    struct KillPoints {
        std::chrono::microseconds undone{0}, done;
        std::chrono::microseconds Next() const { return (undone + done) / 2; }
        void Saw(std::chrono::microseconds at, bool wentThrough) { (wentThrough ? done : undone) = at; }
    };

    // Snippets of user 1, each with annotations, attachments (rows and files),
    // comments, revisions and events, written in one transaction beside the running
    // server.
    void seed(int snippets, int each, int filesEvery) {
        ASSERT_TRUE(fsutil::MkdirAll(uploads(), 0775));
        SQLite::Database db(data() + "/app.sqlite", SQLite::OPEN_READWRITE);
        db.setBusyTimeout(5000);
        SQLite::Transaction t(db);
        auto insert = [&](const std::string& sql) { db.exec(sql); };
        for (int i = 0; i < snippets; ++i) {
            std::string s = fmt::format("s{:06d}", i);
            insert(fmt::format("INSERT INTO snippets (id, user_id, title, content, created_at, updated_at) VALUES "
                               "('{0}', 1, 'title {0}', 'content of {0}', 'c', 'c')",
                               s));
            for (int k = 0; k < each; ++k)
                for (const auto& [table, values] : kRowsOfASnippet)
                    insert(fmt::format(fmt::runtime(std::string("INSERT INTO ") + table + " VALUES " + values),
                                       fmt::format("{}-{}", s, k), s));
            if (i % filesEvery != 0) continue;
            for (int k = 0; k < each; ++k) {
                std::string id = fmt::format("{}-{}", s, k);
                insert(fmt::format("INSERT INTO attachments (id, user_id, snippet_id, filename, mime, path, created_at) "
                                   "VALUES ('{0}', 1, '{1}', 'f.txt', 'text/plain', '{0}.txt', 'c')",
                                   id, s));
                std::ofstream(fsutil::Join(uploads(), id + ".txt")) << id;
            }
        }
        t.commit();
    }

    // The rows that hang on a snippet (all snippets for an empty one), table by table;
    // with the count of its attachment rows whose file is gone.
    struct Left {
        int64_t snippets = 0, dependents = 0, rowsWithoutFile = 0;
    };
    Left left(const std::string& snippet = "") {
        SQLite::Database db(data() + "/app.sqlite", SQLite::OPEN_READONLY);
        std::string where = snippet.empty() ? "" : " WHERE snippet_id = '" + snippet + "'";
        std::string own = snippet.empty() ? "" : " WHERE id = '" + snippet + "'";
        Left l;
        l.snippets = db.execAndGet("SELECT COUNT(*) FROM snippets" + own).getInt64();
        for (const char* table : kOwnRows)
            l.dependents += db.execAndGet(std::string("SELECT COUNT(*) FROM ") + table + where).getInt64();
        SQLite::Statement paths(db, "SELECT path FROM attachments" + where);
        while (paths.executeStep())
            if (!fsutil::IsRegularFile(fsutil::Join(uploads(), paths.getColumn(0).getString()))) ++l.rowsWithoutFile;
        return l;
    }

    testutil::TempDir dir;
    std::string dataDir;
    std::unique_ptr<ServerProcess> server;
    int port = 0;
    std::string cookie, csrf;
};

TEST_F(Crashes, AKilledDeleteLeavesTheSnippetWholeOrGoneWithAllItsRows) {
    // Many rows on each snippet, so that a delete takes long enough to be cut.
    const int each = 300, rounds = 8;
    seed(rounds, each, 1);
    KillPoints at{{}, timeOnACopy("delete", R"({"id":"s000000"})")};
    for (int round = 0; round < rounds; ++round) {
        auto pause = at.Next();
        SCOPED_TRACE(fmt::format("round {}, killed after {} µs", round, pause.count()));
        std::string target = fmt::format("s{:06d}", round);
        killDuring("delete", R"({"id":")" + target + R"("})", pause);
        Left l = left(target);
        at.Saw(pause, l.snippets == 0);
        if (l.snippets == 1) {
            EXPECT_EQ(l.dependents, 5 * each);
            EXPECT_EQ(l.rowsWithoutFile, 0);
        } else {
            EXPECT_EQ(l.dependents, 0);
        }
        // The other snippets are untouched.
        if (round + 1 < rounds) {
            Left next = left(fmt::format("s{:06d}", round + 1));
            EXPECT_EQ(next.snippets, 1);
            EXPECT_EQ(next.dependents, 5 * each);
            EXPECT_EQ(next.rowsWithoutFile, 0);
        }
    }
}

TEST_F(Crashes, AKilledClearLeavesEveryRowOrNone) {
    const int snippets = 20000;
    seed(snippets, 1, 100);
    Left all = left();
    ASSERT_EQ(all.snippets, snippets);
    const int rounds = 6;
    KillPoints at{{}, timeOnACopy("clear_data", R"({"purgeFiles":true})")};
    std::string seeded = keep();
    for (int round = 0; round < rounds; ++round) {
        auto pause = at.Next();
        SCOPED_TRACE(fmt::format("round {}, killed after {} µs", round, pause.count()));
        // Each round clears the seeded store anew.
        if (round > 0) putBack(seeded);
        killDuring("clear_data", R"({"purgeFiles":true})", pause);
        Left l = left();
        at.Saw(pause, l.snippets == 0);
        if (l.snippets == 0) {
            EXPECT_EQ(l.dependents, 0);
            continue;
        }
        EXPECT_EQ(l.snippets, all.snippets);
        EXPECT_EQ(l.dependents, all.dependents);
        EXPECT_EQ(l.rowsWithoutFile, 0);
    }
}

}  // namespace
