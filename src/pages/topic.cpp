/*
 * Turns the request's query into a Topic, filters one scan of the public posts by it and writes
 * the listing page with its structured data. The helpers derive crumbs, labels and content from
 * the Topic's kind and value. Group paths are joined with " / ", which the crumbs split on and the
 * child links put back. Conflicting parameters, or a filter that matches no post, end in
 * NotFoundPage before content is built.
 */
#include "pages/topic.h"

#include <functional>
#include <map>

#include "pages/common.h"
#include "platform/utf8.h"
#include "pub/html.h"
#include "pub/layout.h"

namespace pages {

namespace {

constexpr size_t kScanLimit = 500;
constexpr size_t kTagCloud = 30;
constexpr size_t kDescTitles = 5;

enum class Kind { Index, Group, Tag, Lang };

// What one topic page shows, decided by its query.
struct Topic {
    Kind kind = Kind::Index;
    std::string value;  // the group, the tag, or the language lower-cased
    pub::Posts posts;   // the matching posts; all of them on the index
};

// A parameter of whitespace alone comes back empty, so TopicPage treats it as not given.
std::string topicParam(const http::Request& req, std::string_view key) {
    return std::string(utf8::TrimSpace(req.Query(key)));
}

std::string countSpan(size_t n) { return "<b>" + std::to_string(n) + "</b>"; }

// A block of chip links under a label: each entry's name (after prefix) and its count.
std::string chipBlock(std::string_view label, std::string_view prefix, const std::vector<pub::NameCount>& entries,
                      const std::function<std::string(const std::string&)>& urlOf) {
    // Entry names are escaped here, but label and prefix go in as they are, so callers pass fixed
    // text. urlOf gets the raw name, not the escaped one.
    std::string out = "<div class=\"coll-block\"><div class=\"coll-label\">" + std::string(label) +
                      "</div><div class=\"chips\">";
    for (const auto& e : entries)
        out += anchor(urlOf(e.Name), std::string(prefix) + pub::H(e.Name) + countSpan(e.Count), "chip link");
    return out + "</div></div>";
}

std::string collHead(std::string_view heading, std::string_view sub) {
    // heading can come from the query and is escaped; sub is inserted as markup, so it must be
    // text the page made itself.
    return "<div class=\"coll-head\"><h1>" + pub::H(heading) + "</h1><div class=\"coll-sub\">" + std::string(sub) +
           "</div></div>";
}

std::vector<crumbItem> topicCrumbs(const Topic& t) {
    std::vector<crumbItem> crumbs = {{"广场", pub::PubURL("home")}, {"合集", pub::PubURL("topic")}};
    switch (t.kind) {
        case Kind::Group:
            for (const auto& path : pub::PubGroupChain(t.value)) {
                std::string_view name = path;
                // For the path "a / b" the last " / " is at 1, and dropping 1 + 3 characters
                // leaves "b" as the shown name. The link below still takes the whole path, and the
                // entry equal to the value gets no address.
                if (size_t at = name.rfind(" / "); at != std::string_view::npos) name.remove_prefix(at + 3);
                crumbs.push_back({std::string(name), path == t.value ? "" : pub::PubURL("group", {{"g", path}})});
            }
            break;
        case Kind::Tag: crumbs.push_back({"#" + t.value, ""}); break;
        case Kind::Lang: crumbs.push_back({t.value, ""}); break;
        case Kind::Index: break;
    }
    return crumbs;
}

// Title, heading, description and canonical address of a filtered page.
struct Labels {
    std::string title, heading, description, canonical;
};

Labels filteredLabels(const PublicRequest& pr, const Topic& t) {
    const std::string& v = t.value;
    switch (t.kind) {
        case Kind::Group:
            return {"合集：" + v, v, topicDesc(std::string(kSiteName) + " 上「" + v + "」合集", t.posts),
                    pr.base + pub::PubURL("group", {{"g", v}})};
        case Kind::Tag:
            return {"标签：#" + v, "#" + v, topicDesc("被标记为 #" + v + " 的文章", t.posts),
                    pr.base + pub::PubURL("tag", {{"tag", v}})};
        // Lang ends up here; an Index does not, because TopicPage labels the index itself.
        default:
            return {"语言：" + v, v, topicDesc("用 " + v + " 写的文章", t.posts),
                    pr.base + pub::PubURL("lang", {{"lang", v}})};
    }
}

std::string filteredContent(const Topic& t, const std::string& heading) {
    std::string sub = std::to_string(t.posts.size()) + " 篇";
    if (t.kind == Kind::Group) sub += "（含子分组）";
    std::string out = collHead(heading, sub);
    if (t.kind == Kind::Group) {
        auto children = pub::PubChildGroups(t.posts, t.value);
        // Child names are relative to the group, so the link puts the parent path back: "b" under
        // "a" leads to "a / b".
        if (!children.empty())
            out += chipBlock("子分组", "", children,
                             [&](const std::string& c) { return pub::PubURL("group", {{"g", t.value + " / " + c}}); });
    }
    // Counted over the matching posts, not the whole scan; the block is left out when they have no
    // tags.
    if (auto tags = pub::PubTagsOf(t.posts, kTagCloud); !tags.empty())
        out += chipBlock("相关标签", "#", tags, [](const std::string& n) { return pub::PubURL("tag", {{"tag", n}}); });
    return out + cardList(t.posts);
}

std::string indexContent(const pub::PublicList& list, const pub::SiteSettings& site) {
    std::string out = collHead("合集", "按 分组 / 标签 / 语言 浏览全部公开内容");
    std::vector<pub::NameCount> colls;
    for (const auto& c : pub::PubLiveColls(list.posts, site)) colls.push_back({c.Name, c.Count});
    if (!colls.empty())
        out += chipBlock("精选合集", "", colls, [](const std::string& n) { return pub::PubURL("coll", {{"c", n}}); });
    out += "<div class=\"topic-cols\">";
    topicCol(out, "分组", "", list.topics.groups, "group", "还没有公开内容");
    topicCol(out, "标签", "#", list.topics.tags, "tag", "还没有标签");
    topicCol(out, "语言", "", list.topics.langs, "lang", "还没有内容");
    return out + "</div>";
}

}  // namespace

// With seven posts the text names five titles and ends in " 等"; with exactly five that ending is
// left off, and with none it stops after the count.
std::string topicDesc(std::string_view base, const pub::Posts& posts) {
    std::string out = std::string(base) + "，共 " + std::to_string(posts.size()) + " 篇";
    if (posts.empty()) return out;
    out += "：";
    for (size_t i = 0; i < posts.size() && i < kDescTitles; ++i) out += (i ? "、" : "") + posts[i].Title;
    if (posts.size() > kDescTitles) out += " 等";
    return out;
}

void topicCol(std::string& page, std::string_view title, std::string_view prefix,
              const std::vector<pub::NameCount>& entries, std::string_view kind, std::string_view emptyText) {
    // The query parameter for each kind. It is read with at(), so a kind outside this table throws
    // once there is an entry to link; a new kind of column needs a row here.
    static const std::map<std::string_view, std::string_view> kParam = {{"group", "g"}, {"tag", "tag"}, {"lang", "lang"}};
    page += "<section class=\"topic-col\"><h2>" + std::string(title) + " <span>" + std::to_string(entries.size()) +
            "</span></h2>";
    if (entries.empty()) {
        page += "<div class=\"coll-empty\">" + std::string(emptyText) + "</div></section>";
        return;
    }
    page += "<ul class=\"topic-list\">";
    for (const auto& e : entries) {
        std::string url = pub::PubURL(kind, {{std::string(kParam.at(kind)), e.Name}});
        page += "<li>" + anchor(url, "<span>" + std::string(prefix) + pub::H(e.Name) + "</span>" + countSpan(e.Count)) +
                "</li>";
    }
    page += "</ul></section>";
}

void TopicPage(http::Response& res, http::Request& req) {
    PublicRequest pr = publicRequest(req);
    const std::string links =
        anchor(pub::PubURL("topic"), "← 看看全部合集") + " · " + anchor(pub::PubURL("blog"), "回到博客");
    std::string g = topicParam(req, "g"), tag = topicParam(req, "tag"), lang = topicParam(req, "lang");
    // Blank parameters do not count: g with tag gives 2 and is refused, while g with an empty tag
    // gives 1 and shows the group.
    int given = int(!g.empty()) + int(!tag.empty()) + int(!lang.empty());
    if (given > 1)
        return NotFoundPage(res, pr.site, "一次只能查看一个合集（分组 / 标签 / 语言 三选一）", links);

    auto list = pub::publicSnippetsScan(kScanLimit, pr.version);
    // Without a parameter t stays an Index with no posts of its own; the index is drawn from list
    // instead.
    Topic t;
    // A language is kept lower-cased, so "CPP" and "cpp" share one canonical address, while
    // PubInLang gets the spelling as it came.
    if (!g.empty()) t = {Kind::Group, g, pub::PubInGroup(list->posts, g)};
    else if (!tag.empty()) t = {Kind::Tag, tag, pub::PubInTag(list->posts, tag)};
    else if (!lang.empty()) t = {Kind::Lang, utf8::ToLower(lang), pub::PubInLang(list->posts, lang)};

    PublicHead head;
    std::string content;
    auto crumbs = topicCrumbs(t);
    Json page = {{"@context", kSchemaContext}, {"@type", "CollectionPage"}, {"inLanguage", "zh-CN"},
                 {"isPartOf", {{"@type", "WebSite"}, {"name", kSiteName}, {"url", pr.base + "/"}}}};
    if (t.kind == Kind::Index) {
        const auto& topics = list->topics;
        head.title = "合集";
        head.description = std::string(kSiteName) + " 上的全部合集：" + std::to_string(topics.groups.size()) +
                           " 个分组、" + std::to_string(topics.tags.size()) + " 个标签、" +
                           std::to_string(topics.langs.size()) + " 种语言。";
        head.canonical = pr.base + pub::PubURL("topic");
        content = indexContent(*list, pr.site);
    } else {
        // An unknown name and one without posts look alike here, and both get the same answer.
        if (t.posts.empty()) return NotFoundPage(res, pr.site, "这个合集不存在，或它下面还没有已发布的文章", links);
        Labels l = filteredLabels(pr, t);
        head.title = l.title;
        head.description = l.description;
        head.canonical = l.canonical;
        page["mainEntity"] = itemListLD(pr.base, t.posts);
        content = filteredContent(t, l.heading);
    }
    // Copied from head once either branch has filled it, so the structured data agrees with the
    // page's title, description and canonical address. page is moved into head.ld below and must
    // be complete by then.
    page["name"] = head.title;
    page["description"] = head.description;
    page["url"] = head.canonical;
    head.ld = {std::move(page), breadcrumbLD(pr.base, crumbs)};
    writeListingPage(res, pr, head, "<nav class=\"crumbs\">" + crumbsHTML(crumbs) + "</nav>" + content,
                     " · 合集按 分组 / 标签 / 语言 自动聚合");
}

}  // namespace pages
