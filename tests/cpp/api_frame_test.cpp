/*
 * Exercises the API frame at three levels: whole requests through api::Handler, single routes
 * through api::serveRoute, and the JSON and text helpers on their own. Requests are built in
 * memory with http::Request::Make, and the response object is inspected directly afterwards. Tests
 * on the ApiFrame fixture share one store per test, while the guard test makes a new one for each
 * case because it depends on user ids and on there being a single session. Probe keeps its results
 * in static fields, so its call counter has to be cleared before each route is served.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "api/base.h"
#include "store/objects.h"
#include "api/util.h"
#include "api_client.h"
#include "platform/random.h"
#include "rows.h"
#include "store/snippets.h"
#include "store/sql.h"
#include "test_util.h"

namespace {

using testutil::ApiClient;

// The name goes into the expected text unescaped, so callers may only pass names that need no JSON
// escaping. That is enough for a<b>&, which the API is expected to send raw.
std::string unknown(std::string_view name) {
    return "{\"error\":\"未知操作: " + std::string(name) + "\",\"ok\":false}\n";
}

class ApiFrame : public ::testing::Test {
protected:
    // GoogleTest constructs a new fixture object for each TEST_F, so this member gives every such
    // test its own store for exactly the length of the test.
    testutil::FreshStore db;
};

TEST_F(ApiFrame, DispatchesByTheFirstQueryValueExactly) {
    struct Case {
        std::string method, target, body;
        int status;
        std::string want;  // whole body, or empty to check only the status
        bool setsCookie = false;
    };
    // The first action value decides: nope followed by meta is refused, meta followed by nope
    // succeeds. Names are case-sensitive, percent escapes are decoded before the name is echoed,
    // and an action given only in the POST body counts as no action at all.
    std::vector<Case> cases = {
        {"GET", "/api.php", "", 404, unknown("")},
        {"GET", "/api.php?action=", "", 404, unknown("")},
        {"GET", "/api.php?action=SAVE", "", 404, unknown("SAVE")},
        {"GET", "/api.php?action=Meta", "", 404, unknown("Meta")},
        {"GET", "/api.php?action=nope&action=meta", "", 404, unknown("nope")},
        {"GET", "/api.php?action=meta&action=nope", "", 200, "", true},
        {"POST", "/api.php", "{\"action\":\"meta\"}", 404, unknown("")},
        {"GET", "/api.php?action=a%3Cb%3E%26", "", 404, unknown("a<b>&")},
        // A wrong method is answered before the session is looked at; a missing token
        // is answered with a new session.
        {"GET", "/api.php?action=install", "", 405, "{\"error\":\"方法不允许\",\"ok\":false}\n"},
        {"POST", "/api.php?action=login", "{}", 419, sess::k419Body, true},
    };
    for (const auto& c : cases) {
        auto req = http::Request::Make(c.method, c.target, c.body);
        http::Response res;
        api::Handler(res, req);
        EXPECT_EQ(res.status, c.status) << c.target;
        // An empty want leaves the body unchecked; the successful meta case uses this and is
        // judged by status, content type and cookie.
        if (!c.want.empty()) {
            EXPECT_EQ(res.BodyText(), c.want) << c.target;
        }
        EXPECT_EQ(res.headers.Get("Content-Type"), "application/json; charset=utf-8") << c.target;
        // Compared in both directions, so the 404 and 405 answers must also leave the cookie out.
        EXPECT_EQ(res.headers.Has("Set-Cookie"), c.setsCookie) << c.target;
    }
}

TEST_F(ApiFrame, TableListsEveryActionWithItsGuardsAndFunction) {
    auto routes = api::Routes();
    // The 43 documented actions and comment_reply, which the account panel sends.
    ASSERT_EQ(routes.size(), 44u);
    std::set<std::string_view> names;
    int post = 0, header = 0, form = 0;
    for (const auto& r : routes) {
        names.insert(r.name);
        // Each comparison adds 0 or 1, so the three counters are plain tallies over the table.
        post += r.method == api::Method::Post;
        header += r.csrf == api::Token::Header;
        form += r.csrf == api::Token::Form;
        // Only state-changing actions check a token.
        EXPECT_EQ(r.method == api::Method::Post, r.csrf != api::Token::None) << r.name;
        // The dispatch calls it without asking.
        EXPECT_NE(r.act, nullptr) << r.name;
    }
    // The set drops repeated names, so 44 names from 44 routes means that no action is listed
    // twice.
    EXPECT_EQ(names.size(), 44u);
    // 28 header tokens and 1 form token add up to the 29 POST routes. The other 15 of the 44
    // routes carry no token, as the check inside the loop demands. Adding an action means updating
    // these totals.
    EXPECT_EQ(post, 29);
    EXPECT_EQ(header, 28);
    EXPECT_EQ(form, 1);
}

// A route whose action records that it ran and which user it got.
struct Probe {
    // Static because act has no object to write to. Only calls is reset between cases; user keeps
    // its last value and means something only after a run that reached act.
    static inline int calls = 0;
    static inline int64_t user = 0;
    static void act(api::Call& c) {
        ++calls;
        // A route that needs no login may run with a null user, recorded here as 0.
        user = c.user ? c.user->id : 0;
        api::ReplyOK(c.res);
    }
};

TEST(ApiGuards, RunInOrderMethodTokenUserAdmin) {
    struct Case {
        const char* name;
        api::Method method;
        api::Need need;
        const char* reqMethod;
        std::optional<int64_t> user;  // nothing: no session; 0: a session without user
        bool sendToken;
        int want;
    };
    using api::Method;
    using api::Need;
    // Most refusals would also fail a later guard, which is what reveals the order. The first row
    // has the wrong method, no session and no user, yet must give 405; the admin action without a
    // user must give 401 rather than 403. The PUT row shows that a valid token and an
    // administrator do not make up for a wrong method.
    std::vector<Case> cases = {
        {"GET of a POST action", Method::Post, Need::Login, "GET", std::nullopt, false, 405},
        {"PUT of a POST action", Method::Post, Need::None, "PUT", int64_t(1), true, 405},
        {"POST without any session", Method::Post, Need::None, "POST", std::nullopt, false, 419},
        {"POST without token", Method::Post, Need::Login, "POST", int64_t(1), false, 419},
        {"POST with token, no user", Method::Post, Need::Login, "POST", int64_t(0), true, 401},
        {"POST with token and user", Method::Post, Need::Login, "POST", int64_t(2), true, 200},
        {"admin action, no user", Method::Post, Need::Admin, "POST", int64_t(0), true, 401},
        {"admin action, plain user", Method::Post, Need::Admin, "POST", int64_t(2), true, 403},
        {"admin action, admin", Method::Post, Need::Admin, "POST", int64_t(1), true, 200},
        {"any-method action, no user needed", Method::Any, Need::None, "DELETE", std::nullopt, false, 200},
        {"any-method login action, no user", Method::Any, Need::Login, "GET", std::nullopt, false, 401},
        {"any-method admin action, plain user", Method::Any, Need::Admin, "GET", int64_t(2), false, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store per case restarts the user ids, so the rows above can name users 1 and 2,
        // and leaves no session behind from the case before.
        testutil::FreshStore fresh;
        // User 1 is an administrator, user 2 is not.
        testutil::rows::AddUser({"root", true});
        testutil::rows::AddUser({"bob"});
        ApiClient client;
        // Three situations come out of the optional: empty sends no cookie, 0 starts a session but
        // leaves it without a user, and a positive id attaches that user to the session. Only
        // user_id is changed, so the cookie and token obtained by Start stay in use.
        if (c.user) {
            client.Start();
            if (*c.user) {
                EXPECT_TRUE(store::Exec("UPDATE sessions SET user_id = ?", {*c.user}));  // the store's one session
            }
        }
        // The token kind follows the method, matching the rule the route table is held to: POST
        // routes check one, the others do not.
        api::Route route{"probe", c.method, c.method == Method::Post ? api::Token::Header : api::Token::None, c.need,
                         Probe::act};
        auto req = http::Request::Make(c.reqMethod, "/api.php?action=probe");
        if (c.sendToken) req.headers.Set("X-CSRF-Token", client.csrf);
        if (!client.cookie.empty()) req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + client.cookie);
        http::Response res;
        Probe::calls = 0;
        api::serveRoute(route, res, req);
        EXPECT_EQ(res.status, c.want);
        // A refusal must stop before the action, so checking the status alone would not be enough.
        EXPECT_EQ(Probe::calls, c.want == 200 ? 1 : 0);
        // The cases that reach 200 without a session all have Need::None, so the optional is
        // filled whenever it is dereferenced here.
        if (c.want == 200 && c.need != Need::None) {
            EXPECT_EQ(Probe::user, *c.user);
        }
        std::string body = res.BodyText();
        switch (c.want) {
            case 405: EXPECT_EQ(body, "{\"error\":\"方法不允许\",\"ok\":false}\n"); break;
            case 419: EXPECT_EQ(body, sess::k419Body); break;
            case 401: EXPECT_EQ(body, "{\"error\":\"未登录\",\"ok\":false}\n"); break;
            case 403: EXPECT_EQ(body, "{\"error\":\"需要管理员权限\",\"ok\":false}\n"); break;
            default: EXPECT_EQ(body, "{\"ok\":true}\n");
        }
        // 405 comes before the session is looked at, so no cookie is set; a 419 without
        // a session sets a new one.
        bool setsCookie = res.headers.Has("Set-Cookie");
        if (c.want == 405) {
            EXPECT_FALSE(setsCookie);
        }
        // A 419 with a session already in place is left unchecked for the cookie; only the
        // sessionless case must hand one out.
        if (c.want == 419 && !c.user) {
            EXPECT_TRUE(setsCookie);
        }
    }
}

TEST_F(ApiFrame, AnExceptionInAnActionAnswers500KeepingTheCookie) {
    struct Case {
        const char* name;
        api::Action act;
    };
    // Both actions call sess::Ensure before throwing, so the cookie is already in the response
    // headers when the exception leaves the action.
    Case cases[] = {
        {"random source fails", [](api::Call& c) {
             sess::Ensure(c.res, c.req);
             // This text must not reach the client: the body is later compared as a whole with the
             // error JSON, so whatever was written before the throw has to be dropped while the
             // headers stay.
             c.res.Write("partial");
             throw rnd::RandomFailure();
         }},
        {"anything else", [](api::Call& c) {
             sess::Ensure(c.res, c.req);
             // An int is not derived from std::exception, so a handler for that type alone would
             // let this one through.
             throw 42;
         }},
    };
    for (const auto& c : cases) {
        // No method, token or user guard applies to this route, so the 500 and the cookie can only
        // come from the action itself.
        api::Route route{"boom", api::Method::Any, api::Token::None, api::Need::None, c.act};
        auto req = http::Request::Make("GET", "/api.php?action=boom");
        http::Response res;
        api::serveRoute(route, res, req);
        EXPECT_EQ(res.status, 500) << c.name;
        EXPECT_EQ(res.BodyText(), "{\"error\":\"服务器内部错误\",\"ok\":false}\n") << c.name;
        EXPECT_EQ(res.headers.Get("Content-Type"), "application/json; charset=utf-8");
        EXPECT_TRUE(res.headers.Get("Set-Cookie").starts_with("TARNSESSID=")) << c.name;
    }
}

// A body of n bytes made as it is read.
struct Filler : http::BodySource {
    size_t left;
    explicit Filler(size_t n) : left(n) {}
    // Hands out at most what is left and returns 0 once it is used up. A Filler of 10 bytes read
    // with n = 8 gives 8, then 2, then 0.
    size_t Read(char* buf, size_t n) override {
        size_t k = std::min(n, left);
        std::fill_n(buf, k, 'a');
        left -= k;
        return k;
    }
};

TEST(ApiBodyReader, BodiesShareOneMemoryBudget) {
    // Leaves 1 MiB of the shared budget free: enough for the small body below, too little for the
    // 3 MiB and 4 MiB ones.
    size_t most = http::kBodyBudget - (1 << 20);
    // Held by pointer so that the release thread can destroy the request at a chosen moment. The
    // test relies on the request keeping its share of the budget until then.
    auto holder = std::make_unique<http::Request>(http::Request::Make("POST", "/x"));
    holder->SetBodySource(std::make_shared<Filler>(most));
    ASSERT_EQ(holder->ReadBody(most).size(), most);

    // A small body never waits.
    auto small = http::Request::Make("POST", "/api.php", "{\"a\":1}");
    EXPECT_EQ(api::JSONIn(small), Json({{"a", 1}}));
    // A large one waits for room; when none comes an action answers 503 with a clear text.
    api::Route route{"echo", api::Method::Any, api::Token::None, api::Need::None,
                     [](api::Call& c) { api::ReplyOK(c.res, {{"body", api::JSONIn(c.req)}}); }};
    // The body is 3 MiB plus 8 bytes of JSON around it. The holder is still alive during this
    // call, so no room can appear and the wait has to end in the 503.
    auto req = http::Request::Make("POST", "/api.php?action=echo", "{\"t\":\"" + std::string(3 << 20, 'c') + "\"}");
    http::Response res;
    api::serveRoute(route, res, req);
    EXPECT_EQ(res.status, 503);
    EXPECT_EQ(res.BodyText(), "{\"error\":\"服务器繁忙，请稍后再试\",\"ok\":false}\n");
    // Room that comes free while it waits is taken.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.reset();
    });
    auto large = http::Request::Make("POST", "/x");
    large.SetBodySource(std::make_shared<Filler>(4 << 20));
    // The 8 MiB limit is not what is tested here. 4 MiB does not fit into the 1 MiB left over, so
    // the full size can come back only after the holder has gone.
    EXPECT_EQ(large.ReadBody(8 << 20).size(), size_t(4 << 20));
    // Destroying a thread that is still joinable ends the process. The check above is therefore an
    // EXPECT, which cannot return from the test before this join.
    release.join();
}

TEST(ApiEnvelope, BytesAreSortedUnescapedAndEndInANewline) {
    http::Response res;
    // The keys are given out of order and the values mix what must be changed on output (an
    // invalid byte, U+2028, U+2029) with what must pass through raw (angle brackets, the
    // ampersand, the accented letter).
    Json v = {{"z", 1},
              {"ok", true},
              {"title", "a<b>&c\u2028d\u2029"},
              {"bad", std::string("x\xff" "y")},
              {"nested", {{"b", nullptr}, {"a", Json::array({1.5, "é"})}}}};
    api::JSONOut(res, v, 201);
    EXPECT_EQ(res.status, 201);
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(res.BodyText(),
              "{\"bad\":\"x\\ufffdy\",\"nested\":{\"a\":[1.5,\"é\"],\"b\":null},\"ok\":true,"
              "\"title\":\"a<b>&c\\u2028d\\u2029\",\"z\":1}\n");
}

TEST(ApiBodyReader, OnlyAJSONObjectWithinTheLimitCounts) {
    std::string big = "{\"a\":\"" + std::string(9 << 20, 'x') + "\"}";
    // The JSON around the text takes 8 bytes, six before it and two after, so the body is exactly
    // kBodyLimit long and must still be accepted.
    std::string justFits = "{\"a\":\"" + std::string(api::kBodyLimit - 8, 'x') + "\"}";
    struct Case {
        const char* name;
        std::string body;
        Json want;
    };
    // Each invalid byte turns into its own U+FFFD, so the cut-off sequence e4 b8 becomes two of
    // them. The literal is split after \xfe because the following b would otherwise be read as
    // another hex digit.
    std::vector<Case> cases = {
        {"object", "{\"a\":1,\"b\":[true]}", {{"a", 1}, {"b", {true}}}},
        {"9 MiB object", big, Json::object()},
        {"8 MiB exactly", justFits, {{"a", std::string(api::kBodyLimit - 8, 'x')}}},
        {"array", "[1,2]", Json::object()},
        {"number", "5", Json::object()},
        {"text", "\"x\"", Json::object()},
        {"null", "null", Json::object()},
        {"empty", "", Json::object()},
        {"broken", "{\"a\":", Json::object()},
        {"invalid UTF-8", "{\"t\":\"a\xff\xfe" "b\",\"u\":\"\xe4\xb8\"}",
         {{"t", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"}, {"u", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
    };
    ASSERT_EQ(justFits.size(), api::kBodyLimit);
    for (const auto& c : cases) {
        auto req = http::Request::Make("POST", "/api.php", c.body);
        // Whatever is not a JSON object within the limit reads as an empty object, so an action
        // cannot tell a broken body from a missing one.
        EXPECT_EQ(api::JSONIn(req), c.want) << c.name;
    }
}

TEST_F(ApiFrame, SnippetObjectsTakeTheirValuesFromTheRow) {
    // Values no action writes, written apart from the store's writer.
    ASSERT_TRUE(store::Exec(
        "INSERT INTO snippets (id, user_id, title, tags, star_color, fork_of, pub_slug, published_at, due_at, "
        "content_format, created_at, updated_at) VALUES "
        "('bare', 1, 'a<b>&c', '{\"x\":1}', '', NULL, '', NULL, '', '', '2024-01-01', '2024-01-01')"));
    // The title is bound as a parameter because it holds a raw 0xff byte. The tags mix a string, a
    // number and null, and are expected back unchanged.
    ASSERT_TRUE(store::Exec(
        "INSERT INTO snippets (id, user_id, title, group_name, lang, tags, content, starred, star_color, note, "
        "fork_of, is_public, pub_slug, published_at, pinned, todo_status, due_at, content_format, meta_desc, "
        "meta_keywords, created_at, updated_at) VALUES ('full', 1, ?, 'G', 'go', '[\"t\",1,null]', 'body', 1, "
        "'red', 'n', 'bare', 1, 'slug', 'p', 1, 'doing', '2024-02-02', 'html', 'd', 'k', '2024-01-02', 'u')",
        {std::string("bad\xff")}));
    // This row has the latest creation date, so it would come first in the list if the owner
    // filter failed.
    testutil::rows::AddSnippet({.id = "other", .user = 2, .title = "x", .created = "2024-01-03", .updated = "u"});

    // An empty star colour, slug or due date must read as null, an empty content format as md, and
    // tags that hold an object instead of an array as an empty array. Columns the insert left out
    // must show the values given here.
    Json bare = {{"id", "bare"},         {"title", "a<b>&c"},   {"group", "未分组"},   {"lang", "plaintext"},
                 {"tags", Json::array()}, {"content", ""},       {"starred", false},    {"starColor", nullptr},
                 {"note", ""},           {"forkOf", nullptr},    {"createdAt", "2024-01-01"},
                 {"updatedAt", "2024-01-01"}, {"isPublic", false}, {"pubSlug", nullptr}, {"publishedAt", nullptr},
                 {"pinned", false},      {"todoStatus", ""},     {"dueAt", nullptr},    {"contentFormat", "md"},
                 {"metaDesc", ""},       {"metaKeywords", ""}};
    // The title still carries its invalid byte at this stage: SnippetObjects passes it on, and the
    // replacement happens when JSONOut writes the text.
    Json full = {{"id", "full"},         {"title", "bad\xff"},  {"group", "G"},        {"lang", "go"},
                 {"tags", Json::parse("[\"t\",1,null]")},       {"content", "body"},   {"starred", true},
                 {"starColor", "red"},   {"note", "n"},          {"forkOf", "bare"},    {"createdAt", "2024-01-02"},
                 {"updatedAt", "u"},     {"isPublic", true},     {"pubSlug", "slug"},   {"publishedAt", "p"},
                 {"pinned", true},       {"todoStatus", "doing"}, {"dueAt", "2024-02-02"},
                 {"contentFormat", "html"}, {"metaDesc", "d"},   {"metaKeywords", "k"}};
    auto read = store::SnippetObjects(1);
    ASSERT_TRUE(read.ok());
    Json list = read.rows;
    ASSERT_EQ(list.size(), 2u);  // newest created first, user 2's row left out
    EXPECT_EQ(list[0], full);
    EXPECT_EQ(list[1], bare);
    EXPECT_EQ(list[0].size(), 21u);

    // Stored invalid UTF-8 is replaced on the way out, never thrown on.
    http::Response res;
    api::JSONOut(res, list[0], 200);
    EXPECT_NE(res.BodyText().find("\"title\":\"bad\\ufffd\""), std::string::npos);
}

TEST(ApiUtil, TrimCutCountsCodePoints) {
    struct Case {
        std::string in;
        size_t n;
        std::string want;
    };
    // Trimming comes before cutting, so the leading blanks use up none of the limit. The
    // ideographic space U+3000 is trimmed as well, and 2 keeps two Chinese characters, which are
    // six bytes.
    std::vector<Case> cases = {
        {"  abc  ", 2, "ab"}, {"  abc  ", 10, "abc"}, {"\u3000中文字\t", 2, "中文"},
        {"a b ", 3, "a b"},   {"   ", 5, ""},          {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(api::TrimCut(c.in, c.n), c.want) << c.in << " " << c.n;
}

TEST(ApiUtil, FmtSscanReadsOnlyPlainDecimals) {
    struct Case {
        std::string in;
        std::optional<int64_t> want;
    };
    // Blanks around the number, a sign and leading zeros are accepted, and 007 is decimal 7. One
    // step beyond either end of int64 gives nothing rather than a clamped value, and so does
    // trailing text.
    std::vector<Case> cases = {
        {"42", 42},
        {" -7\n", -7},
        {"+3", 3},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"0x10", std::nullopt},
        {"1_000", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(api::fmtSscan(c.in), c.want) << c.in;
}

TEST(ApiUtil, LanguageAndColourSets) {
    // Exactly these names are kept as they are.
    const std::vector<std::string> names = {"php",  "sql",      "html", "css",       "js",  "ts",         "json",
                                            "bash", "python",   "go",   "rust",      "xml", "typescript", "javascript",
                                            "md",   "markdown", "diff", "plaintext", "shell", "text"};
    for (const auto& name : names) EXPECT_EQ(api::NormLang(name), name);
    // The loop shows that the listed names are kept; the equal size rules out further names in the
    // set.
    EXPECT_EQ(api::kLangs.size(), names.size());
    struct Case {
        std::string in, want;
    };
    // U+0130 lower-cases to i and U+212A, the Kelvin sign, to k, so those two words match.
    // Fullwidth letters lower-case to fullwidth letters, so they stay unknown and fall back to
    // plaintext.
    std::vector<Case> cases = {
        {"JS ", "js"}, {"\tPython", "python"}, {"perl", "plaintext"}, {"", "plaintext"}, {"md", "md"},
        // Lower-cased per Unicode, not only in ASCII; other letters never fold into a name.
        {"JAVASCR\u0130PT", "javascript"}, {"MAR\u212ADOWN", "markdown"}, {"\uFF2A\uFF33", "plaintext"},
    };
    for (const auto& c : cases) EXPECT_EQ(api::NormLang(c.in), c.want) << c.in;
    // Colour keys are matched exactly, without the trimming and case folding that language names
    // get: Gold is refused although gold is known.
    for (auto key : {"gold", "red", "green", "blue", "purple", "cyan"}) EXPECT_TRUE(api::IsColor(key)) << key;
    for (auto key : {"", "Gold", "pink"}) EXPECT_FALSE(api::IsColor(key)) << key;
}

}  // namespace
