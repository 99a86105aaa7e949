#pragma once
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by every layer.
namespace str {

std::string_view TrimASCII(std::string_view s);  // blanks, tabs, CR, LF, VT, FF
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);
// Where needle first occurs in s, ASCII letters of s read in lower case (so needle's
// must be lower case already); npos when it does not.
size_t FindFoldASCII(std::string_view s, std::string_view lowerNeedle);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
std::string HexLower(std::string_view bytes);
// The value of one hexadecimal digit of either case, or -1.
int HexDigit(char c);
// The text of s up to the first sep (all of it without one); s then starts after that sep.
std::string_view NextField(std::string_view& s, char sep);
// The standard HTML escaper: & < > and the quotes, as "&#34;" and "&#39;".
std::string EscapeHTML(std::string_view s);
// Constant-time comparison of two equal-length texts; unequal lengths are unequal.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace str
