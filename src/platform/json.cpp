#include "platform/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/byteblock.h"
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
    void unwrite(size_t n) { pos_ -= n; }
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

// A block at a time: sixteen bytes, or thirty-two where the processor has AVX2. A block
// of plain ASCII or valid UTF-8 (checked in the same registers, with the bytes of the
// block before for a character that spans the two) is copied whole, its ASCII escapes
// written in between. A block that holds anything else, from the start of the
// character it cuts into, goes through the careful path: whatever the block before
// copied of that character is taken back first.
namespace block {

using namespace byteblock;

// The ASCII bytes that need an escape, one bit per byte.
template <class B>
[[gnu::always_inline]] inline uint32_t escapes(const typename B::V& v, bool escapeHTML) {
    auto m = B::eq(B::least(v, B::all(0x1F)), v);
    m = B::either(m, B::either(is<B>(v, '"'), is<B>(v, '\\')));
    if (escapeHTML) m = B::either(m, B::either(is<B>(v, '<'), B::either(is<B>(v, '>'), is<B>(v, '&'))));
    return B::bits(m);
}

// Whether the block, after prev, breaks UTF-8 or holds U+2028 or U+2029 (which are
// escaped). A character that the block leaves unfinished is judged with the next.
template <class B>
[[gnu::always_inline]] inline bool needsCare(const typename B::V& v, const typename B::V& prev) {
    auto bad = brokenUTF8<B>(v, prev);
    auto p1 = B::template after<1>(v, prev);
    auto sep = B::both(is<B>(B::template after<2>(v, prev), 0xE2), is<B>(p1, 0x80));
    bad = B::either(bad, B::both(sep, B::either(is<B>(v, 0xA8), is<B>(v, 0xA9))));
    return B::bits(bad) != 0;
}

// How many of the block's last bytes start a character it leaves unfinished.
template <class B>
[[gnu::always_inline]] inline size_t unfinished(const typename B::V& v) {
    constexpr uint32_t last = 1u << (B::kWidth - 1);
    auto f = flipped<B>(v);
    if (B::bits(atLeast<B>(f, 0xC0)) & last) return 1;
    if (B::bits(atLeast<B>(f, 0xE0)) & (last >> 1)) return 2;
    if (B::bits(atLeast<B>(f, 0xF0)) & (last >> 2)) return 3;
    return 0;
}

// The careful path from s[i] on to at least s[to], back first to the start of the
// character that the last block, prev, copied in part; returns where it stopped.
template <class B>
[[gnu::always_inline]] inline size_t carefully(Sink& w, std::string_view s, size_t i, size_t to,
                                               typename B::V& prev, bool escapeHTML) {
    size_t back = unfinished<B>(prev);
    w.unwrite(back);
    prev = B::zero();
    return encodeCarefully(w, s, i - back, to, escapeHTML);
}

// The whole string s after its opening quote.
template <class B>
[[gnu::always_inline]] inline void encode(Sink& w, std::string_view s, bool escapeHTML) {
    constexpr size_t kWidth = B::kWidth, kRoom = kWidth * 6;  // a block of bytes that are all escaped
    const char* p = s.data();
    size_t i = 0;
    auto prev = B::zero();
    while (i + kWidth <= s.size()) {
        auto v = B::load(p + i);
        if (B::bits(B::either(v, prev)) && needsCare<B>(v, prev)) {
            i = carefully<B>(w, s, i, i + kWidth, prev, escapeHTML);
            continue;
        }
        uint32_t esc = escapes<B>(v, escapeHTML);
        char* d = w.room(kRoom);
        B::store(d, v);
        prev = v;
        i += kWidth;
        if (!esc) {
            w.wrote(kWidth);
            continue;
        }
        // The stretches between escapes go out as whole stores from a copy of the block,
        // each overwritten by what follows it: the room allows for that.
        alignas(32) char held[2 * kWidth] = {};
        B::store(held, v);
        char* start = d;
        size_t from = 0;
        for (; esc; esc &= esc - 1) {
            auto at = static_cast<size_t>(__builtin_ctz(esc));
            B::store(d, B::load(held + from));
            d = escapeASCII(d + (at - from), static_cast<unsigned char>(held[at]));
            from = at + 1;
        }
        B::store(d, B::load(held + from));
        w.wrote(static_cast<size_t>(d - start) + kWidth - from);
    }
    carefully<B>(w, s, i, s.size(), prev, escapeHTML);
}

void encodeSse2(Sink& w, std::string_view s, bool escapeHTML) { encode<Sse2>(w, s, escapeHTML); }
#if TARNWICK_WIDE_BLOCKS
TARNWICK_AVX2 void encodeAvx2(Sink& w, std::string_view s, bool escapeHTML) { encode<Avx2>(w, s, escapeHTML); }
#endif

#undef TARNWICK_AVX2

}  // namespace block

void encodeString(std::string& out, std::string_view s, bool escapeHTML, bool wide) {
    Sink w(out, s.size() + 2 + 32 * 6);  // room for a whole block of the widest kind, escaped
    w.put("\"");
#if TARNWICK_WIDE_BLOCKS
    if (wide) block::encodeAvx2(w, s, escapeHTML);
    else block::encodeSse2(w, s, escapeHTML);
#else
    (void)wide;
    block::encodeSse2(w, s, escapeHTML);
#endif
    w.put("\"");
    w.finish();
}

void encodeString(std::string& out, std::string_view s, bool escapeHTML) {
    encodeString(out, s, escapeHTML, byteblock::HasAVX2());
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

using Cut = std::function<void(std::string)>;

void encode(std::string& out, const Json& v, bool escapeHTML, std::string_view prefix, std::string_view indent,
            int depth, const Cut* cut = nullptr) {
    bool pretty = !indent.empty() || !prefix.empty();
    auto newline = [&](int d) {
        out += '\n';
        out += prefix;
        for (int k = 0; k < d; ++k) out += indent;
    };
    switch (v.type()) {
        case Json::value_t::binary:
            if (cut) return (*cut)(std::exchange(out, std::string()));
            out += "null";
            return;
        case Json::value_t::null:
        case Json::value_t::discarded:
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
                encode(out, it.value(), escapeHTML, prefix, indent, depth + 1, cut);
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

namespace detail {
bool HasWideBlocks() { return byteblock::HasAVX2(); }
void AppendStringInBlocksOf(std::string& out, std::string_view s, bool escapeHTML, bool wide) {
    encodeString(out, s, escapeHTML, wide && byteblock::HasAVX2());
}
}  // namespace detail
void AppendJSON(std::string& out, const Json& v, bool escapeHTML) { encode(out, v, escapeHTML, {}, {}, 0); }

std::string Encode(const Json& v, bool escapeHTML) {
    std::string out;
    size_t plain = plainSize(v);
    out.reserve(plain + plain / 16 + 16);
    AppendJSON(out, v, escapeHTML);
    return out;
}

std::string EncodeIndent(const Json& v, std::string_view prefix, std::string_view indent, bool escapeHTML) {
    std::string out;
    encode(out, v, escapeHTML, prefix, indent, 0);
    return out;
}

std::string EncodeIndentCut(const Json& v, std::string_view prefix, std::string_view indent, const Cut& cut) {
    std::string out;
    encode(out, v, false, prefix, indent, 0, &cut);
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

// How much of a text its readers pass before they tell of it.
constexpr size_t kTellEvery = 8 << 20;
// What a tree spends on an object, and on each member beside its value.
constexpr size_t kObjectCost = 80, kMemberCost = 48;

// Walks a JSON text without building it: its syntax, its nesting and what a tree of
// it would cost. Strings are not checked for UTF-8, which the parse mends.
class Skimmer {
public:
    explicit Skimmer(std::string_view s, const Passed* passed = nullptr) : s_(s), passed_(passed) {}

    size_t pos() const { return p_; }
    size_t cost() const { return cost_; }
    // For a walk of an object's members outside Value: what the container would count.
    void AddCost(size_t n) { cost_ += n; }
    bool AtEnd() {
        blanks();
        return p_ == s_.size();
    }
    bool Take(char c) {
        blanks();
        if (p_ >= s_.size() || s_[p_] != c) return false;
        ++p_;
        return true;
    }
    // Skips blanks; pos() is then where the next token begins.
    void Blanks() { blanks(); }
    // Tells of what is left behind the reader.
    void TellRest() {
        if (passed_ && p_ > told_) (*passed_)(s_.substr(told_, p_ - told_));
        told_ = p_;
    }
    bool String() {
        blanks();
        if (p_ >= s_.size() || s_[p_] != '"') return false;
        size_t start = ++p_;
        while (p_ < s_.size()) {
            auto c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') {
                size_t len = p_ - start;
                ++p_;
                // Every string lives on the heap beside its value; a long one also holds its bytes.
                cost_ += 48 + (len > 15 ? len + 1 : 0);
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++p_ >= s_.size()) return false;
                char e = s_[p_];
                if (e == 'u') {
                    if (hex4(s_, p_ + 1) < 0) return false;
                    p_ += 4;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            }
            ++p_;
            tell();
        }
        return false;
    }
    // One value of any kind at nesting depth (1 for the whole text).
    bool Value(int depth) {
        tell();
        blanks();
        if (p_ >= s_.size() || depth > kMaxDepth) return false;
        char c = s_[p_];
        if (c == '"') return String();
        if (c == '{' || c == '[') return container(depth);
        cost_ += 16;
        if (c == 't') return word("true");
        if (c == 'f') return word("false");
        if (c == 'n') return word("null");
        return number();
    }

private:
    std::string_view s_;
    size_t p_ = 0;
    size_t cost_ = 0;
    const Passed* passed_;
    size_t told_ = 0;

    void tell() {
        if (passed_ && p_ - told_ >= kTellEvery) TellRest();
    }
    void blanks() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
    }
    bool word(std::string_view w) {
        if (s_.substr(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }
    size_t digits() {
        size_t start = p_;
        while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
        return p_ - start;
    }
    bool number() {
        size_t start = p_;
        if (p_ < s_.size() && s_[p_] == '-') ++p_;
        if (p_ < s_.size() && s_[p_] == '0') ++p_;
        else if (digits() == 0) return false;
        bool integer = true;
        if (p_ < s_.size() && s_[p_] == '.' && (integer = false, ++p_, digits() == 0)) return false;
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            integer = false;
            ++p_;
            if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
            if (digits() == 0) return false;
        }
        // As the parse does: a number past the range of a double is no number.
        if (integer && p_ - start < 19) return true;
        std::string text(s_.substr(start, p_ - start));
        return !std::isinf(std::strtod(text.c_str(), nullptr));
    }
    // An array or object: a value in its parent, a container on the heap, and per
    // member of an object a tree node with its key.
    bool container(int depth) {
        bool object = s_[p_++] == '{';
        cost_ += object ? kObjectCost : 48;
        char close = object ? '}' : ']';
        if (Take(close)) return true;
        do {
            if (object) {
                if (!String() || !Take(':')) return false;
                cost_ += kMemberCost;
            }
            if (!Value(depth + 1)) return false;
        } while (Take(','));
        return Take(close);
    }
};

// What a tree may cost per byte of the text it comes from, beyond a small allowance.
constexpr size_t kCostPerByte = 12;
constexpr size_t kCostAllowance = 64 * 1024;

bool skims(std::string_view text, bool bounded) {
    Skimmer sk(text);
    if (!sk.Value(1) || !sk.AtEnd()) return false;
    return !bounded || sk.cost() <= kCostPerByte * text.size() + kCostAllowance;
}

std::optional<Json> parse(std::string_view text, bool bounded) {
    // A byte-order mark is not JSON.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // Checked first, so a text nested too deep or too costly never reaches the tree.
    if (!skims(text, bounded)) return std::nullopt;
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

}  // namespace

std::optional<Json> Parse(std::string_view text) { return parse(text, false); }

std::optional<Json> ParseBounded(std::string_view text) { return parse(text, true); }

namespace {

// The members of the object whose "{" the skimmer has taken, in order: each key, parsed,
// is handed to value with the skimmer at the start of its value, which value skims.
// False when value refuses, or the text is no object there.
template <class Fn>
bool eachMember(Skimmer& sk, std::string_view text, Fn&& value) {
    if (sk.Take('}')) return true;
    do {
        sk.Blanks();
        size_t keyStart = sk.pos();
        if (!sk.String()) return false;
        auto key = Parse(text.substr(keyStart, sk.pos() - keyStart));
        if (!sk.Take(':') || !key || !key->is_string()) return false;
        sk.Blanks();
        if (!value(key->get_ref<const std::string&>())) return false;
    } while (sk.Take(','));
    return sk.Take('}');
}

// The mark of a string left in its text: a binary value, which no JSON text parses into.
constexpr uint64_t kLeftInText = 0x7478;

Json markOf(const TextString& s) {
    std::vector<uint8_t> bytes(sizeof s);
    std::memcpy(bytes.data(), &s, sizeof s);
    return Json::binary(std::move(bytes), kLeftInText);
}

}  // namespace

std::optional<Outline> OutlineObject(std::string_view text, const Passed& passed) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    Skimmer sk(text, passed ? &passed : nullptr);
    Outline out;
    bool object = sk.Take('{') && eachMember(sk, text, [&](const std::string& key) {
        Outline::Member m;
        size_t start = sk.pos();
        if (sk.Take('[') && !sk.Take(']')) {
            do {
                sk.Blanks();
                size_t at = sk.pos();
                if (!sk.Value(3)) return false;
                m.elements.push_back(text.substr(at, sk.pos() - at));
            } while (sk.Take(','));
            if (!sk.Take(']')) return false;
        } else if (sk.pos() == start && !sk.Value(2)) {
            return false;
        }
        m.text = text.substr(start, sk.pos() - start);
        out.members[key] = std::move(m);
        return true;
    });
    if (!object || !sk.AtEnd()) return std::nullopt;
    sk.TellRest();
    return out;
}

std::optional<Json> ParseBoundedLeaving(std::string_view text, std::string_view key, const Passed& passed) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    Skimmer sk(text, passed ? &passed : nullptr);
    if (!sk.Take('{')) return ParseBounded(text);
    sk.AddCost(kObjectCost);
    // Where each string value of key lies, quotes included; whether key's last value is one.
    std::vector<std::pair<size_t, size_t>> left;
    bool lastLeft = false;
    bool object = eachMember(sk, text, [&](const std::string& name) {
        size_t at = sk.pos();
        if (!sk.Value(2)) return false;
        sk.AddCost(kMemberCost);
        if (name != key) return true;
        lastLeft = text[at] == '"';
        if (lastLeft) left.emplace_back(at, sk.pos());
        return true;
    });
    if (!object || !sk.AtEnd()) return std::nullopt;
    sk.TellRest();
    // The bound of the whole text, as ParseBounded sets it; the rest is then parsed as it is.
    if (sk.cost() > kCostPerByte * text.size() + kCostAllowance) return std::nullopt;
    std::string rest;
    size_t from = 0;
    for (auto [start, end] : left) {
        rest.append(text.substr(from, start - from));
        rest += "null";
        from = end;
    }
    rest.append(text.substr(from));
    auto v = Parse(rest);
    if (v && lastLeft) {
        auto [start, end] = left.back();
        (*v)[std::string(key)] = markOf({text.substr(start + 1, end - start - 2), passed ? &passed : nullptr});
    }
    return v;
}

std::optional<TextString> TextStringOf(const Json& obj, std::string_view key) {
    const Json* f = Field(obj, key);
    if (!f || !f->is_binary()) return std::nullopt;
    const auto& b = f->get_binary();
    if (!b.has_subtype() || b.subtype() != kLeftInText || b.size() != sizeof(TextString)) return std::nullopt;
    TextString s;
    std::memcpy(&s, b.data(), sizeof s);
    return s;
}

bool DecodeTextString(const TextString& s, const std::function<bool(std::string_view)>& take) {
    constexpr size_t kStretch = 1 << 20;
    std::string_view raw = s.raw;
    std::string out;
    out.reserve(kStretch + 16);
    size_t i = 0, told = 0;
    auto hand = [&] {
        bool taken = out.empty() || take(out);
        out.clear();
        if (s.passed && i > told) (*s.passed)(raw.substr(told, i - told));
        told = i;
        return taken;
    };
    while (i < raw.size()) {
        if (out.size() >= kStretch && !hand()) return false;
        auto c = static_cast<unsigned char>(raw[i]);
        if (c >= 0x80) {
            // Invalid UTF-8 reads as U+FFFD, as the parse reads it.
            size_t width;
            char32_t cp = utf8::Decode(raw, i, width);
            if (cp == utf8::kReplacement && width == 1) utf8::Append(out, cp);
            else out.append(raw.substr(i, width));
            i += width;
            continue;
        }
        if (c != '\\') {
            size_t end = i + 1;
            while (end < raw.size() && out.size() + (end - i) < kStretch && raw[end] != '\\' &&
                   static_cast<unsigned char>(raw[end]) < 0x80)
                ++end;
            out.append(raw.substr(i, end - i));
            i = end;
            continue;
        }
        if (i + 1 >= raw.size()) return false;
        char e = raw[i + 1];
        if (e != 'u') {
            static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
            size_t k = kFrom.find(e);
            if (k == std::string_view::npos) return false;
            out += kTo[k];
            i += 2;
            continue;
        }
        int v = hex4(raw, i + 2);
        if (v < 0) return false;
        i += 6;
        char32_t cp = static_cast<char32_t>(v);
        if (v >= 0xD800 && v <= 0xDFFF) {
            // A surrogate pair is one character; half of one reads as U+FFFD.
            int low = v <= 0xDBFF && i + 1 < raw.size() && raw[i] == '\\' && raw[i + 1] == 'u' ? hex4(raw, i + 2) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((static_cast<char32_t>(v) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                i += 6;
            } else {
                cp = utf8::kReplacement;
            }
        }
        utf8::Append(out, cp);
    }
    return hand();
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
