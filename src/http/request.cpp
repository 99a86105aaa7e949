#include "http/request.h"

#include "http/cookie.h"

namespace http {

namespace {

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

void Request::SetBodySource(std::shared_ptr<BodySource> src) {
    source_ = std::move(src);
    body_.clear();
    bodyDone_ = source_ == nullptr;
}

std::string_view Request::ReadBody(size_t limit, bool* truncated) {
    // Read one byte past the limit to learn whether the body goes on.
    size_t want = limit == SIZE_MAX ? limit : limit + 1;
    while (!bodyDone_ && body_.size() < want) {
        size_t chunk = std::min<size_t>(want - body_.size(), 256 * 1024);
        size_t old = body_.size();
        body_.resize(old + chunk);
        size_t n = source_->Read(body_.data() + old, chunk);
        body_.resize(old + n);
        if (n == 0) bodyDone_ = true;
    }
    bool more = body_.size() > limit;
    if (truncated) *truncated = more;
    return std::string_view(body_).substr(0, std::min(limit, body_.size()));
}

std::string_view Request::Body() { return ReadBody(kMaxBody); }

}  // namespace http
