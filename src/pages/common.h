#pragma once
#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.h"
#include "http/router.h"
#include "http/response.h"
#include "platform/json.h"
#include "pub/data.h"
#include "sess/sess.h"
#include "store/store.h"

// Helpers every server-rendered page shares.
namespace pages {

// ---- page writer and login guard ----

// A read that failed (not one that found nothing) is a failure, never "not found": 503
// while another process holds the database past the wait, else 500 with failure.
struct ReadFailure {
    int status;
    std::string_view text;
};
ReadFailure readFailure(const store::Status& read, std::string_view failure = "读取失败");

// Sends an HTML page: the content type, the status and the body; no other header.
void writeHTML(http::Response& res, int status, std::string_view body);
// The same for a page built as one large text, which becomes the body without a copy.
template <class Body>
    requires std::same_as<Body, std::string>
void writeHTML(http::Response& res, int status, Body&& body) {
    bool fresh = res.body.empty();
    writeHTML(res, status, fresh ? std::string_view() : std::string_view(body));
    if (fresh) res.body = std::move(body);
}

// Pages that act for a logged-in user may be framed by their own origin only: a page
// of another port of the same host would otherwise frame them with the session cookie.
void denyFraming(http::Response& res);

// The logged-in user. Without one the request is answered with a redirect to the
// index page and nothing is returned; the caller then writes nothing more.
std::optional<sess::User> requireLogin(http::Response& res, const http::Request& req);

// Runs next; when the session cannot be read, a page saying so (503) takes the place
// of whatever next began, its cookies too.
http::Handler WithReadableSessions(http::Handler next);

// ---- asset versions ----
// Browsers cache assets; a version suffix that changes with the executable makes
// them fetch fresh scripts and styles after an upgrade.

// The executable's modification time in Unix seconds, computed once; empty when unknown.
const std::string& AssetVer();
// Every script and style reference under "assets/" in page gets "?v=" + version;
// an empty version leaves the page as it is.
std::string AddAssetVer(std::string_view page, std::string_view version);
std::string AddAssetVer(std::string_view page);
// "/assets/" + name (one leading "/" dropped), with the version suffix when known.
std::string assetPath(std::string_view name);

// ---- inline files ----
// The scripts and styles that pages write into themselves live under web/inline/
// (the dashboards' under web/dash/), built in like the rest of web/ and never served;
// a script folder that a page carries inline is built in there too (inline/NAME.js).

// The built-in file web/inline/name.
std::string_view inlineFile(std::string_view name);
// That file as one inline script element, on a line of its own.
std::string inlineScript(std::string_view name);

// ---- public page kit ----

constexpr std::string_view kSiteName = "tarnwick/local";

// The scheme of the public pages' absolute URLs: X-Forwarded-Proto as sent when it
// names http or https in any case, else "http". Any other value is ignored, so a
// forged one never reaches an address the page writes.
std::string SchemeOf(const http::Request& req);

// What a public page reads once per request: where it is served, the content version
// it reads at, and the site settings.
struct PublicRequest {
    std::string scheme;
    std::string host;  // the Host header as received
    std::string base;  // scheme + "://" + host, the prefix of every absolute URL
    store::ContentVersion version;
    pub::SiteSettings site;
};
PublicRequest publicRequest(const http::Request& req);

// The start of every public head, up to the viewport line.
constexpr std::string_view kHeadStart =
    "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"UTF-8\" />\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n";
// A meta line: attr ("name" or "property") names it, both values escaped.
void meta(std::string& out, std::string_view attr, std::string_view name, std::string_view content);
// The head's link to the feed.
std::string feedLink();
// The end of every public head: the stylesheet, the theme-start script and the
// site's own head HTML.
std::string headCommon(const pub::SiteSettings& site);
// The public not-found page, status 404; message is text, links HTML goes in as written.
void NotFoundPage(http::Response& res, const pub::SiteSettings& site, std::string_view message,
                  std::string_view linksHTML);
// The same page for a read that failed, with readFailure's status and text.
void ReadFailedPage(http::Response& res, const pub::SiteSettings& site, const store::Status& read,
                    std::string_view linksHTML);
// The site notice bar, or empty text when the notice is off.
std::string noticeBlock(const pub::SiteSettings& site);

// An a element: href is escaped, inner is markup as written.
std::string anchor(std::string_view url, std::string_view inner, std::string_view cls = {});

struct crumbItem {
    std::string Name;
    std::string URL;  // site-relative; empty for the current page
};
// Links and the current entry, separated; the caller wraps them in nav.crumbs.
std::string crumbsHTML(const std::vector<crumbItem>& crumbs);

// A value as JSON that is safe inside a script element; "null" when it cannot be encoded.
std::string scriptJSON(const Json& value);
// JSON-LD: encoded safe for a script element, inside its script element.
std::string ldScript(const Json& object);
constexpr std::string_view kSchemaContext = "https://schema.org";
Json breadcrumbLD(std::string_view base, const std::vector<crumbItem>& crumbs);
Json itemListLD(std::string_view base, std::span<const pub::PubItem> posts);

// The posts as cards, in a card-list box.
std::string cardList(std::span<const pub::PubItem> posts);

// The head of a listing page, up to the notice bar under the top bar.
struct PublicHead {
    std::string title;  // without the site name
    std::string description;
    std::string canonical;  // absolute
    // Written after the canonical link (the blog's neighbour links); with feedLinkEarly
    // the feed link follows them instead of the JSON-LD.
    std::string extraLinks;
    bool feedLinkEarly = false;
    std::vector<Json> ld;  // JSON-LD objects, in order
};
std::string publicHead(const PublicRequest& pr, const PublicHead& head);
// A whole listing page, status 200: the head, content in main, the footer (the site
// footer, then footerExtra).
void writeListingPage(http::Response& res, const PublicRequest& pr, const PublicHead& head, std::string_view content,
                      std::string_view footerExtra);

}  // namespace pages
