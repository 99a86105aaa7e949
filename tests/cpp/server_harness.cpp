/*
 * Runs the real server binary as a child process and talks to it over loopback sockets. A test
 * usually takes a port from FreePort(), starts a ServerProcess with it and then sends requests,
 * either with Call(), which does one complete exchange and parses the reply, or with Conn, which
 * gives control over the raw bytes. The child's output goes to files in the object's temporary
 * directory, where Stdout() and Stderr() can read it at any time. Destroying the object kills a
 * child that is still running.
 */
#include "server_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/fsutil.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace testutil {

int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel to choose a free port, and getsockname() then tells which one. The
    // socket is closed again so that the server can bind the number.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Returns in one of three states when waiting: ready_ once the banner appears, exited_ if the
// child ends first, or neither after 30 seconds. Only a failed spawn throws, so tests must check
// the state themselves.
ServerProcess::ServerProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                             bool waitForBanner) {
    dataDir_ = tmp_.path() + "/data";
    // A directory named by the test wins, and dataDir_ follows it so that both sides agree.
    if (!env.count("TARNWICK_DATA_DIR")) env["TARNWICK_DATA_DIR"] = dataDir_;
    else dataDir_ = env["TARNWICK_DATA_DIR"];
    std::map<std::string, std::string> full;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        size_t eq = kv.find('=');
        if (eq == std::string::npos) continue;
        std::string k = kv.substr(0, eq);
        // Settings from the developer's shell would otherwise leak into the child and change
        // results.
        if (k.starts_with("TARNWICK_")) continue;  // only what the test gives
        full[k] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : env) full[k] = v;
    std::vector<std::string> envStrings;
    for (auto& [k, v] : full) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only after envStrings is complete, because growing the vector may move
    // the strings. It must also outlive the spawn call; the same holds for args below.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    args.insert(args.begin(), TARNWICK_BIN);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Files, unlike pipes, need no reader, so a talkative child cannot block on a full buffer.
    std::string out = tmp_.path() + "/stdout", err = tmp_.path() + "/stderr";
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number itself and does not report it through errno.
    if (rc != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(rc));
    if (!waitForBanner) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Stdout().find("数据目录:") != std::string::npos) {
            ready_ = true;
            return;
        }
        int status;
        // This call reaps the child, so exited_ must be set to keep the destructor from signalling
        // a number the system may have reused.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waiting after the kill matters: without it the child would remain as a zombie until the test
// program ends.
ServerProcess::~ServerProcess() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
}

// Gives the exit code, or 128 plus the signal number, so SIGKILL (9) reads as 137. On timeout it
// gives -1, as it does for a child that was already reaped.
int ServerProcess::Wait(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

std::string ServerProcess::Stdout() const { return fsutil::ReadFile(tmp_.path() + "/stdout").value_or(""); }
std::string ServerProcess::Stderr() const { return fsutil::ReadFile(tmp_.path() + "/stderr").value_or(""); }

Conn::Conn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Ten seconds without data end a read, so a silent server cannot hang a test.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

Conn::~Conn() { ::close(fd_); }

void Conn::send(const std::string& s) {
    for (size_t done = 0; done < s.size();) {
        // One call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would kill the test program.
        ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The server sees the end of input, while its answer can still be read.
void Conn::closeSending() { ::shutdown(fd_, SHUT_WR); }

// Returns everything received since the connection opened, including bytes after `want`. Text
// found by an earlier call still counts, so waiting for the same text again returns at once.
std::string Conn::readUntil(const std::string& want) {
    char buf[65536];
    while (got_.find(want) == std::string::npos) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // Only an orderly end by the server counts as closed; a timeout or an error does not.
        closed_ = n == 0;
        if (n <= 0) break;
        got_.append(buf, static_cast<size_t>(n));
    }
    return got_;
}

// Looks for a text not expected in any answer, so reading goes on until the end or the timeout.
// The NUL is built separately because the literal "\0never" would convert to an empty string,
// which is found immediately.
std::string Conn::readAll() { return readUntil(std::string(1, '\0') + "never"); }

Reply Call(int port, const std::string& method, const std::string& target,
           const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
           const std::string& fromIP) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromIP.c_str(), &local.sin_addr);
    // Binding the local end first lets a test choose the client address the server sees.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        throw std::runtime_error("bind " + fromIP);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect");
    }
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    bool hasHost = false;
    for (const auto& [k, v] : headers) {
        req += k + ": " + v + "\r\n";
        // The name is compared exactly, so "host" in lower case does not suppress the default
        // line.
        hasHost |= k == "Host";
    }
    if (!hasHost) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    req += "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t sent = 0; sent < req.size();) {
        ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        // A failed send does not end the call: the server may have answered before reading the
        // whole body, and that answer is still read below.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string raw;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    Reply reply;
    size_t end = raw.find("\r\n\r\n");
    // An answer without a complete header block yields a default Reply.
    if (end == std::string::npos) return reply;
    std::string head = raw.substr(0, end);
    reply.body = raw.substr(end + 4);
    size_t lineEnd = head.find("\r\n");
    std::string status = head.substr(0, lineEnd);
    // In "HTTP/1.1 200 OK" the code starts at offset 9, after "HTTP/1.1 ", and needs 12 characters
    // in all.
    if (status.size() >= 12) reply.status = std::stoi(status.substr(9, 3));
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t next = head.find("\r\n", pos);
        if (next == std::string::npos) next = head.size();
        std::string line = head.substr(pos, next - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            // Spaces after the colon are skipped; a value of nothing but spaces becomes empty.
            size_t v = line.find_first_not_of(' ', colon + 1);
            reply.headers.Add(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
        }
        pos = next + 2;
    }
    return reply;
}

}  // namespace testutil
