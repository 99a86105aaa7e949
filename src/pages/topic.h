#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "pub/data.h"

namespace pages {

// "/topic.php": the index of groups, tags, languages and featured collections, or with
// one of g, tag or lang the posts of that group (and below), tag or language.
void TopicPage(http::Response& res, http::Request& req);
// base, the number of posts and, when there are any, the first five titles.
std::string topicDesc(std::string_view base, const pub::Posts& posts);
// One column of the index: its title and count, then its entries or the empty text.
void topicCol(std::string& page, std::string_view title, std::string_view prefix,
              const std::vector<pub::NameCount>& entries, std::string_view kind, std::string_view emptyText);

}  // namespace pages
