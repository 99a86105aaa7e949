#include "pages/common.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <mutex>

#include "platform/strings.h"

namespace pages {

// ---- page writer and login guard ----

void writeHTML(http::Response& res, int status, std::string_view body) {
    res.headers.Set("Content-Type", "text/html; charset=utf-8");
    res.status = status;
    res.Write(body);
}

std::optional<sess::User> requireLogin(http::Response& res, const http::Request& req) {
    if (auto user = sess::CurrentUser(req)) return user;
    http::Redirect(res, req, "/index.php", 302);
    return std::nullopt;
}

// ---- asset versions ----

const std::string& AssetVer() {
    static std::once_flag once;
    static std::string version;
    std::call_once(once, [] {
        // stat follows the link to the running file, even one replaced on disk since.
        struct stat st {};
        if (::stat("/proc/self/exe", &st) != 0 || st.st_mtime < 0) return;
        version = std::to_string(static_cast<long long>(st.st_mtime));
    });
    return version;
}

std::string AddAssetVer(std::string_view page, std::string_view version) {
    std::string out(page);
    if (version.empty()) return out;
    static const RE2 ref(R"(assets/[\w.\-/]+\.(?:js|css))");
    // A backslash in the rewrite text would start a group reference.
    RE2::GlobalReplace(&out, ref, "\\0?v=" + str::ReplaceAll(version, "\\", "\\\\"));
    return out;
}

std::string AddAssetVer(std::string_view page) { return AddAssetVer(page, AssetVer()); }

std::string assetPath(std::string_view name) {
    if (name.starts_with('/')) name.remove_prefix(1);
    std::string url = "/assets/" + std::string(name);
    if (const auto& v = AssetVer(); !v.empty()) url += "?v=" + v;
    return url;
}

}  // namespace pages
