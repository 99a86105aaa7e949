#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"

// The built-in pages: which page a workspace address gets, the login and install
// page, and the front-end files under /assets/.
namespace web {

// Content-Type by file extension (with its dot, case-sensitive).
extern const std::map<std::string, std::string, std::less<>> assetContentTypes;

// The bytes of the built-in file "assets/" + name, else of name itself.
std::optional<std::string_view> File(std::string_view name);

// "/index.php", "/app.html", "/cards.html": the workspace, the card board, the public
// square, or the login page for a visitor.
void handleIndex(http::Response& res, http::Request& req);
std::string loginPage(http::Response& res, http::Request& req);
// The subtree "/assets/".
void webAssets(http::Response& res, http::Request& req);

}  // namespace web
