/*
 * Turns site settings and post records into HTML strings for the public pages. For the fixed pages
 * pageSource decides whether a page exists and what its title is; PubPage goes on to render it,
 * while PubPageKeys and PubFooter stop there and spare the Markdown run. PubNavItems parses the
 * menu, PubNavHTML writes it, and PubTopbar joins it with the brand, the theme switch and its
 * script. Settings are read again on each call, whereas the script element is built once.
 */
#include "pub/layout.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "platform/embedded.h"
#include "platform/utf8.h"
#include "pub/html.h"
#include "pub/markdown.h"

namespace pub {

namespace {

// With (?m) the heading may be on any line. White space must follow the first "#", so "## Part"
// does not count as a title.
const RE2 reFirstHeading(R"((?m)^\s*#\s+(.+)$)");
const RE2 reAbsolute(R"((?i)^https?://)");

// Further tags are left off the card without a sign.
constexpr size_t kCardTags = 4;

const FixedPageKey* fixedPageKey(std::string_view key) {
    for (const auto& k : kFixedPages)
        if (k.key == key) return &k;
    return nullptr;
}

// A fixed page's Markdown with its title, without rendering it.
struct PageSource {
    const FixedPageKey* key;
    // A view, so it must not be used after site is gone or its setting has changed.
    std::string_view markdown;  // in the settings
    std::string title;
};

// An unknown key and a blank setting both give nullopt. The title is the heading's Markdown
// source, not HTML, so whoever writes it into a page has to escape it.
std::optional<PageSource> pageSource(const SiteSettings& site, std::string_view key) {
    const FixedPageKey* k = fixedPageKey(key);
    if (!k) return std::nullopt;
    std::string_view markdown = site.Trimmed("page_" + std::string(k->key));
    if (markdown.empty()) return std::nullopt;
    re2::StringPiece heading;
    // The result can be ignored: without a match heading stays empty, and the table's title is
    // used below.
    RE2::PartialMatch(re2::StringPiece(markdown.data(), markdown.size()), reFirstHeading, &heading);
    std::string title(utf8::TrimSpace(std::string_view(heading.data(), heading.size())));
    if (title.empty()) title = k->title;
    return PageSource{k, markdown, std::move(title)};
}

std::string pageURL(std::string_view key) { return PubURL("page", {{"p", std::string(key)}}); }

// open, the escaped text, close.
void appendWrapped(std::string& out, std::string_view open, std::string_view text, std::string_view close) {
    // Only text is escaped; open and close go in as they are and must be fixed markup.
    out += open;
    AppendH(out, text);
    out += close;
}

}  // namespace

std::optional<FixedPage> PubPage(const SiteSettings& site, std::string_view key) {
    auto src = pageSource(site, key);
    if (!src) return std::nullopt;
    // PubContentMedia works on the Markdown source, so it comes before the renderer.
    return FixedPage{std::string(src->key->key), src->title, MarkdownToHTML(PubContentMedia(src->markdown))};
}

std::vector<FixedPage> PubPages(const SiteSettings& site) {
    std::vector<FixedPage> pages;
    for (const auto& k : kFixedPages)
        if (auto p = PubPage(site, k.key)) pages.push_back(std::move(*p));
    return pages;
}

// The views point into kFixedPages, so they do not depend on site staying alive.
std::vector<std::string_view> PubPageKeys(const SiteSettings& site) {
    std::vector<std::string_view> keys;
    for (const auto& k : kFixedPages)
        if (pageSource(site, k.key)) keys.push_back(k.key);
    return keys;
}

std::vector<NavItem> PubNavItems(const SiteSettings& site) {
    std::string_view setting = site.Trimmed("pub_nav");
    // The defaults stand in for a blank setting only; one whose lines all lack a text gives an
    // empty menu.
    if (setting.empty()) {
        return {{"博客", PubURL("blog"), false},
                {"合集", PubURL("topic"), false},
                {"广场", PubURL("home"), false},
                {"进入工作台", "index.php", false}};
    }
    std::vector<NavItem> items;
    for (std::string_view line : settingLines(setting)) {
        // Only the first bar separates: "A|/x|y" has the URL "/x|y". Without a bar, substr takes
        // the whole line as the text.
        size_t bar = line.find('|');
        NavItem item;
        item.Text = utf8::TrimSpace(line.substr(0, bar));
        if (bar != std::string_view::npos) item.URL = utf8::TrimSpace(line.substr(bar + 1));
        if (item.Text.empty()) continue;
        item.Blank = RE2::PartialMatch(item.URL, reAbsolute);
        items.push_back(std::move(item));
    }
    return items;
}

std::string PubNavHTML(const SiteSettings& site) {
    std::string out;
    for (const auto& item : PubNavItems(site)) {
        if (item.URL.empty()) {
            out += "<span class=\"nav-plain\">" + H(item.Text) + "</span>";
            continue;
        }
        out += "<a href=\"" + H(item.URL) + "\"";
        if (item.Blank) out += " target=\"_blank\" rel=\"noopener noreferrer\"";
        out += ">" + H(item.Text) + "</a>";
    }
    return out;
}

std::string PubBrand() {
    return "<a class=\"brand\" href=\"" + H(PubURL("home")) +
           "\"><span class=\"dot\"></span><span>tarnwick<span class=\"slash\">/</span>local</span>"
           "<span class=\"zh\">公共知识</span></a>";
}

// The extern declaration in layout.h gives this constant external linkage; a namespace-level const
// would otherwise be local to this source.
const std::string_view kThemeButton =
    "<button type=\"button\" class=\"theme-btn\" id=\"theme-btn\" aria-label=\"切换深浅色\" "
    "title=\"切换深浅色\">◐</button>";

const std::string& ThemeScript() {
    // Built on the first call, which C++ makes thread-safe for a local static, and the returned
    // reference stays valid. If the embedded file is not found, the element is just empty.
    static const std::string script = [] {
        const auto* file = embedded::Find("inline/theme-switch.js");
        return "<script>" + std::string(file ? file->data : std::string_view()) + "</script>";
    }();
    return script;
}

std::string PubTopbar(const SiteSettings& site) {
    std::string out = "<header class=\"post-top\"><div class=\"wrap\">" + PubBrand();
    out += "<nav class=\"post-nav\">" + PubNavHTML(site);
    out += kThemeButton;
    out += "</nav></div></header>";
    // Follows the button, so that element is already in the document when the inline script runs.
    out += ThemeScript();
    return out;
}

std::string PubNotice(const SiteSettings& site) {
    return std::string(site.Get("ad_notice_on") == "1" ? site.Trimmed("ad_notice") : std::string_view());
}

std::string PubAdSlot(const SiteSettings& site, std::string_view slot) {
    // Keeps other names away from the "ad_" settings: "notice" would otherwise read "ad_notice"
    // without regard to its switch.
    if (slot != "top" && slot != "middle" && slot != "bottom") return {};
    return std::string(site.Trimmed("ad_" + std::string(slot)));
}

std::string PubFooter(const SiteSettings& site) {
    std::string base(site.Trimmed("pub_footer"));
    if (base.empty()) base = "由 " + H("tarnwick/local") + " 托管";
    std::string links;
    for (const auto& k : kFixedPages) {
        auto src = pageSource(site, k.key);  // only the titles: nothing to render here
        if (!src) continue;
        std::string url = pageURL(k.key);
        // Looks for the plain URL, such as "/page.php?p=about", anywhere in the footer's HTML, so
        // a page the footer links by hand is not listed twice.
        if (base.find(url) != std::string::npos) continue;
        links += (links.empty() ? "" : " · ") + ("<a href=\"" + H(url) + "\">" + H(src->title) + "</a>");
    }
    return links.empty() ? base : base + " · " + links;
}

std::string PublicCard(const PubItem& item) {
    std::string out;
    // The slug counts three times because percent-escaping can turn one byte into three, as in
    // "%E5".
    out.reserve(400 + item.Slug.size() * 3 + item.Title.size() + item.Excerpt.size());
    // The whole card is one link, and HTML allows no link inside another, so the tags below are
    // spans.
    appendWrapped(out, "<a class=\"card\" href=\"", PubURL("post", {{"slug", item.Slug}}), "\">");
    if (item.Pinned) out += "<span class=\"pin\" title=\"置顶\">置顶</span>";
    appendWrapped(out, "<h3>", item.Title, "</h3>");
    if (!item.Excerpt.empty()) appendWrapped(out, "<div class=\"ex\">", item.Excerpt, "</div>");
    out += "<div class=\"post-meta\">";
    if (!item.Lang.empty()) appendWrapped(out, "<span class=\"chip\">", item.Lang, "</span>");
    appendWrapped(out, "<span>", item.Author, "</span>");
    // FmtIso returns a stamp it cannot read unchanged, so this value needs escaping too.
    appendWrapped(out, "<span>", FmtIso(PubTime(item)), "</span>");
    for (size_t i = 0; i < item.Tags.size() && i < kCardTags; ++i)
        appendWrapped(out, "<span class=\"chip\">#", item.Tags[i], "</span>");
    if (item.CommentCount > 0) out += fmt::format("<span>{} 条留言</span>", item.CommentCount);
    out += "</div></a>";
    return out;
}

}  // namespace pub
