#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// EncodeIndent in stretches, cut at each binary value of v: such a value keeps the place
// of one written elsewhere (a file's Base64, sent as it is read). cut is handed, in order,
// the text before each such place (since the last cut); the text after the last is returned.
std::string EncodeIndentCut(const Json& v, std::string_view prefix, std::string_view indent,
                            const std::function<void(std::string)>& cut);

// Appends v as Encode writes it, for pages that write a large value into a larger text.
void AppendJSON(std::string& out, const Json& v, bool escapeHTML = false);
// Appends s as a JSON string, escaped as Encode does; for writers that stream rows.
void AppendString(std::string& out, std::string_view s, bool escapeHTML = false);

namespace detail {
// The escaper works in blocks of 32 bytes where the processor has AVX2, else of 16;
// tests check both widths through these.
bool HasWideBlocks();
void AppendStringInBlocksOf(std::string& out, std::string_view s, bool escapeHTML, bool wide);
}  // namespace detail

// Nesting deeper than this makes a text unparsable.
constexpr int kMaxDepth = 512;

// The whole text as one JSON value; invalid UTF-8 inside strings reads as U+FFFD.
// Nothing for invalid JSON, trailing data, nesting past kMaxDepth, or an empty text.
std::optional<Json> Parse(std::string_view text);
// The same for text from outside (request bodies): also nothing when its tree would
// cost more than a small multiple of the text's size (many tiny values).
std::optional<Json> ParseBounded(std::string_view text);

// Told, in order, of each stretch of a long text that its reader has passed: a text mapped
// from a file can let go of the pages behind the reader, which then never holds it whole.
using Passed = std::function<void(std::string_view)>;

// The members of a JSON object text, found without building its tree: each value as
// text and, for an array, each of its elements as text. A key given twice keeps its
// last value, as Parse does. Nothing when the text is not one valid JSON object.
struct Outline {
    struct Member {
        std::string_view text;
        std::vector<std::string_view> elements;  // only when the value is an array
    };
    std::map<std::string, Member, std::less<>> members;
};
std::optional<Outline> OutlineObject(std::string_view text, const Passed& passed = {});

// A string value left in the JSON text it was read from: the text between its quotes,
// escapes unread, and who is told as it is read (may be null).
struct TextString {
    std::string_view raw;
    const Passed* passed = nullptr;
};
// ParseBounded for an object text whose top-level member key may hold a string too large to
// hold twice: that string stays in the text, and the tree holds a mark of it instead, which
// TextStringOf reads back (valid while text and passed are). Any other value of key is
// parsed as usual.
std::optional<Json> ParseBoundedLeaving(std::string_view text, std::string_view key, const Passed& passed = {});
std::optional<TextString> TextStringOf(const Json& obj, std::string_view key);
// The value of a string left in its text, handed to take in stretches as it is decoded, as
// Parse decodes it. False when take refuses a stretch, or on a broken escape.
bool DecodeTextString(const TextString& s, const std::function<bool(std::string_view)>& take);

// Field readers of request bodies: a missing field or one of another JSON type
// counts as empty text / not set.
std::string Str(const Json& obj, std::string_view key);
bool Flag(const Json& obj, std::string_view key);  // only the JSON value true
const Json* Field(const Json& obj, std::string_view key);

}  // namespace jsonx
