#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "http/headers.h"
#include "test_util.h"

namespace testutil {

// A free TCP port on 127.0.0.1 (bound once, then released).
int FreePort();

// The real server binary, started with its own temporary data directory and
// stopped by its process id.
class ServerProcess {
public:
    // Starts the binary with args and extra environment; TARNWICK_DATA_DIR defaults to
    // a fresh directory. Waits for the banner unless waitForBanner is false.
    ServerProcess(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                  bool waitForBanner = true);
    ~ServerProcess();
    // Waits for the process to end; its exit status, or -1 when it did not end in time.
    int Wait(int timeoutMs = 20000);
    std::string Stdout() const;
    std::string Stderr() const;
    const std::string& dataDir() const { return dataDir_; }
    pid_t pid() const { return pid_; }
    bool ready() const { return ready_; }

private:
    TempDir tmp_;
    std::string dataDir_;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool exited_ = false;
};

// A raw connection to a server on 127.0.0.1, for requests written byte by byte; a
// read waits at most ten seconds.
class Conn {
public:
    explicit Conn(int port);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    bool ok() const { return ok_; }
    int fd() const { return fd_; }
    void send(const std::string& s);
    // Ends the sending side only: the server reads the end of the input and may still answer.
    void closeSending();
    // Reads until the text holds want (or the peer closes or a read times out).
    std::string readUntil(const std::string& want);
    std::string readAll();
    // Whether the peer has closed the connection, not just gone quiet.
    bool closed() const { return closed_; }

private:
    int fd_;
    bool ok_ = false;
    bool closed_ = false;
    std::string got_;
};

struct Reply {
    int status = 0;
    http::Headers headers;
    std::string body;
};

// One request over its own connection from the given local address.
Reply Call(int port, const std::string& method, const std::string& target,
           const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "",
           const std::string& fromIP = "127.0.0.1");

}  // namespace testutil
