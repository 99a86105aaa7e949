/*
 * Answers a request for one featured collection with a page of its posts. The settings and the
 * post scan are read at one content version, the collection is looked up by name, and the scanned
 * posts are narrowed to its members. An unknown or emptied collection ends in a not-found page;
 * otherwise the head, the structured data and the cards are built from the same post list.
 */
#include "pages/collection.h"

#include "pages/common.h"
#include "platform/utf8.h"
#include "pub/html.h"

namespace pages {

namespace {

constexpr size_t kScanLimit = 500;

}  // namespace

void CollectionPage(http::Response& res, http::Request& req) {
    PublicRequest pr = publicRequest(req);
    const std::string links =
        anchor(pub::PubURL("blog"), "← 回到博客首页") + " · " + anchor(pub::PubURL("topic"), "看看全部合集");
    std::string name(utf8::TrimSpace(req.Query("c")));
    auto list = pub::publicSnippetsScan(kScanLimit, pr.version);
    const pub::ManualColl* coll = nullptr;
    auto colls = pub::PubManualColls(pr.site);
    for (const auto& c : colls)
        if (c.Name == name) {
            // A pointer into colls, which therefore has to outlive it. With duplicate names the
            // first entry wins.
            coll = &c;
            break;
        }
    if (!coll) return NotFoundPage(res, pr.site, "这个精选合集不存在", links);
    pub::Posts posts = pub::PubCollPosts(list->posts, *coll);
    if (posts.empty()) return NotFoundPage(res, pr.site, "这个合集还是空的（里面的文章可能都已下线）", links);

    std::string count = std::to_string(posts.size());
    PublicHead head;
    head.title = "精选：" + name;
    head.description = "精选合集「" + name + "」，共 " + count + " 篇文章。";
    head.canonical = pr.base + pub::PubURL("coll", {{"c", name}});
    Json page = {{"@context", kSchemaContext}, {"@type", "CollectionPage"},  {"name", name},
                 {"description", head.description}, {"inLanguage", "zh-CN"}, {"url", head.canonical},
                 {"mainEntity", itemListLD(pr.base, posts)}};
    // The last crumb has an empty URL, which makes breadcrumbLD leave out its link.
    head.ld = {std::move(page),
               breadcrumbLD(pr.base, {{"广场", pub::PubURL("home")}, {"博客", pub::PubURL("blog")}, {name, ""}})};
    std::vector<crumbItem> crumbs = {
        {"广场", pub::PubURL("home")}, {"博客", pub::PubURL("blog")}, {"精选", pub::PubURL("topic")}, {name, ""}};
    std::string content = "<nav class=\"crumbs\">" + crumbsHTML(crumbs) + "</nav><div class=\"coll-head\"><h1>" +
                          pub::H(name) + "</h1><div class=\"coll-sub\">精选合集 · 共 " + count + " 篇</div></div>" +
                          cardList(posts);
    writeListingPage(res, pr, head, content, " · 精选合集由站长手动编排");
}

}  // namespace pages
