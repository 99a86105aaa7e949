#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// URL pieces: percent escapes, query strings and lexical path cleaning.
namespace http {

// Ordered list of query or form pairs; lookups take the first value.
class Values {
public:
    void Add(std::string key, std::string value) { pairs_.emplace_back(std::move(key), std::move(value)); }
    // First value of key, or empty text.
    std::string Get(std::string_view key) const;
    bool Has(std::string_view key) const;
    const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }
    bool Empty() const { return pairs_.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

// "a=1&b=2": pairs split at "&"; a pair holding ";" or a malformed escape is skipped.
Values ParseQuery(std::string_view raw);

// "+" is a space and %XX a byte; nothing on a malformed escape.
std::optional<std::string> QueryUnescape(std::string_view s);
// %XX only ("+" stays); nothing on a malformed escape.
std::optional<std::string> PathUnescape(std::string_view s);
// Escapes for a query component (space as "+").
std::string QueryEscape(std::string_view s);
// Escapes for a path segment ("/" escaped too).
std::string PathEscape(std::string_view s);
// Escapes a path segment for use anywhere in a URL: PathEscape, but "," and ";" escaped.
std::string SegmentEscape(std::string_view s);
// Escapes a whole path, keeping "/" and the sub-delimiters a path may hold.
std::string EscapePath(std::string_view path);

// Escapes every byte but letters, digits and "-", ".", "_", "~" (a space as "%20").
std::string RawURLEncode(std::string_view s);
// Escapes only the bytes above 0x7F.
std::string EscapeNonASCII(std::string_view s);

// Lexical cleaning: no "." or ".." segments, no doubled slashes, rooted.
std::string CleanPath(std::string_view p);
// CleanPath for request paths: rooted, and a trailing slash is kept.
std::string CleanRequestPath(std::string_view p);

}  // namespace http
