#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "http/request.h"
#include "http/response.h"
#include "store/staged.h"

// Browser sessions, their CSRF tokens and the current user. The cookie carries the
// session identifier; the database keeps only its SHA-256, so a copy of the
// database (or a backup) cannot be used to take over a session.
namespace sess {

constexpr const char* kCookieName = "TARNSESSID";
constexpr int kLifetimeSeconds = 2592000;  // 30 days, never extended
// The fixed 419 body: "ok" before "error", no newline.
extern const char* const k419Body;

// A session that could not be read: the database locked by another process for
// longer than a statement waits, or failing. It is answered as an error (503, with
// kUnreadableText), never taken for a visitor without a session, who would be handed a
// new one and so be logged out.
struct Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};
constexpr const char* kUnreadableText = "暂时无法读取登录状态（数据库可能正被其他程序占用），请稍后重试";

struct Session {
    std::string ID;  // the identifier as the cookie carries it
    std::optional<int64_t> UserID;
    std::string CSRF;
};

struct User {
    int64_t id = 0;
    std::string username;
    std::string display_name;  // empty when unset
    int64_t is_admin = 0;
    std::string created_at;
};

// These throw Unreadable when the session or its user cannot be read.
std::optional<Session> Get(const http::Request& req);
std::pair<Session, bool> Ensure(http::Response& res, const http::Request& req);
std::string CSRF(http::Response& res, const http::Request& req);
// False after writing the 419 reply itself.
[[nodiscard]] bool VerifyCSRF(http::Response& res, const http::Request& req, std::string_view token);
// A login gives the session a new identifier and a new token, which it answers: a token
// known before (a visitor session that a server on another port planted, say) must not
// pass for the user's. Nothing, and Logout false, when the session's row could not be
// changed; the cookie stays as it was.
[[nodiscard]] std::optional<std::string> Login(http::Response& res, const http::Request& req, int64_t userID);
[[nodiscard]] bool Logout(http::Response& res, const http::Request& req);
// Ends the user's sessions but the request's own, which keeps its token; false when
// that failed.
[[nodiscard]] bool EndOtherSessions(const http::Request& req, int64_t userID);
// The current user, once a replace import of the user's own lets the request in (see
// store::AwaitAccount: it may throw store::AccountBusy): every request that acts for a
// user finds it here, so none reads the account half swapped in. By default a post may
// write, anything else reads.
std::optional<User> CurrentUser(const http::Request& req, store::Access access);
std::optional<User> CurrentUser(const http::Request& req);
store::Access AccessOf(const http::Request& req);
// The current user, or nothing after answering 401 "未登录" as the action API does.
std::optional<User> RequireLogin(http::Response& res, const http::Request& req, store::Access access);
std::optional<User> RequireLogin(http::Response& res, const http::Request& req);
// The session's identifier, which it keeps; a token it had before it was bound is
// replaced, as at a login. Empty when the row could not be changed.
[[nodiscard]] std::string SetUID(http::Response& res, const http::Request& req, int64_t userID);
// CSRF, when the session's row holds the token; nothing when writing it failed (a full
// disk), for then every later check would fail.
[[nodiscard]] std::optional<std::string> StoredCSRF(http::Response& res, const http::Request& req);

// Start-up: removes the expired sessions; a large backlog only for a moment, leaving the
// rest to the sweep below.
void GC();
// While serving, a new session carries one slice of the sweep of expired sessions when
// it is due: five minutes after the last slice, or a second after one that was full.
// Tests set when it is due.
void SweepDueAt(std::chrono::steady_clock::time_point when);
// The rows a slice deletes at most: about what one commit costs anyway, as each row
// touches a page of its own in the index of session keys.
constexpr int64_t kSweepSlice = 250;

// The key under which a session identifier is stored.
std::string StorageKey(std::string_view id);
void Write419(http::Response& res);

}  // namespace sess
