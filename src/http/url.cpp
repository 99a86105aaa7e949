/*
 * Converts between raw text and its URL forms, and tidies paths purely as text, without consulting
 * the file system. Both decoders share one strict loop that gives up on the first bad escape,
 * while the encoders share one loop and differ in the bytes they let through and in how they write
 * a space. Query parsing splits first and decodes afterwards, so an escaped separator stays part
 * of its key or value.
 */
#include "http/url.h"

#include "platform/strings.h"

namespace http {

namespace {

std::optional<std::string> unescape(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // Both digits must exist: "%4" has size 2 and fails at i = 0, while "%41" passes and
            // yields 4 * 16 + 1 = 65, "A".
            if (i + 2 >= s.size()) return std::nullopt;
            int hi = str::HexDigit(s[i + 1]), lo = str::HexDigit(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            // Skips the digits, so decoded output is not decoded again: "%2541" becomes "%41".
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

bool unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

std::string escape(std::string_view s, bool (*keep)(char), bool spaceAsPlus) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // keep is asked first, so spaceAsPlus has no effect for a filter that accepts the space
        // itself.
        if (keep(c)) {
            out += c;
        } else if (c == ' ' && spaceAsPlus) {
            out += '+';
        } else {
            // Through a signed char, a byte above 0x7F would give a negative index into hex. 0xE4
            // becomes "%E4", and a multi-byte character gets one escape for each byte.
            auto b = static_cast<unsigned char>(c);
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

}  // namespace

// A missing key and an empty value look alike here; Has tells them apart.
std::string Values::Get(std::string_view key) const {
    for (const auto& [k, v] : pairs_)
        if (k == key) return v;
    return {};
}

bool Values::Has(std::string_view key) const {
    for (const auto& p : pairs_)
        if (p.first == key) return true;
    return false;
}

Values ParseQuery(std::string_view raw) {
    Values out;
    while (!raw.empty()) {
        std::string_view pair = str::NextField(raw, '&');
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        std::string_view key = pair, value;
        // Only the first "=" splits, so "a=b=c" gives "a" and "b=c"; a pair without one gets an
        // empty value.
        if (size_t eq = pair.find('='); eq != std::string_view::npos) {
            key = pair.substr(0, eq);
            value = pair.substr(eq + 1);
        }
        auto k = QueryUnescape(key);
        auto v = QueryUnescape(value);
        if (!k || !v) continue;
        out.Add(std::move(*k), std::move(*v));
    }
    return out;
}

std::optional<std::string> QueryUnescape(std::string_view s) { return unescape(s, true); }
std::optional<std::string> PathUnescape(std::string_view s) { return unescape(s, false); }

std::string QueryEscape(std::string_view s) {
    // A literal "+" is not kept and becomes "%2B", so QueryUnescape does not read it back as a
    // space.
    return escape(s, [](char c) { return unreserved(c); }, true);
}

std::string PathEscape(std::string_view s) {
    return escape(
        s,
        [](char c) {
            return unreserved(c) || c == '$' || c == '&' || c == '+' || c == ',' || c == ':' || c == ';' ||
                   c == '=' || c == '@';
        },
        false);
}

std::string SegmentEscape(std::string_view s) {
    return escape(
        s,
        [](char c) {
            return unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
        },
        false);
}

std::string EscapePath(std::string_view s) {
    return escape(
        s,
        [](char c) {
            // "?" and "#" are left out, so they are escaped and cannot start a query or fragment.
            return unreserved(c) || c == '$' || c == '&' || c == '+' || c == ',' || c == '/' || c == ':' ||
                   c == ';' || c == '=' || c == '@';
        },
        false);
}

std::string RawURLEncode(std::string_view s) { return escape(s, unreserved, false); }

std::string EscapeNonASCII(std::string_view s) {
    // "%" passes through, so escapes already in the text are not escaped twice.
    return escape(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; }, false);
}

std::string CleanPath(std::string_view p) {
    if (p.empty()) return ".";
    bool rooted = p[0] == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view seg = p.substr(i, j - i);
        i = j + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            // A ".." removes the last real segment. With none left it is dropped at the root but
            // kept in a relative path: "/a/../../b" gives "/b", and "a/../.." gives "..".
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(seg);
            continue;
        }
        parts.push_back(seg);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    // Reached by relative paths that cancel out, such as "a/..".
    if (out.empty()) return ".";
    return out;
}

std::string CleanRequestPath(std::string_view p) {
    if (p.empty()) return "/";
    // The added slash makes CleanPath treat the path as rooted, so no ".." segment can remain in
    // the result.
    std::string rooted = p[0] == '/' ? std::string(p) : "/" + std::string(p);
    std::string np = CleanPath(rooted);
    // CleanPath drops the final slash, so "/a/b/" needs it back; the root already ends in one and
    // must not become "//".
    if (rooted.back() == '/' && np != "/") np += '/';
    return np;
}

}  // namespace http
