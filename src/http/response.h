#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/cookie.h"
#include "http/headers.h"

namespace http {

class Request;

// An open file that a reply sends from; closed when the last reply piece lets go.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Takes one stretch of a streamed body.
using BodySink = std::function<void(std::string_view)>;
// A body made while it is sent: run once, after the head, each stretch handed to the
// sink going out as it comes, so that a large reply is never held whole.
using BodyStream = std::function<void(const BodySink&)>;

// One stretch of a reply body: text, then optionally a range of a file, or length bytes
// made while they are sent (counted in the reply's length beforehand). A maker that
// throws, or makes other than length bytes, leaves the reply short of its length and
// the connection closed: the client sees a broken reply, never a wrong one.
struct BodyPiece {
    std::string text;
    std::shared_ptr<OpenFile> file;
    uint64_t offset = 0;
    uint64_t length = 0;
    BodyStream made;
};

// The reply a handler builds; the server writes it after the handler returns.
class Response {
public:
    int status = 200;
    Headers headers;
    std::string body;
    // Sent after body, in order (file downloads and byte ranges).
    std::vector<BodyPiece> pieces;
    // Sent after body instead of pieces, chunked: its size is not known in advance.
    BodyStream stream;
    // Set when the connection must close after this reply.
    bool closeConnection = false;

    void Write(std::string_view s) { body.append(s); }
    void SetCookie(const http::SetCookie& c) { headers.Add("Set-Cookie", c.String()); }
    // Without the stream, whose size is known only once it has run.
    uint64_t BodySize() const;
    // The body's first limit bytes (all of it by default), file pieces read in and the
    // stream run.
    std::string BodyText(size_t limit = SIZE_MAX) const;
};

// Reason phrase of a status code ("status code N" for codes without one).
std::string StatusText(int code);

// Location header and status; a GET also gets the short HTML body browsers show.
void Redirect(Response& res, const Request& req, std::string_view url, int code);
// The plain error reply: text and a newline, text/plain, nosniff.
void Error(Response& res, std::string_view text, int code);
void NotFound(Response& res);

}  // namespace http
