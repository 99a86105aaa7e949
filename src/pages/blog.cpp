/*
 * Shows the public posts as a paged list with topic boxes beside it. BlogPage fetches the current
 * list, works out the page count and refuses pages past the end, which the slicing in postsOfPage
 * depends on. The visible part comes from blogContent and is kept per list and page in a shared
 * ContentByPage, while blogHead builds titles, links and JSON-LD anew for each request because
 * they contain its host and scheme.
 */
#include "pages/blog.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "pages/common.h"
#include "platform/utf8.h"
#include "pub/html.h"
#include "pub/layout.h"

namespace pages {

namespace {

constexpr long long kPerPage = 12;
// A full scan of 500 posts makes 42 pages, the last one with 8 posts.
constexpr size_t kScanLimit = 500;

std::string blogURL(long long page) { return pub::PubURL("blog", {{"page", std::to_string(page)}}); }

// One side box of counted names, each a link to its topic page.
struct SideBox {
    std::string_view title;
    size_t max;
    std::string_view kind;   // PubURL kind
    std::string_view param;  // its parameter
    // Goes in front of the escaped name as markup, so it has to be fixed text such as "#".
    std::string_view prefix;
};

// Keeps the order of the entries and cuts the list off at max. The name is escaped here because it
// is joined with the b tag into one piece of markup.
std::string sideBox(const SideBox& box, const std::vector<pub::NameCount>& entries) {
    std::string out = "<section class=\"side-box\"><h2>" + std::string(box.title) + "</h2><div class=\"chips\">";
    for (size_t i = 0; i < entries.size() && i < box.max; ++i) {
        const auto& e = entries[i];
        std::string url = pub::PubURL(box.kind, {{std::string(box.param), e.Name}});
        out += anchor(url, std::string(box.prefix) + pub::H(e.Name) + "<b>" + std::to_string(e.Count) + "</b>",
                      "chip link");
    }
    return out + "</div></section>";
}

std::string sideBoxes(const pub::Topics& topics) {
    std::string out;
    if (!topics.groups.empty()) out += sideBox({"分组", 12, "group", "g", ""}, topics.groups);
    if (!topics.tags.empty()) out += sideBox({"标签", 15, "tag", "tag", "#"}, topics.tags);
    if (!topics.langs.empty()) out += sideBox({"语言", 12, "lang", "lang", ""}, topics.langs);
    // The notice appears when all three lists are empty; a single empty list just drops its box.
    if (out.empty()) out = "<section class=\"side-box\"><div class=\"coll-empty\">暂无合集</div></section>";
    return out;
}

std::string pageInfo(long long page, long long pages) {
    return "第 " + std::to_string(page) + " / " + std::to_string(pages) + " 页";
}

// A step that leads nowhere becomes plain text, and its address is not built, so no link to page 0
// or past the last page arises.
std::string pager(long long page, long long pages) {
    auto step = [&](long long to, bool possible, std::string_view text) {
        return possible ? anchor(blogURL(to), text, "pg") : "<span class=\"pg off\">" + std::string(text) + "</span>";
    };
    return "<nav class=\"pager\">" + step(page - 1, page > 1, "← 上一页") + "<span class=\"pg-info\">" +
           pageInfo(page, pages) + "</span>" + step(page + 1, page < pages, "下一页 →") + "</nav>";
}

std::string hero(size_t total, long long page, long long pages) {
    std::string count = "共 " + std::to_string(total) + " 篇公开文章";
    if (pages > 1) count += "\u3000" + pageInfo(page, pages);
    return "<header class=\"blog-hero\"><div class=\"bh-main\"><h1>" + pub::H(kSiteName) + "<span>博客</span></h1><p>" +
           count + "</p></div><div class=\"bh-actions\">" + anchor(pub::PubURL("rss"), "RSS 订阅", "chip link") +
           anchor(pub::PubURL("topic"), "全部合集", "chip link") + "</div></header>";
}

std::string neighbourLinks(long long page, long long pages) {
    std::string out;
    if (page > 1) out += "<link rel=\"prev\" href=\"" + pub::H(blogURL(page - 1)) + "\" />\n";
    if (page < pages) out += "<link rel=\"next\" href=\"" + pub::H(blogURL(page + 1)) + "\" />\n";
    return out;
}

// Only from the second page on.
std::vector<crumbItem> blogCrumbs(long long page) {
    // The last crumb has an empty address, as it stands for the page being shown.
    if (page == 1) return {};
    return {{"博客", pub::PubURL("blog")}, {"第 " + std::to_string(page) + " 页", ""}};
}

// Needs a page from 1 to the page count; beyond it the unsigned subtraction would wrap around.
// With 30 posts, page 3 starts at 24 and takes min(12, 6) = 6. An empty list gives an empty span
// on page 1. The span points into posts, which must outlive it.
std::span<const pub::PubItem> postsOfPage(const pub::Posts& posts, long long page) {
    const size_t first = static_cast<size_t>(page - 1) * kPerPage;
    return std::span<const pub::PubItem>(posts).subspan(first, std::min<size_t>(kPerPage, posts.size() - first));
}

// What the page shows inside main: a function of the list and the page number.
std::string blogContent(const pub::PublicList& list, long long page, long long pages) {
    auto shown = postsOfPage(list.posts, page);
    std::string body;
    body.reserve(16384);
    if (auto crumbs = blogCrumbs(page); !crumbs.empty()) body += "<nav class=\"crumbs\">" + crumbsHTML(crumbs) + "</nav>";
    body += hero(list.posts.size(), page, pages);
    body += "<div class=\"blog-cols\"><div class=\"blog-main\">";
    if (shown.empty()) {
        body += "<div class=\"coll-empty\">还没有公开文章。登录工作台，把片段「发布」出来，这里就会出现。</div>";
    } else {
        body += "<div class=\"card-list\">";
        for (const auto& p : shown) body += pub::PublicCard(p);
        body += "</div>";
        if (pages > 1) body += pager(page, pages);
    }
    body += "</div><aside class=\"blog-side\">" + sideBoxes(list.topics) + "</aside></div>";
    return body;
}

// The contents of the pages of one list, written on first use. A list never changes,
// and a new one (after any change of content) starts afresh.
class ContentByPage {
public:
    // The lock is held while write runs, so a page asked for twice at once is built once and other
    // requests wait. write must not call Get on the same object, as the mutex is not recursive.
    // The returned pointer keeps the text alive even if another request clears the map.
    template <class Write>
    std::shared_ptr<const std::string> Get(const std::shared_ptr<const pub::PublicList>& list, long long page,
                                           Write&& write) {
        std::lock_guard lock(mutex_);
        // The weak reference keeps the old list's identity, so a new list is never taken for it.
        if (list_.owner_before(list) || list.owner_before(list_)) {
            list_ = list;
            pages_.clear();
        }
        auto& content = pages_[page];
        // A new page number starts with a null entry. If write throws, it stays null and the next
        // request tries again.
        if (!content) content = std::make_shared<const std::string>(write());
        return content;
    }

private:
    std::mutex mutex_;
    std::weak_ptr<const pub::PublicList> list_;
    std::map<long long, std::shared_ptr<const std::string>> pages_;
};

// The head: neighbour links, the feed link before Open Graph, and the blog, the site
// graph (first page) or the breadcrumbs (later pages) as JSON-LD.
PublicHead blogHead(const PublicRequest& pr, const pub::PublicList& list, long long page, long long pages) {
    PublicHead head;
    head.title = page == 1 ? "博客" : "博客 · 第 " + std::to_string(page) + " 页";
    head.description =
        std::string(kSiteName) + " 的公开文章，共 " + std::to_string(list.posts.size()) + " 篇，按发布时间倒序。";
    // Built from the request's base address, one reason why the head is not kept along with the
    // content.
    head.canonical = pr.base + blogURL(page);
    head.extraLinks = neighbourLinks(page, pages);
    head.feedLinkEarly = true;

    Json blog = {{"@context", kSchemaContext},
                 {"@type", "Blog"},
                 {"name", head.title},
                 {"description", head.description},
                 {"url", pr.base + pub::PubURL("blog")},
                 {"inLanguage", "zh-CN"},
                 {"isPartOf", {{"@type", "WebSite"}, {"name", kSiteName}, {"url", pr.base + "/"}}}};
    // An empty blog gets no mainEntity at all.
    if (auto shown = postsOfPage(list.posts, page); !shown.empty()) blog["mainEntity"] = itemListLD(pr.base, shown);
    head.ld.push_back(std::move(blog));
    // Later pages end here with breadcrumbs; the site graph below belongs to the first page.
    if (page > 1) {
        head.ld.push_back(breadcrumbLD(pr.base, blogCrumbs(page)));
        return head;
    }
    Json org = blogPublisherLD(pr.scheme, pr.host, "", pr.site);
    // The publisher of the WebSite entry refers to the organization by this id, so the two strings
    // must stay equal.
    org["@id"] = pr.base + "/#org";
    Json site = {{"@type", "WebSite"},
                 {"name", kSiteName},
                 {"url", pr.base + "/"},
                 {"inLanguage", "zh-CN"},
                 {"publisher", {{"@id", pr.base + "/#org"}}}};
    head.ld.push_back({{"@context", kSchemaContext}, {"@graph", Json::array({std::move(site), std::move(org)})}});
    return head;
}

}  // namespace

long long blogPageParam(std::string_view text) { return pub::pageArg(utf8::TrimSpace(text)); }

Json blogPublisherLD(std::string_view scheme, std::string_view host, std::string_view markdown,
                     const pub::SiteSettings& site) {
    Json org = {{"@type", "Organization"},
                {"name", kSiteName},
                {"url", std::string(scheme) + "://" + std::string(host) + pub::PubURL("blog")}};
    // Without an image the logo is left out, not written with an empty address.
    if (std::string logo = pub::PubShareImage(scheme, host, markdown, site); !logo.empty())
        org["logo"] = {{"@type", "ImageObject"}, {"url", logo}};
    return org;
}

void BlogPage(http::Response& res, http::Request& req) {
    PublicRequest pr = publicRequest(req);
    auto list = pub::publicSnippetsScan(kScanLimit, pr.version);
    const long long total = static_cast<long long>(list->posts.size());
    // Rounds up: 12 posts give 23 / 12 = 1 page, 13 give 24 / 12 = 2. An empty blog still has one
    // page, which shows the notice.
    const long long pages = std::max(1LL, (total + kPerPage - 1) / kPerPage);
    // Results below 1 are shown as the first page.
    const long long page = std::max(1LL, blogPageParam(req.Query("page")));
    if (page > pages) {
        NotFoundPage(res, pr.site, "这一页还没有文章", anchor(pub::PubURL("blog"), "← 回到博客首页"));
        return;
    }
    // Shared by all requests, so blogContent must depend on nothing but the list and the page
    // number; anything taken from one visitor's request would be shown to others.
    static ContentByPage contents;
    auto content = contents.Get(list, page, [&] { return blogContent(*list, page, pages); });
    writeListingPage(res, pr, blogHead(pr, *list, page, pages), *content,
                     " · " + anchor(pub::PubURL("rss"), "RSS") + " · " + anchor(pub::PubURL("sitemap"), "站点地图"));
}

}  // namespace pages
