#pragma once
#include "http/request.h"
#include "http/response.h"

namespace pages {

// "/page.php?p=": one of the fixed pages the site settings hold.
void StaticPage(http::Response& res, http::Request& req);

}  // namespace pages
