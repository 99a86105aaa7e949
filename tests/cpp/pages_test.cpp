/*
 * Drives the web front in-process: handlers are called directly with a made-up request and a blank
 * response, and the status, headers and body are compared with tables of expected values. The
 * fixture gives a test its own store and an unset registration switch, so a test starts without
 * accounts and adds those it needs before serving a page. A login runs through the session code,
 * and the cookie cut from its answer travels with later requests. The tests outside the fixture
 * cover asset versions and the embedded file table, which the page tests also use as their source
 * of expected bodies.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <string>
#include <vector>

#include "db_probe.h"
#include "pages.h"
#include "pages/admin.h"
#include "pages/blog.h"
#include "pages/common.h"
#include "pages/dictionary.h"
#include "pages/feed.h"
#include "pages/mindmap.h"
#include "pages/post.h"
#include "pages/quick.h"
#include "pages/summary.h"
#include "pages/today.h"
#include "platform/embedded.h"
#include "rows.h"
#include "scoped_env.h"
#include "sess/sess.h"
#include "store/sql.h"
#include "store/store.h"
#include "test_util.h"

namespace {

// Holds the state a page test depends on and the helpers to reach a page. The order inside a test
// matters: an account has to exist before sessionCookie can name it, and before the login page
// leaves its install mode.
class PagesTest : public ::testing::Test {
protected:
    testutil::FreshStore store_;
    // Unset for the whole test, so a value in the developer's own environment can't hide the
    // registration form. LoginPageOffersRegistrationAsSwitched puts a second ScopedEnv on top of
    // this one.
    testutil::ScopedEnv reg_{"TARNWICK_ALLOW_REG", std::nullopt};

    // The returned id is what sessionCookie takes. The account is an administrator, which lets one
    // user serve for the admin page as well.
    int64_t addUser(const std::string& name) {
        return testutil::rows::AddUser({.name = name, .admin = true, .createdAt = store::Now()});
    }

    // A Cookie header value that names a session logged in as uid.
    static std::string sessionCookie(int64_t uid) {
        // The path of this request is of no interest; sess::Login needs some request and a
        // response to write its cookie into.
        auto req = http::Request::Make("GET", "/index.php");
        http::Response res;
        EXPECT_TRUE(sess::Login(res, req, uid));
        std::string_view set = res.headers.Values("Set-Cookie").back();  // the last one names the session
        // Keeps the name=value pair and drops the attributes: "TARNSESSID=abc; Path=/" becomes
        // "TARNSESSID=abc", the form a browser sends back. The copy is needed because the
        // response, and the header text in it, ends with this function.
        return std::string(set.substr(0, set.find(';')));
    }

    // Calls the handler without a server or a route table, so the target shapes what the handler
    // reads but doesn't select it: a test has to pass the handler that belongs to the path. An
    // empty cookie sends no Cookie header at all, which makes the request a visitor's.
    static http::Response serve(void (*handler)(http::Response&, http::Request&), const std::string& target,
                                const std::string& cookie = "", const std::string& method = "GET") {
        auto req = http::Request::Make(method, target);
        if (!cookie.empty()) req.headers.Set("Cookie", cookie);
        http::Response res;
        handler(res, req);
        return res;
    }

    // Fetches the index page's body and logs nobody in. Without a cookie that body is the login
    // page, or its install form while the user table is empty.
    static std::string login(const std::string& target, const std::string& cookie = "") {
        return serve(web::handleIndex, target, cookie).body;
    }
};

// An unknown name gives an empty string, so a misspelt file shows up as a failed comparison with a
// real body and not as an exception.
std::string builtIn(std::string_view name) { return std::string(web::File(name).value_or("")); }

// Two rules meet here: p=pub is open to visitors, and everything else shows them the login page.
// For a user, the path cards.html or the exact value p=cards selects the cards, and whatever is
// left falls back to app.html.
TEST_F(PagesTest, IndexChoosesThePageByPathQueryAndUser) {
    // The account matters to the visitor rows too: with an empty user table they would get the
    // install title and not the login one.
    std::string user = sessionCookie(addUser("alice"));
    const std::string kLogin = "login";
    struct Case {
        std::string target;
        bool loggedIn;
        std::string want;  // a built-in page, or kLogin
    };
    // The values are case-sensitive and matched whole, so Cards and pub2 both end at app.html.
    // With /cards.html an unknown p changes nothing, since the path has already made the choice.
    std::vector<Case> cases = {
        {"/index.php?p=pub", false, "pub.html"},
        {"/app.html?p=pub", false, "pub.html"},
        {"/cards.html?p=pub", false, "pub.html"},
        {"/index.php?p=pub", true, "pub.html"},
        {"/index.php?p=cards&p=pub", true, "cards.html"},  // only the first value counts
        {"/index.php", true, "app.html"},
        {"/app.html", true, "app.html"},
        {"/index.php?p=cards", true, "cards.html"},
        {"/app.html?p=cards", true, "cards.html"},
        {"/cards.html", true, "cards.html"},
        {"/cards.html?p=other", true, "cards.html"},
        {"/index.php?p=Cards", true, "app.html"},
        {"/index.php?p=pub2", true, "app.html"},
        {"/index.php", false, kLogin},
        {"/cards.html", false, kLogin},
        {"/index.php?p=cards", false, kLogin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + (c.loggedIn ? " (user)" : " (visitor)"));
        auto res = serve(web::handleIndex, c.target, c.loggedIn ? user : "");
        // Holds for visitors as well: the login page is answered in place with 200 and no
        // Location, so the address they asked for stays in the browser.
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
        EXPECT_FALSE(res.headers.Has("Cache-Control"));
        EXPECT_FALSE(res.headers.Has("Location"));
        // Only the public square may be framed by another site.
        EXPECT_EQ(res.headers.Get("X-Frame-Options"), c.want == "pub.html" ? "" : "SAMEORIGIN");
        // The login page carries a session token that differs between sessions, so it is
        // recognised by its title. The built-in pages have no such part and are compared whole.
        if (c.want == kLogin) {
            EXPECT_NE(res.body.find("<title>tarnwick/local · 登录</title>"), std::string::npos);
        } else {
            // The handler adds the process's asset version to script and style references, so the
            // expected body needs the same step; the raw embedded file would differ.
            EXPECT_EQ(res.body, pages::AddAssetVer(builtIn(c.want)));
        }
    }
}

TEST_F(PagesTest, LoginPageModeFollowsTheUserTable) {
    // No account exists yet, which selects install mode. The next value is sent on purpose, to
    // have two introductions competing for the same place.
    std::string install = login("/index.php?next=admin.php");
    EXPECT_NE(install.find("<title>tarnwick/local · 安装</title>"), std::string::npos);
    EXPECT_NE(install.find("<div class=\"form-wrap active\" id=\"form-install\">"), std::string::npos);
    EXPECT_NE(install.find("<div class=\"form-wrap\" id=\"form-login\">"), std::string::npos);
    // The install introduction wins over the one for a kept next.
    EXPECT_NE(install.find("首次使用，创建<b>管理员账号</b>。<br>数据存储在本机 SQLite 文件中。"), std::string::npos);
    EXPECT_EQ(install.find("登录后将回到刚才的操作页"), std::string::npos);
    EXPECT_NE(install.find("onsubmit=\"submitAuth(event,'install')\""), std::string::npos);

    // One account is enough to turn the mode. The install form stays in the page, but the active
    // class moves from it to the login form.
    addUser("alice");
    std::string page = login("/index.php");
    EXPECT_NE(page.find("<title>tarnwick/local · 登录</title>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"form-wrap\" id=\"form-install\">"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"form-wrap active\" id=\"form-login\">"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"form-wrap\" id=\"form-register\">"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"sub\" id=\"sub\">请登录后查看你的代码片段。</div>"), std::string::npos);
    EXPECT_NE(page.find("<html lang=\"zh-CN\">"), std::string::npos);
    // The page stands alone: no asset of its own.
    EXPECT_EQ(page.find("assets/"), std::string::npos);
}

// Compares whole blocks of markup, because the input names, the autocomplete hints and the length
// limits are what the browser and the submit script work with. Changing any of them in the page
// means changing the piece here.
TEST_F(PagesTest, LoginPageWritesItsFormsFieldForField) {
    addUser("alice");
    std::string page = login("/index.php");
    const std::string kTokenAt = "const CSRF = \"";
    size_t at = page.find(kTokenAt);
    ASSERT_NE(at, std::string::npos);
    // The token is new in each run, so it is read from the page's own script. The marker is 14
    // characters long: found at 1000, it gives the 64 characters from 1014 to 1077.
    std::string token = page.substr(at + kTokenAt.size(), 64);
    // The forms have to carry the same token as the script constant, so this one line is built
    // once and placed in three of the pieces.
    std::string hidden = "<input type=\"hidden\" name=\"csrf\" value=\"" + token + "\" />\n";
    // In page order: head, install form, login form with its switch, register form.
    std::vector<std::string> pieces = {
        "<head>\n<meta charset=\"UTF-8\" />\n",
        "<div class=\"form-wrap\" id=\"form-install\">\n<form onsubmit=\"submitAuth(event,'install')\">\n" + hidden +
            "<label for=\"install-username\">管理员用户名</label>\n"
            "<input id=\"install-username\" name=\"username\" autocomplete=\"username\" required minlength=\"2\" "
            "maxlength=\"32\" placeholder=\"admin\" />\n<label for=\"install-password\">密码</label>\n"
            "<input id=\"install-password\" name=\"password\" type=\"password\" autocomplete=\"new-password\" required "
            "minlength=\"6\" placeholder=\"至少 6 位\" />\n<div class=\"hint\">该账号拥有管理员权限，请妥善保管。</div>\n"
            "<button class=\"btn\">创建并进入</button>\n</form>\n</div>\n",
        "<div class=\"form-wrap active\" id=\"form-login\">\n<form onsubmit=\"submitAuth(event,'login')\">\n" + hidden +
            "<label for=\"login-username\">用户名</label>\n"
            "<input id=\"login-username\" name=\"username\" autocomplete=\"username\" required />\n"
            "<label for=\"login-password\">密码</label>\n"
            "<input id=\"login-password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" "
            "required />\n"
            "<button class=\"btn\">登 录</button>\n</form>\n"
            "<div class=\"switch\">还没有账号？<a href=\"#\" id=\"go-register\">注册新用户</a></div>\n</div>\n",
        "<div class=\"form-wrap\" id=\"form-register\">\n<form onsubmit=\"submitAuth(event,'register')\">\n" + hidden +
            "<label for=\"register-username\">用户名</label>\n"
            "<input id=\"register-username\" name=\"username\" autocomplete=\"username\" required minlength=\"2\" "
            "maxlength=\"32\" />\n"
            "<label for=\"register-password\">密码</label>\n"
            "<input id=\"register-password\" name=\"password\" type=\"password\" autocomplete=\"new-password\" "
            "required minlength=\"6\" />\n"
            "<div class=\"hint\">各用户的片段数据互相隔离。</div>\n<button class=\"btn\">注册并进入</button>\n</form>\n"
            "<div class=\"switch\">已有账号？<a href=\"#\" id=\"go-login\">返回登录</a></div>\n</div>\n"
            "<div class=\"foot\">SQLite · C++</div>\n",
    };
    // Each search starts behind the piece found before it, which checks the order as well as the
    // presence. A missing piece leaves the start where it was, so the later ones are still looked
    // for and one change gives one failure.
    size_t from = 0;
    for (const auto& piece : pieces) {
        size_t found = page.find(piece, from);
        EXPECT_NE(found, std::string::npos) << piece;
        if (found != std::string::npos) from = found + piece.size();
    }
}

// A next page is kept only if it can't lead away from this site. The value is percent-decoded
// first and judged afterwards, so an encoded slash counts as a slash.
TEST_F(PagesTest, LoginPageKeepsOnlyRelativeNextPages) {
    // With an empty table the install introduction would replace the promise that is checked
    // below.
    addUser("alice");
    struct Case {
        std::string query;  // as sent
        std::string next;   // the NEXT constant's JSON text; "" when dropped
    };
    std::vector<Case> cases = {
        {"admin.php", "admin.php"},
        {"quick.php%23t%3Dabc", "quick.php#t=abc"},
        {"dictionary.php?id=1", "dictionary.php?id=1"},
        {"x%3C%2Fscript%3E%26", "x\\u003c/script\\u003e\\u0026"},
        {"%2Fadmin.php", ""},
        {"%2F%2Fother.host", ""},
        {"%5Cother.host", ""},
        {"javascript%3Aalert(1)", ""},
        {"other.host%3A8080", ""},
        {"a%0Ab", ""},
        {"a%09b", ""},
        {"a%7Fb", ""},
        {"%20%2F%2Fother.host", ""},   // browsers strip the blank
        {"admin.php%20", ""},
        {"%E3%80%80%2F%2Fother.host", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::string page = login("/index.php?next=" + c.query);
        // A dropped value still leaves the constant in the page, as an empty string, so the script
        // can read NEXT without checking that it exists.
        EXPECT_NE(page.find("const NEXT = \"" + c.next + "\";"), std::string::npos);
        // The introduction must agree with the constant: the visitor is told of a return exactly
        // when there is a page to return to.
        bool promise = page.find("登录后将回到刚才的操作页，已选中的内容不会丢。") != std::string::npos;
        EXPECT_EQ(promise, !c.next.empty());
    }
}

TEST_F(PagesTest, LoginPageShowsTheErrorAsText) {
    addUser("alice");
    // The decoded value is <b onclick="x">'&</b>, which holds the five characters that HTML
    // escaping has to replace: both angle brackets, both quotes and the ampersand.
    std::string page = login("/index.php?e=%3Cb%20onclick%3D%22x%22%3E'%26%3C%2Fb%3E");
    EXPECT_NE(page.find("<div class=\"err show\" id=\"err\">&lt;b onclick=&#34;x&#34;&gt;&#39;&amp;&lt;/b&gt;</div>"),
              std::string::npos);
    EXPECT_EQ(page.find("<b onclick"), std::string::npos);
    // Without an error the element stays in the page, empty and without the show class, under the
    // same id.
    EXPECT_NE(login("/index.php").find("<div class=\"err\" id=\"err\"></div>"), std::string::npos);
}

// The switch link, the notice and the register form are three separate pieces of the page. This
// checks which of them appear for a value of the variable, with and without an account.
TEST_F(PagesTest, LoginPageOffersRegistrationAsSwitched) {
    const std::string kSwitch = "还没有账号？<a href=\"#\" id=\"go-register\">注册新用户</a>";
    const std::string kNotice = "注册新用户当前被环境变量关闭。<br>去掉 <code style=\"color:var(--accent)\">"
                                "TARNWICK_ALLOW_REG</code> 或设为 <code style=\"color:var(--accent)\">1</code>，"
                                "重启本程序即可开放。";
    const std::string kRegister = "id=\"form-register\"";
    struct Case {
        std::optional<std::string> allowReg;
        bool withUser;
        bool wantSwitch, wantNotice, wantRegister;
    };
    // An unset variable means open. Both "off" and "0" close registration and take away the link
    // and the form; the notice then appears only once an account exists, so the last row, in
    // install mode, shows none of the three.
    std::vector<Case> cases = {
        {std::nullopt, false, true, false, true},
        {std::nullopt, true, true, false, true},
        {"off", true, false, true, false},
        {"0", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allowReg.value_or("unset") + (c.withUser ? " with user" : " no user"));
        // A store for each round, so the account added in one row can't turn a later "no user" row
        // from install into login mode. It has to be opened before addUser.
        testutil::FreshStore fresh;
        if (c.withUser) addUser("alice");
        // Set before the page is served and put back at the end of the round, so the next row
        // starts from the fixture's unset state.
        testutil::ScopedEnv env("TARNWICK_ALLOW_REG", c.allowReg);
        std::string page = login("/index.php");
        EXPECT_EQ(page.find(kSwitch) != std::string::npos, c.wantSwitch);
        EXPECT_EQ(page.find(kNotice) != std::string::npos, c.wantNotice);
        EXPECT_EQ(page.find(kRegister) != std::string::npos, c.wantRegister);
    }
}

TEST_F(PagesTest, LoginPageEmbedsTheSessionToken) {
    // In an optional so that the counter can be replaced halfway, which starts the second count
    // from zero.
    std::optional<testutil::CommitCounter> commits(std::in_place);
    auto first = serve(web::handleIndex, "/index.php");
    EXPECT_EQ(commits->count(), 1);  // the session is written with its token
    std::string_view set = first.headers.Get("Set-Cookie");
    ASSERT_TRUE(set.starts_with("TARNSESSID="));
    std::string cookie(set.substr(0, set.find(';')));

    auto req = http::Request::Make("GET", "/index.php");
    req.headers.Set("Cookie", cookie);
    // Reads the session back through a request of its own, as a later visit would. This gives the
    // stored token to compare with the one printed in the first page.
    auto session = sess::Get(req);
    // Has to stop the test here, since the lines below dereference the session.
    ASSERT_TRUE(session);
    ASSERT_EQ(session->CSRF.size(), 64u);
    std::string hidden = "<input type=\"hidden\" name=\"csrf\" value=\"" + session->CSRF + "\" />";
    size_t count = 0;
    // Moves on by one character after a hit. The search ends at npos, so a page without the line
    // gives a count of 0.
    for (size_t at = first.body.find(hidden); at != std::string::npos; at = first.body.find(hidden, at + 1)) ++count;
    EXPECT_EQ(count, 3u);  // install, login and register forms
    EXPECT_NE(first.body.find("const CSRF = \"" + session->CSRF + "\";"), std::string::npos);

    // The same session keeps its token and gets no new cookie.
    commits.emplace();
    auto again = serve(web::handleIndex, "/index.php", cookie);
    // Showing the page again must cost no write: the token is already stored, and the cookie the
    // browser holds is still good.
    EXPECT_EQ(commits->count(), 0);
    EXPECT_FALSE(again.headers.Has("Set-Cookie"));
    EXPECT_NE(again.body.find("const CSRF = \"" + session->CSRF + "\";"), std::string::npos);
}

// The path names a file in the embedded table, and a directory, a page or an unknown name gets the
// plain 404 text. The method makes no difference, so GET and POST run through the same rows.
TEST_F(PagesTest, AssetsAnswerBuiltInFilesWithTheirTypes) {
    struct Case {
        std::string path;
        int status;
        std::string type;  // empty: none set, the server sniffs it
    };
    std::vector<Case> cases = {
        {"/assets/app.js", 200, "application/javascript; charset=utf-8"},
        {"/assets/app.css", 200, "text/css; charset=utf-8"},
        {"/assets/vendor/katex/fonts/KaTeX_Main-Regular.woff2", 200, "font/woff2"},
        {"/assets/vendor/katex/fonts/KaTeX_Main-Regular.ttf", 200, ""},
        {"/assets/vendor/katex/LICENSE", 200, ""},
        {"/assets/", 404, ""},
        {"/assets/vendor/", 404, ""},
        {"/assets/vendor/katex", 404, ""},
        {"/assets/missing.js", 404, ""},
        {"/assets/app.html", 404, ""},  // pages are not assets
        {"/assets/vendor/..", 404, ""},
        {"/assets/a..b.js", 404, ""},
        {"/assets/vendor/%2e%2e/app.js", 404, ""},
    };
    for (const auto& c : cases) {
        for (std::string method : {"GET", "POST"}) {
            SCOPED_TRACE(method + " " + c.path);
            auto res = serve(web::webAssets, c.path, "", method);
            EXPECT_EQ(res.status, c.status);
            if (c.status != 200) {
                EXPECT_EQ(res.body, "404 page not found\n");
                // The type, cache and body checks below apply to found files only.
                continue;
            }
            EXPECT_EQ(std::string(res.headers.Get("Content-Type")), c.type);
            EXPECT_EQ(res.headers.Get("Cache-Control"), "no-cache");
            // The table's names have no leading slash: "/assets/app.js" is looked up as
            // "assets/app.js".
            EXPECT_EQ(res.body, builtIn(c.path.substr(1)));
        }
    }
}

TEST_F(PagesTest, AssetsAnswerAMatchingTagWithNotModified) {
    auto first = serve(web::webAssets, "/assets/app.js");
    std::string tag(first.headers.Get("ETag"));
    // The tag is a quoted string that starts with the process's version and a dash. The rest tells
    // files of one version apart, as the comparison with app.css shows.
    ASSERT_TRUE(tag.starts_with("\"" + pages::AssetVer() + "-") && tag.ends_with("\"")) << tag;
    std::string other(serve(web::webAssets, "/assets/app.css").headers.Get("ETag"));
    EXPECT_NE(other, tag);
    struct Case {
        std::string ifNoneMatch;
        int status;
    };
    // A weak prefix, a place in a list and the star all count as a match. The tag has to fit
    // exactly otherwise: for "17-abc" the sixth row sends "17-ab" with its closing quote restored,
    // and the seventh sends 17-abc bare.
    std::vector<Case> cases = {
        {tag, 304},
        {"W/" + tag, 304},
        {other + ", " + tag, 304},
        {"*", 304},
        {other, 200},
        {tag.substr(0, tag.size() - 2) + "\"", 200},
        {tag.substr(1, tag.size() - 2), 200},  // without its quotes
        {"", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ifNoneMatch);
        auto req = http::Request::Make("GET", "/assets/app.js");
        if (!c.ifNoneMatch.empty()) req.headers.Set("If-None-Match", c.ifNoneMatch);
        http::Response res;
        web::webAssets(res, req);
        EXPECT_EQ(res.status, c.status);
        // The tag and the cache rule come with both statuses, so a browser can go on checking its
        // copy. The body and its type come only with 200.
        EXPECT_EQ(res.headers.Get("ETag"), tag);
        EXPECT_EQ(res.headers.Get("Cache-Control"), "no-cache");
        EXPECT_EQ(res.body, c.status == 304 ? "" : builtIn("assets/app.js"));
        EXPECT_EQ(res.headers.Has("Content-Type"), c.status == 200);
    }
}

TEST(AssetVersion, AddAssetVerMarksScriptAndStyleReferences) {
    struct Case {
        std::string page, want;
    };
    // Only names ending in .js or .css are marked, with or without a slash before assets. Pictures
    // stay as they are, and so does a path that a script completes later, because a mark in its
    // middle would break the joined name.
    std::vector<Case> cases = {
        {R"(<script src="assets/app.js"></script>)", R"(<script src="assets/app.js?v=17"></script>)"},
        {R"(<link href="/assets/vendor/katex/katex.min.css">)", R"(<link href="/assets/vendor/katex/katex.min.css?v=17">)"},
        {"assets/a.js assets/b-c_d.css", "assets/a.js?v=17 assets/b-c_d.css?v=17"},
        {R"(<img src="assets/logo.png">)", R"(<img src="assets/logo.png">)"},
        {"'assets/vendor/highlight/styles/' + name", "'assets/vendor/highlight/styles/' + name"},
    };
    for (const auto& c : cases) EXPECT_EQ(pages::AddAssetVer(c.page, "17"), c.want);

    std::string app = builtIn("app.html");
    // An empty version is the way to ask for the page unchanged.
    EXPECT_EQ(pages::AddAssetVer(app, ""), app);
    std::string versioned = pages::AddAssetVer(app, "17");
    // Finds a script or style name followed by something other than a question mark, that is, a
    // reference that was missed.
    RE2 unversioned(R"(assets/[\w.\-/]+\.(?:js|css)[^?])");
    EXPECT_FALSE(RE2::PartialMatch(versioned, unversioned));
    // The check above would also pass on a page without references, so a minimum number of marks
    // is asked for.
    size_t refs = 0;
    for (size_t at = versioned.find("?v=17"); at != std::string::npos; at = versioned.find("?v=17", at + 1)) ++refs;
    EXPECT_GE(refs, 12u);
}

TEST(AssetVersion, AssetPathAndTheProcessVersion) {
    const std::string& v = pages::AssetVer();
    ASSERT_FALSE(v.empty());  // the test binary's own modification time
    EXPECT_TRUE(RE2::FullMatch(v, "[1-9][0-9]*"));
    // Compares addresses, not texts: repeated calls return the same string object, which keeps the
    // reference v valid and the version steady while the process runs.
    EXPECT_EQ(&pages::AssetVer(), &v);
    EXPECT_EQ(pages::assetPath("post.css"), "/assets/post.css?v=" + v);
    EXPECT_EQ(pages::assetPath("/post.css"), "/assets/post.css?v=" + v);
    EXPECT_EQ(pages::assetPath("vendor/katex/katex.min.js"), "/assets/vendor/katex/katex.min.js?v=" + v);
    EXPECT_EQ(pages::AddAssetVer("assets/x.js"), "assets/x.js?v=" + v);
}

TEST(BuiltInFiles, TableIsSortedAndHoldsTheFront) {
    auto files = embedded::Files();
    ASSERT_FALSE(files.empty());
    // Strictly less, so a path that occurs twice fails just as a wrong order does.
    for (size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].path, files[i].path);
    // Build folders and the top-level package files stay out of the binary. The names are matched
    // from the start of the path, so a package.json inside a vendor folder is allowed, and one is
    // needed below.
    for (const auto& f : files) {
        EXPECT_FALSE(f.path.starts_with("node_modules/") || f.path.starts_with("app/")) << f.path;
        EXPECT_NE(f.path, "package.json");
        EXPECT_NE(f.path, "package-lock.json");
    }
    for (std::string name : {"app.html", "cards.html", "pub.html", "assets/app.css", "assets/app.js",
                             "assets/vendor/marked/marked.min.js", "assets/vendor/marked-footnote/marked-footnote.umd.js",
                             "assets/vendor/katex/katex.min.js", "assets/vendor/katex/katex.min.css",
                             "assets/vendor/mermaid/mermaid.min.js", "assets/vendor/highlight/highlight.min.js",
                             "assets/vendor/highlight/styles/atom-one-dark.min.css",
                             "assets/vendor/highlight/styles/github.min.css", "assets/vendor/dompurify/purify.min.js",
                             "assets/vendor/mammoth/mammoth.browser.min.js", "assets/vendor/turndown/turndown.js",
                             "assets/vendor/xlsx/xlsx.full.min.js"})
        EXPECT_TRUE(embedded::Find(name)) << name;
    // Every library travels with its licence.
    for (std::string lib : {"marked", "katex", "mermaid", "highlight", "dompurify", "mammoth", "turndown", "xlsx"})
        EXPECT_TRUE(embedded::Find("assets/vendor/" + lib + "/LICENSE") ||
                    embedded::Find("assets/vendor/" + lib + "/LICENSE.md"))
            << lib;
    // This library isn't in the list above; its package file is what states the licence, so that
    // file has to be embedded.
    EXPECT_NE(builtIn("assets/vendor/marked-footnote/package.json").find("\"license\": \"MIT\""), std::string::npos);
    // The marked the pages load is ours, not the newer one that Mermaid nests.
    EXPECT_NE(builtIn("assets/vendor/marked/marked.min.js").find("marked v13."), std::string::npos);
    // The font formats of the mathematics styles.
    for (std::string ext : {".woff2", ".woff", ".ttf"})
        EXPECT_TRUE(embedded::Find("assets/vendor/katex/fonts/KaTeX_Main-Regular" + ext)) << ext;
    // app.js is its parts in file-name order, in one scope.
    std::string app = builtIn("assets/app.js");
    // Both positions are checked against npos before they are compared. As npos is the largest
    // value, a missing last part would otherwise pass the order check.
    size_t first = app.find("// ---- 10-state.js"), last = app.find("// ---- 95-boot.js");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(last, std::string::npos);
    EXPECT_LT(first, last);
    EXPECT_TRUE(app.ends_with("})();\n"));
}

}  // namespace

namespace {

// Pages that act for a logged-in user may be framed by their own origin only: a page on
// another port of the same host counts as the same site for the session cookie. The
// public pages stay frameable.
TEST_F(PagesTest, OnlyPagesOfTheLoggedInUserRefuseForeignFrames) {
    // The public pages are requested with the same cookie, which shows that the page decides about
    // framing and not whether somebody is logged in.
    std::string user = sessionCookie(addUser("alice"));
    using Handler = void (*)(http::Response&, http::Request&);
    struct Case {
        std::string target;
        Handler handler;
        bool framed;
    };
    const std::vector<Case> cases = {
        {"/index.php", web::handleIndex, false},       {"/cards.html", web::handleIndex, false},
        {"/today.php", pages::TodayPage, false},       {"/summary.php", pages::SummaryPage, false},
        {"/dictionary.php", pages::DictionaryPage, false}, {"/mindmap.php", pages::MindmapPage, false},
        {"/quick.php", pages::QuickPage, false},       {"/admin.php", pages::AdminPage, false},
        {"/index.php?p=pub", web::handleIndex, true},  {"/blog.php", pages::BlogPage, true},
        {"/post.php?slug=none", pages::PostPage, true}, {"/rss.xml", pages::RSSXml, true},
    };
    for (const auto& c : cases) {
        auto res = serve(c.handler, c.target, user);
        // The two headers go together: a page sends both or neither. The status isn't checked, so
        // a post slug that finds nothing will do here.
        EXPECT_EQ(res.headers.Get("X-Frame-Options"), c.framed ? "" : "SAMEORIGIN") << c.target;
        EXPECT_EQ(res.headers.Get("Content-Security-Policy"), c.framed ? "" : "frame-ancestors 'self'") << c.target;
    }
}

}  // namespace
