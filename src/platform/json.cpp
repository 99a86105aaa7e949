#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/strings.h"
#include "platform/utf8.h"

namespace jsonx {

namespace {

void encodeString(std::string& out, std::string_view s, bool escapeHTML) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    size_t start = 0;
    auto flush = [&](size_t i) { out.append(s.substr(start, i - start)); };
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            bool plain = b >= 0x20 && b != '"' && b != '\\' && !(escapeHTML && (b == '<' || b == '>' || b == '&'));
            if (plain) {
                ++i;
                continue;
            }
            flush(i);
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    out += "\\u00";
                    out += hex[b >> 4];
                    out += hex[b & 15];
            }
            start = ++i;
            continue;
        }
        size_t w;
        char32_t cp = utf8::Decode(s, i, w);
        if (cp == utf8::kReplacement && w == 1) {
            flush(i);
            out += "\\ufffd";
            start = ++i;
            continue;
        }
        if (cp == 0x2028 || cp == 0x2029) {
            flush(i);
            out += cp == 0x2028 ? "\\u2028" : "\\u2029";
            start = i + w;
        }
        i += w;
    }
    flush(s.size());
    out += '"';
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

// Walks a JSON text without building it: its syntax, its nesting and what a tree of
// it would cost. Strings are not checked for UTF-8, which the parse mends.
class Skimmer {
public:
    explicit Skimmer(std::string_view s) : s_(s) {}

    size_t pos() const { return p_; }
    size_t cost() const { return cost_; }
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
        }
        return false;
    }
    // One value of any kind at nesting depth (1 for the whole text).
    bool Value(int depth) {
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
        cost_ += object ? 80 : 48;
        char close = object ? '}' : ']';
        if (Take(close)) return true;
        do {
            if (object) {
                if (!String() || !Take(':')) return false;
                cost_ += 48;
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

std::optional<Outline> OutlineObject(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    Skimmer sk(text);
    Outline out;
    if (!sk.Take('{')) return std::nullopt;
    if (sk.Take('}')) return sk.AtEnd() ? std::optional(std::move(out)) : std::nullopt;
    do {
        sk.Blanks();
        size_t keyStart = sk.pos();
        if (!sk.String()) return std::nullopt;
        auto key = Parse(text.substr(keyStart, sk.pos() - keyStart));
        if (!sk.Take(':')) return std::nullopt;
        if (!key || !key->is_string()) return std::nullopt;
        Outline::Member m;
        sk.Blanks();
        size_t start = sk.pos();
        if (sk.Take('[') && !sk.Take(']')) {
            do {
                sk.Blanks();
                size_t at = sk.pos();
                if (!sk.Value(3)) return std::nullopt;
                m.elements.push_back(text.substr(at, sk.pos() - at));
            } while (sk.Take(','));
            if (!sk.Take(']')) return std::nullopt;
        } else if (sk.pos() == start && !sk.Value(2)) {
            return std::nullopt;
        }
        m.text = text.substr(start, sk.pos() - start);
        out.members[key->get<std::string>()] = std::move(m);
    } while (sk.Take(','));
    if (!sk.Take('}') || !sk.AtEnd()) return std::nullopt;
    return out;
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
