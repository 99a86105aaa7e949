#include "pages/blog.h"

#include <algorithm>

#include "pages/common.h"
#include "platform/utf8.h"
#include "pub/html.h"
#include "pub/layout.h"

namespace pages {

namespace {

constexpr long long kPerPage = 12;
constexpr size_t kScanLimit = 500;

std::string blogURL(long long page) { return pub::PubURL("blog", {{"page", std::to_string(page)}}); }

// One side box of counted names, each a link to its topic page.
struct SideBox {
    std::string_view title;
    size_t max;
    std::string_view kind;   // PubURL kind
    std::string_view param;  // its parameter
    std::string_view prefix;
};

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
    if (out.empty()) out = "<section class=\"side-box\"><div class=\"coll-empty\">暂无合集</div></section>";
    return out;
}

std::string pageInfo(long long page, long long pages) {
    return "第 " + std::to_string(page) + " / " + std::to_string(pages) + " 页";
}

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

}  // namespace

long long blogPageParam(std::string_view text) { return pub::pageArg(utf8::TrimSpace(text)); }

Json blogPublisherLD(std::string_view scheme, std::string_view host, std::string_view markdown,
                     const pub::SiteSettings& site) {
    Json org = {{"@type", "Organization"},
                {"name", kSiteName},
                {"url", std::string(scheme) + "://" + std::string(host) + pub::PubURL("blog")}};
    if (std::string logo = pub::PubShareImage(scheme, host, markdown, site); !logo.empty())
        org["logo"] = {{"@type", "ImageObject"}, {"url", logo}};
    return org;
}

void BlogPage(http::Response& res, http::Request& req) {
    PublicRequest pr = publicRequest(req);
    auto posts = pub::publicSnippetsScan(kScanLimit);
    const long long total = static_cast<long long>(posts->size());
    const long long pages = std::max(1LL, (total + kPerPage - 1) / kPerPage);
    const long long page = std::max(1LL, blogPageParam(req.Query("page")));
    if (page > pages) {
        NotFoundPage(res, pr.site, "这一页还没有文章", anchor(pub::PubURL("blog"), "← 回到博客首页"));
        return;
    }
    const long long first = (page - 1) * kPerPage;
    std::span<const pub::PubItem> shown(posts->data() + first, std::min(total, first + kPerPage) - first);

    PublicHead head;
    head.title = page == 1 ? "博客" : "博客 · 第 " + std::to_string(page) + " 页";
    head.description = std::string(kSiteName) + " 的公开文章，共 " + std::to_string(total) + " 篇，按发布时间倒序。";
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
    if (!shown.empty()) blog["mainEntity"] = itemListLD(pr.base, shown);
    head.ld.push_back(std::move(blog));
    std::vector<crumbItem> crumbs;
    if (page == 1) {
        Json org = blogPublisherLD(pr.scheme, pr.host, "", pr.site);
        org["@id"] = pr.base + "/#org";
        Json site = {{"@type", "WebSite"},
                     {"name", kSiteName},
                     {"url", pr.base + "/"},
                     {"inLanguage", "zh-CN"},
                     {"publisher", {{"@id", pr.base + "/#org"}}}};
        head.ld.push_back({{"@context", kSchemaContext}, {"@graph", Json::array({std::move(site), std::move(org)})}});
    } else {
        crumbs = {{"博客", pub::PubURL("blog")}, {"第 " + std::to_string(page) + " 页", ""}};
        head.ld.push_back(breadcrumbLD(pr.base, crumbs));
    }

    std::string body;
    if (!crumbs.empty()) body += "<nav class=\"crumbs\">" + crumbsHTML(crumbs) + "</nav>";
    body += hero(posts->size(), page, pages);
    body += "<div class=\"blog-cols\"><div class=\"blog-main\">";
    if (shown.empty()) {
        body += "<div class=\"coll-empty\">还没有公开文章。登录工作台，把片段「发布」出来，这里就会出现。</div>";
    } else {
        body += "<div class=\"card-list\">";
        for (const auto& p : shown) body += pub::PublicCard(p);
        body += "</div>";
        if (pages > 1) body += pager(page, pages);
    }
    body += "</div><aside class=\"blog-side\">" + sideBoxes(pub::PublicTopics(*posts)) + "</aside></div>";

    writeListingPage(res, pr, head, body,
                     " · " + anchor(pub::PubURL("rss"), "RSS") + " · " + anchor(pub::PubURL("sitemap"), "站点地图"));
}

}  // namespace pages
