#include "platform/json.h"

#include <charconv>
#include <cmath>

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
