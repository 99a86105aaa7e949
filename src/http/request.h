#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.h"
#include "http/url.h"

namespace http {

// Where a request body comes from: the connection, or a text in tests.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Up to n bytes into buf; 0 at the end of the body. Throws on a broken connection.
    virtual size_t Read(char* buf, size_t n) = 0;
};

// One HTTP request as every handler sees it. The body is read on demand, so each
// reader decides how much of it it takes.
class Request {
public:
    std::string method = "GET";
    std::string target = "/";  // as sent
    std::string path = "/";    // decoded
    std::string rawQuery;      // after "?", as sent
    Headers headers;
    std::string remoteIP;  // peer address without the port
    uint16_t remotePort = 0;

    // For tests and in-process calls: a request with its whole body in memory.
    static Request Make(std::string_view method, std::string_view target, std::string body = {});
    // Splits target into path and query; false when the path is not rooted or has a
    // malformed escape.
    bool SetTarget(std::string_view target);

    std::string_view Host() const { return headers.Get("Host"); }
    // First value of a query parameter, or empty text.
    std::string Query(std::string_view key) const;
    bool HasQuery(std::string_view key) const;
    const Values& QueryValues() const;
    // Value of the first cookie with that name.
    std::optional<std::string> Cookie(std::string_view name) const;

    // The first up-to-limit bytes of the body; truncated tells whether more followed.
    // Later calls see the same bytes and may ask for more.
    std::string_view ReadBody(size_t limit, bool* truncated = nullptr);
    // Reads the whole body (up to the server's cap).
    std::string_view Body();
    void SetBodySource(std::shared_ptr<BodySource> src);
    // Whether the body has been read to its end.
    bool BodyDone() const { return bodyDone_; }
    size_t BodyBuffered() const { return body_.size(); }

private:
    std::shared_ptr<BodySource> source_;
    std::string body_;
    bool bodyDone_ = true;
    mutable std::optional<Values> query_;
};

constexpr size_t kMaxBody = size_t(1) << 30;  // 1 GiB: beyond any reader's own limit

}  // namespace http
