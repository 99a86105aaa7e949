#include "sess/sess.h"

#include <atomic>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "http/envelope.h"
#include "platform/crypto.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/timeutil.h"
#include "store/sql.h"
#include "store/store.h"
#include "store/users.h"

namespace sess {

const char* const k419Body = "{\"ok\":false,\"error\":\"会话已过期，请刷新页面重试\"}";

namespace {

std::string newToken() { return rnd::Hex(32); }

constexpr auto kSweepPause = std::chrono::minutes(5);
constexpr auto kBacklogPause = std::chrono::seconds(1);
// What start-up spends on a backlog at most.
constexpr auto kStartSweepTime = std::chrono::milliseconds(100);

using SteadyClock = std::chrono::steady_clock;
// Start-up sweeps first, then sets the time anew.
std::atomic<SteadyClock::rep> gSweepDue{(SteadyClock::now() + kSweepPause).time_since_epoch().count()};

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
        // An expired row that stays is swept later; it opens nothing meanwhile.
        std::ignore = store::Exec("DELETE FROM sessions WHERE id = ?", {key});
        return std::nullopt;
    }
    return found;
}

namespace {

// Deletes one slice of the expired sessions, soonest expiry first; whether it was full,
// so that more may be left.
bool sweepSlice() {
    auto r = store::Exec(
        "DELETE FROM sessions WHERE rowid IN (SELECT rowid FROM sessions WHERE expires_at < ? AND expires_at GLOB ? "
        "LIMIT ?)",
        {timeutil::RFC3339Seconds(timeutil::Now()), std::string(store::kSessionExpiryForm), kSweepSlice});
    return r && r.changes >= kSweepSlice;
}

void sweepAgainAfter(SteadyClock::duration pause) { gSweepDue = (SteadyClock::now() + pause).time_since_epoch().count(); }

// One request takes the slice that is due; the others go on at once.
void sweepIfDue() {
    auto now = SteadyClock::now().time_since_epoch().count();
    auto due = gSweepDue.load();
    if (now < due || !gSweepDue.compare_exchange_strong(due, now + SteadyClock::duration(kSweepPause).count())) return;
    if (sweepSlice()) sweepAgainAfter(kBacklogPause);
}

// A visitor's new session, with the given token (empty: none yet).
Session create(http::Response& res, const std::string& csrf) {
    Session s;
    s.ID = newToken();
    s.CSRF = csrf;
    auto now = timeutil::Now();
    // A session that could not be stored is missing on the next request, which then
    // starts another; StoredCSRF tells the callers that must know at once.
    std::ignore = store::Exec("INSERT INTO sessions (id, user_id, csrf, created_at, expires_at) VALUES (?, NULL, ?, ?, ?)",
                {StorageKey(s.ID), csrf, timeutil::StampUTC(now),
                 timeutil::RFC3339Seconds(now + std::chrono::seconds(kLifetimeSeconds))});
    setCookie(res, s.ID);
    // Every new session adds a row, so new sessions carry the sweep.
    sweepIfDue();
    return s;
}

struct Token {
    std::string value;
    std::string sessionID;
};

Token token(http::Response& res, const http::Request& req) {
    auto s = Get(req);
    // A new session is written with its token: one commit for a first visit, not two.
    if (!s) {
        Session made = create(res, newToken());
        return {made.CSRF, made.ID};
    }
    if (!s->CSRF.empty()) return {s->CSRF, s->ID};
    std::string made = newToken();
    // As for a new session: StoredCSRF finds out whether the token was kept.
    std::ignore = store::Exec("UPDATE sessions SET csrf = ? WHERE id = ?", {made, StorageKey(s->ID)});
    return {made, s->ID};
}

}  // namespace

std::pair<Session, bool> Ensure(http::Response& res, const http::Request& req) {
    if (auto s = Get(req)) return {*s, false};
    return {create(res, ""), true};
}

std::string CSRF(http::Response& res, const http::Request& req) { return token(res, req).value; }

std::optional<std::string> StoredCSRF(http::Response& res, const http::Request& req) {
    Token t = token(res, req);
    if (!store::QueryInt("SELECT 1 FROM sessions WHERE id = ? AND csrf = ?", {StorageKey(t.sessionID), t.value}))
        return std::nullopt;
    return t.value;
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

std::optional<std::string> Login(http::Response& res, const http::Request& req, int64_t userID) {
    auto [s, created] = Ensure(res, req);
    std::string id = newToken();
    std::string csrf = newToken();
    auto r = store::Exec("UPDATE sessions SET id = ?, user_id = ?, csrf = ? WHERE id = ?",
                         {StorageKey(id), userID, csrf, StorageKey(s.ID)});
    if (!r || r.changes == 0) return std::nullopt;
    setCookie(res, id);
    return csrf;
}

bool Logout(http::Response& res, const http::Request& req) {
    if (auto s = Get(req); s && !store::Exec("DELETE FROM sessions WHERE id = ?", {StorageKey(s->ID)})) return false;
    http::SetCookie c;
    c.name = kCookieName;
    c.path = "/";
    c.maxAge = -1;
    c.httpOnly = true;
    res.SetCookie(c);
    return true;
}

bool EndOtherSessions(const http::Request& req, int64_t userID) {
    auto s = Get(req);
    std::string own = s ? StorageKey(s->ID) : std::string();
    return bool(store::Exec("DELETE FROM sessions WHERE user_id = ? AND id <> ?", {userID, own}));
}

store::Access AccessOf(const http::Request& req) {
    return req.method == "POST" ? store::Access::Writes : store::Access::Reads;
}

std::optional<User> CurrentUser(const http::Request& req, store::Access access) {
    auto s = Get(req);
    if (!s || !s->UserID) return std::nullopt;
    auto row = store::FindUser(*s->UserID);
    if (!row && !row.status.NotFound()) throw Unreadable("session user: " + row.status.error);
    if (!row) return std::nullopt;
    store::AwaitAccount(row->ID, access);
    return User{row->ID, std::move(row->Username), std::move(row->DisplayName), row->IsAdmin,
                std::move(row->CreatedAt)};
}

std::optional<User> CurrentUser(const http::Request& req) { return CurrentUser(req, AccessOf(req)); }

std::optional<User> RequireLogin(http::Response& res, const http::Request& req, store::Access access) {
    auto u = CurrentUser(req, access);
    if (!u) http::ReplyError(res, 401, "未登录");
    return u;
}

std::optional<User> RequireLogin(http::Response& res, const http::Request& req) {
    return RequireLogin(res, req, AccessOf(req));
}

std::string SetUID(http::Response& res, const http::Request& req, int64_t userID) {
    auto [s, created] = Ensure(res, req);
    if (s.UserID && *s.UserID == userID) return s.ID;
    // A session without a token yet gets its first when a page asks for it.
    std::string csrf = s.CSRF.empty() ? std::string() : newToken();
    if (!store::Exec("UPDATE sessions SET user_id = ?, csrf = ? WHERE id = ?", {userID, csrf, StorageKey(s.ID)}))
        return {};
    return s.ID;
}

void GC() {
    // Expiry in other forms compares as the instant it names; text that names none can
    // never be valid. The pattern is written out, so that their own index serves.
    auto now = timeutil::Now();
    std::vector<std::string> dead;
    // What cannot be read or deleted now stays until the next start; it opens nothing.
    std::ignore = store::Query(fmt::format("SELECT id, expires_at FROM sessions WHERE expires_at NOT GLOB '{}'",
                             store::kSessionExpiryForm),
                 {}, [&](const store::Row& r) {
                     auto exp = timeutil::ParseRFC3339(r.Text(1));
                     if (!exp || *exp < now) dead.push_back(r.Text(0));
                 });
    for (const auto& id : dead) std::ignore = store::Exec("DELETE FROM sessions WHERE id = ?", {id});

    auto end = SteadyClock::now() + kStartSweepTime;
    bool more = true;
    while (more && SteadyClock::now() < end) more = sweepSlice();
    sweepAgainAfter(more ? kBacklogPause : kSweepPause);
}

void SweepDueAt(SteadyClock::time_point when) { gSweepDue = when.time_since_epoch().count(); }

}  // namespace sess
