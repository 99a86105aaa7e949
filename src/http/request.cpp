#include "http/request.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "http/cookie.h"
#include "platform/strings.h"

namespace http {

namespace {

// How long a body waits for room in the budget before it is refused.
constexpr auto kBudgetWait = std::chrono::seconds(5);

class Budget {
public:
    bool Take(size_t n) {
        std::unique_lock lock(mu_);
        if (n > kBodyBudget) return false;
        if (!room_.wait_for(lock, kBudgetWait, [&] { return used_ + n <= kBodyBudget; })) return false;
        used_ += n;
        return true;
    }
    void Give(size_t n) {
        {
            std::lock_guard lock(mu_);
            used_ -= n;
        }
        room_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable room_;
    size_t used_ = 0;
};

Budget& budget() {
    static Budget b;
    return b;
}

// The Content-Length sent; 0 when there is none, kMaxBody when it is unreadable.
uint64_t declaredLength(const Headers& h) {
    std::string_view len = h.Get("Content-Length");
    if (len.empty()) return 0;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), n);
    return ec == std::errc() && end == len.data() + len.size() ? std::min<uint64_t>(n, kMaxBody) : kMaxBody;
}

class StringSource : public BodySource {
public:
    explicit StringSource(std::string s) : data_(std::move(s)) {}
    size_t Read(char* buf, size_t n) override {
        size_t k = std::min(n, data_.size() - pos_);
        std::copy_n(data_.data() + pos_, k, buf);
        pos_ += k;
        return k;
    }

private:
    std::string data_;
    size_t pos_ = 0;
};

}  // namespace

Request Request::Make(std::string_view method, std::string_view target, std::string body) {
    Request r;
    r.method = std::string(method);
    r.SetTarget(target);
    r.headers.Add("Host", "127.0.0.1:8091");
    r.remoteIP = "127.0.0.1";
    r.remotePort = 40000;
    if (!body.empty()) r.SetBodySource(std::make_shared<StringSource>(std::move(body)));
    return r;
}

bool Request::NamesLoopback() const {
    // One Host line, read strictly: the name, then nothing or ":" and digits. Anything
    // else (user info, a trailing dot, other spellings of the address) is not ours.
    auto hosts = headers.Values("Host");
    if (hosts.size() != 1) return false;
    std::string_view h = hosts[0];
    size_t nameEnd = h.starts_with('[') ? h.find(']') : h.find(':');
    if (h.starts_with('[') && nameEnd != std::string_view::npos) ++nameEnd;
    std::string_view name = h.substr(0, nameEnd);
    std::string_view port = nameEnd == std::string_view::npos ? std::string_view() : h.substr(nameEnd);
    if (!port.empty() && (port[0] != ':' || port.find_first_not_of("0123456789", 1) != std::string_view::npos))
        return false;
    return name == "127.0.0.1" || name == "[::1]" || str::EqualFoldASCII(name, "localhost");
}

bool Request::SetTarget(std::string_view t) {
    target = std::string(t);
    query_.reset();
    // Absolute form: drop scheme and authority.
    if (t.starts_with("http://") || t.starts_with("https://")) {
        size_t slash = t.find('/', t.find("//") + 2);
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    size_t q = t.find('?');
    std::string_view p = q == std::string_view::npos ? t : t.substr(0, q);
    rawQuery = q == std::string_view::npos ? std::string() : std::string(t.substr(q + 1));
    if (size_t hash = rawQuery.find('#'); hash != std::string::npos) rawQuery.resize(hash);
    // Only a rooted path names a resource here ("*" and bare words do not).
    if (!p.starts_with("/")) return false;
    auto decoded = PathUnescape(p);
    if (!decoded) return false;
    path = std::move(*decoded);
    return true;
}

std::string Request::Query(std::string_view key) const { return QueryValues().Get(key); }
bool Request::HasQuery(std::string_view key) const { return QueryValues().Has(key); }

const Values& Request::QueryValues() const {
    if (!query_) query_ = ParseQuery(rawQuery);
    return *query_;
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
    for (auto header : headers.Values("Cookie")) {
        auto v = FindCookie(header, name);
        if (v) return v;
    }
    return std::nullopt;
}

struct Request::Held {
    size_t bytes = 0;
    ~Held() {
        if (bytes) budget().Give(bytes);
    }
};

void Request::SetBodySource(std::shared_ptr<BodySource> src) {
    source_ = std::move(src);
    body_.clear();
    streamed_ = 0;
    taken_ = 0;
    bodyDone_ = source_ == nullptr;
}

size_t Request::takeFromSource(char* out, size_t n) {
    size_t got = source_->Read(out, n);
    if (got == 0) bodyDone_ = true;
    taken_ += got;
    return got;
}

// Makes room in the budget for a body of upTo bytes: a declared length is taken at
// once, so a large body waits before any of it is read, not half-way through.
void Request::hold(size_t upTo) {
    if (upTo <= kFreeBody) return;
    if (!held_) held_ = std::make_shared<Held>();
    size_t have = held_->bytes + kFreeBody;
    if (upTo <= have) return;
    if (!budget().Take(upTo - have)) throw BodyBudgetExceeded();
    held_->bytes += upTo - have;
}

std::string_view Request::ReadBody(size_t limit, bool* truncated) {
    // Read one byte past the limit to learn whether the body goes on.
    size_t want = limit == SIZE_MAX ? limit : limit + 1;
    uint64_t declared = declaredLength(headers);
    while (!bodyDone_ && body_.size() < want) {
        size_t old = body_.size();
        // The free part is filled first, so a small body takes no share of the budget.
        size_t step = old < kFreeBody ? kFreeBody - old : size_t(256 * 1024);
        size_t chunk = std::min(want - old, step);
        hold(declared > old ? std::min<uint64_t>(want, declared) : old + chunk);
        body_.resize(old + chunk);
        size_t n = takeFromSource(body_.data() + old, chunk);
        body_.resize(old + n);
    }
    bool more = body_.size() > limit;
    if (truncated) *truncated = more;
    return std::string_view(body_).substr(0, std::min(limit, body_.size()));
}

std::string_view Request::Body() { return ReadBody(kMaxBody); }

size_t Request::ReadSome(char* out, size_t n) {
    if (streamed_ < body_.size()) {
        size_t k = std::min(n, body_.size() - streamed_);
        std::copy_n(body_.data() + streamed_, k, out);
        streamed_ += k;
        return k;
    }
    if (bodyDone_ || n == 0) return 0;
    return takeFromSource(out, n);
}

}  // namespace http
