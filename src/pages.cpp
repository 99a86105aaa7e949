#include "pages.h"

#include <mutex>

#include "http/fileserve.h"
#include "pages/common.h"
#include "platform/crypto.h"
#include "platform/embedded.h"
#include "platform/json.h"
#include "platform/strings.h"
#include "platform/utf8.h"
#include "sess/sess.h"
#include "store/store.h"
#include "store/users.h"

namespace web {

const std::map<std::string, std::string, std::less<>> assetContentTypes = {
    {".css", "text/css; charset=utf-8"},
    {".js", "application/javascript; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
};

std::optional<std::string_view> File(std::string_view name) {
    if (const auto* f = embedded::Find("assets/" + std::string(name))) return f->data;
    if (const auto* f = embedded::Find(name)) return f->data;
    return std::nullopt;
}

namespace {

std::string builtIn(std::string_view name) { return std::string(File(name).value_or("")); }

// A page of this site to open after login. Anything that could lead off the site
// is dropped: a scheme or port (":"), a leading "/" or "\" ("//host", and browsers
// read "\" as "/"), control characters, and white space at either end (browsers
// strip it, which turns " //host" into "//host").
std::string keptNext(std::string_view next) {
    if (next.empty() || next.find(':') != std::string_view::npos) return {};
    if (next.front() == '/' || next.front() == '\\') return {};
    for (unsigned char c : next)
        if (c < 0x20 || c == 0x7f) return {};
    if (utf8::TrimSpace(next).size() != next.size()) return {};
    return std::string(next);
}

// One of the three account forms, up to its closing form tag; the wrapper div stays
// open for what follows the form.
struct AuthForm {
    std::string_view id, action, userLabel, userAttrs, passAttrs, hint, button;
};

// A field with its label tied to it by id, so that the field is announced by the label's
// text; the ids are the form's action and the field's name, one per page.
std::string labelledInput(std::string_view label, std::string_view action, std::string_view name,
                          std::string_view attrs) {
    std::string id = std::string(action) + "-" + std::string(name);
    return "<label for=\"" + id + "\">" + std::string(label) + "</label>\n<input id=\"" + id + "\" name=\"" +
           std::string(name) + "\" " + std::string(attrs) + " />\n";
}

std::string authForm(const AuthForm& f, bool active, const std::string& token) {
    std::string out = "<div class=\"form-wrap" + std::string(active ? " active" : "") + "\" id=\"" + std::string(f.id) +
                      "\">\n<form onsubmit=\"submitAuth(event,'" + std::string(f.action) + "')\">\n" +
                      "<input type=\"hidden\" name=\"csrf\" value=\"" + str::EscapeHTML(token) + "\" />\n";
    out += labelledInput(f.userLabel, f.action, "username", f.userAttrs);
    out += labelledInput("密码", f.action, "password", "type=\"password\" " + std::string(f.passAttrs));
    if (!f.hint.empty()) out += "<div class=\"hint\">" + std::string(f.hint) + "</div>\n";
    out += "<button class=\"btn\">" + std::string(f.button) + "</button>\n</form>\n";
    return out;
}

constexpr AuthForm kInstallForm = {
    "form-install", "install", "管理员用户名",
    "autocomplete=\"username\" required minlength=\"2\" maxlength=\"32\" placeholder=\"admin\"",
    "autocomplete=\"new-password\" required minlength=\"6\" placeholder=\"至少 6 位\"",
    "该账号拥有管理员权限，请妥善保管。", "创建并进入"};
constexpr AuthForm kLoginForm = {"form-login", "login", "用户名", "autocomplete=\"username\" required",
                                 "autocomplete=\"current-password\" required", "", "登 录"};
constexpr AuthForm kRegisterForm = {"form-register", "register", "用户名",
                                    "autocomplete=\"username\" required minlength=\"2\" maxlength=\"32\"",
                                    "autocomplete=\"new-password\" required minlength=\"6\"",
                                    "各用户的片段数据互相隔离。", "注册并进入"};

}  // namespace

std::string loginPage(http::Response& res, http::Request& req) {
    // Unknown, the count shows the login: only an install checks it again.
    bool install = store::CountUsers().value_or(1) < 1;
    bool allowReg = store::AllowReg();
    std::string token = sess::CSRF(res, req);
    std::string next = keptNext(req.Query("next"));
    std::string e = req.Query("e");

    std::string p;
    p.reserve(8192);
    p += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"UTF-8\" />\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n<title>tarnwick/local · ";
    p += install ? "安装" : "登录";
    p += "</title>\n<style>\n";
    p += pages::inlineFile("login.css");
    p += "</style>\n";
    p += "</head>\n<body>\n<div class=\"auth-card\">\n"
         "<div class=\"brand\"><span class=\"dot\"></span>tarnwick<span class=\"slash\">/</span>local"
         "<span class=\"tagline\">本地代码管理器</span></div>\n<div class=\"sub\" id=\"sub\">";
    if (install)
        p += "首次使用，创建<b>管理员账号</b>。<br>数据存储在本机 SQLite 文件中。";
    else if (!next.empty())
        p += "请登录后查看你的代码片段。<br><span style=\"color:var(--accent)\">"
             "登录后将回到刚才的操作页，已选中的内容不会丢。</span>";
    else
        p += "请登录后查看你的代码片段。";
    p += "</div>\n";
    p += e.empty() ? "<div class=\"err\" id=\"err\"></div>\n"
                   : "<div class=\"err show\" id=\"err\">" + str::EscapeHTML(e) + "</div>\n";

    p += authForm(kInstallForm, install, token) + "</div>\n";
    p += authForm(kLoginForm, !install, token);
    if (allowReg)
        p += "<div class=\"switch\">还没有账号？<a href=\"#\" id=\"go-register\">注册新用户</a></div>\n";
    else if (!install)
        p += "<div class=\"switch\" style=\"line-height:1.7\">注册新用户当前被环境变量关闭。<br>去掉 "
             "<code style=\"color:var(--accent)\">TARNWICK_ALLOW_REG</code> 或设为 "
             "<code style=\"color:var(--accent)\">1</code>，重启本程序即可开放。</div>\n";
    p += "</div>\n";
    if (allowReg)
        p += authForm(kRegisterForm, false, token) +
             "<div class=\"switch\">已有账号？<a href=\"#\" id=\"go-login\">返回登录</a></div>\n</div>\n";

    p += "<div class=\"foot\">SQLite · C++</div>\n</div>\n<script>\nconst CSRF = ";
    p += jsonx::Encode(token, true);
    p += ";\nconst NEXT = ";
    p += jsonx::Encode(next, true);
    p += ";\n";
    p += pages::inlineFile("login.js");
    p += "</script>\n</body>\n</html>\n";
    return p;
}

void handleIndex(http::Response& res, http::Request& req) {
    res.headers.Set("Content-Type", "text/html; charset=utf-8");
    std::string p = req.Query("p");
    if (p == "pub") {
        res.body = pages::AddAssetVer(builtIn("pub.html"));
        return;
    }
    // The workspace and the login page are never framed by another site.
    pages::denyFraming(res);
    std::string_view page = req.path.ends_with("cards.html") || p == "cards" ? "cards.html" : "app.html";
    if (sess::CurrentUser(req)) {
        res.body = pages::AddAssetVer(builtIn(page));
        return;
    }
    res.body = loginPage(res, req);
}

namespace {

// The asset version and a digest of the file's bytes: a new build, or a file that
// changed within the same second, never matches a copy cached before.
const std::string& assetETag(const embedded::File& file) {
    static std::mutex mu;
    static std::map<const embedded::File*, std::string> tags;
    std::lock_guard lock(mu);
    auto [it, added] = tags.try_emplace(&file);
    if (added) {
        std::string digest = crypto::SHA256Hex(file.data).substr(0, 16);
        const std::string& version = pages::AssetVer();
        it->second = "\"" + (version.empty() ? digest : version + "-" + digest) + "\"";
    }
    return it->second;
}

}  // namespace

void webAssets(http::Response& res, http::Request& req) {
    std::string_view name = req.path;
    if (name.starts_with("/assets/")) name.remove_prefix(8);
    if (name.empty() || name.find("..") != std::string_view::npos) return http::NotFound(res);
    const auto* file = embedded::Find("assets/" + std::string(name));
    if (!file) return http::NotFound(res);
    const std::string& etag = assetETag(*file);
    bool cached = http::NoneMatch(req, etag);
    if (size_t dot = name.rfind('.'); dot != std::string_view::npos && !cached) {
        auto type = assetContentTypes.find(name.substr(dot));
        if (type != assetContentTypes.end()) res.headers.Set("Content-Type", type->second);
    }
    // "no-cache" makes the browser ask every time; the tag lets it keep its copy.
    res.headers.Set("Cache-Control", "no-cache");
    res.headers.Set("ETag", etag);
    if (cached) {
        res.status = 304;
        return;
    }
    res.status = 200;
    res.body.assign(file->data);
}

}  // namespace web
