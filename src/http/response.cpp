/*
 * Measures and samples the body a handler has built, and fills in ready-made replies: redirects,
 * plain errors and the 404 page. The connection code takes Content-Length from the measured size
 * and, when no Content-Type is set, guesses one from the first bytes of the body text. The helpers
 * only change the Response they are given; nothing here writes to a socket.
 */
#include "http/response.h"

#include <unistd.h>

#include "http/request.h"
#include "http/url.h"
#include "platform/fsutil.h"
#include "platform/strings.h"

namespace http {

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

uint64_t Response::BodySize() const {
    uint64_t n = body.size();
    // A piece's length counts only with a file or a maker behind it: 5 bytes of text and a
    // 100-byte file range add 105, the text alone 5.
    for (const auto& p : pieces) n += p.text.size() + (p.file || p.made ? p.length : 0);
    return n;
}

std::string Response::BodyText(size_t limit) const {
    std::string out = body.substr(0, limit);
    for (const auto& p : pieces) {
        if (out.size() >= limit) break;
        // The check above keeps this subtraction from wrapping. With limit 10, a 4-byte body and 3
        // bytes of text leave the file at most 3.
        out += std::string_view(p.text).substr(0, limit - out.size());
        if (p.file && out.size() < limit)
            out += fsutil::ReadAt(p.file->fd(), p.offset, std::min<uint64_t>(p.length, limit - out.size()));
        if (p.made && out.size() < limit) {
            // A maker cannot be told to stop: it runs on, and the sink drops what lies beyond the
            // limit.
            p.made([&](std::string_view s) {
                if (out.size() < limit) out += s.substr(0, limit - out.size());
            });
        }
    }
    if (stream) {
        stream([&](std::string_view s) {
            if (out.size() < limit) out += s.substr(0, limit - out.size());
        });
    }
    return out;
}

std::string StatusText(int code) {
    switch (code) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request URI Too Long";
        case 416: return "Requested Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "status code " + std::to_string(code);
    }
}

namespace {

// A relative target is taken relative to the directory of the request path.
std::string absoluteTarget(const Request& req, std::string_view url) {
    // A colon marks a scheme only after a letter and further scheme characters: "mailto:x" has
    // one, "a/b:c" stops at the slash and has none.
    bool hasScheme = false;
    for (size_t i = 0; i < url.size(); ++i) {
        char c = url[i];
        if (c == ':') {
            hasScheme = i > 0;
            break;
        }
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' ||
                                                                             c == '-' || c == '.'))))
            break;
    }
    if (hasScheme || url.starts_with("/") || url.empty()) return std::string(url);
    std::string dir = req.path;
    if (dir.empty()) dir = "/";
    // "/a/b" gives "/a/". Without any slash, npos + 1 wraps to 0 and the directory is empty.
    dir = dir.substr(0, dir.rfind('/') + 1);
    std::string q;
    // The query is split off first, so that cleaning cannot touch dots or slashes inside it.
    size_t qpos = url.find('?');
    std::string_view p = url.substr(0, qpos);
    if (qpos != std::string_view::npos) q = std::string(url.substr(qpos));
    std::string joined = dir + std::string(p);
    // Noted before cleaning, which may drop the slash: from "/docs/a", "../img/?x=1" should end as
    // "/img/?x=1".
    bool trailing = !p.empty() && p.back() == '/';
    std::string clean = CleanPath(joined);
    if (trailing && clean != "/") clean += '/';
    return clean + q;
}

}  // namespace

void Redirect(Response& res, const Request& req, std::string_view url, int code) {
    std::string target = absoluteTarget(req, url);
    // Must be read before the type is set below, or a GET would never get its HTML body. A
    // caller's own type also keeps the caller's body.
    bool hadType = res.headers.Has("Content-Type");
    // Raw bytes above 0x7F (a query as the client sent it) are not valid in a header.
    res.headers.Set("Location", EscapeNonASCII(target));
    if (!hadType && (req.method == "GET" || req.method == "HEAD"))
        res.headers.Set("Content-Type", "text/html; charset=utf-8");
    res.status = code;
    if (!hadType && req.method == "GET")
        res.body = "<a href=\"" + str::EscapeHTML(target) + "\">" + StatusText(code) + "</a>.\n\n";
}

void Error(Response& res, std::string_view text, int code) {
    // A length set for an earlier body would be sent as it stands and not match this text.
    res.headers.Del("Content-Length");
    res.headers.Set("Content-Type", "text/plain; charset=utf-8");
    res.headers.Set("X-Content-Type-Options", "nosniff");
    res.status = code;
    res.body = std::string(text) + "\n";
    // Leftover pieces would go out after the error text, and a leftover stream would turn the
    // reply into a streamed one.
    res.pieces.clear();
    res.stream = nullptr;
}

void NotFound(Response& res) { Error(res, "404 page not found", 404); }

}  // namespace http
