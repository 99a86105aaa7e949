#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "http/request.h"
#include "http/response.h"

// Browser sessions, their CSRF tokens and the current user. The cookie carries the
// session identifier; the database keeps only its SHA-256, so a copy of the
// database (or a backup) cannot be used to take over a session.
namespace sess {

constexpr const char* kCookieName = "TARNSESSID";
constexpr int kLifetimeSeconds = 2592000;  // 30 days, never extended
// The fixed 419 body: "ok" before "error", no newline.
extern const char* const k419Body;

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

std::optional<Session> Get(const http::Request& req);
std::pair<Session, bool> Ensure(http::Response& res, const http::Request& req);
std::string CSRF(http::Response& res, const http::Request& req);
// False after writing the 419 reply itself.
bool VerifyCSRF(http::Response& res, const http::Request& req, std::string_view token);
void Login(http::Response& res, const http::Request& req, int64_t userID);
void Logout(http::Response& res, const http::Request& req);
// Ends the user's sessions but the request's own, which keeps its token; false when
// that failed.
bool EndOtherSessions(const http::Request& req, int64_t userID);
std::optional<User> CurrentUser(const http::Request& req);
// The current user, or nothing after answering 401 "未登录" as the action API does.
std::optional<User> RequireLogin(http::Response& res, const http::Request& req);
std::string SetUID(http::Response& res, const http::Request& req, int64_t userID);
void GC();
// Whether a session row holds the token: false when writing it failed (a full disk).
bool TokenStored(std::string_view token);

// The key under which a session identifier is stored.
std::string StorageKey(std::string_view id);
void Write419(http::Response& res);

}  // namespace sess
