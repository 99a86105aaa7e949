#pragma once
#include "http/request.h"
#include "http/response.h"

namespace pages {

// "/robots.txt": everything public may be crawled but the workspace, its API and the
// data; the sitemap's address on the requested host.
void RobotsTxt(http::Response& res, http::Request& req);

}  // namespace pages
