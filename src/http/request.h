#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/headers.h"
#include "http/url.h"

namespace http {

// A body that broke off: it ended before its length or its last chunk, its framing was
// broken, or it stopped coming for longer than the server waits. Such a request is no
// request: the server answers it itself, whatever its handler made, and nothing may act
// on it. Not a std::exception, so that a reader's catch of its own failures lets it pass
// instead of taking what came for the whole body.
struct BodyCutOff {
    bool timedOut = false;
};

// Where a request body comes from: the connection, or a text in tests.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Up to n bytes into buf; 0 at the end of the body. Throws BodyCutOff when the body
    // broke off.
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
    // Whether the one Host line names the loopback interface: 127.0.0.1, localhost (any
    // case) or [::1], alone or with ":" and a port of digits (empty too). A foreign page
    // that rebinds its own name to this machine does not.
    bool NamesLoopback() const;
    // First value of a query parameter, or empty text.
    std::string Query(std::string_view key) const;
    bool HasQuery(std::string_view key) const;
    const Values& QueryValues() const;
    // Value of the first cookie with that name.
    std::optional<std::string> Cookie(std::string_view name) const;

    // The first up-to-limit bytes of the body; truncated tells whether more followed.
    // Later calls see the same bytes and may ask for more. What it holds beyond the
    // first kFreeBody bytes counts against the process's body budget; throws
    // BodyBudgetExceeded when no room comes free in time.
    std::string_view ReadBody(size_t limit, bool* truncated = nullptr);
    // Reads the whole body (up to the server's cap).
    std::string_view Body();
    // The next up-to-n bytes of the body into out, for readers that stream it instead
    // of holding it (bytes ReadBody holds come first); 0 at its end.
    size_t ReadSome(char* out, size_t n);
    void SetBodySource(std::shared_ptr<BodySource> src);
    // Whether the body has been read to its end.
    bool BodyDone() const { return bodyDone_; }
    size_t BodyBuffered() const { return body_.size(); }
    // Bytes taken from the body's source so far, held or streamed.
    uint64_t BodyTaken() const { return taken_; }

private:
    struct Held;
    size_t takeFromSource(char* out, size_t n);
    void hold(size_t upTo);

    std::shared_ptr<BodySource> source_;
    std::string body_;
    size_t streamed_ = 0;  // bytes of body_ that ReadSome has handed out
    uint64_t taken_ = 0;
    bool bodyDone_ = true;
    std::shared_ptr<Held> held_;  // this body's share of the budget, shared by copies
    mutable std::optional<Values> query_;
};

// Bodies held in memory by all requests together stay within this budget; the first
// bytes of each body are free, so small requests never wait.
constexpr size_t kBodyBudget = size_t(64) << 20;
constexpr size_t kFreeBody = size_t(64) << 10;

// A body that found no room in the budget in time; answered 503.
struct BodyBudgetExceeded : std::runtime_error {
    BodyBudgetExceeded() : std::runtime_error("request bodies over their memory budget") {}
};

constexpr size_t kMaxBody = size_t(1) << 30;  // 1 GiB: beyond any reader's own limit

}  // namespace http
