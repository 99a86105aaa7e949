#include "http/server.h"

#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <thread>

#include "http/sniff.h"
#include "platform/alloc.h"
#include "platform/strings.h"
#include "platform/timeutil.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kHeaderLimit = (1 << 20) + 4096;
// A handler that leaves this much body unread gets its connection closed instead.
constexpr size_t kDrainLimit = 256 * 1024;

using Parser = bhttp::request_parser<bhttp::buffer_body>;
using SteadyClock = std::chrono::steady_clock;

// The connection as the parser reads it: each read waits for input only until the
// deadline of the phase the request is in, so a client that stops sending ends its
// connection instead of holding a thread and a descriptor for ever.
class TimedStream {
public:
    explicit TimedStream(tcp::socket& s) : sock_(s) {}
    tcp::socket& socket() { return sock_; }
    void SetDeadline(SteadyClock::time_point t) { deadline_ = t; }

    // Whether input arrived before the deadline.
    bool WaitReadable() {
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - SteadyClock::now()).count();
            if (left <= 0) return false;
            pollfd p{sock_.native_handle(), POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return true;  // the read reports the error
        }
    }

    template <class Buffers>
    size_t read_some(const Buffers& b, beast::error_code& ec) {
        if (!WaitReadable()) {
            ec = beast::error::timeout;
            return 0;
        }
        return sock_.read_some(b, ec);
    }
    template <class Buffers>
    size_t read_some(const Buffers& b) {
        beast::error_code ec;
        size_t n = read_some(b, ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }

private:
    tcp::socket& sock_;
    SteadyClock::time_point deadline_ = SteadyClock::time_point::max();
};

// A body must keep coming: it may take the grace period plus one second for every
// minBodyRate bytes it has sent, counting only the time spent waiting for it. One that
// breaks off stays cut: every later read throws again.
struct ConnectionBody : BodySource {
    TimedStream& stream;
    beast::flat_buffer& buf;
    Parser& parser;
    const Server::Limits& limits;
    bool expectContinue;
    uint64_t total = 0;
    SteadyClock::duration waited{};
    std::optional<BodyCutOff> cut;

    ConnectionBody(TimedStream& s, beast::flat_buffer& b, Parser& p, const Server::Limits& l, bool expect)
        : stream(s), buf(b), parser(p), limits(l), expectContinue(expect) {}

    [[noreturn]] void cutOff(bool timedOut) {
        cut = BodyCutOff{timedOut};
        throw *cut;
    }

    size_t Read(char* out, size_t n) override {
        if (cut) throw *cut;
        if (parser.is_done() || n == 0) return 0;
        if (expectContinue) {
            expectContinue = false;
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            beast::error_code ec;
            asio::write(stream.socket(), asio::buffer(kContinue, sizeof kContinue - 1), ec);
            if (ec) cutOff(false);
        }
        size_t got = 0;
        while (got == 0 && !parser.is_done()) {
            auto& body = parser.get().body();
            body.data = out;
            body.size = n;
            auto allowance = limits.bodyGrace + std::chrono::seconds(total / std::max<uint64_t>(limits.minBodyRate, 1));
            auto start = SteadyClock::now();
            stream.SetDeadline(start + (allowance - waited));
            beast::error_code ec;
            bhttp::read(stream, buf, parser, ec);
            waited += SteadyClock::now() - start;
            if (ec == bhttp::error::need_buffer) ec = {};
            // The end of the input before the body's end, a reset, broken chunks, or the wait run out.
            if (ec) cutOff(ec == beast::error::timeout);
            got = n - body.size;
        }
        total += got;
        if (total > kMaxBody) throw std::runtime_error("request body too large");
        return got;
    }
};

bool noBodyStatus(int code) { return (code >= 100 && code < 200) || code == 204 || code == 304; }

void writeAll(tcp::socket& sock, std::string_view data) { asio::write(sock, asio::buffer(data.data(), data.size())); }

void sendFileRange(tcp::socket& sock, int fd, uint64_t offset, uint64_t length) {
    off_t off = static_cast<off_t>(offset);
    uint64_t left = length;
    while (left > 0) {
        ssize_t n = ::sendfile(sock.native_handle(), fd, &off, std::min<uint64_t>(left, 1 << 20));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("sendfile failed");
        left -= static_cast<uint64_t>(n);
    }
}

// A stretch made while it is sent, its length declared in the head: one that fails, or
// would make more or less than that, throws, and the connection closes short of it.
void sendMade(tcp::socket& sock, const BodyPiece& p) {
    uint64_t sent = 0;
    p.made([&](std::string_view data) {
        if (data.size() > p.length - sent) throw std::runtime_error("a made stretch outgrew its length");
        writeAll(sock, data);
        sent += data.size();
    });
    if (sent != p.length) throw std::runtime_error("a made stretch fell short of its length");
}

// A streamed body after its head: in HTTP/1.1 each stretch as one chunk, then the last
// chunk; in HTTP/1.0 as it comes, the end of the connection marking the end of the body.
// A stream that fails part-way throws, and the connection closes without the last
// chunk, so the client sees a broken reply rather than a short one.
void writeStreamed(tcp::socket& sock, const std::string& head, const Response& res, bool chunked) {
    writeAll(sock, head);
    auto send = [&](std::string_view data) {
        if (data.empty()) return;
        if (!chunked) return writeAll(sock, data);
        char size[24];
        int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        std::array<asio::const_buffer, 3> chunk{asio::buffer(size, static_cast<size_t>(n)),
                                                asio::buffer(data.data(), data.size()), asio::buffer("\r\n", 2)};
        asio::write(sock, chunk);
    };
    send(res.body);
    res.stream(send);
    if (chunked) writeAll(sock, "0\r\n\r\n");
}

void writeResponse(tcp::socket& sock, const Request& req, Response& res, bool keepAlive, int versionMinor) {
    bool head = req.method == "HEAD";
    bool bodyless = noBodyStatus(res.status);
    bool streamed = static_cast<bool>(res.stream);
    uint64_t size = res.BodySize();
    if (!res.headers.Has("Content-Type") && size > 0 && !bodyless && !streamed) {
        res.headers.Set("Content-Type", DetectContentType(res.BodyText(kSniffLen)));
    }
    std::string out = (versionMinor == 0 ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(res.status) + " " +
                      StatusText(res.status) + "\r\n";
    for (const auto& [k, v] : res.headers.All()) {
        // Header values never carry line breaks onto the wire.
        std::string value = v;
        for (auto& c : value)
            if (c == '\r' || c == '\n') c = ' ';
        out += k + ": " + value + "\r\n";
    }
    if (!res.headers.Has("Date")) out += "Date: " + timeutil::HTTPDate(timeutil::Now()) + "\r\n";
    if (streamed) {
        if (!bodyless && versionMinor == 1) out += "Transfer-Encoding: chunked\r\n";
    } else if (!bodyless && !res.headers.Has("Content-Length")) {
        out += "Content-Length: " + std::to_string(size) + "\r\n";
    }
    if (!keepAlive) out += "Connection: close\r\n";
    else if (versionMinor == 0) out += "Connection: keep-alive\r\n";
    out += "\r\n";
    if (head || bodyless) {
        writeAll(sock, out);
        return;
    }
    if (streamed) return writeStreamed(sock, out, res, versionMinor == 1);
    // Head and body go out in one gather write: a large body is not copied again.
    std::array<asio::const_buffer, 2> whole{asio::buffer(out), asio::buffer(res.body)};
    asio::write(sock, whole);
    for (const auto& p : res.pieces) {
        if (!p.text.empty()) writeAll(sock, p.text);
        if (p.file && p.length) sendFileRange(sock, p.file->fd(), p.offset, p.length);
        if (p.made) sendMade(sock, p);
    }
}

// Closing a socket with unread input resets the connection, and the client may then
// lose the reply it has not read yet (an upload refused half-way). So stop sending,
// then read and drop what still comes for a short while before closing.
void closeGracefully(tcp::socket& sock, bool inputPending) {
    beast::error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    if (!inputPending) return;
    timeval tv{0, 200 * 1000};
    ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    char buf[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        ssize_t n = ::recv(sock.native_handle(), buf, sizeof buf, 0);
        if (n <= 0) return;
    }
}

// The server's own answer to a request it cannot take, before or instead of any handler's:
// the status and its reason phrase, or the words given for the body.
void writePlain(tcp::socket& sock, int code, std::string_view words = {}) {
    std::string status = std::to_string(code) + " " + StatusText(code);
    std::string out = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    out += words.empty() ? status : std::to_string(code) + " " + std::string(words);
    beast::error_code ec;
    asio::write(sock, asio::buffer(out), ec);
    closeGracefully(sock, true);
}

// A request whose body broke off; the client may have closed its side fully, and then
// the reply goes nowhere.
void refuseCutOff(tcp::socket& sock, const BodyCutOff& cut) {
    if (cut.timedOut) return writePlain(sock, 408, "读取请求超时");
    writePlain(sock, 400, "请求体不完整");
}

// Whether the body is read before the handler runs: one that fits the free part of the
// budget (a chunked one up to that much), so that a short request cut off never reaches
// a handler, which may act before it reads its body or never read it. Not for a client
// that waits for "100 Continue", which only a handler that takes the body sends.
bool readFirst(const Parser& parser, bool expect) {
    auto len = parser.content_length();
    return !expect && (!len || *len <= kFreeBody);
}

// Reads and throws away what is left of a body, up to a limit; false when more remains.
bool drain(Request& req) {
    try {
        req.ReadBody(req.BodyBuffered() + kDrainLimit);
    } catch (...) {
        return false;
    }
    return req.BodyDone();
}

// Transfer-Encoding is read only as exactly "chunked": any other coding would leave
// the body to be read as the next request.
bool codingRefused(const Headers& h) {
    auto te = h.Values("Transfer-Encoding");
    return !te.empty() && (te.size() > 1 || !str::EqualFoldASCII(str::TrimASCII(te[0]), "chunked"));
}

void serveConnection(tcp::socket sock, const Handler& handler, const Server::Limits& limits) {
    beast::error_code ec;
    sock.set_option(tcp::no_delay(true), ec);
    auto peer = sock.remote_endpoint(ec);
    if (ec) return;
    std::string peerIP = peer.address().to_string();
    TimedStream stream(sock);
    beast::flat_buffer buf;
    for (bool first = true;; first = false) {
        // A kept connection may wait the idle time for its next request; the headers
        // of a request then have the header time from its first byte (on a fresh
        // connection, from the accept).
        if (!first && buf.size() == 0) {
            stream.SetDeadline(SteadyClock::now() + limits.idleTimeout);
            if (!stream.WaitReadable()) return;
        }
        stream.SetDeadline(SteadyClock::now() + limits.headerTimeout);
        Parser parser;
        parser.header_limit(kHeaderLimit);
        // Boost 1.74 fails every body against a limit of none; the real cap is checked below.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        try {
            bhttp::read_header(stream, buf, parser, ec);
        } catch (const std::length_error&) {
            // One field longer than the parser can hold.
            return writePlain(sock, 431);
        }
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec == bhttp::error::header_limit) return writePlain(sock, 431);
        if (ec == beast::error::timeout) return;
        if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset)
            return;
        if (ec) return writePlain(sock, 400);

        auto& msg = parser.get();
        Request req;
        req.method = std::string(msg.method_string());
        if (!req.SetTarget(std::string_view(msg.target().data(), msg.target().size())))
            return writePlain(sock, 400);
        for (const auto& f : msg)
            req.headers.Add(std::string_view(f.name_string().data(), f.name_string().size()),
                            std::string_view(f.value().data(), f.value().size()));
        req.remoteIP = peerIP;
        req.remotePort = peer.port();
        int minor = msg.version() % 10;
        // Two Host lines would let each reader pick the name it likes.
        size_t hosts = req.headers.Values("Host").size();
        if (hosts > 1 || (msg.version() == 11 && hosts == 0)) return writePlain(sock, 400);
        if (codingRefused(req.headers)) return writePlain(sock, 400);
        if (auto len = parser.content_length(); len && *len > kMaxBody) return writePlain(sock, 413);
        bool expect = msg.version() == 11 && str::EqualFoldASCII(req.headers.Get("Expect"), "100-continue");
        std::shared_ptr<ConnectionBody> body;
        if (!parser.is_done()) {
            body = std::make_shared<ConnectionBody>(stream, buf, parser, limits, expect);
            req.SetBodySource(body);
        }
        bool keepAlive = msg.keep_alive();

        Response res;
        try {
            if (body && readFirst(parser, expect)) req.ReadBody(kFreeBody - 1);
            handler(res, req);
        } catch (const BodyCutOff&) {
            // Answered below, also when a handler caught it.
        } catch (const BodyBudgetExceeded&) {
            res = Response();
            Error(res, "503 服务器繁忙，请稍后再试", 503);
        } catch (...) {
            res = Response();
            Error(res, "500 Internal Server Error", 500);
        }
        if (body && body->cut) return refuseCutOff(sock, *body->cut);
        if (res.closeConnection) keepAlive = false;
        // HTTP/1.0 has no chunks: a streamed body ends with the connection.
        if (res.stream && minor == 0) keepAlive = false;
        if (keepAlive && !req.BodyDone()) {
            // A client still waiting for "100 Continue" never sends the body: close instead.
            keepAlive = !(body && body->expectContinue) && drain(req);
        }
        try {
            writeResponse(sock, req, res, keepAlive, minor);
        } catch (...) {
            return;
        }
        if (!keepAlive) return closeGracefully(sock, !req.BodyDone());
    }
}

}  // namespace

struct Server::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    Limits limits;
};

Server::Server() : Server(Limits{}) {}
Server::Server(Limits limits) : impl_(std::make_unique<Impl>()) { impl_->limits = limits; }
Server::~Server() = default;

std::string Server::Listen(const std::string& host, const std::string& port) {
    std::string where = "listen tcp " + host + ":" + port + ": ";
    unsigned long p = 0;
    bool numeric = !port.empty() && port.size() <= 5;
    for (char c : port) numeric &= c >= '0' && c <= '9';
    if (numeric) p = std::stoul(port);
    if (!numeric || p > 65535) return where + "invalid port";
    beast::error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (ec) return where + ec.message();
    tcp::endpoint ep(addr, static_cast<unsigned short>(p));
    impl_->acceptor.open(ep.protocol(), ec);
    if (ec) return where + "socket: " + ec.message();
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    impl_->acceptor.bind(ep, ec);
    if (ec) return where + "bind: " + str::ToLowerASCII(ec.message());
    impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return where + "listen: " + str::ToLowerASCII(ec.message());
    return {};
}

unsigned short Server::Port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

std::string Server::Serve(Handler handler) {
    // sendfile has no way to say "no signal": a client that resets its connection
    // during a file would otherwise end the whole process instead of that reply.
    ::signal(SIGPIPE, SIG_IGN);
    auto shared = std::make_shared<Handler>(std::move(handler));
    const Limits& limits = impl_->limits;
    auto delay = std::chrono::milliseconds(5);
    for (;;) {
        tcp::socket sock(impl_->io);
        beast::error_code ec;
        impl_->acceptor.accept(sock, ec);
        if (ec) {
            // Running out of descriptors or a connection aborted before accept: wait and go on.
            if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
                ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
                ec == asio::error::interrupted || ec == asio::error::try_again) {
                std::this_thread::sleep_for(delay);
                delay = std::min(delay * 2, std::chrono::milliseconds(1000));
                continue;
            }
            return "accept tcp: " + ec.message();
        }
        delay = std::chrono::milliseconds(5);
        try {
            std::thread([s = std::move(sock), shared, &limits]() mutable {
                try {
                    serveConnection(std::move(s), *shared, limits);
                } catch (...) {
                }
                alloc::GiveBackFreed();
            }).detach();
        } catch (const std::system_error&) {
            // No thread could be started: the socket closes and the client retries.
        }
    }
}

}  // namespace http
