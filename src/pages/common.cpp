#include "pages/common.h"

namespace pages {

void writeHTML(http::Response& res, int status, std::string_view body) {
    res.headers.Set("Content-Type", "text/html; charset=utf-8");
    res.status = status;
    res.Write(body);
}

std::optional<sess::User> requireLogin(http::Response& res, const http::Request& req) {
    if (auto user = sess::CurrentUser(req)) return user;
    http::Redirect(res, req, "/index.php", 302);
    return std::nullopt;
}

}  // namespace pages
