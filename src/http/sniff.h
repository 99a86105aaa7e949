#pragma once
#include <string>
#include <string_view>

namespace http {

// The media type of a body judged from its first 512 bytes.
std::string DetectContentType(std::string_view data);

}  // namespace http
