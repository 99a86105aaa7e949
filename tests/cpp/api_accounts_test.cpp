/*
 * Exercises account handling end to end: signup, login, logout, renames, password changes, capture
 * tokens and the meta reply, mostly by sending requests through a client and then reading the
 * database for what was really stored. The Accounts fixture gives a test its own store and a
 * started client; further clients stand for other browsers with separate sessions. Most tests
 * begin with an install, because the first account becomes the administrator and later steps count
 * on it having id 1. Failure paths are provoked with SQL triggers or refused reads held for a
 * limited scope. Throttle, time zone and bcrypt helpers are also tested directly, without a
 * session.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "api/auth_actions.h"
#include "api_client.h"
#include "db_probe.h"
#include "pages/quick.h"
#include "platform/fsutil.h"
#include "scoped_env.h"
#include "store/sql.h"
#include "store/store.h"
#include "test_util.h"

namespace {

using testutil::ApiClient;
using testutil::ScopedEnv;

// Signup and renaming must answer with this same text, so both case tables compare against it.
const std::string kNameRule = "用户名需为 2-32 位（字母、数字、下划线、点、减号）";

// Tests compare the whole parsed reply with this object, so an extra field in an error reply fails
// them too.
Json errorBody(const std::string& message) { return {{"ok", false}, {"error", message}}; }

// An empty string passes as well, which is why callers also check the length.
bool isLowerHex(const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; }

// Members are built in declaration order and destroyed in reverse: the store exists before the
// client and outlives it. The registration switch is cleared for the length of a test, so a value
// in the developer's environment cannot change results.
class Accounts : public ::testing::Test {
protected:
    // Start gives the client its cookie and token. Without them a POST that needs a token is
    // answered with 419, as the register test shows with an unstarted client.
    void SetUp() override { client.Start(); }

    // A browser with a session of its own.
    static ApiClient browser() {
        ApiClient c;
        c.Start();
        return c;
    }
    // On a fresh store the defaults create "root" with id 1 and leave the fixture's client logged
    // in as that administrator. The reply is returned rather than checked, because some tests
    // expect it to be refused.
    ApiClient::Reply install(const std::string& name = "root", const std::string& pwd = "secret1") {
        return client.Post("install", {{"username", name}, {"password", pwd}});
    }
    std::string userText(const char* column, const std::string& name) {
        return store::QueryText(std::string("SELECT ") + column + " FROM users WHERE username = ?", {name})
            .value_or("<none>");
    }

    testutil::FreshStore db;
    ScopedEnv allowReg{"TARNWICK_ALLOW_REG", std::nullopt};
    ApiClient client;
};

TEST_F(Accounts, InstallCreatesTheAdministratorAndLogsItIn) {
    auto before = client.Get("meta").json;
    EXPECT_EQ(before["installed"], false);
    EXPECT_EQ(before["user"], nullptr);
    // Both are saved now because the client replaces its own cookie and token when the install
    // logs it in.
    std::string oldCookie = client.cookie, token = client.csrf;

    auto r = install();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json, (Json{{"ok", true}, {"user", {{"id", 1}, {"isAdmin", true}, {"username", "root"}}},
                            {"csrf", client.csrf}}));
    // A changed cookie shows that logging in moved to another session id instead of upgrading the
    // visitor's one.
    EXPECT_NE(client.cookie, oldCookie);
    EXPECT_EQ(userText("is_admin", "root"), "1");
    EXPECT_TRUE(api::passwordMatches("secret1", userText("password_hash", "root")));
    // Install also creates the settings row, holding an empty JSON object, for the new user.
    EXPECT_EQ(store::QueryText("SELECT data FROM user_settings WHERE user_id = 1"), "{}");

    auto after = client.Get("meta").json;
    EXPECT_EQ(after["installed"], true);
    EXPECT_EQ(after["user"], Json::parse(R"({"id":1,"isAdmin":true,"username":"root"})"));
    EXPECT_NE(after["csrf"], token);  // the login gave the session a new token

    // A client holding only the earlier cookie must be seen as nobody; otherwise whoever knew the
    // visitor session would now share the administrator's login.
    ApiClient stale;
    stale.cookie = oldCookie;
    EXPECT_EQ(stale.Get("meta").json["user"], nullptr);

    // The name and password are valid, so the 409 can only come from the existing installation.
    auto again = browser().Post("install", {{"username", "other"}, {"password", "secret1"}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json, errorBody("系统已安装"));
}

// A page whose name a foreign site rebound to this machine must not create the
// administrator; the machine's own names, with any port, may.
TEST_F(Accounts, InstallAnswersOnlyTheMachinesOwnNames) {
    const std::string refused = "只能通过本机地址（127.0.0.1 或 localhost）创建管理员账号";
    // The list holds names that merely begin with an accepted one, a different loopback address,
    // another IPv6 address, text after the closing bracket, an empty host and a private network
    // address. A prefix or substring comparison would let some of them through.
    for (std::string host : {"evil.test", "evil.test:8091", "127.0.0.1.evil.test", "localhost.evil.test",
                             "127.0.0.2", "[::2]", "[::1]x", "", "10.0.0.1:8091"}) {
        auto r = client.Post("install", {{"username", "root"}, {"password", "secret1"}}, {{"Host", host}});
        EXPECT_EQ(r.status, 403) << host;
        EXPECT_EQ(r.json, errorBody(refused)) << host;
    }
    // One count after the whole loop is enough: a single wrongly accepted host would leave a row
    // behind.
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM users"), 0);
    // Accepted hosts are the bracketed IPv6 loopback, a name in capitals and an address without a
    // port, so neither letter case nor the port number matters.
    for (std::string host : {"[::1]:8091", "LOCALHOST:9", "127.0.0.1"}) {
        // Install succeeds only while no account exists, so each round empties both tables first.
        // Without that the second host would get 409 for a reason unrelated to its name.
        EXPECT_TRUE(store::Exec("DELETE FROM user_settings"));
        EXPECT_TRUE(store::Exec("DELETE FROM users"));
        auto r = browser().Post("install", {{"username", "root"}, {"password", "secret1"}}, {{"Host", host}});
        EXPECT_EQ(r.status, 200) << host << " " << r.body;
    }
    // Login stays open to any name: the public site may sit behind a proxy.
    auto login = browser().Post("login", {{"username", "root"}, {"password", "secret1"}}, {{"Host", "blog.test"}});
    EXPECT_EQ(login.status, 200) << login.body;
}

// Every account, the first (the administrator) and any later one, is made only through
// the machine's own names: a foreign page rebinding its name to this machine gets a
// session and a token from meta, but no account. The refusal comes after the method and
// token checks and before the registration switch, which keeps its own 403.
TEST_F(Accounts, RegisterAnswersOnlyTheMachinesOwnNames) {
    const std::string refused = "只能通过本机地址（127.0.0.1 或 localhost）注册账号";
    // These hosts resemble the accepted ones under loose parsing: a user part before "@", a
    // trailing dot, a shortened address, an IPv4 address mapped into IPv6, a percent-encoded "h"
    // and a space before the port. Each must be refused as written, without being normalised into
    // a match.
    const std::vector<std::string> foreign = {
        "evil.example", "evil.example:8091", "localhost:80@evil.example", "localhost.", "127.1",
        "[::ffff:127.0.0.1]", "127.0.0.1.evil.example", "local%68ost", "localhost :8091", "",
    };
    auto signupAs = [](const std::string& name, const std::string& host) {
        return browser().Post("register", {{"username", name}, {"password", "secret1"}}, {{"Host", host}});
    };
    // Two account states times two switch states times ten hosts make forty signups, all expecting
    // the same message. With the switch at "0" after the install, the "not open" text would appear
    // if the switch were consulted before the host.
    for (bool installed : {false, true}) {
        for (std::optional<std::string> allowReg : {std::optional<std::string>(), std::optional<std::string>("0")}) {
            ScopedEnv env("TARNWICK_ALLOW_REG", allowReg);
            for (const auto& host : foreign) {
                auto r = signupAs("mallory", host);
                EXPECT_EQ(r.status, 403) << host;
                EXPECT_EQ(r.json, errorBody(refused)) << host;
                // A session cookie in a refused reply would mean that a login took place before
                // the refusal.
                EXPECT_FALSE(r.res.headers.Has("Set-Cookie")) << host;  // nobody logged in
            }
        }
        EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM users"), installed ? 1 : 0);
        // The first round runs on an empty store, where a signup would create the administrator.
        // Installing at its end makes the second round cover the path for later accounts.
        if (!installed) {
            ASSERT_EQ(install().status, 200);
        }
    }
    // The guards before it still answer first.
    EXPECT_EQ(browser().Send("GET", "register", nullptr, {{"Host", "evil.example"}}).status, 405);
    // A client that was never started has no token, so 419 here proves that the token check comes
    // before the host check.
    EXPECT_EQ(ApiClient().Post("register", {{"username", "x1"}, {"password", "secret1"}}, {{"Host", "evil.example"}})
                  .status,
              419);
    // Through the machine's own names: registration as before, its switch included.
    {
        // The host is accepted this time, so the refusal and its message come from the switch
        // alone.
        ScopedEnv off("TARNWICK_ALLOW_REG", "0");
        auto r = signupAs("bob", "localhost:8091");
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.json, errorBody("注册未开放"));
    }
    // The last entry has a colon with no port after it and is still accepted. Each host gets its
    // own user name, since a repeated name would be refused as a duplicate.
    const std::pair<std::string, std::string> own[] = {
        {"127.0.0.1", "u1"}, {"LOCALHOST:9", "u2"}, {"[::1]:8091", "u3"}, {"localhost:", "u4"}};
    for (const auto& [host, name] : own) {
        auto r = signupAs(name, host);
        EXPECT_EQ(r.status, 200) << host << " " << r.body;
        EXPECT_EQ(userText("is_admin", name), "0") << host;
    }
    // The administrator plus u1 to u4 make five; the refused "mallory" and "bob" signups left no
    // rows.
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM users"), 5);
    // Logging in and the public actions answer under any name.
    ApiClient reader = browser();
    // The second round logs in from a session that is already logged in, so a fresh token is
    // checked for that case as well.
    for (const char* host : {"blog.example", "evil.example:8091"}) {
        EXPECT_EQ(reader.Send("GET", "public_list", nullptr, {{"Host", host}}).status, 200) << host;
        auto login = reader.Post("login", {{"username", "root"}, {"password", "secret1"}}, {{"Host", host}});
        EXPECT_EQ(login.status, 200) << host << " " << login.body;
        EXPECT_EQ(login.json["csrf"], reader.csrf) << host;  // the session's new token
    }
}

TEST_F(Accounts, SignupChecksNameAndPassword) {
    auto first = install("中文", "密码");  // 2 letters; a 6-byte password
    ASSERT_EQ(first.status, 200) << first.body;
    // The password is too short, so validating first would give a different message. This fixes
    // the order of the two checks.
    EXPECT_EQ(install("xy", "bad").json, errorBody("系统已安装"));  // installed wins over validation

    struct Case {
        std::string name, password;
        int status;
        std::string want;  // message, or the stored name on success
    };
    // The rows run in order against one store. The refused "bob" rows come before the accepted
    // one, so that it does not meet a duplicate, and "中文" was taken by the install above. Name
    // limits count characters (32 passes, 33 fails) while password limits count bytes: 72 passes,
    // 73 fails, and "密a" is only 3 + 1 = 4 bytes. The explicit length 7 keeps the NUL and the text
    // behind it, which a plain literal conversion would drop.
    std::vector<Case> cases = {
        {"a", "secret1", 400, kNameRule},
        {std::string(33, 'a'), "secret1", 400, kNameRule},
        {"a b", "secret1", 400, kNameRule},
        {"ab!", "secret1", 400, kNameRule},
        {"", "secret1", 400, kNameRule},
        {"a", "x", 400, kNameRule},  // the name is checked first
        {"bob", "12345", 400, "密码至少 6 位"},
        {"bob", std::string(73, 'p'), 400, "密码至少 6 位"},
        {"bob", "密a", 400, "密码至少 6 位"},
        {"bob", std::string("abc\0def", 7), 400, "密码不能包含空字符"},
        {"中文", "secret1", 409, "用户名已存在"},
        {"  bob  ", "123456", 200, "bob"},
        {"Bob", "123456", 200, "Bob"},  // names compare exactly
        {"文字_12", std::string(72, 'p'), 200, "文字_12"},
        {"a.b-c", "secret1", 200, "a.b-c"},
        {std::string(32, 'z'), "secret1", 200, std::string(32, 'z')},
    };
    for (const auto& c : cases) {
        // A new browser for each row keeps the login from an accepted signup out of the next
        // request.
        auto r = browser().Post("register", {{"username", c.name}, {"password", c.password}});
        EXPECT_EQ(r.status, c.status) << c.name << " / " << c.password;
        if (c.status != 200) {
            EXPECT_EQ(r.json, errorBody(c.want)) << c.name;
            continue;
        }
        EXPECT_EQ(r.json["user"]["username"], c.want);
        // The flag is left out for ordinary accounts rather than sent as false, so clients have to
        // treat a missing field as "not an administrator".
        EXPECT_FALSE(r.json["user"].contains("isAdmin"));
        EXPECT_EQ(userText("is_admin", c.want), "0");
        // The password is checked exactly as it was sent, since only the name is trimmed.
        EXPECT_TRUE(api::passwordMatches(c.password, userText("password_hash", c.want)));
    }
}

TEST_F(Accounts, RegisterFollowsTheSwitchExceptForTheFirstAccount) {
    struct Step {
        std::optional<std::string> allowReg;
        std::string name;
        int status;
        std::string isAdmin;  // stored flag on success
    };
    // Order matters: the first row becomes the administrator although the switch says "0". " OFF "
    // shows that blanks and letter case are ignored, while "disabled" is not a recognised word for
    // off and leaves registration open. "second" is refused twice and then accepted, so a refusal
    // does not reserve the name.
    std::vector<Step> steps = {
        {"0", "first", 200, "1"},
        {"0", "second", 403, ""},
        {" OFF ", "second", 403, ""},
        {"disabled", "second", 200, "0"},
        {std::nullopt, "third", 200, "0"},
    };
    for (const auto& s : steps) {
        // The variable is set again for each step and put back at the end of it, so the switch has
        // to be read per request and not once at start.
        ScopedEnv env("TARNWICK_ALLOW_REG", s.allowReg);
        auto r = browser().Post("register", {{"username", s.name}, {"password", "secret1"}});
        EXPECT_EQ(r.status, s.status) << s.name;
        if (s.status == 403) {
            EXPECT_EQ(r.json, errorBody("注册未开放"));
        } else {
            EXPECT_EQ(userText("is_admin", s.name), s.isAdmin) << s.name;
        }
    }
}

// Six signups race on an empty store. However they interleave, one administrator must result, and
// the number of successful replies must equal the number of rows.
TEST_F(Accounts, OverlappingFirstSignupsMakeExactlyOneAdministrator) {
    for (bool open : {true, false}) {
        SCOPED_TRACE(open ? "registration open" : "registration off");
        // Each round needs a store without accounts, so this one takes the place of the fixture's
        // until the round ends.
        testutil::FreshStore fresh;
        ScopedEnv env("TARNWICK_ALLOW_REG", open ? std::nullopt : std::optional<std::string>("0"));
        std::vector<ApiClient> clients(6);
        // Sessions are opened one after another beforehand, so the threads compete only in the
        // signup itself.
        for (auto& c : clients) c.Start();
        // Each thread writes only its own element and the vector is not resized, so no lock is
        // needed; the values are read after the joins.
        std::vector<int> status(clients.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < clients.size(); ++i) {
            // The index is captured by value because the loop goes on changing it while threads
            // run. Everything else is shared by reference and outlives the joins.
            threads.emplace_back([&, i] {
                // Even indexes install and odd ones register, three of each, so the two ways of
                // creating a first account compete with each other.
                const char* action = i % 2 ? "register" : "install";
                Json body = {{"username", "user" + std::to_string(i)}, {"password", "secret1"}};
                status[i] = clients[i].Post(action, body).status;
            });
        }
        for (auto& t : threads) t.join();
        int created = 0, installs = 0;
        for (size_t i = 0; i < status.size(); ++i) {
            created += status[i] == 200;
            installs += status[i] == 200 && i % 2 == 0;
        }
        EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM users WHERE is_admin = 1"), 1);
        EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM users"), created);
        // No install succeeds when a register request gets in first, so zero is valid too. With
        // registration open, up to four signups can succeed: one install and the three registers.
        EXPECT_LE(installs, 1);
        if (!open) {
            // With the switch off, only the account that finds the store empty is let through,
            // whichever action made it.
            EXPECT_EQ(created, 1);
        }
    }
}

TEST_F(Accounts, LoginNeedsTheExactNameAndPassword) {
    ASSERT_EQ(install().status, 200);
    struct Case {
        std::string name, password;
        bool ok;
    };
    // Blanks and tabs around the name are trimmed, but the password is taken as it is: "secret1 "
    // fails. "Root" fails because letter case counts. The few failures per name stay well below
    // the throttle's limit of ten, so no row meets a 429.
    std::vector<Case> cases = {
        {"root", "secret1", true},    {" root\t", "secret1", true}, {"Root", "secret1", false},
        {"root", "secret2", false},   {"root", "secret1 ", false},  {"nobody", "secret1", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        ApiClient b = browser();
        std::string oldCookie = b.cookie, token = b.csrf;
        auto r = b.Post("login", {{"username", c.name}, {"password", c.password}});
        if (!c.ok) {
            EXPECT_EQ(r.status, 401) << c.name << " / " << c.password;
            // An unknown name and a wrong password give the same status and text, so the reply
            // does not reveal which names exist.
            EXPECT_EQ(r.json, errorBody("用户名或密码错误"));
            continue;
        }
        ASSERT_EQ(r.status, 200) << c.name;
        // Unlike the install reply, the login reply has no isAdmin field, even for the
        // administrator. The exact comparison would notice if one were added.
        EXPECT_EQ(r.json, (Json{{"ok", true}, {"user", {{"id", 1}, {"username", "root"}}}, {"csrf", b.csrf}}));
        EXPECT_NE(b.csrf, token);
        EXPECT_NE(b.cookie, oldCookie);
        EXPECT_EQ(b.Get("meta").json["user"]["username"], "root");
        ApiClient stale;
        stale.cookie = oldCookie;
        EXPECT_EQ(stale.Get("meta").json["user"], nullptr);
    }
}

// Whatever logs a session in gives it a new token: one known before (a visitor session
// that a server on another port of this host planted in the browser, with the token it
// was given) stops passing. Each reply carries the new token, so a client that keeps the
// token it was sent goes on writing.
TEST_F(Accounts, EveryLoginGivesTheSessionANewToken) {
    struct Case {
        const char* action;
        const char* name;
        Json user;
    };
    // The rows depend on each other: install creates root as id 1, register then creates bob as id
    // 2, and login needs root to exist.
    const Case cases[] = {
        {"install", "root", {{"id", 1}, {"isAdmin", true}, {"username", "root"}}},
        {"register", "bob", {{"id", 2}, {"username", "bob"}}},
        {"login", "root", {{"id", 1}, {"username", "root"}}},
    };
    for (const auto& c : cases) {
        ApiClient b = browser();
        std::string before = b.csrf;
        auto r = b.Post(c.action, {{"username", c.name}, {"password", "secret1"}});
        ASSERT_EQ(r.status, 200) << c.action << " " << r.body;
        EXPECT_EQ(r.json, (Json{{"ok", true}, {"user", c.user}, {"csrf", b.csrf}})) << c.action;
        EXPECT_EQ(b.csrf.size(), 64u) << c.action;
        EXPECT_NE(b.csrf, before) << c.action;
        // The search covers the whole sessions table, so the old token may not survive in a
        // leftover row either.
        EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM sessions WHERE csrf = ?", {before}), 0) << c.action;

        // The request carries the browser's valid new cookie with the earlier token, so only the
        // token can cause the 419.
        auto stale = b.Send("POST", "token_new", Json::object(), {{"X-CSRF-Token", before}});
        EXPECT_EQ(stale.status, 419) << c.action;
        EXPECT_EQ(stale.body, sess::k419Body) << c.action;
        // Using the token from the reply body, not the client's own copy, shows that the reply
        // alone is enough to go on writing.
        auto kept = b.Send("POST", "token_new", Json::object(), {{"X-CSRF-Token", r.json.value("csrf", "")}});
        EXPECT_EQ(kept.status, 200) << c.action;
    }
}

// The attack itself: a server on another port takes a visitor session (cookie and
// token) and plants the cookie in the browser, whose login page then shows that token;
// after the user logs in there, its page posts quick capture with the token.
TEST_F(Accounts, APlantedVisitorSessionSavesNothingAfterTheLogin) {
    ASSERT_EQ(install().status, 200);
    ApiClient planter = browser();
    ApiClient victim;
    // Copying both values puts the two clients in one visitor session. The login then replaces
    // them for the victim, while the planter keeps the old pair.
    victim.cookie = planter.cookie;
    victim.csrf = planter.csrf;
    ASSERT_EQ(victim.Post("login", {{"username", "root"}, {"password", "secret1"}}).status, 200);
    // The form request goes straight to the page handler with the victim's current cookie, so the
    // two calls below differ only in the token. Tokens are hexadecimal and need no escaping in the
    // form body.
    auto capture = [&](const std::string& token) {
        auto req = http::Request::Make("POST", "/quick.php", "save=1&text=planted&csrf=" + token);
        req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
        req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + victim.cookie);
        http::Response res;
        pages::QuickPage(res, req);
        return res;
    };
    // A failed query becomes -1, which equals neither expected count and so cannot pass as
    // "nothing saved".
    auto snippets = [] { return store::QueryInt("SELECT COUNT(*) FROM snippets").value_or(-1); };

    auto forged = capture(planter.csrf);
    EXPECT_EQ(forged.status, 419);
    EXPECT_EQ(forged.BodyText(), sess::k419Body);
    EXPECT_EQ(snippets(), 0);
    auto own = capture(victim.csrf);
    EXPECT_EQ(own.status, 200);
    EXPECT_NE(own.BodyText().find("已保存到片段库"), std::string::npos);
    EXPECT_EQ(snippets(), 1);
}

// Nine failures, one success, ten failures and then refusals show that the limit is ten failures
// and that a success resets it.
TEST_F(Accounts, FailedLoginsAreThrottledPerName) {
    ASSERT_EQ(install("guarded").status, 200);
    auto login = [](const std::string& name, const std::string& pwd) {
        return browser().Post("login", {{"username", name}, {"password", pwd}});
    };
    // A success clears the count.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(login("guarded", "wrong1").status, 401);
    // If this success did not clear the count, the next loop would reach the limit with its first
    // failure and get 429 instead of 401 on its second.
    ASSERT_EQ(login("guarded", "secret1").status, 200);
    // The blanks are trimmed before counting: these failures close plain "guarded" below, so
    // padding the name gives no extra attempts.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(login(" guarded ", "wrong1").status, 401) << i;
    // The eleventh attempt is refused before the password is looked at, the right one too.
    for (const char* pwd : {"wrong1", "secret1"}) {
        auto r = login("guarded", pwd);
        EXPECT_EQ(r.status, 429) << pwd;
        EXPECT_EQ(r.json, errorBody("登录尝试过多，请稍后再试"));
    }
    // Other names, also unknown ones, go on.
    EXPECT_EQ(login("nobody", "wrong1").status, 401);
    // No account has this spelling, hence the 401. A 429 would mean that the throttle folds letter
    // case although logins do not.
    EXPECT_EQ(login("Guarded", "secret1").status, 401);
}

TEST(LoginThrottle, TheWindowPassesAndNamesAreBounded) {
    auto now = api::LoginThrottle::Clock::now();
    // The throttle asks this function for the time, and the function reads the local variable by
    // reference, so adding to "now" moves the clock without waiting.
    api::LoginThrottle t([&] { return now; });
    // Failures fall at 0, 30, ... 270 seconds and the clock ends at 300. The name is still open
    // before each of them and closes with the tenth.
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(t.Closed("a"));
        t.Failed("a");
        now += std::chrono::seconds(30);
    }
    EXPECT_TRUE(t.Closed("a"));
    // The first failure leaves the window after ten minutes; then one more attempt is free.
    now += std::chrono::seconds(299);
    // At 599 seconds the failure from second 0 still counts; at 600 it drops out and nine remain.
    // The next failure makes ten again and closes the name at once.
    EXPECT_TRUE(t.Closed("a"));
    now += std::chrono::seconds(1);
    EXPECT_FALSE(t.Closed("a"));
    t.Failed("a");
    EXPECT_TRUE(t.Closed("a"));
    t.Succeeded("a");
    EXPECT_FALSE(t.Closed("a"));

    // Many names: the oldest are forgotten first, a closed name stays closed.
    for (int i = 0; i < 10; ++i) t.Failed("kept");
    now += std::chrono::seconds(1);
    // This adds five more names than the throttle keeps, each with a single failure and its own
    // time. "kept" is older than all of them, so it would go first if age alone decided. The steps
    // must add up to less than the ten-minute window, or "kept" would open by expiry.
    for (size_t i = 0; i < api::LoginThrottle::kNames + 5; ++i) {
        t.Failed("n" + std::to_string(i));
        now += std::chrono::milliseconds(1);
    }
    EXPECT_TRUE(t.Closed("kept"));
}

TEST_F(Accounts, LogoutEndsTheSession) {
    ASSERT_EQ(install().status, 200);
    auto r = client.Post("logout");
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    // The cookie is sent back with an empty value, which makes the client drop it; the request
    // after that has no session and gets 401.
    EXPECT_TRUE(r.res.headers.Get("Set-Cookie").starts_with("TARNSESSID=;"));
    EXPECT_TRUE(client.cookie.empty());
    EXPECT_EQ(client.Get("token_get").status, 401);
}

TEST_F(Accounts, ChangeNameKeepsNamesUnique) {
    ASSERT_EQ(install().status, 200);
    ASSERT_EQ(browser().Post("register", {{"username", "bob"}, {"password", "secret1"}}).status, 200);
    struct Case {
        std::string name;
        int status;
        std::string want;  // message, or the new name
    };
    // Each accepted row renames the same account, so the rows build on each other. Keeping "root"
    // is allowed because an account's own name does not count as taken, and "Bob" is free although
    // "bob" exists, since names compare exactly.
    std::vector<Case> cases = {
        {"", 400, kNameRule},        {"x", 400, kNameRule},         {"bob", 409, "该用户名已被占用"},
        {"root", 200, "root"},       {" new.root ", 200, "new.root"}, {"Bob", 200, "Bob"},
    };
    for (const auto& c : cases) {
        auto r = client.Post("change_name", {{"username", c.name}});
        EXPECT_EQ(r.status, c.status) << c.name;
        Json want = c.status == 200 ? Json{{"ok", true}, {"username", c.want}} : errorBody(c.want);
        EXPECT_EQ(r.json, want) << c.name;
    }
    EXPECT_EQ(store::QueryText("SELECT username FROM users WHERE id = 1"), "Bob");
    // Renaming must leave the separate display name unset. The NULL test is done in SQL, so the
    // result is a plain count.
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM users WHERE id = 1 AND display_name IS NULL"), 1);
    EXPECT_EQ(browser().Post("login", {{"username", "Bob"}, {"password", "secret1"}}).status, 200);
}

TEST_F(Accounts, ChangePasswordChecksTheOldAndTheNew) {
    ASSERT_EQ(install().status, 200);
    struct Case {
        std::string oldPwd, newPwd;
        int status;
        std::string message;
    };
    // Every row but the first three gives "secret1" as the old password, so the one accepted
    // change has to come last. The second row has both values wrong and still gets 403, which
    // shows that the old password is checked first. Unlike signup, a value over 72 bytes has a
    // message of its own.
    std::vector<Case> cases = {
        {"wrong!", "newpass1", 403, "当前密码不正确"},
        {"wrong!", "1", 403, "当前密码不正确"},
        {"", "newpass1", 403, "当前密码不正确"},
        {"secret1", "12345", 400, "新密码至少 6 位"},
        {"secret1", std::string(73, 'n'), 400, "新密码过长"},
        {"secret1", "secret1", 400, "新密码不能与当前密码相同"},
        {"secret1", std::string("new\0pass", 8), 400, "密码不能包含空字符"},
        {"secret1", std::string(72, 'n'), 200, ""},
    };
    for (const auto& c : cases) {
        auto r = client.Post("change_pwd", {{"old", c.oldPwd}, {"new", c.newPwd}});
        EXPECT_EQ(r.status, c.status) << c.oldPwd << " -> " << c.newPwd;
        Json want = c.status == 200 ? Json{{"ok", true}} : errorBody(c.message);
        EXPECT_EQ(r.json, want);
    }
    EXPECT_EQ(browser().Post("login", {{"username", "root"}, {"password", "secret1"}}).status, 401);
    EXPECT_EQ(browser().Post("login", {{"username", "root"}, {"password", std::string(72, 'n')}}).status, 200);
    EXPECT_EQ(client.Get("token_get").status, 200);  // this session goes on
}

// A new password shuts out whoever holds another session of the account; the caller
// goes on with the same session and token, and other accounts and visitors are untouched.
TEST_F(Accounts, ChangePasswordEndsTheUsersOtherSessions) {
    ASSERT_EQ(install().status, 200);
    // The lambda returns a client, and googletest's ASSERT macros work only in functions returning
    // void, so the status is checked with EXPECT.
    auto loggedIn = [](const std::string& name) {
        ApiClient b = browser();
        EXPECT_EQ(b.Post("login", {{"username", name}, {"password", "secret1"}}).status, 200) << name;
        return b;
    };
    ASSERT_EQ(browser().Post("register", {{"username", "bob"}, {"password", "secret1"}}).status, 200);
    // Two more sessions for root show that all the others are ended and not just one; bob's
    // session shows that the deletion is limited to one user.
    ApiClient laptop = loggedIn("root"), phone = loggedIn("root"), bob = loggedIn("bob");
    ApiClient visitor = browser();
    std::string cookie = client.cookie, token = client.csrf;

    // A refused change ends nothing.
    ASSERT_EQ(client.Post("change_pwd", {{"old", "wrong!"}, {"new", "newpass1"}}).status, 403);
    EXPECT_EQ(laptop.Get("token_get").status, 200);

    auto r = client.Post("change_pwd", {{"old", "secret1"}, {"new", "newpass1"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(laptop.Get("token_get").status, 401);
    EXPECT_EQ(phone.Get("token_get").status, 401);
    EXPECT_EQ(client.cookie, cookie);
    EXPECT_EQ(client.Get("meta").json["csrf"], token);
    EXPECT_EQ(client.Post("token_new").status, 200);  // the same token still passes
    EXPECT_EQ(bob.Get("token_get").status, 200);
    EXPECT_EQ(visitor.Get("meta").json["csrf"], visitor.csrf);
    // The one row left belongs to the caller. Counting rows also catches sessions that no client
    // here holds.
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM sessions WHERE user_id = 1"), 1);

    // Sessions that cannot be ended leave the old password, and the caller is told.
    ApiClient tablet = loggedIn("bob");
    // SQLite runs such a trigger for each deleted row, so it fires only if there is a session to
    // delete; the tablet login provides one. The abort makes ending the sessions fail in the
    // middle of the change.
    ASSERT_TRUE(store::Exec("CREATE TRIGGER refuse BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'no'); END"));
    auto failed = bob.Post("change_pwd", {{"old", "secret1"}, {"new", "newpass2"}});
    EXPECT_TRUE(store::Exec("DROP TRIGGER refuse"));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.json, errorBody("更新失败"));
    // The old hash is still stored and the tablet still works: the change happens as a whole or
    // not at all.
    EXPECT_TRUE(api::passwordMatches("secret1", userText("password_hash", "bob")));
    EXPECT_EQ(tablet.Get("token_get").status, 200);
}

TEST_F(Accounts, FailedUpdatesAnswer500InsteadOfOK) {
    ASSERT_EQ(install().status, 200);
    // Every update of a user row now aborts, while reads and session writes go on, so the requests
    // get past the login check and fail at the write itself.
    ASSERT_TRUE(store::Exec("CREATE TRIGGER refuse BEFORE UPDATE ON users BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    struct Case {
        const char* action;
        Json body;
    };
    // The capture token is a column of the users table, so creating one is an update there and
    // fails like the other two.
    std::vector<Case> cases = {
        {"change_name", {{"username", "other"}}},
        {"change_pwd", {{"old", "secret1"}, {"new", "secret2"}}},
        {"token_new", Json::object()},
    };
    for (const auto& c : cases) {
        auto r = client.Post(c.action, c.body);
        EXPECT_EQ(r.status, 500) << c.action;
        EXPECT_EQ(r.json, errorBody("更新失败")) << c.action;
    }
    EXPECT_EQ(userText("username", "root"), "root");
    EXPECT_TRUE(api::passwordMatches("secret1", userText("password_hash", "root")));
    // The token stays null: a failed save must not leave a token that looks issued.
    EXPECT_EQ(client.Get("token_get").json["token"], nullptr);
}

TEST_F(Accounts, FailedInsertsAnswer500) {
    struct Step {
        const char* name;
        std::string trigger;  // makes the insert fail; dropped after the step
        std::string action;
        Json body;
    };
    auto refuse = [](const char* table) {
        return std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + table +
               " BEGIN SELECT RAISE(ABORT, 'refused'); END";
    };
    Json root = {{"username", "root"}, {"password", "secret1"}};
    // The steps run in order: both ways of making the first account fail, a set-up step installs
    // it, a later signup fails, and a token is issued for the quick_add steps. Steps with an empty
    // trigger must succeed because the later ones rely on them.
    std::vector<Step> steps = {
        {"install", refuse("users"), "install", root},
        {"first register", refuse("users"), "register", root},
        {"set-up", "", "install", root},
        {"later register", refuse("users"), "register", {{"username", "bob"}, {"password", "secret1"}}},
        {"set-up", "", "token_new", Json::object()},
        {"quick_add", refuse("snippets"), "quick_add", {{"content", "x"}}},
        // A row that is gone again before it is read back.
        {"quick_add read back",
         "CREATE TRIGGER refuse AFTER INSERT ON snippets BEGIN DELETE FROM snippets WHERE id = NEW.id; END",
         "quick_add", {{"content", "x"}}},
    };
    std::string token;
    for (const auto& s : steps) {
        if (!s.trigger.empty()) {
            ASSERT_TRUE(store::Exec(s.trigger)) << s.name;
        }
        // Quick capture is sent by a client without a session, with the token as its only
        // credential. The other actions go through the fixture's client, which the set-up step
        // logs in.
        auto r = s.action == "quick_add" ? ApiClient().Send("POST", "quick_add", s.body, {{"X-Quick-Token", token}})
                                         : client.Post(s.action, s.body);
        if (s.trigger.empty()) {
            ASSERT_EQ(r.status, 200) << s.name << r.body;
            if (s.action == "token_new") token = r.json.value("token", "");
            continue;
        }
        // All triggers share one name, so each must be dropped before the next step can create its
        // own. It would also block the set-up steps.
        EXPECT_TRUE(store::Exec("DROP TRIGGER refuse"));
        EXPECT_EQ(r.status, 500) << s.name;
        EXPECT_EQ(r.json, errorBody("创建失败")) << s.name;
        EXPECT_FALSE(r.res.headers.Has("Set-Cookie")) << s.name;  // nobody logged in
    }
    // Only the set-up's root exists, and no snippet was left behind by a step that answered 500.
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM snippets"), 0);
}

// Accounts that cannot be counted or looked up make no account, above all no second
// administrator taking the first one's place.
TEST_F(Accounts, ASignupThatCannotReadTheAccountsMakesNone) {
    ASSERT_EQ(install().status, 200);
    // This session is opened while the users table can still be read, so only the signups run into
    // the refusal.
    ApiClient other = browser();
    {
        // Reads of the table fail until the block ends; the counts below need them working again
        // and therefore stand outside it.
        testutil::RefusedReads broken("users");
        // Without a readable count, install cannot tell whether an account exists. It must answer
        // 500 and neither assume an empty store nor claim 409.
        for (const char* action : {"register", "install"}) {
            auto r = other.Post(action, {{"username", "bob"}, {"password", "secret1"}});
            EXPECT_EQ(r.status, 500) << action;
            EXPECT_EQ(r.json, errorBody("创建失败")) << action;
        }
    }
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM users WHERE is_admin = 1"), 1);
}

// An account that cannot be read is no wrong password: the login answers 500, and counts
// no failed attempt against the name, so that a busy database locks nobody out.
TEST_F(Accounts, ALoginThatCannotReadTheAccountIsNoWrongPassword) {
    ASSERT_EQ(install("guarded").status, 200);
    // Eleven is one more than the throttle's ten failures. If a failed read counted as a wrong
    // password, the last request here and the login after the block would get 429.
    std::vector<ApiClient> visitors(11);
    // All sessions are started before the reads are refused, so the login is the only thing that
    // can fail.
    for (auto& v : visitors) v = browser();
    {
        testutil::RefusedReads broken("users");
        for (size_t i = 0; i < visitors.size(); ++i) {
            auto r = visitors[i].Post("login", {{"username", "guarded"}, {"password", "secret1"}});
            ASSERT_EQ(r.status, 500) << i;
            EXPECT_EQ(r.json, errorBody("登录失败，请稍后重试"));
        }
    }
    EXPECT_EQ(browser().Post("login", {{"username", "guarded"}, {"password", "secret1"}}).status, 200);
}

// A stored hash that cannot be read is no wrong password either: the change answers 500,
// and the password and the other sessions stay.
TEST_F(Accounts, APasswordChangeThatCannotReadTheHashIsNoWrongPassword) {
    ASSERT_EQ(install().status, 200);
    ApiClient laptop = browser();
    ASSERT_EQ(laptop.Post("login", {{"username", "root"}, {"password", "secret1"}}).status, 200);
    {
        // Only the hash column is refused here, so the rest of the account stays readable and the
        // request can get as far as checking the old password.
        testutil::RefusedReads broken("users", "password_hash");
        auto r = client.Post("change_pwd", {{"old", "secret1"}, {"new", "newpass1"}});
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.json, errorBody("更新失败"));
    }
    EXPECT_TRUE(api::passwordMatches("secret1", userText("password_hash", "root")));
    // The laptop's session still works, so no other sessions are ended before the old password has
    // been confirmed.
    EXPECT_EQ(laptop.Get("token_get").status, 200);
}

TEST_F(Accounts, CaptureTokenIsShownToItsOwnerAndReplacedByANewOne) {
    ASSERT_EQ(install().status, 200);
    // Before the first token is made the field is present as null, not missing.
    EXPECT_EQ(client.Get("token_get").json, Json::parse(R"({"ok":true,"token":null})"));
    std::string first = client.Post("token_new").json.value("token", "");
    EXPECT_EQ(first.size(), 28u);
    EXPECT_TRUE(isLowerHex(first));
    EXPECT_EQ(client.Get("token_get").json["token"], first);
    std::string second = client.Post("token_new").json.value("token", "");
    EXPECT_NE(second, first);
    EXPECT_EQ(userText("api_token", "root"), second);

    // An unstarted client has neither cookie nor session token. The 200 below shows that the
    // capture token alone lets a snippet in, and the 401 that the replaced token stops at once.
    ApiClient script;  // no session at all
    Json body = {{"content", "x"}};
    EXPECT_EQ(script.Post("quick_add", body, {{"X-Quick-Token", first}}).status, 401);
    EXPECT_EQ(script.Post("quick_add", body, {{"X-Quick-Token", second}}).status, 200);
}

// Adds a logged-in administrator with a capture token to the fixture, so that tests here deal only
// with quick_add.
class QuickAdd : public Accounts {
protected:
    void SetUp() override {
        // The base set-up has to come first, since it starts the client that install posts with. A
        // failed ASSERT in here keeps the test body from running.
        Accounts::SetUp();
        ASSERT_EQ(install().status, 200);
        token = client.Post("token_new").json.value("token", "");
        ASSERT_FALSE(token.empty());
    }
    // Sends the body with GET, while the size test uses POST, so both methods are covered. The new
    // client has no session, which leaves the token as the only credential.
    ApiClient::Reply add(const Json& body) {
        return ApiClient().Send("GET", "quick_add", body, {{"X-Quick-Token", token}});
    }
    std::string token;
};

TEST_F(QuickAdd, TokenAndSizeChecks) {
    struct Case {
        const char* name;
        std::string header;
        Json body;
        int status;
        std::string message;
    };
    // Tokens are trimmed, so blanks count as missing, and so does a number in place of text. A
    // header token takes precedence over one in the body. The limit is 5 × 1024 × 1024 = 5242880
    // bytes: exactly that passes and one more fails, whether sent as "content" or "text".
    std::vector<Case> cases = {
        {"no token", "", {{"content", "x"}}, 401, "缺少采集令牌"},
        {"blank token", "  ", {{"content", "x"}, {"token", " "}}, 401, "缺少采集令牌"},
        {"token not text", "", {{"content", "x"}, {"token", 5}}, 401, "缺少采集令牌"},
        {"unknown header token", "nope", {{"content", "x"}}, 401, "采集令牌无效"},
        {"unknown body token", "", {{"content", "x"}, {"token", "nope"}}, 401, "采集令牌无效"},
        {"header wins", " " + token + " ", {{"content", "x"}, {"token", "nope"}}, 200, ""},
        {"body token", "", {{"content", "x"}, {"token", " " + token}}, 200, ""},
        {"5 MiB", token, {{"content", std::string(5242880, 'c')}}, 200, ""},
        {"over 5 MiB", token, {{"content", std::string(5242881, 'c')}}, 400, "内容过大（上限 5MB）"},
        {"over 5 MiB as text", token, {{"text", std::string(5242881, 'c')}}, 400, "内容过大（上限 5MB）"},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        // An empty entry means that no header is sent at all, which differs from the blank header
        // in the second case.
        if (!c.header.empty()) headers.emplace_back("X-Quick-Token", c.header);
        auto r = ApiClient().Send("POST", "quick_add", c.body, headers, false);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status != 200) {
            EXPECT_EQ(r.json, errorBody(c.message)) << c.name;
        }
    }
}

TEST_F(QuickAdd, StoresTheNormalisedFields) {
    // One tag more than the thirty that are kept, so t31 has to be missing from the stored list.
    Json manyTags = Json::array();
    for (int i = 1; i <= 31; ++i) manyTags.push_back("t" + std::to_string(i));
    std::string thirty = "[";
    // Builds the expected stored text ["t1","t2",...,"t30"], with a comma before each tag but the
    // first.
    for (int i = 1; i <= 30; ++i) thirty += (i > 1 ? ",\"t" : "\"t") + std::to_string(i) + "\"";
    thirty += "]";
    struct Case {
        Json body;
        std::string title, group, lang, tags, content, note;
    };
    // Tags given as text are split at commas; in both forms they are trimmed, and empty or
    // repeated ones are dropped. The array row also loses the number and the 33-character tag but
    // keeps the one with 32. "content" wins over "text", and an unknown language becomes
    // plaintext. A title of 750 characters is cut to 200; "题" plus 199 letters shows that
    // characters are counted, not bytes. Tags given as an object are dropped, and the star fields
    // are ignored.
    std::vector<Case> cases = {
        {{{"title", " T "}, {"group", " G / H "}, {"lang", "JS "}, {"tags", "a, b,a,,"}, {"content", "c"},
          {"text", "t"}, {"note", "  n  "}},
         "T", "G / H", "js", R"(["a","b","a"])", "c", "n"},
        {{{"tags", {"a", " b ", "a", 5, "", std::string(33, 'x'), std::string(32, 'y')}}, {"text", "from text"},
          {"lang", "perl"}},
         "", "快速采集", "plaintext", R"(["a","b",")" + std::string(32, 'y') + "\"]", "from text", ""},
        {{{"tags", manyTags}, {"title", std::string(250 * 3, 'x')}}, std::string(200, 'x'), "快速采集",
         "plaintext", thirty, "", ""},
        {{{"tags", "<x>&"}, {"title", "题" + std::string(199, 'a') + "尾"}, {"group", std::string(201, 'g')},
          {"note", std::string(2001, 'n')}},
         "题" + std::string(199, 'a'), std::string(200, 'g'), "plaintext", R"(["\u003cx\u003e\u0026"])", "", ""},
        {{{"tags", {{"a", 1}}}, {"starred", true}, {"starColor", "red"}},
         "", "快速采集", "plaintext", "[]", "", ""},
    };
    // The note sent has 2001 characters, so the expected one is cut to 2000.
    cases[3].note = std::string(2000, 'n');
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        // The time is taken on both sides of the request, because the default title contains the
        // minute and that may change in between.
        std::string before = store::Now();
        auto r = add(c.body);
        std::string after = store::Now();
        ASSERT_EQ(r.status, 200) << r.body;
        std::string id = r.json.value("id", "");
        EXPECT_EQ(r.json["item"]["id"], id);
        Json item = r.json["item"];
        std::string title = item["title"];
        if (c.title.empty()) {
            // Cuts MM-DD (five characters from position 5) and HH:MM (five from position 11) out
            // of the full time.
            auto stamp = [](const std::string& now) {
                return "快速采集 " + now.substr(5, 5) + " " + now.substr(11, 5);
            };
            EXPECT_TRUE(title == stamp(before) || title == stamp(after)) << title;
        } else {
            EXPECT_EQ(title, c.title);
        }
        EXPECT_EQ(item["group"], c.group);
        EXPECT_EQ(item["lang"], c.lang);
        EXPECT_EQ(item["content"], c.content);
        EXPECT_EQ(item["note"], c.note);
        EXPECT_EQ(item["starred"], false);
        EXPECT_EQ(item["starColor"], nullptr);
        EXPECT_EQ(item["createdAt"], item["updatedAt"]);
        // The column is compared as text because the escapes for <, > and & show only there; once
        // parsed, the escaped and plain forms are equal.
        EXPECT_EQ(store::QueryText("SELECT tags FROM snippets WHERE id = ?", {id}), c.tags);
        EXPECT_EQ(item["tags"], Json::parse(c.tags));
        EXPECT_EQ(store::QueryInt("SELECT user_id FROM snippets WHERE id = ?", {id}), 1);
    }
}

TEST_F(Accounts, MetaReportsTheZoneAndTheSwitch) {
    struct Case {
        std::optional<std::string> tz, tarnwickTZ, allowReg;
        std::string wantTZ;
        bool wantReg;
    };
    // TZ wins when it has a value, and an empty one counts as not set, so the second row falls
    // back to TARNWICK_TZ. "no" closes registration and "yes" leaves it open.
    std::vector<Case> cases = {
        {"Asia/Shanghai", "Europe/Paris", std::nullopt, "Asia/Shanghai", true},
        {"", "Europe/Paris", "no", "Europe/Paris", false},
        {std::nullopt, "America/New_York", "yes", "America/New_York", true},
    };
    for (const auto& c : cases) {
        ScopedEnv tz("TZ", c.tz), ttz("TARNWICK_TZ", c.tarnwickTZ), reg("TARNWICK_ALLOW_REG", c.allowReg);
        auto m = client.Get("meta").json;
        EXPECT_EQ(m["tz"], c.wantTZ);
        EXPECT_EQ(m["allowRegistration"], c.wantReg);
        EXPECT_EQ(m["installed"], false);
        std::string now = m.value("now", "");
        // This must be a fatal check, because the lines after it index into the string.
        ASSERT_EQ(now.size(), 19u) << now;
        EXPECT_EQ(now[4], '-');
        EXPECT_EQ(now[10], ' ');
        EXPECT_EQ(now[16], ':');
        std::string csrf = m.value("csrf", "");
        EXPECT_EQ(csrf.size(), 64u);
        EXPECT_TRUE(isLowerHex(csrf));
        EXPECT_EQ(csrf, client.csrf);
    }
    ScopedEnv tz("TZ", std::nullopt), ttz("TARNWICK_TZ", std::nullopt);
    // With neither variable set the zone comes from the machine and cannot be predicted here; the
    // placeholder "Local" must not be reported as its name.
    EXPECT_NE(api::serverTZ(), "Local");
}

TEST_F(Accounts, MetaCostsAVisitorOneCommitAtMost) {
    ApiClient visitor;
    {
        // The block ends this counter before the next one starts, so the two measure separate
        // requests.
        testutil::CommitCounter commits;
        visitor.Start();
        EXPECT_EQ(commits.count(), 1);  // the session, with its token
    }
    testutil::CommitCounter commits;
    EXPECT_EQ(visitor.Get("meta").json["csrf"], visitor.csrf);
    EXPECT_EQ(commits.count(), 0);
    // A session made by a refused check has no token yet; meta adds one.
    ApiClient refused;
    EXPECT_EQ(refused.Post("login", Json::object()).status, 419);
    std::string token = refused.Get("meta").json.value("csrf", "");
    EXPECT_EQ(token.size(), 64u);
    // One commit stored the session made by the refused login and the other added its token.
    EXPECT_EQ(commits.count(), 2);
    // Once a token exists, meta returns it instead of making another, so pages already open keep
    // working.
    EXPECT_EQ(refused.Get("meta").json["csrf"], token);
}

TEST(ServerZone, NamesTheZoneThatLocalTimesUse) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        const char* link;      // etc/localtime as a link to this file below the case's folder
        bool plainFile;        // etc/localtime as a copied zone file
        const char* timezone;  // etc/timezone, when given
        std::string want;
    };
    // A link names the zone by its target and beats etc/timezone. A copied file carries no name,
    // so the trimmed etc/timezone is used, or an empty result when that is absent. Without a
    // usable localtime the answer is UTC even if etc/timezone names a zone, since that is what
    // local times then use.
    std::vector<Case> cases = {
        {"linked zone", "zoneinfo/Asia/Tokyo", false, "Europe/Berlin\n", "Asia/Tokyo"},
        {"copied zone file", nullptr, true, " Europe/Berlin\n", "Europe/Berlin"},
        {"copied zone file, no name", nullptr, true, nullptr, ""},
        {"no zone file", nullptr, false, "Asia/Shanghai\n", "UTC"},
        {"dangling link", "zoneinfo/Gone/Away", false, "Asia/Shanghai\n", "UTC"},
    };
    for (const auto& c : cases) {
        testutil::TempDir tmp;
        std::string etc = tmp.path() + "/etc";
        fsutil::MkdirAll(etc, 0755);
        fsutil::MkdirAll(tmp.path() + "/zoneinfo/Asia", 0755);
        // "TZif" is the marker that zone files begin with. Only this one zone is created, so the
        // link to Gone/Away leads nowhere.
        fsutil::WriteFile(tmp.path() + "/zoneinfo/Asia/Tokyo", "TZif", 0644);
        if (c.link) fs::create_symlink(tmp.path() + "/" + c.link, etc + "/localtime");
        if (c.plainFile) fsutil::WriteFile(etc + "/localtime", "TZif", 0644);
        if (c.timezone) fsutil::WriteFile(etc + "/timezone", c.timezone, 0644);
        EXPECT_EQ(api::localZoneName(etc), c.want) << c.name;
    }
}

TEST(Bcrypt, HashesVerifyInEveryCommonForm) {
    // Published vectors written with the $2a$ prefix, and the same under $2y$.
    struct Vector {
        std::string hash, password;
    };
    std::vector<Vector> vectors = {
        {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
        {"$2y$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
        {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK", "U*U*"},
        {"$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a", "U*U*U"},
    };
    for (const auto& v : vectors) {
        EXPECT_TRUE(api::passwordMatches(v.password, v.hash)) << v.hash;
        // One extra character must fail, which shows that the whole password takes part in the
        // comparison.
        EXPECT_FALSE(api::passwordMatches(v.password + "x", v.hash)) << v.hash;
    }

    // The samples are plain text, multi-byte text and the longest password accepted, 72 bytes.
    for (std::string pw : {std::string("secret1"), std::string("很长的中文口令"), std::string(72, 'k')}) {
        auto hash = api::hashPassword(pw);
        ASSERT_TRUE(hash);
        EXPECT_TRUE(hash->starts_with("$2b$10$")) << *hash;
        // Bcrypt text is 7 characters of prefix and cost, 22 of salt and 31 of digest: 60 in all.
        EXPECT_EQ(hash->size(), 60u);
        EXPECT_NE(*api::hashPassword(pw), *hash);  // a fresh salt each time
        for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
            // Replaces the four characters "$2b$" with each prefix and keeps the rest, so hashes
            // written by other bcrypt libraries go on working.
            std::string form = prefix + hash->substr(4);
            EXPECT_TRUE(api::passwordMatches(pw, form)) << form;
            // The wrong character goes in front because bcrypt reads only the first 72 bytes:
            // behind the 72-byte sample it could go unnoticed.
            EXPECT_FALSE(api::passwordMatches("!" + pw, form)) << form;
        }
    }
}

TEST(Bcrypt, RejectsWhatItCannotCompareFaithfully) {
    // A bcrypt hash has 60 characters, so this one, at 66, can match no password although its
    // prefix looks right. The cases below confirm that for a normal and an empty password.
    EXPECT_EQ(api::kDummyHash.size(), 66u);
    EXPECT_TRUE(api::kDummyHash.starts_with("$2y$10$"));
    auto hash = *api::hashPassword("secret1");
    struct Case {
        std::string password, hash;
    };
    // The 59-character case is a real hash with its last character missing. The explicit length 12
    // covers "secret1", the NUL and "tail"; cut at the NUL it would equal the right password and
    // wrongly match.
    std::vector<Case> cases = {
        {"secret1", api::kDummyHash},
        {"", api::kDummyHash},
        {"secret1", ""},
        {"secret1", "$1$abc$abcdefghijklmnopqrstuv"},  // not bcrypt
        {"secret1", hash.substr(0, 59)},
        {std::string("secret1\0tail", 12), hash},  // would be cut at the NUL
    };
    for (const auto& c : cases) EXPECT_FALSE(api::passwordMatches(c.password, c.hash)) << c.hash;
    // Hashing refuses a NUL as well, so no hash is stored that covers only the part before it.
    EXPECT_FALSE(api::hashPassword(std::string("ab\0cdef", 7)));
}

}  // namespace
