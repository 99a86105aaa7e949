#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "image_makers.h"
#include "platform/images.h"

namespace {

using images::Verdict;
using testutil::makeBMP;
using testutil::makeGIF;
using testutil::makeJPEG;
using testutil::makePNG;
using testutil::makeWebP;
using testutil::pngDeclaring;
using testutil::putLE;

std::string truncated(const std::string& s) { return s.substr(0, s.size() * 2 / 3); }


std::string jpegDeclaring(std::string jpg, uint16_t w, uint16_t h) {
    for (size_t i = 2; i + 9 < jpg.size(); ++i) {
        if (static_cast<unsigned char>(jpg[i]) == 0xFF &&
            (static_cast<unsigned char>(jpg[i + 1]) == 0xC0 || static_cast<unsigned char>(jpg[i + 1]) == 0xC2)) {
            jpg[i + 5] = static_cast<char>(h >> 8);
            jpg[i + 6] = static_cast<char>(h);
            jpg[i + 7] = static_cast<char>(w >> 8);
            jpg[i + 8] = static_cast<char>(w);
            return jpg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpg;
}

// Byte offset of the first image descriptor of a GIF with a four-colour global palette and
// no extension before its first frame.
constexpr size_t kGifFrame = 13 + 12;

std::string withLE(std::string s, size_t at, uint32_t v, int bytes) {
    putLE(s, at, v, bytes);
    return s;
}

std::string webpLosslessDeclaring(std::string webp, uint32_t w, uint32_t h) {
    EXPECT_EQ(webp.substr(12, 4), "VP8L");
    uint32_t bits = static_cast<uint32_t>(static_cast<unsigned char>(webp[21])) |
                    static_cast<uint32_t>(static_cast<unsigned char>(webp[22])) << 8 |
                    static_cast<uint32_t>(static_cast<unsigned char>(webp[23])) << 16 |
                    static_cast<uint32_t>(static_cast<unsigned char>(webp[24])) << 24;
    bits = (bits & 0xF0000000u) | (w - 1) | (h - 1) << 14;
    return withLE(webp, 21, bits, 4);
}

std::string flip(std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x55);
    return s;
}

struct Case {
    const char* what;
    std::string data;
    Verdict want;
};

TEST(Images, RealImagesDecode) {
    std::string rle8 = std::string("\x04\x01\x00\x00", 4) + std::string("\x00\x03\x05\x06\x07\x00\x01\x02\x00\x01", 10);
    std::string rle4 = std::string("\x04\x12\x00\x00\x00\x04\x12\x34\x00\x01", 10);
    const std::vector<Case> cases = {
        {"png", makePNG(5, 3, false), Verdict::Valid},
        {"interlaced png", makePNG(17, 9, true), Verdict::Valid},
        {"jpeg", makeJPEG(16, 8, false), Verdict::Valid},
        {"progressive jpeg", makeJPEG(33, 17, true), Verdict::Valid},
        {"gif", makeGIF(4, 3, 1), Verdict::Valid},
        {"animated gif", makeGIF(4, 3, 3), Verdict::Valid},
        {"lossy webp", makeWebP(9, 7, false), Verdict::Valid},
        {"lossless webp", makeWebP(9, 7, true), Verdict::Valid},
        {"24-bit bmp", makeBMP({}), Verdict::Valid},
        {"top-down 8-bit bmp with a short palette", makeBMP({.height = -3, .bpp = 8, .colorsUsed = 2,
                                                             .paletteEntries = 2}),
         Verdict::Valid},
        {"1-bit bmp", makeBMP({.width = 9, .bpp = 1, .paletteEntries = 2}), Verdict::Valid},
        {"16-bit bmp with bit fields", makeBMP({.bpp = 16, .compression = 3}), Verdict::Valid},
        {"32-bit bmp, version 5 header", makeBMP({.dib = 124, .bpp = 32}), Verdict::Valid},
        {"bmp with the old short header", makeBMP({.dib = 12, .width = 3}), Verdict::Valid},
        {"run-length 8-bit bmp", makeBMP({.width = 4, .bpp = 8, .compression = 1, .paletteEntries = 256,
                                          .pixels = rle8}),
         Verdict::Valid},
        {"run-length 4-bit bmp", makeBMP({.width = 4, .bpp = 4, .compression = 2, .paletteEntries = 16,
                                          .pixels = rle4}),
         Verdict::Valid},
    };
    for (const auto& c : cases) EXPECT_EQ(images::Check(c.data), c.want) << c.what;
}

TEST(Images, TruncatedCorruptAndOtherFilesAreRefused) {
    std::string png = makePNG(5, 3, false), jpg = makeJPEG(16, 8, false), gif = makeGIF(4, 3, 1);
    std::string lossy = makeWebP(9, 7, false), lossless = makeWebP(9, 7, true), bmp = makeBMP({});
    std::string rle8 = makeBMP({.width = 4, .bpp = 8, .compression = 1, .paletteEntries = 256,
                                .pixels = std::string("\x04\x01\x00\x00\x04\x01", 6)});
    const std::vector<Case> cases = {
        {"empty", "", Verdict::Invalid},
        {"text", "just some text, named .png", Verdict::Invalid},
        {"riff audio", "RIFF\x10\x00\x00\x00WAVEfmt ", Verdict::Invalid},
        {"png signature alone", png.substr(0, 8), Verdict::Invalid},
        {"truncated png", truncated(png), Verdict::Invalid},
        {"png without its end chunk", png.substr(0, png.size() - 12), Verdict::Invalid},
        {"png with a damaged pixel chunk", flip(png, png.size() - 20), Verdict::Invalid},
        {"truncated jpeg", truncated(jpg), Verdict::Invalid},
        {"jpeg without its end marker and last bytes", jpg.substr(0, jpg.size() - 6), Verdict::Invalid},
        {"jpeg header alone", jpg.substr(0, 200), Verdict::Invalid},
        {"truncated gif", truncated(gif), Verdict::Invalid},
        {"gif without its trailer", gif.substr(0, gif.size() - 1), Verdict::Invalid},
        {"gif without frames", gif.substr(0, kGifFrame) + ";", Verdict::Invalid},
        {"truncated lossy webp", truncated(lossy), Verdict::Invalid},
        {"truncated lossless webp", truncated(lossless), Verdict::Invalid},
        {"lossless webp with a bad signature", flip(lossless, 20), Verdict::Invalid},
        {"truncated bmp", truncated(bmp), Verdict::Invalid},
        {"bmp with 7 bits a pixel", withLE(bmp, 28, 7, 2), Verdict::Invalid},
        {"bmp of zero width", withLE(bmp, 18, 0, 4), Verdict::Invalid},
        {"bmp with an unknown header size", withLE(bmp, 14, 41, 4), Verdict::Invalid},
        {"bmp whose pixels start past its end", withLE(bmp, 10, 4096, 4), Verdict::Invalid},
        {"bmp palette larger than its depth", makeBMP({.bpp = 1, .colorsUsed = 3, .paletteEntries = 3}),
         Verdict::Invalid},
        {"bmp palette cut off", makeBMP({.bpp = 8, .paletteEntries = 256}).substr(0, 300), Verdict::Invalid},
        {"run-length bmp without its end mark", rle8, Verdict::Invalid},
        {"run-length bmp running past a row", makeBMP({.width = 4, .bpp = 8, .compression = 1,
                                                       .paletteEntries = 256,
                                                       .pixels = std::string("\x05\x01\x00\x01", 4)}),
         Verdict::Invalid},
        {"bmp coded as jpeg", withLE(bmp, 30, 4, 4), Verdict::Invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(images::Check(c.data), c.want) << c.what;
}

TEST(Images, HugeDeclaredSizesAreRefusedFromTheHeader) {
    std::string gif = makeGIF(4, 3, 1);
    const std::vector<Case> cases = {
        {"png of 200000 x 200000", pngDeclaring(makePNG(5, 3, false), 200000, 200000), Verdict::TooManyPixels},
        {"interlaced png of 200000 x 200000", pngDeclaring(makePNG(5, 3, true), 200000, 200000),
         Verdict::TooManyPixels},
        {"bmp of 200000 x 200000", makeBMP({.width = 200000, .height = 200000, .pixels = "x"}),
         Verdict::TooManyPixels},
        {"top-down bmp of 200000 x 200000", makeBMP({.width = 200000, .height = -200000, .pixels = "x"}),
         Verdict::TooManyPixels},
        {"jpeg of 60000 x 60000", jpegDeclaring(makeJPEG(16, 8, false), 60000, 60000), Verdict::TooManyPixels},
        {"progressive jpeg of 60000 x 60000", jpegDeclaring(makeJPEG(16, 8, true), 60000, 60000),
         Verdict::TooManyPixels},
        {"gif screen of 65535 x 65535", withLE(withLE(gif, 6, 65535, 2), 8, 65535, 2), Verdict::TooManyPixels},
        {"gif frame of 65535 x 65535 on a small screen",
         withLE(withLE(gif, kGifFrame + 5, 65535, 2), kGifFrame + 7, 65535, 2), Verdict::TooManyPixels},
        {"webp of 16383 x 16383", webpLosslessDeclaring(makeWebP(9, 7, true), 16383, 16383),
         Verdict::TooManyPixels},
        // Just under the limit the header is fine and the missing pixels make it invalid.
        {"png of 10000 x 10000", pngDeclaring(makePNG(5, 3, false), 10000, 10000), Verdict::Invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(images::Check(c.data), c.want) << c.what;

    // The limit itself is allowed.
    std::string small = makePNG(5, 3, false);
    EXPECT_EQ(images::Check(small, 15), Verdict::Valid);
    EXPECT_EQ(images::Check(small, 14), Verdict::TooManyPixels);
}

}  // namespace
