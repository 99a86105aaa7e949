#pragma once
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "platform/json.h"
#include "pub/data.h"

namespace pages {

// "/blog.php": the published posts twelve to a page (query "page"), with side boxes
// of groups, tags and languages.
void BlogPage(http::Response& res, http::Request& req);
// The page number a "page" parameter gives: an optional sign and leading digits after
// trimming; 0 without digits or beyond the integer range.
long long blogPageParam(std::string_view text);
// The site as the organisation that publishes it, with the share image as its logo.
Json blogPublisherLD(std::string_view scheme, std::string_view host, std::string_view markdown,
                     const pub::SiteSettings& site);

}  // namespace pages
