#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "sess/sess.h"

// Pieces the dashboard pages share: their theme palette, the theme start script,
// their inline style and script files, names and links.
namespace pages {

// One colour variable of a page palette.
struct ThemeColor {
    std::string_view name;  // without the leading "--"
    std::string_view dark, light;
};

// The shared palette and the page's own colours as CSS: dark by default, light under data-theme="light" and, without
// the attribute, when the system prefers light.
std::string themeCSS(std::initializer_list<ThemeColor> colors);
// Sets data-theme from local storage before the page is drawn; storage errors ignored.
std::string themeStartScript(std::string_view storageKey);
// A built-in file under web/dash/, for inlining into a page.
std::string_view dashFile(std::string_view name);

// The display name when set, else the user name.
std::string shownName(const sess::User& user);
// The workspace address of a snippet.
std::string snippetLink(std::string_view id);
// A text as a JSON string literal safe inside a script element.
std::string scriptString(std::string_view s);

// The small page that sends a visitor to the login page, which opens page after the
// login; with keepFragment the address fragment travels along.
std::string loginTripPage(std::string_view page, bool keepFragment);

// Weekday characters, Sunday first.
constexpr std::string_view kWeekdayChars[] = {"日", "一", "二", "三", "四", "五", "六"};

}  // namespace pages
