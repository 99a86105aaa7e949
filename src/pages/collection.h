#pragma once
#include "http/request.h"
#include "http/response.h"

namespace pages {

// "/collection.php?c=": one featured collection the site owner lists by hand.
void CollectionPage(http::Response& res, http::Request& req);

}  // namespace pages
