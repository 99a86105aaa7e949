/*
 * Builds the parts that server-rendered pages share and sends the finished HTML. A listing goes
 * through publicRequest, which gathers scheme, host, content version and settings, then
 * writeListingPage, which joins publicHead, the caller's content and the footer; error pages take
 * a shorter way through errorPage but share headEnd. Helpers escape plain text themselves, while
 * parameters meant as HTML go in untouched. The only state kept between requests is the asset
 * version and the compiled pattern, both set up once on first use.
 */
#include "pages/common.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <mutex>

#include "http/envelope.h"
#include "pages.h"
#include "pages/dashkit.h"
#include "platform/strings.h"
#include "pub/html.h"
#include "pub/layout.h"
#include "store/staged.h"

namespace pages {

// ---- page writer and login guard ----

ReadFailure readFailure(const store::Status& read, std::string_view failure) {
    // The result only views failure and holds no copy, so the text passed in has to outlive it, as
    // a string literal does.
    if (read.Busy()) return {503, http::kBusy};
    return {500, failure};
}

// The std::string overload also comes through here, with an empty body when it will move its text
// in afterwards, so headers and status are set in one place.
void writeHTML(http::Response& res, int status, std::string_view body) {
    res.headers.Set("Content-Type", "text/html; charset=utf-8");
    res.status = status;
    res.Write(body);
}

void denyFraming(http::Response& res) {
    res.headers.Set("X-Frame-Options", "SAMEORIGIN");
    res.headers.Set("Content-Security-Policy", "frame-ancestors 'self'");
}

std::optional<sess::User> requireLogin(http::Response& res, const http::Request& req) {
    // While a replace import keeps the account, a form's post waits for the import and
    // a page for its swap.
    if (auto user = sess::CurrentUser(req)) return user;
    http::Redirect(res, req, "/index.php", 302);
    return std::nullopt;
}

namespace {

void busyPage(http::Response& res, std::string_view text) {
    std::string page(kHeadStart);
    page += "<title>" + pub::H(kSiteName) + "</title>\n</head>\n<body>\n<p>" + pub::H(text) + "</p>\n</body>\n</html>\n";
    res = http::Response();
    writeHTML(res, 503, std::move(page));
}

}  // namespace

// Only these two exceptions are turned into a page; any other one passes through to the caller of
// the handler. next is moved into the closure, so the returned handler owns it.
http::Handler WithReadableSessions(http::Handler next) {
    return [next = std::move(next)](http::Response& res, http::Request& req) {
        try {
            next(res, req);
        } catch (const sess::Unreadable&) {
            // Built without the database, which just failed.
            busyPage(res, sess::kUnreadableText);
        } catch (const store::AccountBusy& busy) {
            busyPage(res, busy.what());
        }
    };
}

// ---- asset versions ----

const std::string& AssetVer() {
    static std::once_flag once;
    static std::string version;
    std::call_once(once, [] {
        // stat follows the link to the running file, even one replaced on disk since.
        struct stat st {};
        // A failed stat or a negative time leaves version empty, and AddAssetVer and assetPath
        // then write no suffix. The plain return still counts as done for call_once, so the
        // process does not try again.
        if (::stat("/proc/self/exe", &st) != 0 || st.st_mtime < 0) return;
        version = std::to_string(static_cast<long long>(st.st_mtime));
    });
    return version;
}

std::string AddAssetVer(std::string_view page, std::string_view version) {
    std::string out(page);
    if (version.empty()) return out;
    // Matches from "assets/" to a .js or .css ending, so with version 17 the text
    // "/assets/post.css" becomes "/assets/post.css?v=17". A suffix already there is not noticed:
    // text run through twice would get two.
    static const RE2 ref(R"(assets/[\w.\-/]+\.(?:js|css))");
    // A backslash in the rewrite text would start a group reference.
    RE2::GlobalReplace(&out, ref, "\\0?v=" + str::ReplaceAll(version, "\\", "\\\\"));
    return out;
}

std::string AddAssetVer(std::string_view page) { return AddAssetVer(page, AssetVer()); }

std::string assetPath(std::string_view name) {
    if (name.starts_with('/')) name.remove_prefix(1);
    std::string url = "/assets/" + std::string(name);
    if (const auto& v = AssetVer(); !v.empty()) url += "?v=" + v;
    return url;
}

// ---- inline files ----

std::string_view inlineFile(std::string_view name) {
    // An unknown name gives empty text, and inlineScript then writes an empty script element
    // instead of failing.
    return web::File("inline/" + std::string(name)).value_or("");
}

std::string inlineScript(std::string_view name) { return "<script>" + std::string(inlineFile(name)) + "</script>\n"; }

// ---- public page kit ----

void meta(std::string& out, std::string_view attr, std::string_view name, std::string_view content) {
    out += "<meta ";
    out += attr;
    out += "=\"";
    pub::AppendH(out, name);
    out += "\" content=\"";
    pub::AppendH(out, content);
    out += "\" />\n";
}

std::string feedLink() {
    return "<link rel=\"alternate\" type=\"application/rss+xml\" title=\"" + pub::H(std::string(kSiteName) + " · RSS") +
           "\" href=\"" + pub::H(pub::PubURL("rss")) + "\" />\n";
}

namespace {

// From the end of the head to the top bar of the body.
std::string headEnd(const pub::SiteSettings& site) {
    return headCommon(site) + "</head>\n<body class=\"post-body\">\n" + pub::PubTopbar(site) + "\n";
}

}  // namespace

std::string SchemeOf(const http::Request& req) {
    std::string_view forwarded = req.headers.Get("X-Forwarded-Proto");
    // The whole value has to match, so a list such as "https, http" falls through to "http" below.
    if (str::EqualFoldASCII(forwarded, "http") || str::EqualFoldASCII(forwarded, "https")) return std::string(forwarded);
    return "http";  // the server speaks no TLS itself
}

PublicRequest publicRequest(const http::Request& req) {
    PublicRequest pr;
    pr.scheme = SchemeOf(req);
    pr.host = std::string(req.Host());
    pr.base = pr.scheme + "://" + pr.host;
    // The version is taken before the settings are loaded at it, and CollectionPage passes the
    // same one to its post scan, so that both reads ask for the same state.
    pr.version = store::CurrentContentVersion();
    pr.site = pub::SiteSettings::Load(pr.version);
    return pr;
}

std::string headCommon(const pub::SiteSettings& site) {
    std::string out = "<link rel=\"stylesheet\" href=\"" + pub::H(assetPath("post.css")) + "\" />\n";
    out += themeStartScript("theme");
    // The site's own HTML goes in unescaped and last, so its styles can override those of post.css
    // at equal specificity.
    if (std::string_view extra = site.Get("head_html"); !extra.empty()) {
        out += extra;
        out += '\n';
    }
    return out;
}

namespace {

void errorPage(http::Response& res, const pub::SiteSettings& site, int status, std::string_view message,
               std::string_view linksHTML) {
    std::string code = std::to_string(status);
    std::string page(kHeadStart);
    page += "<meta name=\"robots\" content=\"noindex\" />\n<title>" + code + " · " + pub::H(kSiteName) + "</title>\n";
    page += headEnd(site);
    page += "<main class=\"wrap\"><div class=\"notfound\"><div class=\"nf-code\">" + code + "</div><h1>" +
            pub::H(message) + "</h1><p>";
    page += linksHTML;
    page += "</p></div></main>\n</body>\n</html>\n";
    writeHTML(res, status, std::move(page));
}

}  // namespace

void NotFoundPage(http::Response& res, const pub::SiteSettings& site, std::string_view message,
                  std::string_view linksHTML) {
    errorPage(res, site, 404, message, linksHTML);
}

void ReadFailedPage(http::Response& res, const pub::SiteSettings& site, const store::Status& read,
                    std::string_view linksHTML) {
    auto [status, text] = readFailure(read);
    errorPage(res, site, status, text, linksHTML);
}

std::string noticeBlock(const pub::SiteSettings& site) {
    std::string notice = pub::PubNotice(site);
    if (notice.empty()) return {};
    return "<div class=\"site-notice\">" + pub::PubRewriteMedia(notice) + "</div>";
}

std::string anchor(std::string_view url, std::string_view inner, std::string_view cls) {
    std::string out;
    // The fixed markup is exactly 24 characters when a class is given: 2 to open the tag, 8 and 1
    // around the class, 7 and 2 around the address, 4 for the closing tag. A quarter of the URL is
    // added for characters that escaping makes longer; growth beyond that only costs a
    // reallocation.
    out.reserve(24 + cls.size() + url.size() + url.size() / 4 + inner.size());
    out += "<a";
    if (!cls.empty()) {
        out += " class=\"";
        out += cls;
        out += '"';
    }
    out += " href=\"";
    pub::AppendH(out, url);
    out += "\">";
    out += inner;
    out += "</a>";
    return out;
}

std::string crumbsHTML(const std::vector<crumbItem>& crumbs) {
    std::string out;
    for (size_t i = 0; i < crumbs.size(); ++i) {
        if (i) out += "<span class=\"sep\">/</span>";
        const auto& c = crumbs[i];
        if (c.URL.empty()) out += "<span class=\"here\">" + pub::H(c.Name) + "</span>";
        else out += anchor(c.URL, pub::H(c.Name));
    }
    return out;
}

std::string scriptJSON(const Json& value) {
    try {
        return jsonx::Encode(value, true);
    } catch (const std::exception&) {
        // Still valid JSON, so one value that cannot be encoded does not stop the page from being
        // written.
        return "null";
    }
}

std::string ldScript(const Json& object) {
    return "<script type=\"application/ld+json\">" + scriptJSON(object) + "</script>\n";
}

Json breadcrumbLD(std::string_view base, const std::vector<crumbItem>& crumbs) {
    Json items = Json::array();
    for (size_t i = 0; i < crumbs.size(); ++i) {
        // Positions count from 1. The entry without a URL, the current page, gets no "item"; the
        // others get an absolute address from base plus the site-relative URL.
        Json item = {{"@type", "ListItem"}, {"position", i + 1}, {"name", crumbs[i].Name}};
        if (!crumbs[i].URL.empty()) item["item"] = std::string(base) + crumbs[i].URL;
        items.push_back(std::move(item));
    }
    return {{"@context", kSchemaContext}, {"@type", "BreadcrumbList"}, {"itemListElement", std::move(items)}};
}

Json itemListLD(std::string_view base, std::span<const pub::PubItem> posts) {
    Json list = Json::object();
    list["@type"] = "ItemList";
    list["numberOfItems"] = posts.size();
    Json& items = list["itemListElement"] = Json::array();
    for (size_t i = 0; i < posts.size(); ++i) {
        // item is used up before the next emplace_back, which may move the array's elements and
        // leave the reference dangling.
        Json& item = items.emplace_back(Json::object());
        item["@type"] = "ListItem";
        item["position"] = i + 1;
        item["url"] = std::string(base) + pub::PubURL("post", {{"slug", posts[i].Slug}});
        item["name"] = posts[i].Title;
    }
    return list;
}

std::string cardList(std::span<const pub::PubItem> posts) {
    std::string out = "<div class=\"card-list\">";
    for (const auto& p : posts) out += pub::PublicCard(p);
    return out + "</div>";
}

std::string publicHead(const PublicRequest& pr, const PublicHead& head) {
    std::string out;
    out.reserve(8192);
    out += kHeadStart;
    out += "<title>" + pub::H(head.title) + " · " + pub::H(kSiteName) + "</title>\n";
    meta(out, "name", "description", head.description);
    out += "<link rel=\"canonical\" href=\"" + pub::H(head.canonical) + "\" />\n";
    out += head.extraLinks;
    // The feed link is written exactly once: here when the flag is set, otherwise after the
    // JSON-LD.
    if (head.feedLinkEarly) out += feedLink();
    meta(out, "property", "og:type", "website");
    meta(out, "property", "og:site_name", kSiteName);
    meta(out, "property", "og:title", head.title);
    meta(out, "property", "og:description", head.description);
    meta(out, "property", "og:url", head.canonical);
    std::string image = pub::PubShareImage(pr.scheme, pr.host, "", pr.site);
    // An empty image drops the three image lines and turns the card into the small "summary" form.
    if (!image.empty()) {
        meta(out, "property", "og:image", image);
        meta(out, "property", "og:image:alt", head.title);
        meta(out, "name", "twitter:image", image);
    }
    meta(out, "name", "twitter:card", image.empty() ? "summary" : "summary_large_image");
    meta(out, "name", "twitter:title", head.title);
    meta(out, "name", "twitter:description", head.description);
    for (const auto& object : head.ld) out += ldScript(object);
    if (!head.feedLinkEarly) out += feedLink();
    out += headEnd(pr.site);
    out += '\n';
    // The text already lies inside the body here, since headEnd closed the head and wrote the top
    // bar; the caller only has to open main.
    if (std::string notice = noticeBlock(pr.site); !notice.empty()) out += notice + "\n\n";
    return out;
}

void writeListingPage(http::Response& res, const PublicRequest& pr, const PublicHead& head, std::string_view content,
                      std::string_view footerExtra) {
    std::string page = publicHead(pr, head);
    page.reserve(page.size() + content.size() + 4096);
    page += "<main class=\"wrap\">";
    page += content;
    page += "</main>\n<footer class=\"post-foot\">" + pub::PubRewriteMedia(pub::PubFooter(pr.site));
    page += footerExtra;
    page += "</footer>\n</body>\n</html>\n";
    // Moving page selects the std::string overload of writeHTML, which takes the buffer over when
    // the body is still empty; passing it as an lvalue would copy the whole page.
    writeHTML(res, 200, std::move(page));
}

}  // namespace pages
