/*
 * Pins the exact content type that http::DetectContentType gives for the first bytes of some data.
 * One test goes through a table of signatures, setting near misses beside the matches to show
 * which byte decides; the other fixes how far into the data the function looks. The calls share no
 * state, so rows can be added or moved freely.
 */
#include <gtest/gtest.h>

#include "http/sniff.h"

namespace {

using namespace std::string_literals;

// The data is a std::string so that it can hold NUL bytes, but they get in only through a literal
// with the s suffix. A plain literal ends at its first NUL: the utf-16be row holds just its two
// mark bytes.
struct SniffCase {
    const char* what;
    std::string data;
    const char* want;
};

TEST(Sniff, SignatureTable) {
    // Places "LP" at offsets 34 and 35, behind filler that matches no other signature.
    const std::string eot = std::string(34, '\x07') + "LP";
    // The first four bytes are the box size, big-endian: 0x18 = 24, the length of the whole
    // string. The major brand at offset 8 is isom, so the match has to come from mp42 at offset
    // 20. The literal is split because the f of ftyp is a hex digit and would be read into the
    // escape before it.
    const std::string mp4 = "\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00" "isommp42"s;
    // The smallest box that names a brand: size 0x0c = 12, made of four bytes each for size, ftyp
    // and major brand.
    const std::string mp4Major = "\x00\x00\x00\x0c" "ftypmp42"s;
    // A tag counts only with a space or > behind it, so both a longer name and the end of the data
    // defeat it. The two refused ftyp rows each break one rule: the first claims 0x01000000 bytes
    // and has 12, the second has all its 13 bytes, but 13 isn't a multiple of 4. The last rows
    // draw the line between text and binary: form feed and escape pass as text, while NUL,
    // vertical tab and 0x1c don't.
    const std::vector<SniffCase> cases = {
        {"empty", "", "text/plain; charset=utf-8"},
        {"html doctype, any case, leading blanks", " \t\r\n<!doctype HTML>", "text/html; charset=utf-8"},
        {"html tag then space", "<HtMl lang=\"x\">", "text/html; charset=utf-8"},
        {"comment", "<!-- x -->", "text/html; charset=utf-8"},
        {"one-letter tag", "<a href=x>", "text/html; charset=utf-8"},
        {"br then >", "<BR>", "text/html; charset=utf-8"},
        {"tag without its terminating byte", "<htmlx>", "text/plain; charset=utf-8"},
        {"tag at the very end", "<p", "text/plain; charset=utf-8"},
        {"tag after other text", "x<html>", "text/plain; charset=utf-8"},
        {"svg is not in the table", "<svg xmlns=\"http://www.w3.org/2000/svg\">", "text/plain; charset=utf-8"},
        {"xml", "\n<?xml version=\"1.0\"?><svg/>", "text/xml; charset=utf-8"},
        {"xml is case-sensitive", "<?XML version=\"1.0\"?>", "text/plain; charset=utf-8"},
        {"pdf", "%PDF-1.7\n", "application/pdf"},
        {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
        {"utf-16be bom", "\xFE\xFF\x00h", "text/plain; charset=utf-16be"},
        {"utf-16le bom", "\xFF\xFEh\x00", "text/plain; charset=utf-16le"},
        {"utf-8 bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
        {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
        {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
        {"bmp", "BM\x3a\x00\x00\x00"s, "image/bmp"},
        {"gif87a", "GIF87a\x01\x00", "image/gif"},
        {"gif89a", "GIF89a\x01\x00", "image/gif"},
        {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
        {"riff webp without VP", "RIFF\x24\x00\x00\x00WEBPxx"s, "application/octet-stream"},
        {"png", "\x89PNG\x0D\x0A\x1A\x0A\x00\x00"s, "image/png"},
        {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"au", ".snd\x00\x00\x00\x18"s, "audio/basic"},
        {"aiff", "FORM\x00\x00\x10\x00" "AIFF"s, "audio/aiff"},
        {"mp3 with id3", "ID3\x03\x00", "audio/mpeg"},
        {"ogg", "OggS\x00\x02"s, "application/ogg"},
        {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        {"avi", "RIFF\x10\x00\x00\x00" "AVI LIST"s, "video/avi"},
        {"wave", "RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
        {"mp4 by compatible brand", mp4, "video/mp4"},
        {"mp4 by major brand", mp4Major, "video/mp4"},
        {"ftyp box longer than the data", "\x01\x00\x00\x00" "ftypmp42"s, "application/octet-stream"},
        {"ftyp box size not a multiple of 4", "\x00\x00\x00\x0d" "ftypmp42\x00"s, "application/octet-stream"},
        {"webm", "\x1A\x45\xDF\xA3\x9F"s, "video/webm"},
        {"eot", eot, "application/vnd.ms-fontobject"},
        {"ttf", "\x00\x01\x00\x00\x00\x0a"s, "font/ttf"},
        {"otf", "OTTO\x00\x0a"s, "font/otf"},
        {"ttc", "ttcf\x00\x01"s, "font/collection"},
        {"woff", "wOFF\x00\x01"s, "font/woff"},
        {"woff2", "wOF2\x00\x01"s, "font/woff2"},
        {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
        {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
        {"rar 4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
        {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
        {"wasm", "\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
        {"7z is not in the table", "7z\xBC\xAF\x27\x1C"s, "application/octet-stream"},
        {"text with form feed and escape", "a\tb\r\n\x0c\x1b[0m", "text/plain; charset=utf-8"},
        {"utf-8 text", "中文 text", "text/plain; charset=utf-8"},
        {"a NUL byte", "abc\x00"s, "application/octet-stream"},
        {"a vertical tab", "abc\x0b", "application/octet-stream"},
        {"0x1c", "abc\x1c", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(http::DetectContentType(c.data), c.want) << c.what;
}

TEST(Sniff, LooksAtTheFirst512BytesOnly) {
    // The NUL added to this text has index 512, the first byte not looked at; in the next check it
    // has index 511, the last one that is.
    std::string text(512, 'a');
    EXPECT_EQ(http::DetectContentType(text + std::string(1, '\0')), "text/plain; charset=utf-8");
    EXPECT_EQ(http::DetectContentType(std::string(511, 'a') + std::string(1, '\0')), "application/octet-stream");
    // Blanks before a tag count towards the 512 bytes.
    EXPECT_EQ(http::DetectContentType(std::string(509, ' ') + "<p>"), "text/html; charset=utf-8");
    // With 510 blanks the > falls on index 512, so the tag seems to lack its terminating byte;
    // with 509 it falls on 511 and still counts.
    EXPECT_EQ(http::DetectContentType(std::string(510, ' ') + "<p>"), "text/plain; charset=utf-8");
}

}  // namespace
