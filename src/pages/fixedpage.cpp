/*
 * Answers a request for one fixed page by looking up its key in the site settings. An unknown key
 * ends in the not-found page with links back to the blog; a known one fills the head, the
 * breadcrumbs and the body, which writeListingPage sends.
 */
#include "pages/fixedpage.h"

#include "pages/common.h"
#include "platform/utf8.h"
#include "pub/html.h"
#include "pub/layout.h"

namespace pages {

namespace {

// Any key other than the first two gets the contact text, so a new fixed page needs its own branch
// here.
std::string_view description(std::string_view key) {
    if (key == "about") return "这个站点是什么、写些什么、由谁在写。";
    if (key == "privacy") return "本站在 Cookie、统计与第三方广告方面的说明。";
    return "如何联系站长：邮箱、留言或其他方式。";
}

}  // namespace

void StaticPage(http::Response& res, http::Request& req) {
    PublicRequest pr = publicRequest(req);
    std::string key(utf8::TrimSpace(req.Query("p")));
    auto page = pub::PubPage(pr.site, key);
    if (!page) {
        NotFoundPage(res, pr.site, "这个页面不存在",
                     anchor(pub::PubURL("blog"), "← 回到博客首页") + " · " + anchor(pub::PubURL("topic"), "看看全部合集"));
        return;
    }
    PublicHead head;
    head.title = page->Title;
    head.description = description(page->Key);
    // Built from the stored key, not from the parameter as typed.
    head.canonical = pr.base + pub::PubURL("page", {{"p", page->Key}});
    std::vector<crumbItem> crumbs = {{"广场", pub::PubURL("home")}, {"博客", pub::PubURL("blog")}, {page->Title, ""}};
    Json webPage = {{"@context", kSchemaContext},
                    {"@type", "WebPage"},
                    {"name", head.title},
                    {"description", head.description},
                    {"inLanguage", "zh-CN"},
                    {"url", head.canonical}};
    head.ld = {std::move(webPage), breadcrumbLD(pr.base, crumbs)};
    // The title goes through pub::H, but page->HTML is inserted as it is and must already be
    // markup.
    std::string body = "<nav class=\"crumbs\">" + crumbsHTML(crumbs) +
                       "</nav><article class=\"md-body page-body\"><h1 class=\"page-h1\">" + pub::H(page->Title) +
                       "</h1>" + page->HTML + "</article>";
    writeListingPage(res, pr, head, body, "");
}

}  // namespace pages
