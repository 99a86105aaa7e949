#pragma once
#include <memory>
#include <string>

#include "http/router.h"

namespace http {

// A plain HTTP/1.1 server with keep-alive. Every connection runs on a thread of its
// own and each request is handled to its end there, so a slow request never holds up
// another client.
class Server {
public:
    Server();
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
