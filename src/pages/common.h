#pragma once
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/request.h"
#include "http/response.h"
#include "sess/sess.h"

// Helpers every server-rendered page shares.
namespace pages {

// ---- page writer and login guard ----

// Sends an HTML page: the content type, the status and the body; no other header.
void writeHTML(http::Response& res, int status, std::string_view body);
// The same for a page built as one large text, which becomes the body without a copy.
template <class Body>
    requires std::same_as<Body, std::string>
void writeHTML(http::Response& res, int status, Body&& body) {
    bool fresh = res.body.empty();
    writeHTML(res, status, fresh ? std::string_view() : std::string_view(body));
    if (fresh) res.body = std::move(body);
}

// The logged-in user. Without one the request is answered with a redirect to the
// index page and nothing is returned; the caller then writes nothing more.
std::optional<sess::User> requireLogin(http::Response& res, const http::Request& req);

// ---- asset versions ----
// Browsers cache assets; a version suffix that changes with the executable makes
// them fetch fresh scripts and styles after an upgrade.

// The executable's modification time in Unix seconds, computed once; empty when unknown.
const std::string& AssetVer();
// Every script and style reference under "assets/" in page gets "?v=" + version;
// an empty version leaves the page as it is.
std::string AddAssetVer(std::string_view page, std::string_view version);
std::string AddAssetVer(std::string_view page);
// "/assets/" + name (one leading "/" dropped), with the version suffix when known.
std::string assetPath(std::string_view name);

}  // namespace pages
