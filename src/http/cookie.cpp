/*
 * Reads one cookie out of a request header and builds the text of a Set-Cookie header. Reading
 * validates names and values character by character, while building joins the fields exactly as
 * they are given, without escaping or checking them.
 */
#include "http/cookie.h"

#include "platform/strings.h"

namespace http {

namespace {

bool tokenChar(char c) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool cookieValueChar(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7f && c != '"' && c != ';' && c != '\\';
}

}  // namespace

std::optional<std::string> FindCookie(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        std::string_view part = str::TrimASCII(str::NextField(header, ';'));
        if (part.empty()) continue;
        size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view k = part.substr(0, eq), v = part.substr(eq + 1);
        // The comparison is case-sensitive, and a part with a different name is passed over before
        // its value is looked at.
        if (k.empty() || k != name) continue;
        bool okName = true;
        for (char c : k) okName &= tokenChar(c);
        if (!okName) continue;
        // One pair of surrounding quotes is dropped before the check, since cookieValueChar
        // refuses quotes: "abc" in quotes yields abc.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        bool okValue = true;
        for (char c : v) okValue &= cookieValueChar(c);
        // A bad value does not end the search; a later cookie of the same name can still be
        // returned.
        if (!okValue) continue;
        return std::string(v);
    }
    return std::nullopt;
}

std::string SetCookie::String() const {
    std::string out = name + "=" + value;
    if (!path.empty()) out += "; Path=" + path;
    if (maxAge > 0) out += "; Max-Age=" + std::to_string(maxAge);
    else if (maxAge < 0) out += "; Max-Age=0";
    if (httpOnly) out += "; HttpOnly";
    if (secure) out += "; Secure";
    if (!sameSite.empty()) out += "; SameSite=" + sameSite;
    return out;
}

}  // namespace http
