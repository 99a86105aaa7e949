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
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
bool Contains(std::string_view s, std::string_view part);
std::string HexLower(std::string_view bytes);
// The standard HTML escaper: & < > and the quotes, as "&#34;" and "&#39;".
std::string EscapeHTML(std::string_view s);
// Constant-time comparison of two equal-length texts; unequal lengths are unequal.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace str
