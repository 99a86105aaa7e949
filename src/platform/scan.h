#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace scan {

// Reads one signed 64-bit integer the way a formatted scan does: leading white space
// skipped, an optional sign, the prefixes 0x, 0o, 0b and a leading 0 (octal),
// underscores between digits; whatever follows the number is ignored.
std::optional<int64_t> FormattedInt(std::string_view s);

}  // namespace scan
