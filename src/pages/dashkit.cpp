/*
 * Builds the strings the dashboard pages place in their HTML: theme CSS, small scripts, links and
 * the login redirect page. The theme has two halves that meet in the data-theme attribute: the
 * start script sets it from the stored choice, and the CSS selects its colours by it. Caller text
 * that lands in JavaScript goes through scriptString first.
 */
#include "pages/dashkit.h"

#include <span>

#include "http/url.h"
#include "pages.h"
#include "platform/json.h"

namespace pages {

namespace {

// The colours both dashboards are built on.
constexpr ThemeColor kBase[] = {
    {"bg-0", "#0a0e14", "#f5f7fa"},      {"bg-1", "#0f141c", "#ffffff"},
    {"bg-2", "#151c27", "#eef1f5"},      {"bar-bg", "rgba(10,14,20,.86)", "rgba(245,247,250,.88)"},
    {"line", "#232b36", "#e1e5eb"},      {"line-2", "#2f3948", "#cfd5de"},
    {"text-0", "#eef3f9", "#111827"},    {"text-1", "#d3dae4", "#273141"},
    {"text-2", "#a3adbb", "#4b5565"},    {"text-3", "#8b95a5", "#6b7482"},
    {"text-4", "#66707f", "#98a0ac"},    {"accent", "#00ff88", "#0a8f57"},
    {"accent-soft", "rgba(0,255,136,.10)", "rgba(10,143,87,.10)"},
    {"accent-mid", "rgba(0,255,136,.22)", "rgba(10,143,87,.22)"},
    {"accent-line", "rgba(0,255,136,.45)", "rgba(10,143,87,.45)"},
    {"warn", "#ffd700", "#b7791f"},      {"danger", "#ff7070", "#c0342f"},
};

// Appends to both strings, so a later call continues the same lists; bg-0 adds "--bg-0:#0a0e14;"
// to dark and "--bg-0:#f5f7fa;" to light.
void addVars(std::string& dark, std::string& light, std::span<const ThemeColor> colors) {
    for (const auto& c : colors) {
        dark += "--" + std::string(c.name) + ":" + std::string(c.dark) + ";";
        light += "--" + std::string(c.name) + ":" + std::string(c.light) + ";";
    }
}

}  // namespace

std::string themeCSS(std::initializer_list<ThemeColor> colors) {
    std::string dark, light;
    // The base goes first: a page colour of the same name then comes later in the same rule and
    // wins.
    addVars(dark, light, kBase);
    addVars(dark, light, std::span(colors.begin(), colors.size()));
    // The light list appears twice because a selector inside a media query cannot share a rule
    // with one outside. The :not keeps a stored "dark" in force on a light system.
    return ":root{color-scheme:dark;" + dark + "}\n:root[data-theme=\"light\"]{color-scheme:light;" + light +
           "}\n@media (prefers-color-scheme:light){:root:not([data-theme]){color-scheme:light;" + light + "}}\n";
}

std::string themeStartScript(std::string_view storageKey) {
    // Other stored values leave the attribute unset, so the system preference decides.
    return "<script>try{var t=localStorage.getItem(" + scriptString(storageKey) +
           ");if(t===\"light\"||t===\"dark\")document.documentElement.setAttribute(\"data-theme\",t)}catch(e){}"
           "</script>\n";
}

std::string_view dashFile(std::string_view name) { return web::File("dash/" + std::string(name)).value_or(""); }

std::string shownName(const sess::User& user) {
    return user.display_name.empty() ? user.username : user.display_name;
}

std::string snippetLink(std::string_view id) { return "/index.php#" + http::SegmentEscape(id); }

std::string loginTripPage(std::string_view page, bool keepFragment) {
    std::string target = "index.php?next=" + http::QueryEscape(page);
    // The browser never sends the fragment to the server, so only the script can add it. It is
    // joined before encoding: "today.php" with "#a" becomes next=today.php%23a.
    std::string next = scriptString(page) + (keepFragment ? " + location.hash" : "");
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\" />\n<title>跳转登录…</title>\n"
           "</head>\n<body>\n<p>正在跳转登录…</p>\n<p><a id=\"go\" href=\"" +
           (keepFragment ? std::string("index.php") : target) +
           "\">没有自动跳转？点这里</a></p>\n<script>\nvar target = \"index.php?next=\" + encodeURIComponent(" + next +
           ");\ndocument.getElementById(\"go\").href = target;\nlocation.replace(target);\n</script>\n</body>\n</html>\n";
}

// The result includes its own quotes, so callers add none.
std::string scriptString(std::string_view s) { return jsonx::Encode(Json(std::string(s)), true); }

}  // namespace pages
