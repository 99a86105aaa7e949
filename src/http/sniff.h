#pragma once
#include <string>
#include <string_view>

namespace http {

// How much of a body the judgement looks at.
constexpr size_t kSniffLen = 512;

// The media type of a body judged from its first 512 bytes by the standard
// signature table; text without binary bytes is "text/plain; charset=utf-8",
// anything else unknown "application/octet-stream".
std::string DetectContentType(std::string_view data);

// Whether bytes would run as a document if a browser took them for one: they sniff
// as HTML or XML, or begin with an SVG element.
bool LooksLikeDocument(std::string_view data);

}  // namespace http
