/*
 * Builds the article page of one published snippet in three stages: read, derive and render.
 * PostPage reads the rows as one set, answers a failed or empty read with an error page, and
 * passes the rest to derive, which moves the rows into a Post and works out what the markup needs.
 * The rendering functions take that Post by const reference and return strings, which postPage
 * joins in document order. A Post holds pointers into the shared list, so it also owns a share of
 * that list for as long as it is rendered.
 */
#include "pages/post.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pages/blog.h"
#include "pages/common.h"
#include "platform/strings.h"
#include "platform/utf8.h"
#include "pub/html.h"
#include "pub/layout.h"
#include "pub/markdown.h"
#include "sess/sess.h"
#include "store/comments.h"
#include "store/snippets.h"
#include "store/store.h"
#include "store/users.h"

namespace pages {

namespace {

// Passed to publicSnippetsScan as its limit. Neighbours are looked up in that list alone, so a
// post outside it gets no previous or next link.
constexpr size_t kScanLimit = 500;
constexpr size_t kExcerptLength = 150;
constexpr size_t kRelated = 5;
// Counted in the blocks SplitBlocks returns: a body of five gets no middle ad, one of six gets it
// after the third.
constexpr size_t kMiddleAdMinBlocks = 6;

// The inputs carry ids but no name attributes, so a plain browser submit would send none of them;
// a script has to read them by id. postScripts puts TOKEN and SLUG on the page for that script.
constexpr std::string_view kCommentForm =
    "<form class=\"cmt-form\" id=\"cf\" autocomplete=\"off\"><div class=\"cf-row\">"
    "<input id=\"cf-name\" maxlength=\"24\" placeholder=\"你的昵称（必填）\" autocomplete=\"nickname\" />"
    "<input id=\"cf-email\" maxlength=\"120\" placeholder=\"邮箱（选填，不会公开）\" autocomplete=\"email\" />"
    "</div><textarea id=\"cf-body\" maxlength=\"1000\" placeholder=\"写下你的想法…\"></textarea>"
    "<div class=\"cf-foot\"><span class=\"cf-tip\" id=\"cf-tip\">留言提交后需经作者审核才会公开</span>"
    "<button class=\"btn primary\" id=\"cf-submit\" type=\"submit\">提交留言</button></div></form>";

// Everything the page shows, derived from the request and the snippet.
struct Post {
    // Carries the request's scheme, host and base address, the site settings, and the content
    // version the list was read for.
    PublicRequest pr;
    store::Snip snip;
    std::string slug;
    // Decides only whether the top bar links to the editor.
    bool owner = false;
    std::vector<store::Comment> comments;
    std::string note;
    std::vector<std::string> tags;
    std::string author;
    // PublishedAt, or UpdatedAt when that is absent or empty.
    std::string published;
    std::string description;
    bool runnable = false;
    std::string canonical;
    std::vector<crumbItem> crumbs;
    std::string shareImage;
    // Null at the start of the list, as next is at its end; both are null when the slug is not in
    // the list.
    const pub::PubItem* prev = nullptr;
    const pub::PubItem* next = nullptr;
    pub::Posts related;
    std::shared_ptr<const pub::PublicList> list;  // prev and next point into it
};

// Gives the part after the last separator: "A / B / C" becomes "C", and a path without one comes
// back whole. The 3 is the separator's length.
std::string lastLevel(std::string_view path) {
    size_t at = path.rfind(" / ");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 3));
}

// What the page shows of the store: the post, its author and comments, and the list its
// neighbours and related posts come from.
struct PostRows {
    PublicRequest pr;
    store::Found<store::Snip> snip;
    store::Found<std::string> author;
    std::vector<store::Comment> comments;
    // Stays null when no snippet was found, because readRows returns before the scan.
    std::shared_ptr<const pub::PublicList> list;
};

// The request comes first because its version selects the list. Author, comments and list are read
// only once the snippet is there, since the first two need its UserID and ID.
PostRows readRows(const http::Request& req, const std::string& slug) {
    PostRows r{publicRequest(req), pub::SnippetBySlug(slug), {}, {}, {}};
    if (!r.snip) return r;
    r.author = store::UserNameOf(r.snip->UserID);
    r.comments = store::ApprovedComments(r.snip->ID).OrEmpty();  // none shown when they cannot be read
    r.list = pub::publicSnippetsScan(kScanLimit, r.pr.version);
    return r;
}

// The rows of one published set. The list is the one cached for the version read first,
// so a write landing after that read (a replace's change-over) would join the new post to
// the old set's lists. Under one hold of the store no other request's write lands between
// the reads; a commit that came through anyway, another process's, moved the version, and
// they are read again.
PostRows readOneSet(const http::Request& req, const std::string& slug) {
    // Counts the first read too. While the version keeps moving, the rows are read three times at
    // most, and the last read is used as it is.
    constexpr int kTries = 3;
    // Lives until the function returns, so the repeated reads fall under the same hold as the
    // first one.
    store::Conn hold;
    PostRows r = readRows(req, slug);
    for (int i = 1; i < kTries && store::CurrentContentVersion() != r.pr.version; ++i) r = readRows(req, slug);
    return r;
}

// Needs rows that hold a snippet and a list, which PostPage makes sure of before calling. The rows
// come in by value and are emptied into the Post.
Post derive(PostRows rows, std::string slug, const http::Request& req) {
    // Fills the first three fields by position, so pr, snip and slug must stay first and in this
    // order in Post.
    Post p{std::move(rows.pr), std::move(*rows.snip), std::move(slug)};
    // Refers to the snippet inside p, since the one in rows has just been moved from.
    const store::Snip& s = p.snip;
    auto user = sess::CurrentUser(req);
    p.owner = user && user->id == s.UserID;
    p.comments = std::move(rows.comments);
    p.note = utf8::TrimSpace(s.Note);
    p.tags = pub::decodeTags(s.Tags);
    // Empty when the user was not found. The meta tag for the author is then left out, and
    // postPersonLD names the site instead.
    p.author = rows.author.value_or("");
    p.published = s.PublishedAt && !s.PublishedAt->empty() ? *s.PublishedAt : s.UpdatedAt;
    std::string excerpt = pub::publicExcerpt(s.Content, kExcerptLength);
    p.description = excerpt.empty() ? s.Title : excerpt;
    p.runnable = postRunnable(s.Lang);
    p.canonical = p.pr.base + pub::PubURL("post", {{"slug", p.slug}});
    p.crumbs = {{"广场", pub::PubURL("home")}, {"合集", pub::PubURL("topic")}};
    // One crumb for each path in the chain, labelled with its last level but linked by the whole
    // path: "A / B" shows as "B" and links to the group "A / B".
    for (const auto& path : pub::PubGroupChain(s.GroupName))
        p.crumbs.push_back({lastLevel(path), pub::PubURL("group", {{"g", path}})});
    // The post closes the trail with an empty address, as it is the page being shown.
    p.crumbs.push_back({s.Title, ""});
    p.shareImage = pub::PubShareImage(p.pr.scheme, p.pr.host, s.Content, p.pr.site);
    // Moving the shared pointer leaves the vector where it is, so the pointers taken below stay
    // valid even when the Post itself is moved.
    p.list = std::move(rows.list);
    const pub::Posts& posts = p.list->posts;
    // Stops at the first item with this slug. At index 0 only next is set, at the last index only
    // prev.
    for (size_t i = 0; i < posts.size(); ++i) {
        if (posts[i].Slug != p.slug) continue;
        if (i > 0) p.prev = &posts[i - 1];
        if (i + 1 < posts.size()) p.next = &posts[i + 1];
        break;
    }
    p.related = pub::PubRelated(posts, p.slug, p.tags, kRelated, s.GroupName, s.Lang);
    return p;
}

// Used for both the keywords meta tag and the JSON-LD, so the two list the tags alike.
std::string joinedTags(const std::vector<std::string>& tags) { return str::Join(tags, ", "); }

std::string postURL(std::string_view slug) { return pub::PubURL("post", {{"slug", std::string(slug)}}); }

Json articleLD(const Post& p) {
    const store::Snip& s = p.snip;
    Json a = {{"@context", kSchemaContext},
              {"@type", "TechArticle"},
              {"headline", s.Title},
              {"description", p.description},
              {"inLanguage", "zh-CN"},
              {"datePublished", p.published},
              {"dateModified", s.UpdatedAt},
              {"author", postPersonLD(p.pr.base, p.author, p.pr.site)},
              {"publisher", blogPublisherLD(p.pr.scheme, p.pr.host, "", p.pr.site)},
              {"keywords", joinedTags(p.tags)},
              {"mainEntityOfPage", {{"@type", "WebPage"}, {"@id", p.canonical}}}};
    // Without a picture the key is left out rather than written with an empty value.
    if (!p.shareImage.empty()) a["image"] = p.shareImage;
    return a;
}

// The tag has neither async nor defer, so such scripts run in the order they are written.
std::string scriptTag(std::string_view asset) {
    return "<script src=\"" + pub::H(assetPath(asset)) + "\"></script>\n";
}

std::string postHead(const Post& p) {
    const store::Snip& s = p.snip;
    std::string out(kHeadStart);
    out.reserve(8192);
    out += "<title>" + pub::H(s.Title) + " · " + pub::H(kSiteName) + "</title>\n";
    meta(out, "name", "description", p.description);
    if (!p.tags.empty()) meta(out, "name", "keywords", joinedTags(p.tags));
    out += "<link rel=\"canonical\" href=\"" + pub::H(p.canonical) + "\" />\n";
    out += "\n<!-- Open Graph / 社交分享 -->\n";
    meta(out, "property", "og:type", "article");
    meta(out, "property", "og:site_name", kSiteName);
    meta(out, "property", "og:title", s.Title);
    meta(out, "property", "og:description", p.description);
    meta(out, "property", "og:url", p.canonical);
    meta(out, "property", "article:published_time", p.published);
    meta(out, "property", "article:modified_time", s.UpdatedAt);
    if (!p.author.empty()) meta(out, "property", "article:author", p.author);
    if (!s.Lang.empty()) meta(out, "property", "article:section", s.Lang);
    // The image tags come as a group or not at all, and the card type below follows the same test.
    if (!p.shareImage.empty()) {
        meta(out, "property", "og:image", p.shareImage);
        meta(out, "property", "og:image:alt", s.Title + " 的配图");
        meta(out, "name", "twitter:image", p.shareImage);
    }
    meta(out, "name", "twitter:card", p.shareImage.empty() ? "summary" : "summary_large_image");
    meta(out, "name", "twitter:title", s.Title);
    meta(out, "name", "twitter:description", p.description);
    out += ldScript(articleLD(p));
    out += ldScript(breadcrumbLD(p.pr.base, p.crumbs));
    out += feedLink();
    // Lets the browser fetch the previous and next article ahead of a click; either pointer may be
    // null at the ends of the list.
    for (const auto* n : {p.prev, p.next})
        if (n) out += "<link rel=\"prefetch\" href=\"" + pub::H(postURL(n->Slug)) + "\" />\n";
    out += headCommon(p.pr.site);
    out += "<link rel=\"stylesheet\" href=\"" + pub::H(assetPath("vendor/katex/katex.min.css")) + "\" />\n";
    // Both libraries come before richmd.js, so they have run by the time it starts.
    out += scriptTag("vendor/katex/katex.min.js");
    out += scriptTag("vendor/mermaid/mermaid.min.js");
    out += scriptTag("richmd.js");
    out += "</head>\n";
    return out;
}

std::string postTopbar(const Post& p) {
    std::string out = "<header class=\"post-top\"><div class=\"wrap\">" + pub::PubBrand() + "<nav class=\"post-nav\">" +
                      pub::PubNavHTML(p.pr.site);
    // The snippet ID sits in the fragment, which the browser keeps to itself and does not send
    // with the request.
    if (p.owner) out += anchor("index.php#" + p.snip.ID, "在编辑器中打开");
    out += pub::kThemeButton;
    out += "</nav></div>";
    out += pub::ThemeScript();
    return out + "</header>\n";
}

// Language and group are left out when empty. Link addresses are built from the raw values, while
// the visible text goes through H.
std::string postMeta(const Post& p) {
    const store::Snip& s = p.snip;
    std::string out = "<div class=\"post-meta\">";
    if (!s.Lang.empty()) out += anchor(pub::PubURL("lang", {{"lang", s.Lang}}), pub::H(s.Lang), "badge");
    out += "<span>作者 " + pub::H(p.author) + "</span><span>发布于 " + pub::H(pub::FmtIso(p.published)) + "</span>";
    if (!s.GroupName.empty()) out += anchor(pub::PubURL("group", {{"g", s.GroupName}}), pub::H(s.GroupName), "path");
    for (const auto& t : p.tags) out += anchor(pub::PubURL("tag", {{"tag", t}}), "#" + pub::H(t), "chip link");
    return out + "</div>";
}

// The rendered body, the middle ad placed after the block in the middle of a long one.
std::string bodyHTML(const Post& p) {
    // PubContentMedia works on the Markdown source, so what it returns still passes through the
    // conversion to HTML.
    std::string body = pub::MarkdownToHTML(pub::PubContentMedia(p.snip.Content));
    std::string ad = pub::PubRewriteMedia(pub::PubAdSlot(p.pr.site, "middle"));
    if (ad.empty()) return body;
    auto blocks = pub::SplitBlocks(body);
    if (blocks.size() < kMiddleAdMinBlocks) return body;
    // Six or seven blocks give index 2, after the third block; ten give index 4, after the fifth.
    // The minimum also guards the subtraction: with fewer than two blocks the unsigned index would
    // wrap around.
    blocks[blocks.size() / 2 - 1] += "\n<div class=\"ad-slot ad-middle\">" + ad + "</div>";
    return str::Join(blocks, "\n");
}

std::string tocBox(const std::vector<pub::TocItem>& items) {
    std::string out =
        "<nav class=\"toc\" id=\"toc\" aria-label=\"文章目录\"><button type=\"button\" class=\"toc-head\" "
        "id=\"toc-toggle\" aria-expanded=\"true\"><span class=\"toc-ico\">☰</span><span>目录</span>"
        "<span class=\"toc-cnt\">" +
        std::to_string(items.size()) + "</span><span class=\"toc-caret\">▾</span></button><ol class=\"toc-list\">";
    for (const auto& item : items)
        out += "<li class=\"toc-lv" + std::to_string(item.Level) + "\">" + anchor("#" + item.ID, pub::H(item.Text)) +
               "</li>";
    return out + "</ol></nav>";
}

// The slot name is both the lookup key and the class suffix, so "top" gives the class ad-top. An
// empty ad leaves no wrapper behind.
std::string adSlot(const pub::SiteSettings& site, std::string_view slot) {
    std::string ad = pub::PubRewriteMedia(pub::PubAdSlot(site, slot));
    if (ad.empty()) return {};
    return "<div class=\"ad-slot ad-" + std::string(slot) + "\">" + ad + "</div>";
}

std::string neighbours(const Post& p) {
    if (!p.prev && !p.next) return {};
    auto link = [](const pub::PubItem& n, std::string_view cls, std::string_view label) {
        return anchor(postURL(n.Slug),
                      "<span class=\"pn-lbl\">" + std::string(label) + "</span><span class=\"pn-t\">" + pub::H(n.Title) +
                          "</span>",
                      cls);
    };
    std::string out = "<nav class=\"post-adj\">";
    // A missing previous post leaves an empty placeholder, so the next link stays the second child
    // of the row. A missing next post needs none.
    out += p.prev ? link(*p.prev, "pn pn-prev", "← 上一篇") : "<span class=\"pn pn-empty\"></span>";
    if (p.next) out += link(*p.next, "pn pn-next", "下一篇 →");
    return out + "</nav>";
}

std::string commentsSection(const Post& p) {
    std::string out = "<section class=\"cmt-sec\" id=\"comments\"><h2>留言 <span>（" +
                      std::to_string(p.comments.size()) + "）</span></h2><div id=\"cmt-list\">";
    // Names and texts written by visitors go through H, so markup in them shows as plain text.
    for (const auto& c : p.comments)
        out += "<div class=\"cmt-item\"><div class=\"who\"><b>" + pub::H(c.AuthorName) + "</b><span>" +
               pub::H(pub::FmtIso(c.CreatedAt)) + "</span></div><div class=\"body\">" + pub::H(c.Content) + "</div></div>";
    if (p.comments.empty()) out += "<div class=\"cmt-empty\">还没有留言，来说两句</div>";
    out += "</div>";
    out += kCommentForm;
    return out + "</section>";
}

// The session's token when the visitor has one; never a new session.
std::string existingToken(const http::Request& req) {
    auto s = sess::Get(req);
    // Without a session the page script gets an empty TOKEN.
    return s ? s->CSRF : std::string();
}

// Variables are written ahead of the scripts that follow them. withToc must be the flag that
// decided on the table itself, so that post-toc.js is present just when the table is.
std::string postScripts(const Post& p, bool withToc, const http::Request& req) {
    std::string out;
    if (p.runnable) {
        // Holds the snippet's source text, not the rendered HTML.
        Json run = {{"content", p.snip.Content}, {"lang", p.snip.Lang}, {"title", p.snip.Title}};
        out += "<script>var RUN_SNIPPET = " + scriptJSON(run) + ";</script>\n";
        out += scriptTag("sandbox.js");
        out += inlineScript("post-run.js");
    }
    if (withToc) out += inlineScript("post-toc.js");
    // TOKEN and SLUG open the same script element into which post-comment.js is pasted, so they
    // are set before its code runs.
    out += "<script>var TOKEN = " + scriptJSON(existingToken(req)) + ", SLUG = " + scriptJSON(p.slug) + ";\n";
    out += inlineFile("post-comment.js");
    out += "</script>\n";
    out += inlineScript("post-diagram.js");
    return out;
}

std::string postPage(const Post& p, const http::Request& req) {
    const store::Snip& s = p.snip;
    const pub::SiteSettings& site = p.pr.site;
    // Rendered before any output, because the table of contents stands above the text it lists.
    // The body to print is the one returned here with the items, not the input.
    auto [toc, body] = pub::TOC(bodyHTML(p), 2, 4);
    // A single heading gets no table; the same flag later decides on its script.
    bool withToc = toc.size() >= 2;

    std::string out = postHead(p);
    // An estimate that saves regrowth while appending; a longer page still fits.
    out.reserve(out.size() + body.size() * 2 + 16384);
    out += "<body class=\"post-body\">\n" + postTopbar(p);
    if (std::string notice = noticeBlock(site); !notice.empty()) out += "\n" + notice + "\n";
    out += "<main class=\"wrap\"><nav class=\"crumbs\">" + crumbsHTML(p.crumbs) + "</nav>";
    out += "<article class=\"post\"><div class=\"post-head\"><h1>" + pub::H(s.Title) + "</h1>" + postMeta(p);
    // The button carries the hidden attribute, so it stays out of sight until a script removes it.
    if (p.runnable)
        out += "<div class=\"post-tools\"><button type=\"button\" class=\"btn primary\" id=\"run-top\" hidden>▶ "
               "运行预览</button><span class=\"tool-tip\">在隔离沙箱里执行，读不到本站数据</span></div>";
    out += "</div>";
    if (!p.note.empty()) out += "<div class=\"post-note\">" + pub::H(p.note) + "</div>";
    out += adSlot(site, "top");
    if (withToc) out += tocBox(toc);
    out += "<div class=\"md-body\" id=\"md\">";
    out += body;
    out += "</div>" + adSlot(site, "bottom") + "</article>";
    out += neighbours(p);
    if (!p.related.empty()) out += "<section class=\"rel-sec\"><h2>相关文章</h2>" + cardList(p.related) + "</section>";
    out += commentsSection(p) + "</main>\n";
    out += "<footer class=\"post-foot\">" + pub::PubRewriteMedia(pub::PubFooter(site)) + "</footer>\n";
    out += postScripts(p, withToc, req);
    out += "</body>\n</html>\n";
    return out;
}

}  // namespace

// Surrounding spaces and ASCII case do not matter, so " HTML " matches, but the whole name must be
// equal: "typescript" does not pass as a script.
bool postRunnable(std::string_view lang) {
    std::string l = str::ToLowerASCII(utf8::TrimSpace(lang));
    for (std::string_view run : {"js", "javascript", "html", "htm", "css", "svg", "xml"})
        if (l == run) return true;
    return false;
}

Json postPersonLD(std::string_view base, std::string_view username, const pub::SiteSettings& site) {
    std::string name(utf8::TrimSpace(username));
    auto keys = pub::PubPageKeys(site);
    // The about page is linked only when the settings list its key; otherwise the address leads to
    // the blog.
    bool about = std::find(keys.begin(), keys.end(), "about") != keys.end();
    std::string url = std::string(base) + (about ? pub::PubURL("page", {{"p", "about"}}) : pub::PubURL("blog"));
    // A name of nothing but spaces is empty after trimming and counts as unnamed.
    if (name.empty()) return {{"@type", "Organization"}, {"name", kSiteName}, {"url", url}};
    return {{"@type", "Person"}, {"name", name}, {"url", url}};
}

void PostPage(http::Response& res, http::Request& req) {
    // An empty slug takes the same read as any other; only the message differs when nothing is
    // found.
    std::string slug(utf8::TrimSpace(req.Query("slug")));
    PostRows rows = readOneSet(req, slug);
    // These references point into rows, so they must not be used once rows is moved into derive.
    const store::Found<store::Snip>& snip = rows.snip;
    const pub::SiteSettings& site = rows.pr.site;
    std::string back = anchor(pub::PubURL("blog"), "← 回到博客");
    // A failed read has to be told apart first, since the next check takes any empty result for a
    // missing post.
    if (!snip && !snip.status.NotFound()) return ReadFailedPage(res, site, snip.status, back);
    if (!snip) return NotFoundPage(res, site, slug.empty() ? "缺少 slug 参数" : "内容不存在或尚未公开", back);
    // Unread, the author is not one without a name.
    if (!rows.author && !rows.author.status.NotFound()) return ReadFailedPage(res, site, rows.author.status, back);
    Post post = derive(std::move(rows), std::move(slug), req);
    writeHTML(res, 200, postPage(post, req));
}

}  // namespace pages
