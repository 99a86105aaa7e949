// Character reference decoding for text taken back out of escaped markup.
#include <algorithm>
#include <iterator>

#include "platform/strings.h"
#include "platform/utf8.h"
#include "pub/html.h"

namespace pub {

namespace {

// Lookups leave out the "&" but keep a closing ";", so "amp;" and "amp" are different names.
struct Entity {
    std::string_view name;
    std::string_view value;
};

// The entries must be in byte order of name, because findEntity finds them by binary search.
constexpr Entity kEntities[] = {
#include "pub/entities.inc"
};

constexpr size_t kLongestLegacyName = 6;  // the longest name that stands without ";" ("middot", ...)

const std::string_view* findEntity(std::string_view name) {
    auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                               [](const Entity& e, std::string_view n) { return e.name < n; });
    if (it == std::end(kEntities) || it->name != name) return nullptr;
    return &it->value;
}

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Numeric references to C1 controls stand for the characters of windows-1252.
char32_t numericReference(uint32_t cp) {
    // Indexed by cp - 0x80: "&#150;" is 0x96, which picks entry 22, the en dash U+2013.
    static const char32_t c1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return utf8::kReplacement;
    if (cp >= 0x80 && cp <= 0x9F) return c1[cp - 0x80];
    return static_cast<char32_t>(cp);
}

// Decodes the reference at s[i] == '&' into out; returns the bytes it took (0: none).
size_t decodeReference(std::string_view s, size_t i, std::string& out) {
    size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
        bool hex = j + 1 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X');
        size_t k = j + (hex ? 2 : 1), start = k;
        uint32_t cp = 0;
        for (; k < s.size(); ++k) {
            int d = hex ? str::HexDigit(s[k]) : (s[k] >= '0' && s[k] <= '9' ? s[k] - '0' : -1);
            if (d < 0) break;
            // Capped one past the last code point, so a long run of digits cannot wrap round to a
            // valid character. The cap times 16 still fits 32 bits, and the value stays at the cap
            // from then on.
            cp = std::min<uint32_t>(cp * (hex ? 16 : 10) + static_cast<uint32_t>(d), 0x110000);
        }
        // "&#;" and "&#x" have no digits, so they stay as text.
        if (k == start) return 0;
        if (k < s.size() && s[k] == ';') ++k;
        utf8::Append(out, numericReference(cp));
        return k - i;
    }
    size_t k = j;
    while (k < s.size() && isAlnum(s[k])) ++k;
    if (k == j) return 0;
    if (k < s.size() && s[k] == ';') {
        // The name with its ";" goes first; otherwise "&notin;" could be cut short at "not" by the
        // loop below.
        if (auto v = findEntity(s.substr(j, k + 1 - j))) {
            out += *v;
            return k + 1 - i;
        }
    }
    for (size_t len = std::min(k - j, kLongestLegacyName); len >= 2; --len) {
        if (auto v = findEntity(s.substr(j, len))) {
            out += *v;
            return len + 1;
        }
    }
    return 0;
}

}  // namespace

std::string UnescapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(text.substr(i, amp - i));
        size_t used = decodeReference(text, amp, out);
        // The "&" stands for itself, and stepping over it keeps the loop moving.
        if (used == 0) {
            out += '&';
            used = 1;
        }
        // Goes on in the input, not in the decoded text, so "&amp;lt;" gives "&lt;" and not "<".
        i = amp + used;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

}  // namespace pub
