/*
 * Reads, writes, checks and cuts UTF-8 text. Decode is the step most functions share: they walk a
 * text by the width it reports, which is at least 1, so each walk ends even on broken input.
 * Append is its counterpart for building text, while Valid judges whole blocks of bytes instead of
 * code points. The cutting, trimming and splitting functions return views into the caller's text,
 * which must outlive them.
 */
#include "platform/utf8.h"

#include <unicode/uchar.h>

#include <cstring>

#include "platform/byteblock.h"

namespace utf8 {

// Reads s[i] unchecked, so i must be below s.size(). The width starts at 1, so that every early
// return on bad input uses up exactly one byte.
char32_t Decode(std::string_view s, size_t i, size_t& width) {
    width = 1;
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return b0;
    size_t need;
    char32_t cp;
    char32_t min;
    // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so these fall
    // through to the replacement, as does a stray continuation byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; cp = b0 & 0x0F; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; cp = b0 & 0x07; min = 0x10000; }
    else return kReplacement;
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return kReplacement;
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Well-formed bytes can still spell a forbidden value: E0 80 80 gives 0, below the three-byte
    // minimum 0x800, and ED A0 80 gives the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    width = need + 1;
    return cp;
}

void Append(std::string& out, char32_t cp) {
    // Without this a surrogate would be written as three bytes that Valid and Decode reject.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC, for example, becomes E2 82 AC: 2 from the top bits, then 0x02 and 0x2C from the
        // two groups of six.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// The full check runs only when the first test finds something in either block. prev takes part
// because a character may begin in one block and end in the next.
template <class B>
[[gnu::always_inline]] inline bool breaks(typename B::V v, typename B::V prev) {
    return B::bits(B::either(v, prev)) && B::bits(byteblock::brokenUTF8<B>(v, prev));
}

template <class B>
[[gnu::always_inline]] inline bool valid(std::string_view s) {
    auto prev = B::zero();
    size_t i = 0;
    for (; i + B::kWidth <= s.size(); i += B::kWidth) {
        auto v = B::load(s.data() + i);
        if (breaks<B>(v, prev)) return false;
        prev = v;
    }
    // The rest, then zeros, which end whatever character is left unfinished.
    char rest[2 * B::kWidth] = {};
    // Fewer than kWidth bytes are left here, so they fit the first half of rest and the second
    // half stays zero.
    std::memcpy(rest, s.data() + i, s.size() - i);
    auto last = B::load(rest);
    return !breaks<B>(last, prev) && !breaks<B>(B::load(rest + B::kWidth), last);
}

bool validSse2(std::string_view s) { return valid<byteblock::Sse2>(s); }
#if TARNWICK_WIDE_BLOCKS
TARNWICK_AVX2 bool validAvx2(std::string_view s) { return valid<byteblock::Avx2>(s); }
#endif

}  // namespace

// A block at a time: searches check every stored text with this.
bool Valid(std::string_view s) {
#if TARNWICK_WIDE_BLOCKS
    // Must be asked first: AVX2 instructions fault on a processor that lacks them.
    if (byteblock::HasAVX2()) return validAvx2(s);
#endif
    return validSse2(s);
}

std::string Repair(std::string_view s) {
    if (Valid(s)) return std::string(s);
    std::string out;
    // A repaired byte grows from one to three, so the spare 16 bytes cover eight repairs before
    // the string has to grow.
    out.reserve(s.size() + 16);
    for (size_t i = 0; i < s.size();) {
        size_t w;
        char32_t cp = Decode(s, i, w);
        // Width 1 marks a failure; a U+FFFD really present in the text takes three bytes and is
        // copied like any other character.
        if (w == 1 && cp == kReplacement) Append(out, kReplacement);
        else out.append(s.substr(i, w));
        i += w;
    }
    return out;
}

size_t RuneCount(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
        size_t w;
        Decode(s, i, w);
        i += w;
    }
    return n;
}

std::string_view CutRunes(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t k = 0; k < n && i < s.size(); ++k) {
        size_t w;
        Decode(s, i, w);
        i += w;
    }
    return s.substr(0, i);
}

std::string_view CutBytes(std::string_view s, size_t n) {
    if (s.size() <= n) return s;
    size_t i = 0;
    while (i < n) {
        size_t w;
        Decode(s, i, w);
        // Here i < n < s.size(), so Decode stays in range. With "aé" (three bytes) and n = 2, é
        // would end at 3, so only "a" is kept.
        if (i + w > n) break;
        i += w;
    }
    return s.substr(0, i);
}

std::string ToLower(std::string_view s) {
    std::string out;
    // Only a first guess: an invalid byte comes out as three, and a mapping can change the length
    // too.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t w;
        Append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(Decode(s, i, w)))));
        i += w;
    }
    return out;
}

bool IsSpace(char32_t c) {
    switch (c) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view TrimSpace(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        size_t w;
        char32_t cp = Decode(s, start, w);
        if (!IsSpace(cp)) break;
        start += w;
    }
    size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last code point.
        size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
        size_t w;
        char32_t cp = Decode(s, k, w);
        // A code point that does not end exactly at end means a broken tail, such as E3 80 without
        // its third byte. It counts as U+FFFD, which is not white space, so trimming stops there.
        if (k + w != end) { cp = kReplacement; k = end - 1; }
        if (!IsSpace(cp)) break;
        end = k;
    }
    return s.substr(start, end - start);
}

// Trimming comes first so that leading blanks do not use up n. The cut may leave a blank at the
// end: "a b" with n = 2 gives "a ".
std::string TrimCut(std::string_view s, size_t n) { return std::string(CutRunes(TrimSpace(s), n)); }

std::vector<std::string_view> Fields(std::string_view s) {
    std::vector<std::string_view> out;
    // npos means that no word is open.
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < s.size();) {
        size_t w;
        bool space = IsSpace(Decode(s, i, w));
        if (space && start != std::string_view::npos) {
            out.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += w;
    }
    // A word that reaches the end of s has no white space after it to close it.
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

}  // namespace utf8
