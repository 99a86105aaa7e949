// A replace import killed at any moment, through the whole server: the next start has
// the old account or the new one, whole, with its files, and no file that the import
// brought and no row names.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/crypto.h"
#include "platform/fsutil.h"
#include "platform/json.h"
#include "server_harness.h"
#include "test_util.h"

namespace {

using testutil::Call;
using testutil::ServerProcess;
namespace fs = std::filesystem;

// A backup of n items titled prefix-i, each with an annotation, a revision and a
// comment, and every tenth with a file of its own bytes.
std::string backupOf(const std::string& prefix, int n) {
    Json items = Json::array(), revisions = Json::array(), comments = Json::array(), attachments = Json::array();
    for (int i = 0; i < n; ++i) {
        std::string id = fmt::format("{}{:05x}", prefix == "old" ? "a0" : "b0", i);
        items.push_back({{"id", id},
                         {"title", fmt::format("{}-{}", prefix, i)},
                         {"content", std::string(2000, char('a' + i % 26))},
                         {"annotations", {{{"kind", "line"}, {"lineNo", 1}, {"note", "n"}}}}});
        revisions.push_back({{"snippetId", id}, {"title", "was"}, {"content", "older"}});
        comments.push_back({{"snippetId", id}, {"content", "hello"}, {"status", "approved"}});
        if (i % 10 == 0)
            attachments.push_back({{"id", "f" + id},
                                   {"snippetId", id},
                                   {"filename", id + ".txt"},
                                   {"ext", "txt"},
                                   {"data", crypto::Base64Encode(std::string(20000, char('A' + i % 26)) + id)}});
    }
    return jsonx::Encode(Json{{"mode", "replace"},
                              {"items", items},
                              {"revisions", revisions},
                              {"comments", comments},
                              {"attachments", attachments},
                              {"groups", {{prefix, "cyan"}}}});
}

// What the account holds, read from the database file.
struct Account {
    std::set<std::string> titles;
    int64_t annotations = 0, revisions = 0, comments = 0, attachments = 0, filesMissing = 0;
    std::string groups;
    std::set<std::string> namedFiles;
    bool whole = true;  // integrity and the full-text mirror
};

Account readAccount(const std::string& data) {
    Account a;
    SQLite::Database db(data + "/app.sqlite", SQLite::OPEN_READONLY);
    SQLite::Statement titles(db, "SELECT title FROM snippets WHERE user_id = 1");
    while (titles.executeStep()) a.titles.insert(titles.getColumn(0).getString());
    auto count = [&](const char* table) {
        return db.execAndGet(fmt::format("SELECT COUNT(*) FROM {} WHERE user_id = 1", table)).getInt64();
    };
    a.annotations = count("annotations");
    a.revisions = count("revisions");
    a.comments = count("comments");
    a.attachments = count("attachments");
    a.groups = db.execAndGet("SELECT data FROM user_settings WHERE user_id = 1").getString();
    SQLite::Statement files(db, "SELECT path FROM attachments");
    while (files.executeStep()) {
        std::string name = files.getColumn(0).getString();
        a.namedFiles.insert(name);
        a.filesMissing += !fs::exists(data + "/uploads/" + name);
    }
    a.whole = db.execAndGet("PRAGMA integrity_check").getString() == "ok" &&
              db.execAndGet("SELECT COUNT(*) FROM snippets").getInt64() ==
                  db.execAndGet("SELECT COUNT(*) FROM snippets_fts").getInt64();
    return a;
}

std::set<std::string> uploadEntries(const std::string& data) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(data + "/uploads", ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path().filename().string());
    return out;
}

// A logged-in user of a server on data: cookie and token.
struct Login {
    std::string cookie, csrf;
};

// The token that meta shows to the session of the cookie.
std::string metaToken(int port, const std::string& cookie) {
    auto meta = Call(port, "GET", "/api.php?action=meta", {{"Cookie", cookie}});
    return jsonx::Parse(meta.body).value_or(Json::object()).value("csrf", "");
}

// The account made by an action (install for the first, register for another), logged in.
Login signUp(int port, const char* making, const std::string& username) {
    auto meta = Call(port, "GET", "/api.php?action=meta");
    Login l;
    std::string setCookie(meta.headers.Get("Set-Cookie"));
    l.cookie = setCookie.substr(0, setCookie.find(';'));
    l.csrf = jsonx::Parse(meta.body).value_or(Json::object()).value("csrf", "");
    for (const char* action : {making, "login"}) {
        auto r = Call(port, "POST", std::string("/api.php?action=") + action,
                      {{"Cookie", l.cookie}, {"X-CSRF-Token", l.csrf}, {"Content-Type", "application/json"}},
                      jsonx::Encode(Json{{"username", username}, {"password", "secret1"}}));
        // A login names a new session, with a new token: a login's reply carries it, the
        // page after an install shows it.
        if (std::string set(r.headers.Get("Set-Cookie")); !set.empty()) l.cookie = set.substr(0, set.find(';'));
        if (auto body = jsonx::Parse(r.body); body && body->contains("csrf")) l.csrf = body->value("csrf", l.csrf);
        else l.csrf = metaToken(port, l.cookie);
    }
    return l;
}

Login install(int port) { return signUp(port, "install", "root"); }

testutil::Reply post(int port, const Login& l, const std::string& action, const std::string& body) {
    return Call(port, "POST", "/api.php?action=" + action,
                {{"Cookie", l.cookie}, {"X-CSRF-Token", l.csrf}, {"Content-Type", "application/json"}}, body);
}

testutil::Reply importBackup(int port, const Login& l, const std::string& body) {
    return post(port, l, "import", body);
}

// The server on a data directory, started (again) on the same port.
std::unique_ptr<ServerProcess> startOn(const std::string& data, int port) {
    auto s = std::make_unique<ServerProcess>(std::vector<std::string>{"-port", std::to_string(port)},
                                             std::map<std::string, std::string>{{"TARNWICK_DATA_DIR", data}});
    EXPECT_TRUE(s->ready()) << s->Stderr();
    return s;
}

TEST(ImportCrash, AReplaceKilledAnywhereLeavesTheOldAccountOrTheNew) {
    testutil::TempDir dir;
    std::string data = dir.path() + "/data";
    int port = testutil::FreePort();
    auto start = [&] { return startOn(data, port); };
    const std::string sets[2] = {backupOf("old", 300), backupOf("new", 400)};
    auto titlesOf = [](const std::string& prefix, int n) {
        std::set<std::string> t;
        for (int i = 0; i < n; ++i) t.insert(fmt::format("{}-{}", prefix, i));
        return t;
    };
    const std::set<std::string> setTitles[2] = {titlesOf("old", 300), titlesOf("new", 400)};

    auto server = start();
    Login login = install(port);
    ASSERT_EQ(importBackup(port, login, sets[0]).status, 200);
    // How long one replace over the other takes, uninterrupted.
    auto first = std::chrono::steady_clock::now();
    ASSERT_EQ(importBackup(port, login, sets[1]).status, 200);
    auto took = std::chrono::steady_clock::now() - first;

    // Files any account has named: those may stay behind a kill; no other may.
    std::set<std::string> everNamed = readAccount(data).namedFiles;
    int current = 1, stayed = 0, changed = 0;
    std::mt19937 random(7);
    const int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        int next = 1 - current;
        const std::set<std::string> namedBefore = readAccount(data).namedFiles;
        // Kills spread over the whole import, from its first bytes to past its end.
        auto wait = took * (round + std::uniform_real_distribution<double>(0.0, 1.0)(random)) * 1.3 / rounds;
        int answered = 0;
        std::thread import([&] {
            try {
                answered = importBackup(port, login, sets[next]).status;
            } catch (const std::exception&) {
            }
        });
        std::this_thread::sleep_for(wait);
        server.reset();  // kill -9
        import.join();
        server = start();

        SCOPED_TRACE(fmt::format("round {}, killed after {} ms, answered {}", round,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(wait).count(), answered));
        Account a = readAccount(data);
        ASSERT_TRUE(a.titles == setTitles[0] || a.titles == setTitles[1]) << a.titles.size() << " titles";
        int now = a.titles == setTitles[0] ? 0 : 1;
        (now == current ? stayed : changed)++;
        // Only a 200 says that the new set is in; a swap not done at the kill is undone.
        if (answered == 200) {
            EXPECT_EQ(now, next);
        } else if (answered != 0) {
            EXPECT_EQ(now, current);
        }
        int64_t n = int64_t(setTitles[now].size());
        EXPECT_EQ(a.annotations, n);
        EXPECT_EQ(a.revisions, n);
        EXPECT_EQ(a.comments, n);
        EXPECT_EQ(a.attachments, n / 10);
        EXPECT_EQ(a.filesMissing, 0);
        EXPECT_NE(a.groups.find(now == 0 ? "\"old\"" : "\"new\""), std::string::npos) << a.groups;
        EXPECT_TRUE(a.whole);
        everNamed.insert(a.namedFiles.begin(), a.namedFiles.end());
        for (const auto& name : uploadEntries(data))
            EXPECT_TRUE(everNamed.count(name)) << name << ": a file that no row of any account named";
        // The backups bring their bytes: once the new set is in (its swap done before the
        // kill, the next start tidying after it), the old set's files are gone.
        if (now != current) {
            for (const auto& name : namedBefore) {
                if (!a.namedFiles.count(name)) {
                    EXPECT_FALSE(fs::exists(data + "/uploads/" + name)) << name << ": an old file stayed";
                }
            }
        }
        current = now;
    }
    // Both ends were met: kills that left the account as it was, and kills after the
    // swap was done (answered before the kill, or just not yet).
    EXPECT_GT(stayed, 0);
    EXPECT_GT(changed, 0);
}

// Files under the uploads, at any depth, that no row of any account named before: those
// the running import has written.
std::set<std::string> filesBrought(const std::string& data, const std::set<std::string>& named) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(data + "/uploads", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeErr;
        std::string name = it->path().filename().string();
        if (it->is_regular_file(typeErr) && !named.count(name)) out.insert(name);
    }
    return out;
}

// Killed the moment the files it brings are on disk, its first one or half of them, a
// replace leaves none of them behind: the next start has the old account whole, and no
// file that no row names but one put there by hand, which no start sweeps away.
TEST(ImportCrash, AReplaceKilledWithItsFilesWrittenLeavesNoneOfThem) {
    testutil::TempDir dir;
    std::string data = dir.path() + "/data";
    int port = testutil::FreePort();
    auto start = [&] { return startOn(data, port); };
    auto server = start();
    Login login = install(port);
    ASSERT_EQ(importBackup(port, login, backupOf("old", 300)).status, 200);
    const Account old = readAccount(data);
    const std::string next = backupOf("new", 400);
    const std::string stray = data + "/uploads/put-here-by-hand.txt";
    ASSERT_TRUE(fsutil::WriteFile(stray, "mine", 0644));
    int killedWithFiles = 0;
    for (size_t filesAtKill : {size_t(1), size_t(20)}) {
        SCOPED_TRACE(fmt::format("killed at {} of its files", filesAtKill));
        std::set<std::string> named = readAccount(data).namedFiles, seen;
        std::atomic<bool> answered{false};
        std::thread import([&] {
            try {
                importBackup(port, login, next);
            } catch (const std::exception&) {
            }
            answered = true;
        });
        while (!answered && (seen = filesBrought(data, named)).size() < filesAtKill) std::this_thread::yield();
        server.reset();  // kill -9
        import.join();
        if (seen.size() >= filesAtKill) ++killedWithFiles;
        server = start();

        Account a = readAccount(data);
        EXPECT_EQ(a.titles, old.titles);
        EXPECT_EQ(a.attachments, old.attachments);
        EXPECT_EQ(a.filesMissing, 0);
        EXPECT_TRUE(a.whole);
        EXPECT_EQ(filesBrought(data, a.namedFiles), std::set<std::string>{"put-here-by-hand.txt"});
        EXPECT_EQ(fsutil::ReadFile(stray).value_or(""), "mine");
        EXPECT_FALSE(fs::exists(data + "/uploads/.pending"));
    }
    EXPECT_EQ(killedWithFiles, 2) << "the import ended before its files were seen";
}

// The swap's side tables of the database file, which only a set not yet settled has.
int64_t sideTables(const std::string& data) {
    SQLite::Database db(data + "/app.sqlite", SQLite::OPEN_READONLY);
    db.setBusyTimeout(5000);  // while the server writes
    return db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE name GLOB 'staged_*' OR name GLOB 'retired_*'")
        .getInt64();
}

// Whether the database file has a journal with something in it, which a process stopped
// there would leave hot.
bool journalInUse(const std::string& data) {
    std::error_code ec;
    auto size = fs::file_size(data + "/app.sqlite-journal", ec);
    return !ec && size > 0;
}

// Whether every thread of the process has stopped.
bool stopped(pid_t pid) {
    std::error_code ec;
    int threads = 0;
    for (fs::directory_iterator it(fmt::format("/proc/{}/task", pid), ec), end; !ec && it != end; it.increment(ec)) {
        std::string stat = fsutil::ReadFile(it->path().string() + "/stat").value_or("");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || (stat[close + 2] != 'T' && stat[close + 2] != 't'))
            return false;
        ++threads;
    }
    return !ec && threads > 0;
}

// Polls step until it holds or the time is up; whether it held.
template <class Step>
bool until(std::chrono::steady_clock::time_point deadline, Step&& step) {
    while (!step()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A replace whose swap a lasting fault broke off (another program's lock on the file),
// the account held while it is undone: however the server then stops (killed, or told
// to end) and whether the fault is over before the next start or only after it (that
// start finding a data directory that it cannot write, which refuses root too), the
// account comes back wholly old with its files; and once the directory lets it, the
// store writes again within moments, without another start.
TEST(ImportCrash, AHeldReplaceComesBackWhollyOldWhateverStopsTheServer) {
    testutil::SmallDisk disk(64 << 20);
    if (!disk.ok()) GTEST_SKIP() << "nothing can be mounted here";
    std::string data = disk.path() + "/data";
    int port = testutil::FreePort();
    auto server = startOn(data, port);
    Login root = install(port), bob = signUp(port, "register", "bob");
    ASSERT_EQ(importBackup(port, root, backupOf("old", 300)).status, 200);
    const Account old = readAccount(data);
    const std::set<std::string> oldUploads = uploadEntries(data);
    const std::string next = backupOf("new", 400);
    const Json held = {{"ok", false}, {"error", "导入未能完成，正在恢复账号原来的内容，请稍后重试"}};
    struct Case {
        const char* name;
        int signal;
        bool faultOverBeforeStart;
    };
    const Case cases[] = {
        {"killed, the fault over before the start", SIGKILL, true},
        {"told to end, the fault over before the start", SIGTERM, true},
        {"killed, the start on a directory it cannot write", SIGKILL, false},
        {"told to end, the start on a directory it cannot write", SIGTERM, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread import([&] {
            try {
                importBackup(port, root, next);
            } catch (const std::exception&) {
            }
        });
        {
            // The lock: from the moment the swap has begun, a read that another program
            // keeps open, so the server can commit nothing more.
            SQLite::Database outside(data + "/app.sqlite", SQLite::OPEN_READWRITE);
            outside.setBusyTimeout(5000);
            std::optional<SQLite::Transaction> reading;
            for (std::string state; state != "swapping" && state != "copying";) {
                reading.reset();
                reading.emplace(outside);
                try {
                    state = outside.execAndGet("SELECT state FROM staged_import").getString();
                } catch (const SQLite::Exception&) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            // The owner's write waits for the swap, then is told that the account is held.
            auto save = post(port, root, "save", R"({"title":"meanwhile"})");
            EXPECT_EQ(save.status, 503);
            EXPECT_EQ(jsonx::Parse(save.body).value_or(Json()), held) << save.body;
            // Stopped between two tries of the undo, so that no journal is left hot: a
            // start that cannot write could not read the file past one.
            for (;;) {
                ::kill(server->pid(), SIGSTOP);
                while (!stopped(server->pid())) std::this_thread::yield();
                if (!journalInUse(data)) break;
                ::kill(server->pid(), SIGCONT);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::kill(server->pid(), c.signal);
            ::kill(server->pid(), SIGCONT);
            EXPECT_NE(server->Wait(), -1);
            import.join();
        }
        if (!c.faultOverBeforeStart) {
            ASSERT_TRUE(disk.MakeReadOnly());
        }
        server = startOn(data, port);
        ASSERT_TRUE(server->ready());
        if (!c.faultOverBeforeStart) {
            EXPECT_NE(server->Stdout().find("注意: 数据目录无法写入"), std::string::npos) << server->Stdout();
            EXPECT_NE(post(port, bob, "save", R"({"title":"refused"})").status, 200);
            ASSERT_TRUE(disk.MakeWritable());
            auto writable = std::chrono::steady_clock::now();
            EXPECT_TRUE(until(writable + std::chrono::seconds(2), [&] {
                return post(port, bob, "save", R"({"title":"written again"})").status == 200;
            })) << "no write went through";
            EXPECT_EQ(Call(port, "GET", "/api.php?action=meta").status, 200) << "a new visitor's session was not kept";
            EXPECT_TRUE(until(writable + std::chrono::seconds(5), [&] { return sideTables(data) == 0; }))
                << "the held account was not settled";
        }
        EXPECT_EQ(sideTables(data), 0);
        Account a = readAccount(data);
        EXPECT_EQ(a.titles, old.titles);
        EXPECT_EQ(a.annotations, old.annotations);
        EXPECT_EQ(a.revisions, old.revisions);
        EXPECT_EQ(a.comments, old.comments);
        EXPECT_EQ(a.attachments, old.attachments);
        EXPECT_EQ(a.groups, old.groups);
        EXPECT_EQ(a.namedFiles, old.namedFiles);
        EXPECT_EQ(a.filesMissing, 0);
        EXPECT_TRUE(a.whole);
        EXPECT_EQ(uploadEntries(data), oldUploads);
        auto list = Call(port, "GET", "/api.php?action=list", {{"Cookie", root.cookie}});
        EXPECT_EQ(list.status, 200);
    }
}

}  // namespace
