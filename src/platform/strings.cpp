/*
 * Byte-wise text helpers that keep no state, so calls are independent of each other. Case folding
 * touches ASCII letters alone and leaves the bytes of multi-byte UTF-8 characters as they are.
 * Functions returning a string_view point into the caller's text, which must outlive the result;
 * the others build new strings.
 */
#include "platform/strings.h"

#include "platform/byteblock.h"

namespace str {

namespace {
bool isASCIISpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
}  // namespace

std::string_view TrimASCII(std::string_view s) {
    while (!s.empty() && isASCIISpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isASCIISpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string ToLowerASCII(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lower(c);
    return out;
}

std::string ToUpperASCII(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = upper(c);
    return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// An empty needle is found at 0. Candidates are visited in ascending order, in the blocks as in
// the tail, so the first hit is the answer.
size_t FindFoldASCII(std::string_view s, std::string_view needle) {
    size_t n = needle.size();
    if (n == 0) return 0;
    if (n > s.size()) return std::string_view::npos;
    // Starts at the second byte: callers must have matched the first already.
    auto restMatches = [&](size_t at) {
        for (size_t k = 1; k < n; ++k)
            if (lower(s[at + k]) != needle[k]) return false;
        return true;
    };
    // Sixteen places at a time are tried on their first and last byte (a letter either
    // way: it and its upper case differ in bit 5 alone); only those that pass on both
    // are compared in full.
    using B = byteblock::Sse2;
    // Setting bit 5 folds a letter to lower case. For other needle bytes the mask is 0, since the
    // bit would make different bytes look equal: 0x0d would pass for '-' (0x2d).
    auto caseBit = [](char c) { return B::all(c >= 'a' && c <= 'z' ? 0x20 : 0); };
    auto first = B::all(static_cast<unsigned char>(needle[0])), firstCase = caseBit(needle[0]);
    auto last = B::all(static_cast<unsigned char>(needle[n - 1])), lastCase = caseBit(needle[n - 1]);
    // Counts the possible starting places. A block needs i + 16 <= starts, which also keeps the
    // second load, n - 1 bytes further on, within s.
    size_t starts = s.size() - n + 1, i = 0;
    for (; i + B::kWidth <= starts; i += B::kWidth) {
        auto a = B::eq(B::either(B::load(s.data() + i), firstCase), first);
        auto b = B::eq(B::either(B::load(s.data() + i + n - 1), lastCase), last);
        // Each set bit is a candidate place; m &= m - 1 clears the lowest one, so they come out
        // left to right.
        for (uint32_t m = B::bits(B::both(a, b)); m; m &= m - 1) {
            size_t at = i + static_cast<size_t>(__builtin_ctz(m));
            if (restMatches(at)) return at;
        }
    }
    // The last places, too few for a block, are tried singly.
    for (; i < starts; ++i)
        if (lower(s[i]) == needle[0] && restMatches(i)) return i;
    return std::string_view::npos;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty s gives one empty piece.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    // An empty sep would match at start forever without moving on.
    if (sep.empty()) {
        out.emplace_back(s);
        return out;
    }
    size_t start = 0;
    while (true) {
        size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + sep.size();
    }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty from would be found at the same place endlessly.
    if (from.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    size_t start = 0;
    while (true) {
        size_t pos = s.find(from, start);
        if (pos == std::string_view::npos) break;
        out.append(s.substr(start, pos - start));
        out.append(to);
        // The search goes on behind the match in s, so text put in from to is not itself replaced.
        start = pos + from.size();
    }
    out.append(s.substr(start));
    return out;
}

// Of "a;b" it returns "a" and leaves "b". After the last field s is empty, and "a;" ends in the
// same state as "a", so a loop that stops on empty s does not see a trailing empty field.
std::string_view NextField(std::string_view& s, char sep) {
    size_t at = s.find(sep);
    std::string_view field = s.substr(0, at);
    s = at == std::string_view::npos ? std::string_view() : s.substr(at + 1);
    return field;
}

std::string EscapeHTML(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string HexLower(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, because a negative char would give a negative index after the shift.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered over the full length with no early exit, so the time taken does not
    // tell where the texts differ. Unequal lengths do return at once.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace str
