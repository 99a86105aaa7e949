#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace http {

// The value of the first well-formed cookie called name in one Cookie header.
std::optional<std::string> FindCookie(std::string_view header, std::string_view name);

struct SetCookie {
    std::string name;
    std::string value;
    std::string path;
    int maxAge = 0;  // > 0: seconds; < 0: delete now ("Max-Age=0"); 0: none
    bool httpOnly = false;
    bool secure = false;
    std::string sameSite;  // "Lax", "Strict", "None" or empty for none
    // The Set-Cookie header value.
    std::string String() const;
};

}  // namespace http
