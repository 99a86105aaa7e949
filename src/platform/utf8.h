#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// UTF-8 text helpers. Invalid bytes are decoded one at a time as U+FFFD, the way
// a tolerant decoder reads text from outside.
namespace utf8 {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at s[i]; returns it and sets width (>= 1 when i < size).
// An invalid or truncated sequence yields U+FFFD with width 1.
char32_t Decode(std::string_view s, size_t i, size_t& width);

void Append(std::string& out, char32_t cp);
bool Valid(std::string_view s);
// Each invalid byte becomes U+FFFD.
std::string Repair(std::string_view s);

size_t RuneCount(std::string_view s);
// The first n code points of s.
std::string_view CutRunes(std::string_view s, size_t n);
// The longest start of s of at most n bytes that ends between two code points.
std::string_view CutBytes(std::string_view s, size_t n);

// Each code point by its simple lower-case mapping (İ to i, the Kelvin sign to k).
std::string ToLower(std::string_view s);

// Unicode white space: ASCII \t \n \v \f \r and blank, U+0085, U+00A0 and the space separators.
bool IsSpace(char32_t cp);
std::string_view TrimSpace(std::string_view s);
// White space removed at both ends, then at most the first n code points.
std::string TrimCut(std::string_view s, size_t n);
// The words of s: the stretches between runs of white space.
std::vector<std::string_view> Fields(std::string_view s);

}  // namespace utf8
