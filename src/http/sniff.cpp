/*
 * Judges a body's media type by running its first kSniffLen bytes through ordered tests, where the
 * first hit decides. Markup is tried first, then the fixed signatures, the MP4 box and the later
 * signatures; only bytes that none of these claim are scanned for binary values, which separates
 * plain text from unknown data. The document test builds on that verdict and adds its own look for
 * a bare SVG element, which has no entry in the tables. Nothing is kept between calls.
 */
#include "http/sniff.h"

#include <cstdint>

namespace http {

namespace {

bool isWS(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string_view skipWS(std::string_view d) {
    while (!d.empty() && isWS(static_cast<unsigned char>(d.front()))) d.remove_prefix(1);
    return d;
}

// Bytes 0x00-0x08, 0x0B, 0x0E-0x1A and 0x1C-0x1F never occur in text.
bool isBinary(unsigned char c) {
    // Tab, line feed, form feed, carriage return and 0x1B fall in the gaps between these ranges
    // and so count as text.
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// A tag name matched without regard to ASCII case, then a space or ">".
bool htmlMatch(std::string_view d, std::string_view tag) {
    d = skipWS(d);
    // Equal length is refused too, because the byte after the tag is read below.
    if (d.size() <= tag.size()) return false;
    for (size_t i = 0; i < tag.size(); ++i) {
        char c = d[i];
        // Clearing bit 0x20 turns "h" (0x68) into "H" (0x48). It is done only where the tag has a
        // letter, as it would also change other bytes: "1" (0x31) would become 0x11 and "<H1"
        // could not match.
        if (tag[i] >= 'A' && tag[i] <= 'Z') c = static_cast<char>(c & 0xDF);
        if (c != tag[i]) return false;
    }
    // This check keeps "<B" from claiming "<br>", so the order of the tags in the table does not
    // matter.
    char end = d[tag.size()];
    return end == ' ' || end == '>';
}

// Pattern and mask of equal length: d & mask must equal the pattern.
bool maskedMatch(std::string_view d, std::string_view pat, std::string_view mask) {
    if (d.size() < pat.size()) return false;
    // Where the mask is 0x00 the result is 0, so the pattern must hold 0x00 there or it can never
    // match.
    for (size_t i = 0; i < pat.size(); ++i)
        if ((d[i] & mask[i]) != pat[i]) return false;
    return true;
}

// An ISO base media file whose type box names an "mp4" brand.
bool mp4Match(std::string_view d) {
    if (d.size() < 12) return false;
    auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(d[i])); };
    uint32_t boxSize = u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
    // The whole box must lie within the data, which also keeps the brand loop's substr calls in
    // range. A size of 24 gives brands at 16 and 20.
    if (d.size() < boxSize || boxSize % 4 != 0) return false;
    if (d.substr(4, 4) != "ftyp") return false;
    if (d.substr(8, 3) == "mp4") return true;
    // Compatible brands follow the minor version at 12.
    for (size_t at = 16; at < boxSize; at += 4)
        if (d.substr(at, 3) == "mp4") return true;
    return false;
}

struct Sig {
    std::string_view pat;
    std::string_view mask;  // empty: the pattern must match exactly
    std::string_view type;
};

using namespace std::string_view_literals;

// Letters must be upper case here, since htmlMatch folds only the input, and only against
// upper-case letters.
constexpr std::string_view kHTMLTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--",
};

// Bytes 4 to 7 may hold anything. The sv suffix matters in these tables: without it a literal
// would end at its first zero byte. Some letters are written as \x41 because a hex escape would
// swallow a plain "A" after it.
constexpr std::string_view kRIFFMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;

// Signatures after the markup ones, in the order they are tried.
constexpr Sig kSigs[] = {
    {"%PDF-"sv, {}, "application/pdf"},
    {"%!PS-Adobe-"sv, {}, "application/postscript"},
    {"\xFE\xFF"sv, {}, "text/plain; charset=utf-16be"},
    {"\xFF\xFE"sv, {}, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF"sv, {}, "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {"BM"sv, {}, "image/bmp"},
    {"GIF87a"sv, {}, "image/gif"},
    {"GIF89a"sv, {}, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    {".snd"sv, {}, "audio/basic"},
    {"FORM\x00\x00\x00\x00\x41IFF"sv, kRIFFMask, "audio/aiff"},
    {"ID3"sv, {}, "audio/mpeg"},
    {"OggS\x00"sv, {}, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    {"RIFF\x00\x00\x00\x00\x41VI "sv, kRIFFMask, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, kRIFFMask, "audio/wave"},
};

// Tried after the MP4 check.
constexpr Sig kLateSigs[] = {
    {"\x1A\x45\xDF\xA3"sv, {}, "video/webm"},
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
    {"OTTO"sv, {}, "font/otf"},
    {"ttcf"sv, {}, "font/collection"},
    {"wOFF"sv, {}, "font/woff"},
    {"wOF2"sv, {}, "font/woff2"},
    {"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    {"PK\x03\x04"sv, {}, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
    {"\x00\x61\x73\x6D"sv, {}, "application/wasm"},
};

bool sigMatch(std::string_view d, const Sig& s) {
    return s.mask.empty() ? d.starts_with(s.pat) : maskedMatch(d, s.pat, s.mask);
}

}  // namespace

std::string DetectContentType(std::string_view data) {
    data = data.substr(0, kSniffLen);
    for (auto tag : kHTMLTags)
        if (htmlMatch(data, tag)) return "text/html; charset=utf-8";
    if (skipWS(data).starts_with("<?xml")) return "text/xml; charset=utf-8";
    // The byte order marks must be matched before the binary scan: UTF-16 text such as FE FF 00 41
    // holds a zero byte and would otherwise be reported as binary.
    for (const auto& s : kSigs)
        if (sigMatch(data, s)) return std::string(s.type);
    if (mp4Match(data)) return "video/mp4";
    for (const auto& s : kLateSigs)
        if (sigMatch(data, s)) return std::string(s.type);
    // Empty input has no byte to fail on and ends up as plain text.
    for (unsigned char c : data)
        if (isBinary(c)) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

bool LooksLikeDocument(std::string_view data) {
    std::string type = DetectContentType(data);
    if (type.starts_with("text/html") || type.starts_with("text/xml")) return true;
    std::string_view d = data.substr(0, kSniffLen);
    // The mark has to go before white space is skipped, because skipWS would stop at it.
    if (d.starts_with("\xEF\xBB\xBF")) d.remove_prefix(3);
    d = skipWS(d);
    // The length test covers the read of d[4] below. Setting bit 0x20 accepts either case, and the
    // fifth byte must end the name, so "<svg>" passes and "<svgx" does not.
    if (d.size() < 5 || d[0] != '<' || (d[1] | 0x20) != 's' || (d[2] | 0x20) != 'v' || (d[3] | 0x20) != 'g')
        return false;
    return isWS(static_cast<unsigned char>(d[4])) || d[4] == '>' || d[4] == '/';
}

}  // namespace http
