// The HTTP server over real sockets, with a small in-process handler.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "http/fileserve.h"
#include "http/server.h"
#include "platform/fsutil.h"
#include "platform/timeutil.h"
#include "server_harness.h"

namespace {

void handle(http::Response& res, http::Request& req);

// Runs of the handler of /count, which never reads its body.
std::atomic<int> gCounted{0};

// A file of 16 MiB, far more than a socket's buffers hold: its reply is still being sent
// when a client goes away.
std::shared_ptr<http::OpenFile> bigFile() {
    static const std::string path = [] {
        std::string p = testing::TempDir() + "http-server-big-" + std::to_string(::getpid());
        fsutil::WriteFile(p, std::string(16 << 20, 'x'), 0600);
        return p;
    }();
    return http::OpenRead(path);
}

// A server for the whole test run; one with short time limits for the tests of slow clients.
int startServer(http::Server* server) {
    if (!server->Listen("127.0.0.1", "0").empty()) return 0;
    std::thread([server] { server->Serve(handle); }).detach();
    return static_cast<int>(server->Port());
}

int serverPort() {
    static int port = startServer(new http::Server());
    return port;
}

int hastyServerPort() {
    static int port = startServer(new http::Server(http::Server::Limits{
        std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::seconds(1), 1 << 20}));
    return port;
}

void handle(http::Response& res, http::Request& req) {
    if (req.path == "/echo") {
        res.body = std::string(req.Body());
    } else if (req.path == "/stream" || req.path == "/broken") {
        res.headers.Set("Content-Type", "text/plain");
        res.body = "head ";
        bool broken = req.path == "/broken";
        res.stream = [broken](const http::BodySink& send) {
            send("one ");
            send("");
            if (broken) throw std::runtime_error("the rows could not be read");
            send("two");
        };
    } else if (req.path.starts_with("/made")) {
        // Ten bytes declared; /made-short makes five and fails, /made-long makes twelve.
        res.headers.Set("Content-Type", "text/plain");
        std::string path = req.path;
        res.pieces.push_back({"[", nullptr, 0, 10, [path](const http::BodySink& send) {
                                  send("01234");
                                  if (path == "/made-short") throw std::runtime_error("the file is gone");
                                  send(path == "/made-long" ? "5678901" : "56789");
                              }});
        res.pieces.push_back({"]"});
    } else if (req.path == "/file") {
        http::ServeContent(res, req, timeutil::Now(), bigFile());
    } else if (req.path == "/count") {
        res.body = std::to_string(++gCounted);
    } else if (req.path == "/cut") {
        bool truncated = false;
        auto b = req.ReadBody(8 << 20, &truncated);
        res.body = std::to_string(b.size()) + (truncated ? " cut" : " whole");
    } else {
        res.headers.Set("Content-Type", "text/plain");
        res.body = "hello " + req.method;
    }
}

// A raw connection, by default to the server of the whole run.
struct Conn : testutil::Conn {
    explicit Conn(int port = serverPort()) : testutil::Conn(port) {}
};

TEST(HTTPServer, KeepAliveServesSeveralRequestsOnOneConnection) {
    Conn c;
    ASSERT_TRUE(c.ok());
    c.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhelloHEAD /b "
           "HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string all = c.readAll();
    EXPECT_NE(all.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_NE(all.find("hello GET"), std::string::npos);
    EXPECT_NE(all.find("Content-Length: 5\r\n\r\nhello"), std::string::npos);
    // A reply without a type gets the one its first bytes suggest.
    EXPECT_NE(all.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << all;
    // HEAD: the length of the body it would have, and no body.
    EXPECT_NE(all.find("Content-Length: 10\r\nConnection: close\r\n\r\n"), std::string::npos) << all;
    EXPECT_TRUE(all.ends_with("\r\n\r\n")) << all;
}

TEST(HTTPServer, ChunkedAndExpectContinueBodies) {
    Conn chunked;
    chunked.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    EXPECT_NE(chunked.readAll().find("\r\n\r\nabcde"), std::string::npos);

    Conn expect;
    expect.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\nConnection: close\r\n\r\n");
    EXPECT_NE(expect.readUntil("\r\n\r\n").find("HTTP/1.1 100 Continue\r\n\r\n"), std::string::npos);
    expect.send("xyz");
    EXPECT_NE(expect.readAll().find("\r\n\r\nxyz"), std::string::npos);
}

TEST(HTTPServer, StreamedRepliesGoOutInChunks) {
    Conn c;
    c.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\nHEAD /stream HTTP/1.1\r\nHost: x\r\n\r\n"
           "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string all = c.readAll();
    std::string chunked = "Transfer-Encoding: chunked\r\n\r\n5\r\nhead \r\n4\r\none \r\n3\r\ntwo\r\n0\r\n\r\n";
    // The connection stays open after the last chunk; HEAD gets the head alone.
    EXPECT_NE(all.find(chunked + "HTTP/1.1 200 OK\r\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Transfer-Encoding: chunked\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << all;
    EXPECT_TRUE(all.ends_with("hello GET")) << all;
    EXPECT_EQ(all.find("Content-Length"), all.rfind("Content-Length")) << all;  // only the last reply has one

    // HTTP/1.0 knows no chunks: the body as it comes, ended by the end of the connection.
    Conn old;
    old.send("GET /stream HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    std::string reply = old.readAll();
    EXPECT_NE(reply.find("Connection: close\r\n\r\nhead one two"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("two")) << reply;

    // A stream that fails part-way leaves the reply without its last chunk.
    Conn broken;
    broken.send("GET /broken HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string cut = broken.readAll();
    EXPECT_TRUE(cut.ends_with("4\r\none \r\n")) << cut;
}

TEST(HTTPServer, AMadePieceGoesOutAtItsDeclaredLengthOrBreaksTheReplyOff) {
    Conn c;
    c.send("GET /made HTTP/1.1\r\nHost: x\r\n\r\nHEAD /made HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string all = c.readAll();
    EXPECT_NE(all.find("Content-Length: 12\r\n\r\n[0123456789]HTTP/1.1 200 OK\r\n"), std::string::npos) << all;
    EXPECT_TRUE(all.ends_with("Content-Length: 12\r\nConnection: close\r\n\r\n")) << all;
    for (const char* path : {"/made-short", "/made-long"}) {
        Conn broken;
        broken.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string cut = broken.readAll();
        // The length said twelve; what came is less, and the connection is gone.
        EXPECT_TRUE(cut.ends_with("Content-Length: 12\r\n\r\n[01234")) << path << ": " << cut;
    }
}

TEST(HTTPServer, ReadersCutTheBodyAtTheirOwnLimit) {
    Conn c;
    std::string body((9 << 20), 'a');
    c.send("POST /cut HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    std::thread([&] { c.send(body); }).join();
    std::string reply = c.readAll();
    EXPECT_NE(reply.find("8388608 cut"), std::string::npos) << reply.substr(0, 200);
}

TEST(HTTPServer, RefusesOversizedBodiesAndHeaders) {
    Conn big;
    big.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4294967296\r\n\r\n");
    EXPECT_TRUE(big.readAll().starts_with("HTTP/1.1 413 Request Entity Too Large\r\n"));

    Conn header;
    header.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 << 20, 'h') + "\r\n\r\n");
    EXPECT_TRUE(header.readAll().starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"));

    // One field past what a field may hold is answered too, not dropped.
    Conn field;
    field.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'h') + "\r\n\r\n");
    EXPECT_TRUE(field.readAll().starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"));

    // Malformed requests, bad escapes, targets that are no rooted path, and Host lines
    // missing (HTTP/1.1) or doubled (any version), which readers could take either way.
    for (const char* request : {"NOT HTTP\r\n\r\n", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
                                "GET foo HTTP/1.1\r\nHost: x\r\n\r\n", "GET * HTTP/1.1\r\nHost: x\r\n\r\n",
                                "GET / HTTP/1.1\r\n\r\n",
                                "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n",
                                "GET / HTTP/1.1\r\nHost: evil.example\r\nX-A: 1\r\nhost: 127.0.0.1\r\n\r\n",
                                "GET / HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n",
                                "GET / HTTP/1.0\r\nHost: localhost\r\nHOST: localhost:1\r\n\r\n"}) {
        Conn bad;
        bad.send(request);
        EXPECT_EQ(bad.readAll(),
                  "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
                  "400 Bad Request")
            << request;
    }
}

TEST(HTTPServer, OnlyChunkedIsReadAsATransferCoding) {
    // Each request carries a body that would read as a second request if the coding
    // were ignored: the answer is one 400, then the connection closes.
    for (const char* coding : {"xchunked", "chunked, gzip", "gzip, chunked", "identity", "chunked\r\nTransfer-Encoding: chunked"}) {
        Conn c;
        c.send(std::string("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ") + coding +
               "\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string all = c.readAll();
        EXPECT_TRUE(all.starts_with("HTTP/1.1 400 Bad Request\r\n")) << coding << ": " << all;
        EXPECT_EQ(all.find("hello"), std::string::npos) << coding;
    }
    Conn upper;
    upper.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:  Chunked \r\nConnection: close\r\n\r\n2\r\nok\r\n0\r\n\r\n");
    EXPECT_NE(upper.readAll().find("\r\n\r\nok"), std::string::npos);
}

TEST(HTTPServer, SlowAndIdleConnectionsEnd) {
    using namespace std::chrono;
    struct Case {
        const char* what;
        std::string sent;
        std::string reply;  // the start of what comes back before the close
    };
    const std::vector<Case> cases = {
        {"nothing at all", "", ""},
        {"headers that never end", "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n", ""},
        {"idle after a reply", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
        {"a body that stops", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nsome", "HTTP/1.1 408"},
    };
    for (const auto& c : cases) {
        auto start = steady_clock::now();
        Conn conn(hastyServerPort());
        conn.send(c.sent);
        std::string all = conn.readAll();
        EXPECT_TRUE(all.starts_with(c.reply)) << c.what << ": " << all.substr(0, 80);
        EXPECT_LT(steady_clock::now() - start, seconds(6)) << c.what;
    }
    // A body that keeps coming at its rate is read to its end, however long it takes in all.
    Conn steady(hastyServerPort());
    steady.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 6291456\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(milliseconds(300));
        steady.send(std::string(1 << 20, 'b'));
    }
    EXPECT_NE(steady.readAll().find("Content-Length: 6291456\r\n"), std::string::npos);
}

// A body that breaks off is no request: the server answers it itself and closes, and
// no handler acts on it, neither one that reads its body nor one that never would.
TEST(HTTPServer, ABodyThatBreaksOffIsAnsweredByTheServerAlone) {
    const std::string cutOff = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                               "Connection: close\r\n\r\n400 请求体不完整";
    const std::string timedOut = "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                 "Connection: close\r\n\r\n408 读取请求超时";
    auto post = [](const char* path, size_t length) {
        return std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
               "\r\n\r\n";
    };
    const std::string chunked = "POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
    struct Case {
        const char* what;
        std::string sent;
        bool closeSending;  // else the client goes quiet until the server's wait runs out
        const std::string& reply;
    };
    const std::vector<Case> cases = {
        {"half of a short body", post("/count", 10) + "hello", true, cutOff},
        {"none of a short body", post("/count", 10), true, cutOff},
        {"half of a long body", post("/echo", 200000) + std::string(100000, 'a'), true, cutOff},
        {"chunks without the last", chunked, true, cutOff},
        {"chunks broken", "POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n",
         true, cutOff},
        {"a short body gone quiet", post("/count", 10) + "hello", false, timedOut},
        {"a long body gone quiet", post("/echo", 200000) + std::string(100000, 'a'), false, timedOut},
        {"chunks gone quiet", chunked, false, timedOut},
    };
    int counted = gCounted;
    for (const auto& c : cases) {
        Conn conn(hastyServerPort());
        conn.send(c.sent);
        if (c.closeSending) conn.closeSending();
        EXPECT_EQ(conn.readAll(), c.reply) << c.what;
        EXPECT_TRUE(conn.closed()) << c.what;
    }
    EXPECT_EQ(gCounted, counted) << "a handler ran on a broken body";

    // The same requests whole are served as ever, and the connection is kept.
    Conn whole(hastyServerPort());
    whole.send(post("/count", 10) + "helloworld" + chunked + "0\r\n\r\n" + post("/echo", 5) + "hello");
    std::string all = whole.readUntil("\r\n\r\nhello");
    EXPECT_NE(all.find("\r\n\r\n" + std::to_string(counted + 1) + "HTTP/1.1 200 OK\r\n"), std::string::npos) << all;
    EXPECT_NE(all.find("\r\n\r\n" + std::to_string(counted + 2) + "HTTP/1.1 200 OK\r\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("Connection: close"), std::string::npos) << all;
}

TEST(HTTPServer, ASlowClientDoesNotStallOthers) {
    Conn slow;
    slow.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\npartial");
    auto start = std::chrono::steady_clock::now();
    Conn quick;
    quick.send("GET /q HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(quick.readAll().find("hello GET"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace

// A client that resets its connection while a file is sent to it ends that reply only.
TEST(HTTPServer, AClientGoneDuringAFileLeavesTheServerServing) {
    for (int i = 0; i < 5; ++i) {
        Conn c;
        ASSERT_TRUE(c.ok());
        c.send("GET /file HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_NE(c.readUntil("xxxx").find("200 OK"), std::string::npos);
        linger reset{1, 0};
        ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Conn after;
    after.send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(after.readAll().find("hello GET"), std::string::npos);
}
