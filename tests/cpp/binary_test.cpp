// Tests that start the real server binary.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/fsutil.h"
#include "platform/json.h"
#include "server_harness.h"
#include "test_util.h"

namespace {

using testutil::Call;
using testutil::ServerProcess;

std::string port(int p) { return std::to_string(p); }

// Stdout is compared as a whole, so one more or one fewer line in the start message fails the
// test. The database file has to exist once the server counts as ready, before any request is
// sent.
TEST(Binary, BannerAndBasicRoutes) {
    int p = testutil::FreePort();
    ServerProcess s({"-port", port(p)});
    ASSERT_TRUE(s.ready()) << s.Stderr();
    EXPECT_EQ(s.Stdout(), "tarnwick/local (本地) 已启动 → http://127.0.0.1:" + port(p) + "\n数据目录: " + s.dataDir() + "\n");
    EXPECT_TRUE(fsutil::IsRegularFile(s.dataDir() + "/app.sqlite"));

    // A null `body` leaves the body unchecked, while `location` is compared in each row; the 404
    // rows expect it empty.
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* location;
        const char* body;
    };
    // GET and POST on "/" redirect alike, but the POST answer has no HTML body. "/x/../y?q=1" is
    // reduced to "/y" and keeps its query, although no page exists there: the path is tidied
    // before it is looked up.
    const Case cases[] = {
        {"GET", "/", 302, "/index.php", "<a href=\"/index.php\">Found</a>.\n\n"},
        {"POST", "/", 302, "/index.php", ""},
        {"GET", "/no/such/page", 404, "", "404 page not found\n"},
        {"GET", "/api.php/more", 404, "", "404 page not found\n"},
        {"GET", "/assets", 301, "/assets/", nullptr},
        {"GET", "/x/../y?q=1", 301, "/y?q=1", nullptr},
    };
    for (const auto& c : cases) {
        auto r = Call(p, c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.headers.Get("Location"), c.location) << c.target;
        if (c.body) {
            EXPECT_EQ(r.body, c.body) << c.target;
        }
        if (c.status == 404) {
            EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(r.headers.Get("X-Content-Type-Options"), "nosniff");
        }
    }
}

TEST(Binary, OptionParsing) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int exit;
        const char* stderrHas;
    };
    // Asking for help exits with 0, a wrong option with 2. The `-help` row shows that the port
    // from the environment becomes the default named in the usage text. "--verbose=1" is reported
    // as "-verbose", with one dash and without its value.
    const Case cases[] = {
        {{"-h"}, {}, 0, "-port string\n    \t监听端口 (default \"8091\")\n"},
        {{"--help"}, {}, 0, "Usage of "},
        {{"-help"}, {{"TARNWICK_PORT", "9123"}}, 0, "(default \"9123\")"},
        {{"-x"}, {}, 2, "flag provided but not defined: -x\nUsage of "},
        {{"--verbose=1"}, {}, 2, "flag provided but not defined: -verbose\n"},
        {{"-port"}, {}, 2, "flag needs an argument: -port\n"},
        {{"---port=1"}, {}, 2, "bad flag syntax: ---port=1\n"},
    };
    for (const auto& c : cases) {
        ServerProcess s(c.args, c.env, false);
        EXPECT_EQ(s.Wait(), c.exit) << c.args[0];
        EXPECT_NE(s.Stderr().find(c.stderrHas), std::string::npos) << c.args[0] << ": " << s.Stderr();
        // Usage text goes to stderr even when it was asked for, so stdout stays empty in all these
        // cases.
        EXPECT_EQ(s.Stdout(), "") << c.args[0];
    }
}

TEST(Binary, PortFromTheEnvironmentAndOptionForms) {
    int p1 = testutil::FreePort();
    ServerProcess fromEnv({}, {{"TARNWICK_PORT", port(p1)}});
    ASSERT_TRUE(fromEnv.ready()) << fromEnv.Stderr();
    EXPECT_EQ(Call(p1, "GET", "/").status, 302);

    int p2 = testutil::FreePort();
    // The environment still names p1, which the first server holds, so this one becomes ready only
    // if the option wins. The plain word "ignored" ends the option parsing; without it the "-x"
    // would end the process with exit code 2, as in OptionParsing.
    ServerProcess optionWins({"--port=" + port(p2), "ignored", "-x"}, {{"TARNWICK_PORT", port(p1)}});
    ASSERT_TRUE(optionWins.ready()) << optionWins.Stderr();
    EXPECT_EQ(Call(p2, "GET", "/").status, 302);
}

TEST(Binary, FatalLinesEndTheProcess) {
    // The dot does not match a newline, so a full match means stderr holds exactly one line: a
    // timestamp, then the message in the group.
    const RE2 logLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");
    int p = testutil::FreePort();
    ServerProcess first({"-port", port(p)});
    // This server must stay alive through the next start, since it is what occupies the port.
    ASSERT_TRUE(first.ready());

    ServerProcess taken({"-port", port(p)}, {}, false);
    EXPECT_EQ(taken.Wait(), 1);
    std::string message;
    ASSERT_TRUE(RE2::FullMatch(taken.Stderr(), logLine, &message)) << taken.Stderr();
    EXPECT_TRUE(message.starts_with("端口被占用: ")) << message;

    // A port that is no number ends with the same message as a port in use, and the same exit
    // code.
    ServerProcess badPort({"-port", "notaport"}, {}, false);
    EXPECT_EQ(badPort.Wait(), 1);
    EXPECT_NE(badPort.Stderr().find("端口被占用: "), std::string::npos);

    // A regular file stands where a parent directory would be needed, so the data directory cannot
    // be created, not even by root. The port is a free one, which leaves the database as the
    // reason for the exit.
    testutil::TempDir dir;
    ASSERT_TRUE(fsutil::WriteFile(dir.path() + "/blocker", "x", 0644));
    ServerProcess noDB({"-port", port(testutil::FreePort())}, {{"TARNWICK_DATA_DIR", dir.path() + "/blocker/data"}},
                       false);
    EXPECT_EQ(noDB.Wait(), 1);
    ASSERT_TRUE(RE2::FullMatch(noDB.Stderr(), logLine, &message)) << noDB.Stderr();
    EXPECT_TRUE(message.starts_with("打开数据库失败: ")) << message;
}

// Only trying tells: root writes past the permission bits, but not to a read-only mount.
TEST(Binary, ADataDirectoryThatCannotBeWrittenIsNamedInTheBannerAndStillServesReads) {
    testutil::SmallDisk disk(64 << 20);
    if (!disk.ok()) GTEST_SKIP() << "nothing can be mounted here";
    std::string dir = disk.path() + "/data";
    {
        // The first start, on the still writable disk, creates the database and its tables, which
        // the inserts below rely on. The block ends this process before the file is changed by
        // hand.
        ServerProcess first({"-port", port(testutil::FreePort())}, {{"TARNWICK_DATA_DIR", dir}});
        ASSERT_TRUE(first.ready()) << first.Stderr();
    }
    {
        // The block closes the connection before the disk turns read-only. The snippet's user_id 1
        // relies on the user inserted first getting id 1 in an empty table.
        SQLite::Database db(dir + "/app.sqlite", SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO users (username, password_hash, is_admin, created_at) VALUES ('root', 'x', 1, 'c')");
        db.exec("INSERT INTO snippets (id, user_id, title, content, created_at, updated_at, is_public, pub_slug, "
                "published_at) VALUES ('abc', 1, '只读也能看', 'body', 'c', 'c', 1, 'hello', 'c')");
        // A database from before the sessions were indexed: it still opens.
        db.exec("DROP INDEX idx_sessions_expires");
    }
    ASSERT_TRUE(disk.MakeReadOnly());

    int p = testutil::FreePort();
    ServerProcess s({"-port", port(p)}, {{"TARNWICK_DATA_DIR", dir}});
    ASSERT_TRUE(s.ready()) << s.Stderr();
    // The banner gains a third line, with the system's own text for the write error in the
    // brackets.
    EXPECT_EQ(s.Stdout(), "tarnwick/local (本地) 已启动 → http://127.0.0.1:" + port(p) + "\n数据目录: " + dir +
                              "\n注意: 数据目录无法写入（Read-only file system），只能浏览，保存、上传和登录都会失败\n");
    auto post = Call(p, "GET", "/post.php?slug=hello");
    EXPECT_EQ(post.status, 200);
    EXPECT_NE(post.body.find("只读也能看"), std::string::npos);
}

// No session row and a session without a user both give nullopt. The query has no order and reads
// one row, so it suits a database with a single session.
std::optional<int64_t> sessionUser(const std::string& dataDir) {
    SQLite::Database db(dataDir + "/app.sqlite", SQLite::OPEN_READONLY);
    SQLite::Statement st(db, "SELECT user_id FROM sessions");
    if (!st.executeStep() || st.getColumn(0).isNull()) return std::nullopt;
    return st.getColumn(0).getInt64();
}

TEST(Binary, AutoLoginBindsLoopbackRequestsOnly) {
    struct Case {
        const char* uid;
        const char* host;
        std::optional<int64_t> bound;
    };
    // The uid is read like a C number with its base prefix: "0x10" gives 16, and "12abc" gives 12
    // because reading stops at the first letter. Zero, negative and non-numeric values bind
    // nobody. A host with a port or in IPv6 brackets still counts as loopback, but
    // "127.0.0.1.evil.example" does not, though it begins with a loopback address.
    const Case cases[] = {
        {"0x10", nullptr, 16},
        {"12abc", "localhost:1234", 12},
        {"7", "[::1]:8091", 7},
        {"7", "evil.example:8091", std::nullopt},
        {"7", "127.0.0.1.evil.example", std::nullopt},
        {"-3", nullptr, std::nullopt},
        {"0", nullptr, std::nullopt},
        {"abc", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // The uid comes from the process environment, so each case needs a server of its own.
        int p = testutil::FreePort();
        ServerProcess s({"-port", port(p)}, {{"TARNWICK_AUTOLOGIN_UID", c.uid}});
        ASSERT_TRUE(s.ready()) << s.Stderr();
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.host) headers.emplace_back("Host", c.host);
        // The page does not exist, yet the session is bound and the cookie set: the auto-login
        // does not depend on a route being found.
        auto r = Call(p, "GET", "/nothing", headers);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.headers.Has("Set-Cookie"), c.bound.has_value()) << c.uid << " " << (c.host ? c.host : "");
        EXPECT_EQ(sessionUser(s.dataDir()), c.bound) << c.uid << " " << (c.host ? c.host : "");
    }
}

TEST(Binary, AutoLoginHandsTheRequestItsUser) {
    int p = testutil::FreePort();
    ServerProcess s({"-port", port(p)}, {{"TARNWICK_AUTOLOGIN_UID", "1"}});
    ASSERT_TRUE(s.ready()) << s.Stderr();
    // No account yet: the session is bound, but nobody counts as logged in.
    auto before = Call(p, "GET", "/api.php?action=meta");
    EXPECT_NE(before.body.find("\"user\":null"), std::string::npos) << before.body;
    {
        // The insert commits at once, so the running server sees it at its next request. The first
        // account gets id 1, the uid given in the environment.
        SQLite::Database db(s.dataDir() + "/app.sqlite", SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO users (username, password_hash, is_admin, created_at) VALUES ('auto', 'x', 1, 'now')");
    }
    // The very first request, without any cookie, is already the user's.
    auto r = Call(p, "GET", "/api.php?action=meta");
    EXPECT_NE(r.body.find("\"user\":{\"id\":1,\"isAdmin\":true,\"username\":\"auto\"}"), std::string::npos) << r.body;
    EXPECT_TRUE(r.headers.Has("Set-Cookie"));
}

// A visitor session taken under a foreign name (which the auto-login passes by) and
// planted in the browser is bound by the auto-login at the browser's next request: the
// token known before stops passing, the one the page then shows saves.
TEST(Binary, AutoLoginReplacesAPlantedSessionsToken) {
    int p = testutil::FreePort();
    ServerProcess s({"-port", port(p)}, {{"TARNWICK_AUTOLOGIN_UID", "1"}});
    ASSERT_TRUE(s.ready()) << s.Stderr();
    {
        SQLite::Database db(s.dataDir() + "/app.sqlite", SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO users (username, password_hash, is_admin, created_at) VALUES ('auto', 'x', 1, 'now')");
    }
    auto meta = Call(p, "GET", "/api.php?action=meta", {{"Host", "evil.example:" + port(p)}});
    std::string cookie(meta.headers.Get("Set-Cookie"));
    // Keeps the "name=value" part before the first semicolon, which is what a Cookie header takes;
    // the attributes after it are dropped.
    cookie = cookie.substr(0, cookie.find(';'));
    // An answer that does not parse, or has no token, gives an empty string, so the size check
    // below fails and prints the body.
    std::string planted = jsonx::Parse(meta.body).value_or(Json::object()).value("csrf", "");
    ASSERT_EQ(planted.size(), 64u) << meta.body;

    // No foreign Host is given here, so this request is the one at which the auto-login binds the
    // planted session.
    auto form = Call(p, "GET", "/quick.php", {{"Cookie", cookie}});
    std::string shown;
    ASSERT_TRUE(RE2::PartialMatch(form.body, R"re(name="csrf" value="([0-9a-f]{64})")re", &shown)) << form.body;
    EXPECT_NE(shown, planted);
    // Both posts send the same cookie, so the token is the only difference between them.
    auto capture = [&](const std::string& token) {
        return Call(p, "POST", "/quick.php",
                    {{"Cookie", cookie}, {"Content-Type", "application/x-www-form-urlencoded"}},
                    "save=1&text=planted&csrf=" + token);
    };
    auto forged = capture(planted);
    EXPECT_EQ(forged.status, 419);
    auto own = capture(shown);
    EXPECT_EQ(own.status, 200);
    EXPECT_NE(own.body.find("已保存到片段库"), std::string::npos) << own.body;
    SQLite::Database db(s.dataDir() + "/app.sqlite", SQLite::OPEN_READONLY);
    // Two posts but one snippet: the refused one stored nothing.
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM snippets").getInt(), 1);
}

// Through the whole server: a page under a foreign name (its name rebound to this
// machine) gets a session and a token, but no account; a request naming two hosts
// is refused before any handler sees it.
TEST(Binary, AccountsOnlyThroughTheMachinesOwnNames) {
    int p = testutil::FreePort();
    ServerProcess s({"-port", port(p)}, {{"TARNWICK_ALLOW_REG", "0"}});
    ASSERT_TRUE(s.ready()) << s.Stderr();
    // Session and token are always fetched under the foreign name, then sent along with the given
    // Host headers. As cookie and token are valid in each call, the outcome depends on the hosts
    // alone. The list is a vector of pairs because it may have to hold Host twice.
    auto signup = [&](const std::string& action, std::vector<std::pair<std::string, std::string>> hosts) {
        auto meta = Call(p, "GET", "/api.php?action=meta", {{"Host", "evil.example:" + port(p)}});
        std::string cookie(meta.headers.Get("Set-Cookie"));
        cookie = cookie.substr(0, cookie.find(';'));
        std::string token = jsonx::Parse(meta.body).value_or(Json::object()).value("csrf", "");
        hosts.insert(hosts.end(), {{"Cookie", cookie}, {"X-CSRF-Token", token}, {"Content-Type", "application/json"}});
        return Call(p, "POST", "/api.php?action=" + action, hosts, R"({"username":"root","password":"secret1"})");
    };
    for (const char* action : {"register", "install"}) {
        auto foreign = signup(action, {{"Host", "evil.example:" + port(p)}});
        EXPECT_EQ(foreign.status, 403) << action << " " << foreign.body;
        // The second name would be accepted by itself; naming two is what gets the request
        // refused.
        auto twice = signup(action, {{"Host", "evil.example"}, {"Host", "127.0.0.1:" + port(p)}});
        EXPECT_EQ(twice.status, 400) << action;
        EXPECT_EQ(twice.body, "400 Bad Request") << action;
    }
    {
        // Checked before the signup below: the four refused requests left no account, so that
        // signup is for the first one.
        SQLite::Database db(s.dataDir() + "/app.sqlite", SQLite::OPEN_READONLY);
        EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM users").getInt(), 0);
    }
    // The same kind of session, begun under the foreign name, is enough once the signup itself
    // names localhost. It passes with TARNWICK_ALLOW_REG at 0 while there is no account yet.
    auto own = signup("register", {{"Host", "localhost:" + port(p)}});
    EXPECT_EQ(own.status, 200) << own.body;
    EXPECT_NE(own.body.find("\"username\":\"root\""), std::string::npos) << own.body;
}

}  // namespace
