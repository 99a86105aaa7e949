#include "sess/sess.h"

#include <vector>

#include "http/envelope.h"
#include "platform/crypto.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/timeutil.h"
#include "store/store.h"
#include "store/users.h"

namespace sess {

const char* const k419Body = "{\"ok\":false,\"error\":\"会话已过期，请刷新页面重试\"}";

namespace {

std::string newToken() { return rnd::Hex(32); }

// The form expiry times are written in, which orders as text.
constexpr std::string_view kWholeSecondsUTC =
    "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z";

void setCookie(http::Response& res, const std::string& id) {
    http::SetCookie c;
    c.name = kCookieName;
    c.value = id;
    c.path = "/";
    c.maxAge = kLifetimeSeconds;
    c.httpOnly = true;
    c.sameSite = "Lax";
    res.SetCookie(c);
}

}  // namespace

std::string StorageKey(std::string_view id) { return crypto::SHA256Hex(id); }

std::optional<Session> Get(const http::Request& req) {
    auto cookie = req.Cookie(kCookieName);
    if (!cookie || cookie->empty()) return std::nullopt;
    std::string key = StorageKey(*cookie);
    std::optional<Session> found;
    std::string expires;
    auto read = store::Query("SELECT id, user_id, csrf, expires_at FROM sessions WHERE id = ?", {key},
                             [&](const store::Row& r) {
                                 if (found) return;
                                 Session s;
                                 s.ID = *cookie;
                                 if (!r.IsNull(1)) s.UserID = r.Int(1);
                                 s.CSRF = r.Text(2);
                                 expires = r.Text(3);
                                 found = s;
                             });
    if (!read) throw Unreadable("session: " + read.error);
    if (!found) return std::nullopt;
    auto exp = timeutil::ParseRFC3339(expires);
    if (!exp || timeutil::Now() > *exp) {
        store::Exec("DELETE FROM sessions WHERE id = ?", {key});
        return std::nullopt;
    }
    return found;
}

namespace {

// A visitor's new session, with the given token (empty: none yet).
Session create(http::Response& res, const std::string& csrf) {
    Session s;
    s.ID = newToken();
    s.CSRF = csrf;
    auto now = timeutil::Now();
    store::Exec("INSERT INTO sessions (id, user_id, csrf, created_at, expires_at) VALUES (?, NULL, ?, ?, ?)",
                {StorageKey(s.ID), csrf, timeutil::StampUTC(now),
                 timeutil::RFC3339Seconds(now + std::chrono::seconds(kLifetimeSeconds))});
    setCookie(res, s.ID);
    return s;
}

}  // namespace

std::pair<Session, bool> Ensure(http::Response& res, const http::Request& req) {
    if (auto s = Get(req)) return {*s, false};
    return {create(res, ""), true};
}

std::string CSRF(http::Response& res, const http::Request& req) {
    auto s = Get(req);
    // A new session is written with its token: one commit for a first visit, not two.
    if (!s) return create(res, newToken()).CSRF;
    if (!s->CSRF.empty()) return s->CSRF;
    std::string token = newToken();
    store::Exec("UPDATE sessions SET csrf = ? WHERE id = ?", {token, StorageKey(s->ID)});
    return token;
}

void Write419(http::Response& res) {
    res.status = 419;
    res.headers.Set("Content-Type", "application/json; charset=utf-8");
    res.body = k419Body;
}

bool VerifyCSRF(http::Response& res, const http::Request& req, std::string_view token) {
    auto [s, created] = Ensure(res, req);
    if (!token.empty() && !s.CSRF.empty() && str::ConstantTimeEqual(token, s.CSRF)) return true;
    Write419(res);
    return false;
}

void Login(http::Response& res, const http::Request& req, int64_t userID) {
    auto [s, created] = Ensure(res, req);
    std::string id = newToken();
    store::Exec("UPDATE sessions SET id = ?, user_id = ? WHERE id = ?",
                {StorageKey(id), userID, StorageKey(s.ID)});
    setCookie(res, id);
}

void Logout(http::Response& res, const http::Request& req) {
    if (auto s = Get(req)) store::Exec("DELETE FROM sessions WHERE id = ?", {StorageKey(s->ID)});
    http::SetCookie c;
    c.name = kCookieName;
    c.path = "/";
    c.maxAge = -1;
    c.httpOnly = true;
    res.SetCookie(c);
}

std::optional<User> CurrentUser(const http::Request& req) {
    auto s = Get(req);
    if (!s || !s->UserID) return std::nullopt;
    auto row = store::FindUser(*s->UserID);
    if (!row && !row.status.NotFound()) throw Unreadable("session user: " + row.status.error);
    if (!row) return std::nullopt;
    return User{row->ID, std::move(row->Username), std::move(row->DisplayName), row->IsAdmin,
                std::move(row->CreatedAt)};
}

std::optional<User> RequireLogin(http::Response& res, const http::Request& req) {
    auto u = CurrentUser(req);
    if (!u) http::ReplyError(res, 401, "未登录");
    return u;
}

std::string SetUID(http::Response& res, const http::Request& req, int64_t userID) {
    auto [s, created] = Ensure(res, req);
    if (s.UserID && *s.UserID == userID) return s.ID;
    store::Exec("UPDATE sessions SET user_id = ? WHERE id = ?", {userID, StorageKey(s.ID)});
    return s.ID;
}

bool TokenStored(std::string_view token) {
    return !token.empty() && store::QueryInt("SELECT 1 FROM sessions WHERE csrf = ? LIMIT 1", {std::string(token)});
}

void GC() {
    auto now = timeutil::Now();
    store::Exec("DELETE FROM sessions WHERE expires_at < ? AND expires_at GLOB ?",
                {timeutil::RFC3339Seconds(now), std::string(kWholeSecondsUTC)});
    // Other forms compare as the instants they name; text that names none can never be valid.
    std::vector<std::string> dead;
    store::Query("SELECT id, expires_at FROM sessions WHERE NOT expires_at GLOB ?", {std::string(kWholeSecondsUTC)},
                 [&](const store::Row& r) {
                     auto exp = timeutil::ParseRFC3339(r.Text(1));
                     if (!exp || *exp < now) dead.push_back(r.Text(0));
                 });
    for (const auto& id : dead) store::Exec("DELETE FROM sessions WHERE id = ?", {id});
}

}  // namespace sess
