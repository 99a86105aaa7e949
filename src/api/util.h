#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace api {

// The languages a snippet may have; anything else is stored as "plaintext".
constexpr std::array<std::string_view, 20> kLangs = {
    "php",      "sql",  "html",      "css",  "js",   "ts",         "json",       "bash", "python", "go",
    "rust",     "markdown", "diff", "plaintext", "xml", "typescript", "javascript", "md", "shell", "text",
};
constexpr size_t kMaxContentBytes = 5242880;  // a snippet's content, 5 MiB

// Colour keys of stars and groups.
constexpr std::array<std::string_view, 6> kColors = {"gold", "red", "green", "blue", "purple", "cyan"};

bool IsLang(std::string_view s);
bool IsColor(std::string_view s);
// Trimmed and lower-cased; "plaintext" unless it names a language of the set.
std::string NormLang(std::string_view s);

// White space removed at both ends, then at most the first n code points.
std::string TrimCut(std::string_view s, size_t n);
// A signed decimal integer after trimming: no base prefixes, nothing after the digits.
std::optional<int64_t> fmtSscan(std::string_view s);
// A number sent in a body: a double truncated toward zero (clamped to the 64-bit
// range), an integer as it is, a text through fmtSscan; anything else is 0.
int64_t toI64(const Json& v);

// Field readers of request bodies on top of jsonx: the text trimmed, the number as
// toI64 reads it (0 when missing).
std::string TrimmedStr(const Json& body, std::string_view key);
int64_t NumberField(const Json& body, std::string_view key);

// Candidate tag texts, each trimmed and kept when 1 to 32 characters long, at most
// 30 kept; with unique, a text already kept is dropped.
std::vector<std::string> KeepTags(const std::vector<std::string>& parts, bool unique);
// The elements of a JSON array as texts; other elements count as empty text.
std::vector<std::string> ArrayTexts(const Json& arr);
// The stored form of a tag list: compact JSON with "<", ">" and "&" escaped.
std::string TagsJSON(const std::vector<std::string>& tags);

// Four, two and two ASCII digits joined by "-": the shape of a date, not its calendar.
bool DateShaped(std::string_view s);

// The server's local time, "2024-03-05 15:04:05".
std::string LocalNow();

}  // namespace api
