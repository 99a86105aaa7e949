#pragma once
#include <optional>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "sess/sess.h"

// Helpers every server-rendered page shares.
namespace pages {

// Sends an HTML page: the content type, the status and the body; no other header.
void writeHTML(http::Response& res, int status, std::string_view body);

// The logged-in user. Without one the request is answered with a redirect to the
// index page and nothing is returned; the caller then writes nothing more.
std::optional<sess::User> requireLogin(http::Response& res, const http::Request& req);

}  // namespace pages
