// Requests whose body breaks off, sent over real sockets to the actions and form pages
// behind a server of short waits: none of them may act on what came.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "http/router.h"
#include "http/server.h"
#include "pages/quick.h"
#include "server_harness.h"
#include "sess/sess.h"
#include "test_util.h"
#include "two_owners.h"

namespace {

using testutil::Conn;

// One server for the run, on whatever store the test has open; a body may pause for a
// second in all.
int serverPort() {
    static int port = [] {
        auto* router = new http::Router();
        router->Handle("/api.php", api::Handler);
        router->Handle("/quick.php", pages::QuickPage);
        auto* server = new http::Server(http::Server::Limits{std::chrono::seconds(5), std::chrono::seconds(5),
                                                             std::chrono::seconds(1), 1 << 20});
        if (!server->Listen("127.0.0.1", "0").empty()) return 0;
        std::thread([server, router] { server->Serve([router](auto& res, auto& req) { router->Serve(res, req); }); })
            .detach();
        return static_cast<int>(server->Port());
    }();
    return port;
}

const std::string kCutOff = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                            "Connection: close\r\n\r\n400 请求体不完整";
const std::string kTimedOut = "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\n"
                              "Connection: close\r\n\r\n408 读取请求超时";

class CutBody : public testutil::TwoOwners, public ::testing::Test {
protected:
    void SetUp() override { AddSnippet(kRoot, store::NewID(), "kept", "what a replace would take"); }

    // A body that does what it says within its first half, padded to size bytes: what
    // came of it would pass for the whole.
    struct Body {
        const char* what;
        std::string target;
        std::string contentType;
        std::function<std::string(size_t size)> make;
    };
    std::vector<Body> bodies() const {
        std::string token = root.csrf;
        auto json = [](std::string doc) {
            return [doc](size_t size) { return doc + std::string(size - doc.size(), ' '); };
        };
        return {
            {"a replace import", "/api.php?action=import", "application/json", json(R"({"mode":"replace"})")},
            {"a save", "/api.php?action=save", "application/json", json(R"({"title":"cut","content":"x"})")},
            {"quick capture's form", "/quick.php", "application/x-www-form-urlencoded",
             [token](size_t size) {
                 std::string form = "save=1&csrf=" + token + "&text=cut&pad=";
                 return form + std::string(size - form.size(), 'x');
             }},
            {"quick capture's form as multipart", "/quick.php", "multipart/form-data; boundary=XyZ",
             [token](size_t size) {
                 auto part = [](const std::string& name, const std::string& value) {
                     return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
                 };
                 std::string form = part("save", "1\r\n") + part("csrf", token + "\r\n") + part("text", "cut\r\n") +
                                    part("pad", "");
                 std::string end = "\r\n--XyZ--\r\n";
                 return form + std::string(size - form.size() - end.size(), 'x') + end;
             }},
        };
    }
    // The request's head as root's browser sends it, framing the body as given.
    std::string head(const Body& b, const std::string& framing) const {
        return "POST " + b.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + std::string(sess::kCookieName) +
               "=" + root.cookie + "\r\nX-CSRF-Token: " + root.csrf + "\r\nContent-Type: " + b.contentType +
               "\r\n" + framing + "\r\n";
    }
    static std::string chunk(const std::string& bytes) {
        char size[24];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        return size + bytes + "\r\n";
    }
};

TEST_F(CutBody, NoActionOrFormPostRunsOnABodyThatBreaksOff) {
    ASSERT_NE(serverPort(), 0);
    std::string before = testutil::StoredContent();
    struct Sent {
        std::string what;
        std::unique_ptr<Conn> conn;
        const std::string& reply;
    };
    // All at once, so that the quiet ones wait out the server's second together. Short
    // bodies are read before any handler runs, long ones by the action that takes them.
    std::vector<Sent> sent;
    for (const auto& b : bodies()) {
        for (size_t size : {size_t(2000), size_t(300000)}) {
            std::string body = b.make(size);
            // Half of what the length says, or the whole body in chunks but the last.
            std::pair<const char*, std::string> framings[] = {
                {"", head(b, "Content-Length: " + std::to_string(size) + "\r\n") + body.substr(0, size / 2)},
                {", chunked", head(b, "Transfer-Encoding: chunked\r\n") + chunk(body)},
            };
            for (const auto& [framing, request] : framings) {
                for (bool quiet : {false, true}) {
                    std::string what = std::string(b.what) + " of " + std::to_string(size) + " bytes" + framing +
                                       (quiet ? ", gone quiet" : ", its sending side closed");
                    auto conn = std::make_unique<Conn>(serverPort());
                    conn->send(request);
                    if (!quiet) conn->closeSending();
                    sent.push_back({what, std::move(conn), quiet ? kTimedOut : kCutOff});
                }
            }
        }
    }
    for (auto& s : sent) {
        EXPECT_EQ(s.conn->readAll(), s.reply) << s.what;
        EXPECT_TRUE(s.conn->closed()) << s.what;
    }
    EXPECT_EQ(testutil::StoredContent(), before);

    // A client that closes the connection whole leaves nowhere to answer, and nothing runs either.
    for (const auto& b : bodies()) {
        Conn gone(serverPort());
        gone.send(head(b, "Content-Length: 2000\r\n") + b.make(2000).substr(0, 1000));
    }
    // What ran would have run by now: the server reads the end of each at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(testutil::StoredContent(), before) << "after the connections closed";
}

// The same requests whole go through, one after another on one kept connection.
TEST_F(CutBody, WholeBodiesStillActOnAKeptConnection) {
    ASSERT_NE(serverPort(), 0);
    auto all = bodies();
    std::string sent;
    for (size_t i = 1; i < all.size(); ++i) {
        std::string body = all[i].make(2000);
        sent += head(all[i], "Content-Length: 2000\r\n") + body;
        sent += head(all[i], "Transfer-Encoding: chunked\r\n") + chunk(body) + "0\r\n\r\n";
    }
    sent += head(all[0], "Content-Length: 2000\r\nConnection: close\r\n") + all[0].make(2000);
    Conn kept(serverPort());
    kept.send(sent);
    std::string replies = kept.readAll();
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = replies.find(text); at != std::string::npos; at = replies.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("HTTP/1.1 200 OK\r\n"), 7u) << replies;
    EXPECT_EQ(count("Connection: close\r\n"), 1u) << replies;
    EXPECT_EQ(count("\"ok\":true"), 3u) << replies;
    EXPECT_EQ(count("已保存到片段库"), 4u) << replies;
    EXPECT_NE(replies.find("\"mode\":\"replace\""), std::string::npos) << replies;
    EXPECT_EQ(testutil::StoredContent(), "") << "the replace took every snippet, the saved ones too";
}

}  // namespace
