/*
 * Answers each request with the same fixed crawl rules, cacheable for an hour, and closes with the
 * sitemap's absolute address built from the request's scheme and host.
 */
#include "pages/robots.h"

#include "pages/common.h"

namespace pages {

void RobotsTxt(http::Response& res, http::Request& req) {
    res.headers.Set("Content-Type", "text/plain; charset=utf-8");
    res.headers.Set("Cache-Control", "public, max-age=3600");
    res.status = 200;
    res.body =
        "User-agent: *\nAllow: /\nDisallow: /index.php\nDisallow: /admin.php\nDisallow: /api.php\n"
        "Disallow: /tools/\nDisallow: /data/\n\nSitemap: " +
        SchemeOf(req) + "://" + std::string(req.Host()) + "/sitemap.xml\n";
}

}  // namespace pages
