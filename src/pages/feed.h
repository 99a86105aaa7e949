#pragma once
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "pub/data.h"

namespace pages {

// "/rss.xml": the newest 50 public posts as an RSS 2.0 feed with an Atom self link.
void RSSXml(http::Response& res, http::Request& req);
// "/sitemap.xml": every public page, for the sitemap protocol 0.9.
void SitemapXml(http::Response& res, http::Request& req);

// One url element of the sitemap; lastmod only when given.
std::string urlEntry(std::string_view location, std::string_view lastmod, std::string_view changefreq,
                     std::string_view priority);
// The newest update (else publication) among the posts, compared as text; empty without posts.
std::string siteDate(const pub::Posts& posts);

}  // namespace pages
