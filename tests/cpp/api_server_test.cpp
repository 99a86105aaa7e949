#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_util.h"

extern char** environ;

namespace {

int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    return -1;
}

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// The program itself, on a fresh data directory and a free loopback port.
class RunningServer {
public:
    RunningServer() : port_(freePort()) {
        std::string portText = std::to_string(port_);
        std::vector<std::string> env = {"TARNWICK_DATA_DIR=" + dir_.path()};
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("TARNWICK_")) env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string bin = TARNWICK_BIN, flag = "-port";
        char* argv[] = {bin.data(), flag.data(), portText.data(), nullptr};
        if (posix_spawn(&pid_, bin.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = 0;
        for (int i = 0; i < 100 && pid_; ++i) {
            if (int fd = connectTo(port_); fd >= 0) {
                close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~RunningServer() {
        if (!pid_) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    // Sends one request on its own connection and reads the reply to its end.
    std::string Exchange(const std::string& request) {
        int fd = connectTo(port_);
        if (fd < 0) return {};
        send(fd, request.data(), request.size(), 0);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
        close(fd);
        return out;
    }

private:
    testutil::TempDir dir_;
    int port_;
    pid_t pid_ = 0;
};

TEST(ApiOverHTTP, RequestBodiesReachTheActions) {
    RunningServer server;
    std::string body = R"({"token":"nope","content":"x"})";
    std::string reply = server.Exchange("POST /api.php?action=quick_add HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 401 ")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n{\"error\":\"采集令牌无效\",\"ok\":false}\n")) << reply;
}

}  // namespace
