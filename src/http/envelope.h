#pragma once
#include <string_view>

#include "http/response.h"
#include "platform/json.h"

// The JSON replies of the action API and of the pages that answer like it: the value
// with sorted keys, and the envelope of success and failure.
namespace http {

// The text of a 503: the server cannot take the request now (no room for it, or the
// database held by another process past the wait).
constexpr std::string_view kBusy = "服务器繁忙，请稍后再试";

// Writes value as the reply: JSON with sorted keys, HTML characters as they are,
// a newline at the end.
void JSONOut(Response& res, const Json& value, int status);
// {"ok":true} plus fields (an object), status 200.
void ReplyOK(Response& res, Json fields = Json::object());
// {"error":message,"ok":false}.
void ReplyError(Response& res, int status, std::string_view message);

}  // namespace http
