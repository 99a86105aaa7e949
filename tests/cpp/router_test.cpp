/*
 * Checks how requests find their handler and how the pieces of a request are read: path, query,
 * cookies and Host. The router tests register a small set of routes in SetUp(), send requests
 * through Router::Serve and look at the status, the Location header and the body, where each named
 * route writes its own pattern to show who answered. The remaining tests call the parsing
 * functions directly with tables of input and expected result. No socket is involved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/cookie.h"
#include "http/request.h"
#include "http/router.h"
#include "http/url.h"

namespace {

// `handler` is simply the response body, so it names a route only when one of the named handlers
// answered. For redirects and 404 answers it holds their text instead.
struct Routed {
    int status;
    std::string location;
    std::string handler;
};

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A pattern ending in a slash takes the whole subtree below it, while the others match one
        // path exactly.
        for (const char* p : {"/api.php", "/index.php", "/assets/"}) {
            std::string name = p;
            // The name is captured by value because the handler runs long after the loop's string
            // is gone.
            router.Handle(p, [name](http::Response& res, http::Request&) { res.body = name; });
        }
        // "/" receives whatever no other pattern matches, so the handler must tell the root itself
        // from unknown paths; without the check, "/nothing" would be redirected instead of
        // answered with 404.
        router.Handle("/", [](http::Response& res, http::Request& req) {
            if (req.path == "/") http::Redirect(res, req, "/index.php", 302);
            else http::NotFound(res);
        });
    }
    Routed route(const std::string& method, const std::string& target) {
        auto req = http::Request::Make(method, target);
        http::Response res;
        router.Serve(res, req);
        return {res.status, std::string(res.headers.Get("Location")), res.body};
    }
    http::Router router;
};

// Each target goes through a fresh request and response, and the target is printed on failure to
// identify the case.
TEST_F(RouterTest, CleansPathsAndRedirects) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* location;
        const char* handler;
    };
    // Unclean paths are answered with a redirect to the clean form, query included:
    // "/a/../api.php?action=list" goes to "/api.php?action=list". Escapes are decoded before
    // matching, so "/%61pi.php" is served directly as "/api.php". "/api.php/extra" falls through
    // to "/" and gives 404, since "/api.php" has no trailing slash.
    const Case cases[] = {
        {"GET", "/api.php", 200, "", "/api.php"},
        {"GET", "/api.php?action=x", 200, "", "/api.php"},
        {"GET", "/assets/", 200, "", "/assets/"},
        {"GET", "/assets/a/b.js", 200, "", "/assets/"},
        {"GET", "/assets", 301, "/assets/", nullptr},
        {"GET", "/assets?v=1", 301, "/assets/?v=1", nullptr},
        {"GET", "/a/../api.php?action=list", 301, "/api.php?action=list", nullptr},
        {"GET", "//api.php", 301, "/api.php", nullptr},
        {"GET", "/./index.php", 301, "/index.php", nullptr},
        {"GET", "/assets/x/../y.css", 301, "/assets/y.css", nullptr},
        {"GET", "/assets/x/", 200, "", "/assets/"},
        {"GET", "/api.php/extra", 404, "", nullptr},
        {"GET", "/", 302, "/index.php", nullptr},
        {"POST", "/", 302, "/index.php", nullptr},
        {"GET", "/nothing", 404, "", nullptr},
        {"GET", "/%61pi.php", 200, "", "/api.php"},
        {"GET", "/a%20b/../c", 301, "/c", nullptr},
        // A subtree root reached through an unclean path: one hop to its slashed form.
        {"GET", "//assets?x=1", 301, "/assets/?x=1", nullptr},
        {"GET", "/assets/.", 301, "/assets/", nullptr},
        {"GET", "/x/../assets", 301, "/assets/", nullptr},
        // Raw bytes of a query never reach the header unescaped.
        {"GET", "/./api.php?q=\xC3\xA9", 301, "/api.php?q=%C3%A9", nullptr},
    };
    for (const auto& c : cases) {
        auto r = route(c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.location, c.location) << c.target;
        // A null handler means the body is not compared, as it holds redirect or error text.
        if (c.handler) {
            EXPECT_EQ(r.handler, c.handler) << c.target;
        }
    }
}

TEST_F(RouterTest, PlainErrorAndRedirectBodies) {
    auto req = http::Request::Make("GET", "/nothing");
    http::Response res;
    router.Serve(res, req);
    EXPECT_EQ(res.body, "404 page not found\n");
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff");

    auto get = http::Request::Make("GET", "/");
    http::Response r1;
    router.Serve(r1, get);
    EXPECT_EQ(r1.body, "<a href=\"/index.php\">Found</a>.\n\n");
    EXPECT_EQ(r1.headers.Get("Content-Type"), "text/html; charset=utf-8");

    // The same redirect answered to a POST has neither a body nor a content type; the HTML link is
    // written for GET.
    auto post = http::Request::Make("POST", "/");
    http::Response r2;
    router.Serve(r2, post);
    EXPECT_EQ(r2.body, "");
    EXPECT_FALSE(r2.headers.Has("Content-Type"));
}

TEST(URL, QueryParsingTakesFirstValuesAndSkipsBadPairs) {
    // The first "action" wins, and "+" and "%20" both decode to a space, in names as well as
    // values. A broken escape or a semicolon drops that pair alone, and the empty pair in "&&"
    // does not stop "flag" from being read. A name without "=" is present with an empty value,
    // which Has() tells apart from a missing one.
    auto v = http::ParseQuery("action=save&action=list&a+b=c%20d&bad=%zz&semi=1;2&&flag");
    EXPECT_EQ(v.Get("action"), "save");
    EXPECT_EQ(v.Get("a b"), "c d");
    EXPECT_FALSE(v.Has("bad"));
    EXPECT_FALSE(v.Has("semi"));
    EXPECT_TRUE(v.Has("flag"));
    EXPECT_EQ(v.Get("flag"), "");
}

TEST(Cookie, FindCookieTakesTheFirstWellFormedOne) {
    struct Case {
        const char* header;
        // An empty string means the cookie was sent with no value; nullopt means no usable cookie
        // of that name was found.
        std::optional<std::string> want;
    };
    // Each case looks for "b". The name must match in full, so "bb=1" does not count, and a bare
    // "b" without "=" is no cookie. Quotes around a value are removed.
    const Case cases[] = {
        {"a=1; b=2", "2"},
        {"a=1;b=2;", "2"},
        {"b=\"q\"", "q"},
        {"b=", ""},
        {"b=a\\b; b=ok", "ok"},  // a backslash makes the first one malformed
        {"bb=1; b", std::nullopt},
        {" ; ;", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(http::FindCookie(c.header, "b"), c.want) << c.header;
}

TEST(URL, CleanPath) {
    // A trailing slash is kept, so "/a/b/../" gives "/a/", but a final "." or ".." leaves none:
    // "/a/b/.." gives "/a". Going up from the root stays at the root.
    const std::pair<const char*, const char*> cases[] = {
        {"", "/"}, {"/", "/"}, {"a", "/a"}, {"/a/", "/a/"}, {"/a//b", "/a/b"}, {"/../a", "/a"},
        {"/a/b/..", "/a"}, {"/a/b/../", "/a/"}, {"/./", "/"}, {"/a/./b/.", "/a/b"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(http::CleanRequestPath(in), want) << in;
    // Slashes stay as separators, and other characters are escaped byte by byte: "ü" is two bytes
    // in UTF-8, hence "%C3%BC".
    EXPECT_EQ(http::EscapePath("/a b/ü"), "/a%20b/%C3%BC");
}

}  // namespace

namespace {

// Only the machine's own names, exactly as written, with nothing after them but a port.
TEST(Request, NamesLoopbackReadsTheHostStrictly) {
    struct Case {
        std::vector<std::string> hosts;  // the Host lines sent
        bool loopback;
    };
    // Letter case is ignored for localhost, and a port may only be digits or empty. Other
    // spellings of the same address, such as "127.1" or the long form of "::1", are refused. The
    // string with a NUL gives its length, 10, because a plain literal would end at the NUL and
    // become the accepted "localhost".
    const Case cases[] = {
        {{"127.0.0.1"}, true},
        {{"127.0.0.1:8091"}, true},
        {{"localhost"}, true},
        {{"LocalHost:1"}, true},
        {{"LOCALHOST:65535"}, true},
        {{"[::1]"}, true},
        {{"[::1]:8091"}, true},
        {{"localhost:"}, true},  // an empty port is the default one
        {{"127.0.0.1:"}, true},
        {{"localhost:80@evil.example"}, false},
        {{"user@localhost"}, false},
        {{"localhost."}, false},
        {{"localhost.:8091"}, false},
        {{"127.1"}, false},
        {{"127.0.0.2"}, false},
        {{"0x7f000001"}, false},
        {{"[::ffff:127.0.0.1]"}, false},
        {{"[0:0:0:0:0:0:0:1]"}, false},
        {{"[::1"}, false},
        {{"[::1]x"}, false},
        {{"[::1]:80x"}, false},
        {{"::1"}, false},
        {{"127.0.0.1.evil.example"}, false},
        {{"localhost.evil.example"}, false},
        {{"evil.example"}, false},
        {{"evil.example:8091"}, false},
        {{"local%68ost"}, false},
        {{"127.0.0.1%3a8091"}, false},
        {{"localhost :8091"}, false},
        {{" localhost"}, false},
        {{"localhost:80 80"}, false},
        {{"localhost:+80"}, false},
        {{"localhost:-1"}, false},
        {{"localhost:0x50"}, false},
        {{"localhost:80:81"}, false},
        {{"localhost,evil.example"}, false},
        {{"localhost\t"}, false},
        {{std::string("localhost\0", 10)}, false},
        {{""}, false},
        {{}, false},
        {{"127.0.0.1", "127.0.0.1"}, false},  // two Host lines name nothing
        {{"127.0.0.1", "evil.example"}, false},
    };
    for (const auto& c : cases) {
        auto req = http::Request::Make("GET", "/");
        // Any Host already on the request must go first, as a second line would turn an accepted
        // name into a refused one.
        req.headers.Del("Host");
        std::string shown;
        for (const auto& h : c.hosts) {
            req.headers.Add("Host", h);
            shown += "[" + h + "]";
        }
        EXPECT_EQ(req.NamesLoopback(), c.loopback) << shown;
    }
}

}  // namespace
