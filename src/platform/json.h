#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// JSON values keep their objects in std::map, so keys are written in ascending byte order.
using Json = nlohmann::json;

namespace jsonx {

// Compact JSON. Control characters, quotes and backslashes are escaped, U+2028 and
// U+2029 always, "<", ">" and "&" only with escapeHTML; invalid UTF-8 in strings
// becomes \ufffd. Numbers: integers as written, doubles in their shortest form.
std::string Encode(const Json& v, bool escapeHTML = false);
// The same with one element per line: each line starts with prefix and one indent
// per level; empty arrays and objects stay "[]" and "{}".
std::string EncodeIndent(const Json& v, std::string_view prefix, std::string_view indent,
                         bool escapeHTML = false);

// Appends v as Encode writes it, for pages that write a large value into a larger text.
void AppendJSON(std::string& out, const Json& v, bool escapeHTML = false);
// Appends s as a JSON string, escaped as Encode does; for writers that stream rows.
void AppendString(std::string& out, std::string_view s, bool escapeHTML = false);

// The whole text as one JSON value; invalid UTF-8 inside strings reads as U+FFFD.
// Nothing for invalid JSON, trailing data, or an empty text.
std::optional<Json> Parse(std::string_view text);

// Field readers of request bodies: a missing field or one of another JSON type
// counts as empty text / not set.
std::string Str(const Json& obj, std::string_view key);
bool Flag(const Json& obj, std::string_view key);  // only the JSON value true
const Json* Field(const Json& obj, std::string_view key);

}  // namespace jsonx
