#pragma once
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "platform/json.h"
#include "pub/data.h"

namespace pages {

// "/post.php?slug=": one published snippet as an article with its neighbours, related
// posts, approved comments and a comment form. Viewing it writes nothing.
void PostPage(http::Response& res, http::Request& req);

// Whether the run sandbox can show a post of this language.
bool postRunnable(std::string_view lang);
// The post's author as JSON-LD: the person when named, else the site; linked to the
// about page when there is one, else to the blog.
Json postPersonLD(std::string_view base, std::string_view username, const pub::SiteSettings& site);

}  // namespace pages
