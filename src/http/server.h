#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/router.h"

namespace http {

// A plain HTTP/1.1 server with keep-alive. Every connection runs on a thread of its
// own and each request is handled to its end there, so a slow request never holds up
// another client.
class Server {
public:
    // How long a client may keep a connection without sending what it should.
    struct Limits {
        std::chrono::seconds headerTimeout{30};  // a request's headers
        std::chrono::seconds idleTimeout{75};    // a kept connection waiting for its next request
        std::chrono::seconds bodyGrace{30};      // a body's pauses in all, beyond its rate
        uint64_t minBodyRate = 4096;             // bytes a second a body must keep up
    };

    Server();
    explicit Server(Limits limits);
    ~Server();
    // Opens the listener; empty text on success, else the error.
    std::string Listen(const std::string& host, const std::string& port);
    // The port actually bound (useful with port 0).
    unsigned short Port() const;
    // Accepts connections until the listener fails; returns the error text.
    std::string Serve(Handler handler);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace http
