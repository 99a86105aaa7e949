// The server's request reading: each input is what one client sends on a connection
// before it closes its side; the server answers every request it can read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "http/server.h"

namespace {

// Set once during initialization, before the first input, and only read after that.
int gPort = 0;

// Runs the cookie, query and body readers on whatever request arrived; the reply repeats the
// body's size, with " cut" added when ReadBody sets the flag.
void handle(http::Response& res, http::Request& req) {
    req.Cookie("TARNSESSID");
    req.Query("action");
    bool cut = false;
    auto body = req.ReadBody(1 << 20, &cut);
    res.body = req.method + " " + req.path + " " + std::to_string(body.size()) + (cut ? " cut" : "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Never deleted, because the detached thread uses it until the process ends.
    auto* server = new http::Server(http::Server::Limits{std::chrono::seconds(2), std::chrono::seconds(2),
                                                         std::chrono::seconds(2), 1});
    // Port 0 lets the system pick a free port, so fuzzers running side by side don't collide.
    if (!server->Listen("127.0.0.1", "0").empty()) return 1;
    gPort = server->Port();
    std::thread([server] { server->Serve(handle); }).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(gPort));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        for (size_t done = 0; done < size;) {
            // May take only part of the input, hence the loop; without MSG_NOSIGNAL, a connection
            // the server closed early would kill the process with SIGPIPE.
            ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[65536];
        // Reading until the server closes, an error or five silent seconds keeps the server's work
        // on this input inside this call.
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    }
    ::close(fd);
    return 0;
}
