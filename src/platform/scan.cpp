/*
 * Reads an integer from the front of a text in one pass: white space, sign, base prefix, then the
 * longest run of characters the base allows. That run is checked for misplaced underscores and
 * summed as an unsigned magnitude, and the sign is applied last. "0x_1F" gives 31, "017" gives 15
 * and "12abc" gives 12.
 */
#include "platform/scan.h"

#include <limits>
#include <string>

#include "platform/utf8.h"

namespace scan {

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Higher than any base, so the caller's check against base refuses it.
    return 99;
}

// Underscores only between digits, or right after a base prefix.
bool underscoresOK(std::string_view s, bool prefixed) {
    // Holds the kind of the last character: '^' at the start, '0' after a digit or prefix, '_'
    // after an underscore. "1__2" fails at the second underscore, "12_" at the end.
    char saw = prefixed ? '0' : '^';
    for (char c : s) {
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
        } else {
            if (saw == '_' || saw == '^' || saw == '0') saw = '0';
        }
    }
    return saw != '_';
}

}  // namespace

std::optional<int64_t> FormattedInt(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t width = 1;
        if (!utf8::IsSpace(utf8::Decode(s, i, width))) break;
        i += width;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    bool prefixed = false;
    bool haveDigits = false;
    std::string_view digits = "0123456789_";
    if (i < s.size() && s[i] == '0') {
        ++i;
        // The zero is already a digit, so "0" alone is valid; a prefix takes that back, and "0x"
        // without digits gives nothing. In "08" the 8 is not octal, so the result is 0.
        haveDigits = true;
        char p = i < s.size() ? s[i] : '\0';
        if (p == 'b' || p == 'B') { base = 2; digits = "01_"; prefixed = true; ++i; haveDigits = false; }
        else if (p == 'o' || p == 'O') { base = 8; digits = "01234567_"; prefixed = true; ++i; haveDigits = false; }
        else if (p == 'x' || p == 'X') { base = 16; digits = "0123456789aAbBcCdDeEfF_"; prefixed = true; ++i; haveDigits = false; }
        else { base = 8; digits = "01234567_"; }
    }
    size_t start = i;
    while (i < s.size() && digits.find(s[i]) != std::string_view::npos) ++i;
    std::string_view tok = s.substr(start, i - start);
    if (!haveDigits && tok.empty()) return std::nullopt;
    // A lone "0" (or "0" followed by octal digits) counts its leading zero as a digit.
    bool leadingZero = haveDigits && !prefixed;
    if (!underscoresOK(tok, prefixed || leadingZero)) return std::nullopt;
    uint64_t value = 0;
    bool any = leadingZero;
    for (char c : tok) {
        if (c == '_') continue;
        int d = digitValue(c);
        if (d >= base) return std::nullopt;
        // Tested before multiplying, since unsigned overflow would wrap unnoticed.
        if (value > (std::numeric_limits<uint64_t>::max() - d) / base) return std::nullopt;
        value = value * base + d;
        any = true;
    }
    if (!any) return std::nullopt;
    constexpr uint64_t maxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        // The negative side reaches one further than the positive. That magnitude does not fit
        // int64_t before negation, so the minimum is returned directly.
        if (value > maxPos + 1) return std::nullopt;
        return value == maxPos + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
    }
    if (value > maxPos) return std::nullopt;
    return static_cast<int64_t>(value);
}

}  // namespace scan
