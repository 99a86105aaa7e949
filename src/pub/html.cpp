/*
 * Builds site-relative links, escapes text for HTML and XML, and formats stored times. The escapes
 * themselves are in AppendH: H wraps it for a new string, and AppendXML feeds it the stretches an
 * XML document may hold. PubURL escapes parameters for the URL only, so its result still goes
 * through H or AppendH on the way into an attribute. The date functions differ in what they do
 * with text they cannot read: FmtIso hands it back, while FmtRSS and FmtW3C fall back to the
 * current time.
 */
#include "pub/html.h"

#include <emmintrin.h>

#include <limits>

#include <fmt/format.h>

#include "http/url.h"
#include "platform/strings.h"
#include "platform/utf8.h"

namespace pub {

namespace {

// Params has a transparent comparator, so find takes the view without building a string.
std::string param(const Params& params, std::string_view key) {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

timeutil::Time readRFC3339OrNow(std::string_view stamp) {
    auto t = timeutil::ParseRFC3339(stamp);
    return t ? *t : timeutil::Now();
}

}  // namespace

std::string PubURL(std::string_view kind, const Params& params) {
    auto query = [&](std::string_view base, std::string_view key) {
        return std::string(base) + http::QueryEscape(param(params, key));
    };
    if (kind == "rss") return "/rss.xml";
    if (kind == "sitemap") return "/sitemap.xml";
    if (kind == "topic") return "/topic.php";
    if (kind == "home") return "/index.php?p=pub";
    if (kind == "blog") {
        // Going through pageArg normalizes the link: "3abc" gives page=3, and whatever comes out
        // below 2 shares the bare address of the first page.
        long long page = pageArg(param(params, "page"));
        return page < 2 ? "/blog.php" : fmt::format("/blog.php?page={}", page);
    }
    if (kind == "post") return query("/post.php?slug=", "slug");
    if (kind == "tag") return query("/topic.php?tag=", "tag");
    if (kind == "lang") return query("/topic.php?lang=", "lang");
    if (kind == "group") return query("/topic.php?g=", "g");
    if (kind == "media") return query("/media.php?id=", "id");
    if (kind == "page") return "/page.php?p=" + http::SegmentEscape(param(params, "p"));
    if (kind == "coll") return query("/collection.php?c=", "c");
    return "/";
}

// Takes one optional sign, then digits up to the first other byte: " 12abc" gives 12, "-3" gives
// -3, "+" and "abc" give 0.
long long pageArg(std::string_view text) {
    text = str::TrimASCII(text);  // blanks at the end go with the rest after the number
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t start = i;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int d = text[i] - '0';
        // Tested before the multiplication, since signed overflow is undefined. Were the maximum
        // 127, 12 followed by 8 would be refused, as 12 > (127 - 8) / 10 = 11.
        if (value > (std::numeric_limits<long long>::max() - d) / 10) return 0;  // out of range: no number
        value = value * 10 + d;
    }
    if (i == start) return 0;
    return negative ? -value : value;
}

std::string H(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    AppendH(out, text);
    return out;
}

// Copies whole stretches between special characters: for "a<b" it appends "a", then "&lt;", then
// the tail "b". Text that is already escaped gets escaped again, so each value must pass through
// once. Bytes of multi-byte UTF-8 characters never equal one of the five and are copied as they
// are.
void AppendH(std::string& out, std::string_view text) {
    size_t plain = 0;  // start of the stretch not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        std::string_view entity;
        switch (text[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            case '\'': entity = "&#039;"; break;
            // This continues the for loop, so an ordinary byte just lengthens the pending stretch.
            default: continue;
        }
        out.append(text.substr(plain, i - plain));
        out += entity;
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

namespace {

// Whether XML 1.0 holds every character of text already: valid UTF-8 with no control
// but tab, line feed and carriage return, and neither U+FFFE nor U+FFFF.
bool holdsOnlyXMLChars(std::string_view text) {
    auto allowed = [](unsigned char b) { return b >= 0x20 || b == '\t' || b == '\n' || b == '\r'; };
    size_t i = 0;
    int high = 0;  // whether any byte is above ASCII, which only then needs the UTF-8 checks
    // Sixteen bytes at a time; a block with a byte below 0x20 is looked at byte by byte.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    // SSE2 compares bytes as signed. Flipping the top bit keeps the unsigned order: 0x1F becomes
    // -97 and 0x20 becomes -96, so bytes from 0x80 up do not pass for controls.
    const __m128i space = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
    for (; i + 16 <= text.size(); i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        high |= _mm_movemask_epi8(v);
        if (!_mm_movemask_epi8(_mm_cmplt_epi8(_mm_xor_si128(v, flip), space))) continue;
        for (size_t k = i; k < i + 16; ++k)
            if (!allowed(static_cast<unsigned char>(text[k]))) return false;
    }
    for (; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (!allowed(b)) return false;
        high |= b & 0x80;
    }
    if (!high) return true;
    // U+FFFE and U+FFFF are well-formed UTF-8 (EF BF BE and EF BF BF), so they are looked for by
    // their bytes.
    for (size_t at = text.find('\xEF'); at != std::string_view::npos; at = text.find('\xEF', at + 1)) {
        std::string_view next = text.substr(at + 1, 2);
        if (next == "\xBF\xBE" || next == "\xBF\xBF") return false;
    }
    return utf8::Valid(text);
}

}  // namespace

void AppendXML(std::string& out, std::string_view text) {
    if (holdsOnlyXMLChars(text)) return AppendH(out, text);
    size_t plain = 0;  // start of the stretch that AppendH takes as it is
    // Writes what is pending before at and moves past the dropped bytes. For "a", 0x01, "b" it
    // writes "a" and sets plain to 2; the last AppendH writes "b".
    auto skip = [&](size_t at, size_t width) {
        AppendH(out, text.substr(plain, at - plain));
        plain = at + width;
    };
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x80) {
            ++i;
        } else if (b < 0x20) {
            if (b != '\t' && b != '\n' && b != '\r') skip(i, 1);
            ++i;
        } else {
            size_t width;
            char32_t cp = utf8::Decode(text, i, width);
            // A U+FFFD that the text really contains is three bytes wide and is kept; only a width
            // of 1 marks a bad byte.
            bool broken = cp == utf8::kReplacement && width == 1;
            if (broken || cp == 0xFFFE || cp == 0xFFFF) skip(i, width);
            i += width;
        }
    }
    AppendH(out, text.substr(plain));
}

std::optional<timeutil::Time> ParseTimestamp(std::string_view text) {
    if (auto t = timeutil::ParseStamp(text)) return t;
    return timeutil::ParseRFC3339(text);  // with a fraction or without
}

std::string FmtIso(std::string_view stamp) {
    auto t = ParseTimestamp(stamp);
    if (!t) return std::string(stamp);
    auto c = timeutil::Local(*t);
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute);
}

std::string FmtRSS(std::string_view stamp) {
    std::string date = timeutil::HTTPDate(readRFC3339OrNow(stamp));  // "... 07:08:09 GMT", always UTC
    // Cuts the three letters "GMT" and names the same zone as an offset, so it depends on HTTPDate
    // ending that way.
    return date.substr(0, date.size() - 3) + "+0000";
}

std::string FmtW3C(std::string_view stamp) {
    auto c = timeutil::UTC(readRFC3339OrNow(stamp));
    // The fixed "+00:00" holds because the fields come from UTC and not from Local.
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}+00:00", c.year, c.month, c.day, c.hour, c.minute,
                       c.second);
}

}  // namespace pub
