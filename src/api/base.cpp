#include "api/base.h"

#include <string>
#include <vector>

#include "api/util.h"
#include "store/staged.h"

namespace api {

namespace {

struct Around {
    std::string head, tail;
};

// The reply of ReplyOK(fields + key) cut around the value of key: the keys before it
// (in their sorted order) and "key": go in head, the keys after it in tail.
Around aroundArray(Json fields, std::string_view key) {
    fields["ok"] = true;
    fields.erase(std::string(key));
    Around a{"{", ""};
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        bool before = it.key() < key;
        std::string& part = before ? a.head : a.tail;
        if (!before || a.head.size() > 1) part += ',';
        jsonx::AppendString(part, it.key());
        part += ':';
        part += jsonx::Encode(it.value());
    }
    if (a.head.size() > 1) a.head += ',';
    jsonx::AppendString(a.head, key);
    a.head += ":[";
    a.tail = "]" + a.tail + "}\n";
    return a;
}

void arrayReply(http::Response& res, std::string_view head) {
    res.headers.Set("Content-Type", "application/json; charset=utf-8");
    res.status = 200;
    res.body.assign(head);
    res.pieces.clear();
    res.stream = nullptr;
}

}  // namespace

ArrayReply::ArrayReply(http::Response& res, Json fields, std::string_view key) : res_(res) {
    Around a = aroundArray(std::move(fields), key);
    arrayReply(res, a.head);
    tail_ = std::move(a.tail);
    first_ = res.body.size();
}

std::string& ArrayReply::Add() {
    if (res_.body.size() > first_) res_.body += ',';
    return res_.body;
}

void ArrayReply::Finish() { res_.body += tail_; }

void ReplyOKStreaming(http::Response& res, Json fields, std::string_view key, http::BodyStream elements) {
    Around a = aroundArray(std::move(fields), key);
    arrayReply(res, a.head);
    res.stream = [tail = std::move(a.tail), elements = std::move(elements)](const http::BodySink& send) {
        elements(send);
        send(tail);
    };
}

ReadFailure readFailure(const store::Status& read, std::string_view failure) {
    if (read.Busy()) return {503, kBusy};
    return {500, failure};
}

void replyReadFailed(http::Response& res, const store::Status& read, std::string_view failure) {
    auto [status, text] = readFailure(read, failure);
    ReplyError(res, status, text);
}

void replyMissing(http::Response& res, const store::Status& read, std::string_view missing,
                  std::string_view failure) {
    if (read.NotFound()) return ReplyError(res, 404, missing);
    replyReadFailed(res, read, failure);
}

Json JSONIn(http::Request& req) { return JSONInLimited(req, kBodyLimit).value_or(Json::object()); }

std::optional<Json> JSONInLimited(http::Request& req, size_t limit) {
    if (req.headers.Has("Content-Length")) {
        auto declared = fmtSscan(req.headers.Get("Content-Length"));
        if (declared && *declared > 0 && uint64_t(*declared) > limit) return std::nullopt;
    }
    try {
        bool truncated = false;
        std::string_view body = req.ReadBody(limit, &truncated);
        if (truncated) return std::nullopt;
        auto v = jsonx::ParseBounded(body);
        if (v && v->is_object()) return std::move(*v);
    } catch (const http::BodyBudgetExceeded&) {
        throw;
    } catch (const std::exception&) {
        // A body past the server's cap reads as an empty one; one that broke off passes
        // on to the server, which answers it.
    }
    return Json::object();
}

std::optional<sess::User> requireAdmin(http::Response& res, const http::Request& req, store::Access access) {
    auto u = sess::RequireLogin(res, req, access);
    if (u && u->is_admin != 1) {
        ReplyError(res, 403, "需要管理员权限");
        return std::nullopt;
    }
    return u;
}

bool admit(Call& c, std::string_view token) {
    if (c.route.csrf != Token::None && !sess::VerifyCSRF(c.res, c.req, token)) return false;
    // While a replace import keeps the account, its writes wait for the import and its
    // reads for the swap. An import writes only once it holds the one-import lock, and is
    // told then that another runs, rather than run after it.
    bool writes = c.route.method == Method::Post && c.route.name != "import";
    auto access = writes ? store::Access::Writes : store::Access::Reads;
    switch (c.route.user) {
        case Need::None: return true;
        case Need::Login: c.user = sess::RequireLogin(c.res, c.req, access); break;
        case Need::Admin: c.user = requireAdmin(c.res, c.req, access); break;
    }
    return c.user.has_value();
}

namespace {

void runGuarded(const Route& route, http::Response& res, http::Request& req) {
    if (route.method == Method::Post && req.method != "POST") {
        ReplyError(res, 405, "方法不允许");
        return;
    }
    Call c{res, req, route, std::nullopt};
    if (route.csrf == Token::Form) {
        route.act(c);
        return;
    }
    std::string token = route.csrf == Token::Header ? std::string(req.headers.Get("X-CSRF-Token")) : std::string();
    if (admit(c, token)) route.act(c);
}

// The reply so far is dropped, except cookies: the session they name may already
// have changed in the database.
void replaceReply(http::Response& res, int status, std::string_view message) {
    std::vector<std::string> cookies;
    for (auto v : res.headers.Values("Set-Cookie")) cookies.emplace_back(v);
    res = http::Response();
    for (const auto& v : cookies) res.headers.Add("Set-Cookie", v);
    ReplyError(res, status, message);
}

}  // namespace

void serveRoute(const Route& route, http::Response& res, http::Request& req) {
    try {
        runGuarded(route, res, req);
    } catch (const http::BodyBudgetExceeded&) {
        replaceReply(res, 503, kBusy);
    } catch (const sess::Unreadable&) {
        replaceReply(res, 503, sess::kUnreadableText);
    } catch (const store::AccountBusy& busy) {
        replaceReply(res, 503, busy.what());
    } catch (...) {
        replaceReply(res, 500, "服务器内部错误");
    }
}

}  // namespace api
