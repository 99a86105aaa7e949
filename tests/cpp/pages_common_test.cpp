/*
 * Runs two page helpers directly on in-process requests and responses, with no server between. The
 * HTML writer must add nothing beyond its content type, and the login gate must either answer with
 * a redirect or hand back the user and leave the response for the page to fill.
 */
#include <gtest/gtest.h>

#include "pages/common.h"
#include "rows.h"
#include "sess/sess.h"
#include "store/sql.h"
#include "store/store.h"
#include "test_util.h"

TEST(PagesWriteHTML, SetsOnlyTheContentTypeForEveryStatus) {
    for (int status : {200, 403, 404}) {
        http::Response res;
        pages::writeHTML(res, status, "<p>x</p>");
        EXPECT_EQ(res.status, status);
        EXPECT_EQ(res.body, "<p>x</p>");
        ASSERT_EQ(res.headers.All().size(), 1u) << status;
        EXPECT_EQ(res.headers.Values("Content-Type"), std::vector<std::string_view>{"text/html; charset=utf-8"});
    }
}

class RequireLogin : public ::testing::Test {
protected:
    testutil::FreshStore store_;
};

TEST_F(RequireLogin, RedirectsVisitorsAndPassesUsers) {
    auto visitor = http::Request::Make("GET", "/today.php");
    http::Response turnedAway;
    EXPECT_FALSE(pages::requireLogin(turnedAway, visitor));
    EXPECT_EQ(turnedAway.status, 302);
    EXPECT_EQ(turnedAway.headers.Get("Location"), "/index.php");

    int64_t uid = testutil::rows::AddUser({.name = "ann", .displayName = "Ann", .createdAt = store::Now()});
    http::Response loginRes;
    EXPECT_TRUE(sess::Login(loginRes, visitor, uid));
    std::string setCookie(loginRes.headers.Values("Set-Cookie").back());  // the logged-in session
    auto member = http::Request::Make("GET", "/today.php");
    // A browser sends back only name=value, so the attributes from the first ';' on are cut away.
    member.headers.Add("Cookie", setCookie.substr(0, setCookie.find(';')));

    http::Response page;
    auto user = pages::requireLogin(page, member);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->username, "ann");
    // A passing gate must leave status, Location and body alone, since the page writes its own
    // answer afterwards.
    EXPECT_EQ(page.status, 200);
    EXPECT_FALSE(page.headers.Has("Location"));
    EXPECT_TRUE(page.body.empty());
}
