/*
 * Starts the real server on a free port and posts JSON to it over HTTP, to see that status,
 * content type and body arrive as the action produced them.
 */
#include <gtest/gtest.h>

#include "server_harness.h"

namespace {

TEST(ApiOverHTTP, RequestBodiesReachTheActions) {
    int port = testutil::FreePort();
    testutil::ServerProcess server({"-port", std::to_string(port)});
    ASSERT_TRUE(server.ready()) << server.Stderr();
    struct Case {
        const char* name;
        std::string body;
        std::string want;
    };
    std::vector<Case> cases = {
        {"small body", R"({"token":"nope","content":"x"})", "{\"error\":\"采集令牌无效\",\"ok\":false}\n"},
        // Past the reader's limit the body counts as empty, so no token was sent.
        {"9 MiB body", R"({"token":"nope","content":")" + std::string(9 << 20, 'x') + "\"}",
         "{\"error\":\"缺少采集令牌\",\"ok\":false}\n"},
    };
    for (const auto& c : cases) {
        auto r = testutil::Call(port, "POST", "/api.php?action=quick_add", {{"Content-Type", "application/json"}},
                                c.body);
        // Both cases end in 401, so the message in the body is what tells a wrong token from one
        // that was not read.
        EXPECT_EQ(r.status, 401) << c.name;
        EXPECT_EQ(r.headers.Get("Content-Type"), "application/json; charset=utf-8") << c.name;
        EXPECT_EQ(r.body, c.want) << c.name;
    }
}

}  // namespace
