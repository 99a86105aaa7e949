/*
 * Builds two XML documents in memory from the public posts, an RSS feed and a sitemap. Both
 * handlers turn the request into a PublicRequest, scan the posts with its version and put its base
 * before the links they write. The text is appended piece by piece to one string, which sendXML
 * then moves into the response. siteDate gives both documents one date for the whole site.
 */
#include "pages/feed.h"

#include "pages/common.h"
#include "pub/html.h"
#include "pub/layout.h"

namespace pages {

namespace {

constexpr size_t kFeedPosts = 50;
constexpr size_t kSitemapPosts = 500;
// The sitemap works out its number of blog pages from this size, so the addresses it lists fit
// only while the blog listing uses the same size.
constexpr size_t kBlogPerPage = 12;

constexpr std::string_view kXMLDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// indent, "<name>", the escaped text, "</name>" and a line feed. Every text of both
// documents goes through AppendXML.
void element(std::string& out, std::string_view indent, std::string_view name, std::string_view text) {
    out += indent;
    out += '<';
    out += name;
    out += '>';
    pub::AppendXML(out, text);
    out += "</";
    out += name;
    out += ">\n";
}

// Takes the document by rvalue and moves it into the body, so a caller must not use its string
// afterwards.
void sendXML(http::Response& res, std::string_view type, std::string&& doc) {
    res.headers.Set("Content-Type", type);
    res.status = 200;
    res.body = std::move(doc);
}

// The post's link serves as its guid too, so a post whose slug changes looks like a new item to
// feed readers. The guid is put together by hand because element repeats its name in the closing
// tag, where an attribute would break the XML.
void feedItem(std::string& out, std::string_view base, const pub::PubItem& p) {
    std::string link = std::string(base) + pub::PubURL("post", {{"slug", p.Slug}});
    out += "  <item>\n";
    element(out, "    ", "title", p.Title);
    element(out, "    ", "link", link);
    out += "    <guid isPermaLink=\"true\">";
    pub::AppendXML(out, link);
    out += "</guid>\n";
    element(out, "    ", "pubDate", pub::FmtRSS(pub::PubTime(p)));
    element(out, "    ", "description", p.Excerpt);
    for (const auto& tag : p.Tags) element(out, "    ", "category", tag);
    out += "  </item>\n";
}

}  // namespace

// An update date stands in for the publication date of its post, even when it is the earlier one.
// Comparing as text gives time order only while dates share one fixed-width, year-first form:
// "2024-05-02" sorts after "2024-04-30".
std::string siteDate(const pub::Posts& posts) {
    std::string newest;
    for (const auto& p : posts) {
        const std::string& d = p.UpdatedAt.empty() ? p.PublishedAt : p.UpdatedAt;
        if (d > newest) newest = d;
    }
    return newest;
}

// Only location and lastmod are escaped; changefreq and priority go in as they are, so callers
// must pass text without markup characters.
std::string urlEntry(std::string_view location, std::string_view lastmod, std::string_view changefreq,
                     std::string_view priority) {
    std::string out = "  <url>\n";
    element(out, "    ", "loc", location);
    if (!lastmod.empty()) element(out, "    ", "lastmod", lastmod);
    out += "    <changefreq>" + std::string(changefreq) + "</changefreq>\n";
    out += "    <priority>" + std::string(priority) + "</priority>\n";
    out += "  </url>\n";
    return out;
}

void RSSXml(http::Response& res, http::Request& req) {
    PublicRequest pr = publicRequest(req);
    auto list = pub::publicSnippetsScan(kFeedPosts, pr.version);
    std::string out(kXMLDecl);
    // A size estimate that saves reallocations: 50 posts reserve 1024 + 50 * 600 = 31024 bytes. A
    // longer document still grows as needed.
    out.reserve(1024 + list->posts.size() * 600);
    out += "<rss version=\"2.0\" xmlns:atom=\"http://www.w3.org/2005/Atom\">\n<channel>\n";
    element(out, "  ", "title", kSiteName);
    element(out, "  ", "link", pr.base + pub::PubURL("blog"));
    element(out, "  ", "description", std::string(kSiteName) + " 的公开文章");
    element(out, "  ", "language", "zh-CN");
    // The date comes from the posts, not the clock, so it stays the same until a post changes.
    element(out, "  ", "lastBuildDate", pub::FmtRSS(siteDate(list->posts)));
    element(out, "  ", "generator", kSiteName);
    out += "  <atom:link href=\"";
    pub::AppendXML(out, pr.base + pub::PubURL("rss"));
    out += "\" rel=\"self\" type=\"application/rss+xml\" />\n";
    for (const auto& p : list->posts) feedItem(out, pr.base, p);
    out += "</channel>\n</rss>\n";
    sendXML(res, "application/rss+xml; charset=utf-8", std::move(out));
}

void SitemapXml(http::Response& res, http::Request& req) {
    PublicRequest pr = publicRequest(req);
    auto list = pub::publicSnippetsScan(kSitemapPosts, pr.version);
    const pub::Posts& posts = list->posts;
    // Listing and fixed pages share this date; posts carry their own.
    const std::string site = pub::FmtW3C(siteDate(posts));
    auto at = [&](std::string_view kind, pub::Params params = {}) { return pr.base + pub::PubURL(kind, params); };

    std::string out(kXMLDecl);
    out.reserve(1024 + posts.size() * 200);
    out += "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    out += urlEntry(at("blog"), site, "daily", "1.0");
    out += urlEntry(at("topic"), site, "weekly", "0.6");
    for (std::string_view key : pub::PubPageKeys(pr.site))
        out += urlEntry(at("page", {{"p", std::string(key)}}), site, "monthly", "0.5");
    for (const auto& p : posts)
        out += urlEntry(at("post", {{"slug", p.Slug}}), pub::FmtW3C(pub::PubTime(p)), "monthly", "0.8");
    // Page 1 is the plain blog address written above, so the count starts at 2. The division
    // rounds up: 25 posts give 36 / 12 = 3, hence pages 2 and 3, while 12 posts give 23 / 12 = 1
    // and no entry.
    for (size_t k = 2; k <= (posts.size() + kBlogPerPage - 1) / kBlogPerPage; ++k)
        out += urlEntry(at("blog", {{"page", std::to_string(k)}}), site, "daily", "0.5");
    for (const auto& g : list->topics.groups) out += urlEntry(at("group", {{"g", g.Name}}), site, "weekly", "0.5");
    for (const auto& t : list->topics.tags) out += urlEntry(at("tag", {{"tag", t.Name}}), site, "weekly", "0.4");
    for (const auto& l : list->topics.langs) out += urlEntry(at("lang", {{"lang", l.Name}}), site, "weekly", "0.4");
    out += "</urlset>\n";
    sendXML(res, "application/xml; charset=utf-8", std::move(out));
}

}  // namespace pages
