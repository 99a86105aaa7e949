#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/utf8.h"
#include "store/snippets.h"

namespace api {

// The field rules of stored snippets.
using store::IsColor;
using store::IsLang;
using store::KeepTags;
using store::kColors;
using store::kLangs;
using store::kMaxContentBytes;
using store::NormLang;
using store::TagsJSON;
using utf8::TrimCut;

// A signed decimal integer after trimming: no base prefixes, nothing after the digits.
std::optional<int64_t> fmtSscan(std::string_view s);
// A number sent in a body: a double truncated toward zero (clamped to the 64-bit
// range), an integer as it is, a text through fmtSscan; anything else is 0.
int64_t toI64(const Json& v);

// Field readers of request bodies on top of jsonx: the text trimmed, the number as
// toI64 reads it (0 when missing).
std::string TrimmedStr(const Json& body, std::string_view key);
int64_t NumberField(const Json& body, std::string_view key);

// The elements of a JSON array as texts; other elements count as empty text.
std::vector<std::string> ArrayTexts(const Json& arr);
// Four, two and two ASCII digits joined by "-": the shape of a date, not its calendar.
bool DateShaped(std::string_view s);

// The server's local time, "2024-03-05 15:04:05".
std::string LocalNow();

}  // namespace api
