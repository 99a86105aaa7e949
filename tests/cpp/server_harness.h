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
