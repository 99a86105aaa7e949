#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace crypto {

std::string SHA256(std::string_view data);     // 32 raw bytes
std::string SHA256Hex(std::string_view data);  // 64 lowercase hex characters
std::string Base64Encode(std::string_view data);
// Standard alphabet with padding; CR and LF are skipped. Nothing on malformed input.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace crypto
