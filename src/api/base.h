#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/envelope.h"
#include "http/request.h"
#include "http/response.h"
#include "platform/json.h"
#include "sess/sess.h"
#include "store/store.h"

namespace api {

constexpr size_t kBodyLimit = 8388608;  // 8 MiB
// The answer when the server has no room for a request now (503).
using http::kBusy;
// The answer to a read that failed where the action names no text of its own.
constexpr std::string_view kNotRead = "读取失败";

using http::JSONOut;
using http::ReplyError;
using http::ReplyOK;

// A read that failed (not one that found nothing) is a failure, never "not found": 503
// while another process holds the database past the wait, else 500 with failure.
struct ReadFailure {
    int status;
    std::string_view text;
};
ReadFailure readFailure(const store::Status& read, std::string_view failure = kNotRead);
void replyReadFailed(http::Response& res, const store::Status& read, std::string_view failure = kNotRead);
// A read by key that gave no row: 404 missing when the key names none, else as
// replyReadFailed.
void replyMissing(http::Response& res, const store::Status& read, std::string_view missing,
                  std::string_view failure = kNotRead);

// ReplyOK for a reply of many rows, whose array under key is written as text straight
// into the body rather than built as a tree: construction writes what comes before the
// array, Add each element, Finish the rest. Constructing another on the same reply
// starts it again.
class ArrayReply {
public:
    ArrayReply(http::Response& res, Json fields, std::string_view key);
    // The body to append the next element to, after its comma.
    std::string& Add();
    void Finish();

private:
    http::Response& res_;
    std::string tail_;
    size_t first_;  // where the elements begin
};
// The same with the elements written while the reply is sent (the stream hands them,
// joined by commas, to the sink), for arrays too large to hold.
void ReplyOKStreaming(http::Response& res, Json fields, std::string_view key, http::BodyStream elements);

// The body as a JSON object; an empty object for anything else (read error, a body
// over the limit, invalid JSON, another JSON type). Invalid UTF-8 reads as U+FFFD.
Json JSONIn(http::Request& req);
// The same with another limit; nothing when the body goes past it. A declared
// Content-Length over the limit is refused before any byte is read.
std::optional<Json> JSONInLimited(http::Request& req, size_t limit);

// The current user when an administrator; else nothing after answering 401 or 403.
std::optional<sess::User> requireAdmin(http::Response& res, const http::Request& req, store::Access access);

// The guard columns of the action table.
enum class Method { Any, Post };
enum class Token { None, Header, Form };  // Form: the multipart field "csrf"
enum class Need { None, Login, Admin };

struct Route;

// One action call: the request, its reply and, once the guards passed, the user
// (set for actions that need one).
struct Call {
    http::Response& res;
    http::Request& req;
    const Route& route;
    std::optional<sess::User> user;
};

using Action = void (*)(Call&);

struct Route {
    std::string_view name;
    Method method;
    Token csrf;
    Need user;
    Action act;
};

// The action table, in its documented order.
std::span<const Route> Routes();

// Runs the route's guards in order (method, CSRF token, user), then its action. An
// action with a form token is called after the method check and calls admit itself
// once it has parsed its form. Anything thrown in between answers 500, a session that
// cannot be read 503.
void serveRoute(const Route& route, http::Response& res, http::Request& req);
// The CSRF and user guards of c.route with the token sent; false after replying.
bool admit(Call& c, std::string_view token);

}  // namespace api
