#include "platform/json.h"

#include <emmintrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/strings.h"
#include "platform/utf8.h"

namespace jsonx {

namespace {

// Writes into the spare room of a string grown ahead of the writing, so that short
// runs and single escapes cost a store, not an append each.
class Sink {
public:
    Sink(std::string& out, size_t expected) : out_(out), start_(out.size()), pos_(start_) {
        out_.resize(pos_ + expected);
    }
    // At least n bytes of room at the write position. The room grows with what this
    // writer has written, not with all of out: a large buffer is not refilled for
    // every escape-heavy text appended to it.
    char* room(size_t n) {
        if (out_.size() - pos_ < n) out_.resize(pos_ + n + (pos_ - start_));
        return out_.data() + pos_;
    }
    void wrote(size_t n) { pos_ += n; }
    void put(std::string_view s) {
        std::memcpy(room(s.size()), s.data(), s.size());
        pos_ += s.size();
    }
    void finish() { out_.resize(pos_); }

private:
    std::string& out_;
    size_t start_, pos_;
};

constexpr char kHex[] = "0123456789abcdef";

// The escape of an ASCII byte that needs one, written at d; returns its end.
char* escapeASCII(char* d, unsigned char b) {
    char shortForm = 0;
    switch (b) {
        case '"': shortForm = '"'; break;
        case '\\': shortForm = '\\'; break;
        case '\b': shortForm = 'b'; break;
        case '\f': shortForm = 'f'; break;
        case '\n': shortForm = 'n'; break;
        case '\r': shortForm = 'r'; break;
        case '\t': shortForm = 't'; break;
    }
    d[0] = '\\';
    if (shortForm) {
        d[1] = shortForm;
        return d + 2;
    }
    std::memcpy(d + 1, "u00", 3);
    d[4] = kHex[b >> 4];
    d[5] = kHex[b & 15];
    return d + 6;
}

bool needsEscape(unsigned char b, bool escapeHTML) {
    return b < 0x20 || b == '"' || b == '\\' || (escapeHTML && (b == '<' || b == '>' || b == '&'));
}

// From s[i] to at least s[end], whole characters at a time; returns where it stopped.
size_t encodeCarefully(Sink& w, std::string_view s, size_t i, size_t end, bool escapeHTML) {
    size_t start = i;
    auto flush = [&](size_t to) { w.put(s.substr(start, to - start)); };
    while (i < end) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (needsEscape(b, escapeHTML)) {
                flush(i);
                char* d = w.room(6);
                w.wrote(static_cast<size_t>(escapeASCII(d, b) - d));
                start = i + 1;
            }
            ++i;
            continue;
        }
        size_t width;
        char32_t cp = utf8::Decode(s, i, width);
        if (cp == utf8::kReplacement && width == 1) {
            flush(i);
            w.put("\\ufffd");
            start = ++i;
            continue;
        }
        if (cp == 0x2028 || cp == 0x2029) {
            flush(i);
            w.put(cp == 0x2028 ? "\\u2028" : "\\u2029");
            start = i + width;
        }
        i += width;
    }
    flush(i);
    return i;
}

// Sixteen bytes at a time. ASCII that needs no escape is copied whole; a block with
// bytes from 0x80 is checked as UTF-8 in the same registers, and copied whole when it
// holds only complete, valid characters other than U+2028 and U+2029 (a character cut
// by the block's end waits for the next block). Anything else goes through the
// careful path, a character at a time.
namespace block {

inline __m128i bytes(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
// Unsigned comparisons through the signed one: flip the top bit of both sides.
inline __m128i flipped(__m128i v) { return _mm_xor_si128(v, bytes(0x80)); }
inline __m128i atLeast(__m128i flippedV, unsigned char c) {
    return _mm_cmpgt_epi8(flippedV, bytes(static_cast<unsigned char>((c - 1) ^ 0x80)));
}
inline __m128i below(__m128i flippedV, unsigned char c) {
    return _mm_cmpgt_epi8(bytes(static_cast<unsigned char>(c ^ 0x80)), flippedV);
}
inline __m128i eq(__m128i v, unsigned char c) { return _mm_cmpeq_epi8(v, bytes(c)); }

// The ASCII bytes that need an escape, one bit per byte.
inline unsigned escapes(__m128i v, bool escapeHTML) {
    __m128i m = _mm_cmpeq_epi8(_mm_min_epu8(v, bytes(0x1F)), v);
    m = _mm_or_si128(m, _mm_or_si128(eq(v, '"'), eq(v, '\\')));
    if (escapeHTML) m = _mm_or_si128(m, _mm_or_si128(eq(v, '<'), _mm_or_si128(eq(v, '>'), eq(v, '&'))));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// How many leading bytes of a block that starts a character are whole, valid
// characters to copy as they are; 0 when the block needs the careful path.
inline size_t validUTF8(__m128i v) {
    __m128i f = flipped(v);
    __m128i lead2 = atLeast(f, 0xC0), lead3 = atLeast(f, 0xE0), lead4 = atLeast(f, 0xF0);
    __m128i cont = eq(_mm_and_si128(v, bytes(0xC0)), 0x80);
    __m128i due = _mm_or_si128(_mm_slli_si128(lead2, 1), _mm_or_si128(_mm_slli_si128(lead3, 2), _mm_slli_si128(lead4, 3)));
    // A continuation byte where none is due, or none where one is.
    __m128i bad = _mm_xor_si128(due, cont);
    bad = _mm_or_si128(bad, _mm_or_si128(eq(v, 0xC0), _mm_or_si128(eq(v, 0xC1), atLeast(f, 0xF5))));
    // Second bytes out of range: overlong forms, surrogates, beyond U+10FFFF.
    __m128i prev = _mm_slli_si128(v, 1);
    bad = _mm_or_si128(bad, _mm_and_si128(eq(prev, 0xE0), below(f, 0xA0)));
    bad = _mm_or_si128(bad, _mm_and_si128(eq(prev, 0xED), atLeast(f, 0xA0)));
    bad = _mm_or_si128(bad, _mm_and_si128(eq(prev, 0xF0), below(f, 0x90)));
    bad = _mm_or_si128(bad, _mm_and_si128(eq(prev, 0xF4), atLeast(f, 0x90)));
    // U+2028 and U+2029 are written as escapes.
    __m128i sep = _mm_and_si128(eq(_mm_slli_si128(v, 2), 0xE2), eq(prev, 0x80));
    bad = _mm_or_si128(bad, _mm_and_si128(sep, _mm_or_si128(eq(v, 0xA8), eq(v, 0xA9))));
    if (_mm_movemask_epi8(bad)) return 0;
    auto top = [](__m128i m, int bit) { return (_mm_movemask_epi8(m) >> bit) & 1; };
    if (top(lead2, 15)) return 15;
    if (top(lead3, 14)) return 14;
    if (top(lead4, 13)) return 13;
    return 16;
}

}  // namespace block

void encodeString(std::string& out, std::string_view s, bool escapeHTML) {
    constexpr size_t kBlockRoom = 16 * 6;  // a block of bytes that are all escaped
    Sink w(out, s.size() + 2 + kBlockRoom);
    w.put("\"");
    const char* p = s.data();
    size_t i = 0;
    while (i + 16 <= s.size()) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        size_t take = 16;
        if (_mm_movemask_epi8(v)) {
            take = block::validUTF8(v);
            if (take == 0) {
                i = encodeCarefully(w, s, i, i + 16, escapeHTML);
                continue;
            }
        }
        unsigned esc = block::escapes(v, escapeHTML) & ((1u << take) - 1);
        char* d = w.room(kBlockRoom);
        if (!esc) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
            w.wrote(take);
            i += take;
            continue;
        }
        char* start = d;
        size_t from = 0;
        for (; esc; esc &= esc - 1) {
            auto at = static_cast<size_t>(__builtin_ctz(esc));
            std::memcpy(d, p + i + from, at - from);
            d = escapeASCII(d + (at - from), static_cast<unsigned char>(p[i + at]));
            from = at + 1;
        }
        std::memcpy(d, p + i + from, take - from);
        d += take - from;
        w.wrote(static_cast<size_t>(d - start));
        i += take;
    }
    encodeCarefully(w, s, i, s.size(), escapeHTML);
    w.put("\"");
    w.finish();
}

void encodeDouble(std::string& out, double f) {
    if (!std::isfinite(f)) {
        out += "null";
        return;
    }
    double a = std::fabs(f);
    char buf[64];
    std::to_chars_result r;
    bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
    r = std::to_chars(buf, buf + sizeof buf, f, sci ? std::chars_format::scientific : std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (sci) {
        // e-07 becomes e-7, as the shortest form is written elsewhere
        size_t n = s.size();
        if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    }
    out += s;
}

void encode(std::string& out, const Json& v, bool escapeHTML, std::string_view prefix, std::string_view indent,
            int depth) {
    bool pretty = !indent.empty() || !prefix.empty();
    auto newline = [&](int d) {
        out += '\n';
        out += prefix;
        for (int k = 0; k < d; ++k) out += indent;
    };
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
        case Json::value_t::binary:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            out += std::to_string(v.get<int64_t>());
            return;
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<uint64_t>());
            return;
        case Json::value_t::number_float:
            encodeDouble(out, v.get<double>());
            return;
        case Json::value_t::string:
            encodeString(out, v.get_ref<const std::string&>(), escapeHTML);
            return;
        case Json::value_t::array:
        case Json::value_t::object: {
            bool object = v.is_object();
            if (v.empty()) {
                out += object ? "{}" : "[]";
                return;
            }
            out += object ? '{' : '[';
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (it != v.begin()) out += ',';
                if (pretty) newline(depth + 1);
                if (object) {
                    encodeString(out, it.key(), escapeHTML);
                    out += pretty ? ": " : ":";
                }
                encode(out, it.value(), escapeHTML, prefix, indent, depth + 1);
            }
            if (pretty) newline(depth);
            out += object ? '}' : ']';
            return;
        }
    }
}

// The compact size of v when no text needs escapes. Reserving it (with a margin for
// escapes) lets a large reply be written into one allocation instead of growing
// through every doubling, each a fresh copy.
size_t plainSize(const Json& v) {
    switch (v.type()) {
        case Json::value_t::string: return v.get_ref<const std::string&>().size() + 2;
        case Json::value_t::array: {
            size_t n = 2;
            for (const auto& e : v) n += plainSize(e) + 1;
            return n;
        }
        case Json::value_t::object: {
            size_t n = 2;
            for (auto it = v.begin(); it != v.end(); ++it) n += it.key().size() + 4 + plainSize(it.value());
            return n;
        }
        default: return 24;
    }
}

}  // namespace

void AppendString(std::string& out, std::string_view s, bool escapeHTML) { encodeString(out, s, escapeHTML); }

std::string Encode(const Json& v, bool escapeHTML) {
    std::string out;
    size_t plain = plainSize(v);
    out.reserve(plain + plain / 16 + 16);
    encode(out, v, escapeHTML, {}, {}, 0);
    return out;
}

std::string EncodeIndent(const Json& v, std::string_view prefix, std::string_view indent, bool escapeHTML) {
    std::string out;
    encode(out, v, escapeHTML, prefix, indent, 0);
    return out;
}

namespace {

int hex4(std::string_view s, size_t i) {
    if (i + 4 > s.size()) return -1;
    int v = 0;
    for (size_t k = i; k < i + 4; ++k) {
        int d = str::HexDigit(s[k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// A \u escape of half a surrogate pair reads as U+FFFD, as tolerant readers do,
// instead of failing the whole text.
std::string replaceLoneSurrogates(std::string_view s) {
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (!inString) {
            if (c == '"') inString = true;
            out += c;
            continue;
        }
        if (c == '"') {
            inString = false;
            out += c;
            continue;
        }
        if (c != '\\' || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        if (s[i + 1] != 'u') {
            out.append(s.substr(i, 2));
            ++i;
            continue;
        }
        int v = hex4(s, i + 2);
        if (v < 0xD800 || v > 0xDFFF) {
            out.append(s.substr(i, 2));
            ++i;
            continue;
        }
        bool paired = v <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' &&
                      hex4(s, i + 8) >= 0xDC00 && hex4(s, i + 8) <= 0xDFFF;
        if (paired) {
            out.append(s.substr(i, 12));
            i += 11;
        } else {
            out += "\\ufffd";
            i += 5;
        }
    }
    return out;
}

bool hasSurrogateEscape(std::string_view s) {
    for (size_t i = s.find("\\u"); i != std::string_view::npos; i = s.find("\\u", i + 2)) {
        char c = i + 2 < s.size() ? s[i + 2] : 0;
        if (c == 'd' || c == 'D') return true;
    }
    return false;
}

}  // namespace

std::optional<Json> Parse(std::string_view text) {
    // A byte-order mark is not JSON.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    Json v;
    if (utf8::Valid(text) && !hasSurrogateEscape(text)) {
        v = Json::parse(text.begin(), text.end(), nullptr, false);
    } else {
        std::string fixed = replaceLoneSurrogates(utf8::Repair(text));
        v = Json::parse(fixed, nullptr, false);
    }
    if (v.is_discarded()) return std::nullopt;
    return v;
}

const Json* Field(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string Str(const Json& obj, std::string_view key) {
    const Json* f = Field(obj, key);
    return f && f->is_string() ? f->get<std::string>() : std::string();
}

bool Flag(const Json& obj, std::string_view key) {
    const Json* f = Field(obj, key);
    return f && f->is_boolean() && f->get<bool>();
}

}  // namespace jsonx
