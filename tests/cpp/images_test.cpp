#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include "platform/images.h"

namespace {

using images::Verdict;

// Pixels that vary, so every encoder has real work.
std::vector<uint8_t> rgb(int w, int h, int channels) {
    std::vector<uint8_t> px(static_cast<size_t>(w * h * channels));
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
    return px;
}

void pngSink(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}

std::string makePNG(int w, int h, bool interlaced) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, pngSink, nullptr);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    auto px = rgb(w, h, 3);
    std::vector<png_bytep> rows;
    for (int y = 0; y < h; ++y) rows.push_back(px.data() + y * w * 3);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string makeJPEG(int w, int h, bool progressive) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    auto px = rgb(w, h, 3);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = px.data() + c.next_scanline * static_cast<unsigned>(w) * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<char*>(buf), size);
    free(buf);
    return out;
}

int gifSink(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    return n;
}

// Frames of w x h with a global palette of four colours; a delay before each frame but the first.
std::string makeGIF(int w, int h, int frames) {
    std::string out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gifSink, &err);
    GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 2, 0, map);
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (int f = 0; f < frames; ++f) {
        if (f > 0) {
            unsigned char control[4] = {0, 10, 0, 0};
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
        }
        EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) line[static_cast<size_t>(x)] = static_cast<GifPixelType>((x + y + f) % 4);
            EGifPutLine(gif, line.data(), w);
        }
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

std::string makeWebP(int w, int h, bool lossless) {
    auto px = rgb(w, h, 4);
    uint8_t* buf = nullptr;
    size_t n = lossless ? WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &buf)
                        : WebPEncodeRGBA(px.data(), w, h, w * 4, 80, &buf);
    std::string out(reinterpret_cast<char*>(buf), n);
    WebPFree(buf);
    return out;
}

void putLE(std::string& s, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

struct BMPSpec {
    uint32_t dib = 40;
    int32_t width = 2, height = 2;
    uint32_t bpp = 24, compression = 0, colorsUsed = 0;
    uint32_t paletteEntries = 0;  // written after the header (and the masks)
    std::string pixels;           // empty: zeros of the uncompressed size
};

std::string makeBMP(const BMPSpec& s) {
    bool core = s.dib == 12;
    size_t masks = s.compression == 3 && s.dib == 40 ? 12 : 0;
    size_t offBits = 14 + s.dib + masks + s.paletteEntries * (core ? 3 : 4);
    std::string pixels = s.pixels;
    if (pixels.empty()) {
        uint64_t stride = (static_cast<uint64_t>(s.width) * s.bpp + 31) / 32 * 4;
        pixels.assign(stride * static_cast<uint64_t>(std::abs(s.height)), '\x01');
    }
    std::string out(offBits, '\0');
    out[0] = 'B';
    out[1] = 'M';
    putLE(out, 2, static_cast<uint32_t>(offBits + pixels.size()), 4);
    putLE(out, 10, static_cast<uint32_t>(offBits), 4);
    putLE(out, 14, s.dib, 4);
    if (core) {
        putLE(out, 18, static_cast<uint32_t>(s.width), 2);
        putLE(out, 20, static_cast<uint32_t>(s.height), 2);
        putLE(out, 22, 1, 2);
        putLE(out, 24, s.bpp, 2);
    } else {
        putLE(out, 18, static_cast<uint32_t>(s.width), 4);
        putLE(out, 22, static_cast<uint32_t>(s.height), 4);
        putLE(out, 26, 1, 2);
        putLE(out, 28, s.bpp, 2);
        putLE(out, 30, s.compression, 4);
        putLE(out, 46, s.colorsUsed, 4);
        if (masks) {
            putLE(out, 54, 0xF800, 4);
            putLE(out, 58, 0x07E0, 4);
            putLE(out, 62, 0x001F, 4);
        }
    }
    return out + pixels;
}

std::string truncated(const std::string& s) { return s.substr(0, s.size() * 2 / 3); }

// The PNG with another size in its header and the header's checksum made right again.
std::string pngDeclaring(std::string png, uint32_t w, uint32_t h) {
    auto be = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    };
    be(16, w);
    be(20, h);
    be(29, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
    return png;
}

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
