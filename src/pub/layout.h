#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pub/data.h"

// The pieces of every public page that come from the site settings: fixed pages,
// navigation, header, notice, ad slots and footer; and the list card of a post.
// Raw HTML from the settings goes in as written; every other value is escaped.
namespace pub {

// An about, privacy or contact page whose setting holds Markdown.
struct FixedPage {
    std::string Key;
    std::string Title;
    std::string HTML;
};

// The fixed pages by key with their default titles, in the order pages list them.
struct FixedPageKey {
    std::string_view key;
    std::string_view title;
};
constexpr std::array<FixedPageKey, 3> kFixedPages = {{
    {"about", "关于本站"},
    {"privacy", "隐私政策"},
    {"contact", "联系我"},
}};

// The page when key is one of the three and its setting is not blank.
std::optional<FixedPage> PubPage(const SiteSettings& site, std::string_view key);
std::vector<FixedPage> PubPages(const SiteSettings& site);
// The keys of the fixed pages that exist, in table order, without rendering them.
std::vector<std::string_view> PubPageKeys(const SiteSettings& site);

struct NavItem {
    std::string Text;
    std::string URL;     // empty: a plain label
    bool Blank = false;  // opens in a new tab
};
// "pub_nav", one "text|url" a line; four default entries when it is blank.
std::vector<NavItem> PubNavItems(const SiteSettings& site);
std::string PubNavHTML(const SiteSettings& site);

// The site's name as the top bar's link home.
std::string PubBrand();
// The light/dark switch of the top bar, and the script that paints and toggles it
// (web/inline/theme-switch.js), which the console shares.
extern const std::string_view kThemeButton;
const std::string& ThemeScript();
// The public header: brand, navigation and the switch, then its script.
std::string PubTopbar(const SiteSettings& site);

// The notice bar's HTML when switched on; empty otherwise.
std::string PubNotice(const SiteSettings& site);
// The ad HTML of "top", "middle" or "bottom"; empty for any other name.
std::string PubAdSlot(const SiteSettings& site, std::string_view slot);
// The footer HTML with links to the fixed pages it does not name already.
std::string PubFooter(const SiteSettings& site);

// A post in a list: title, excerpt and meta line, linked to the post.
std::string PublicCard(const PubItem& item);

}  // namespace pub
