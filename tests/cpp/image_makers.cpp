/*
 * Builds PNG, JPEG, GIF, WebP and BMP files as byte strings, so that tests need no picture files.
 * The first four formats go through their libraries, whose output lands in a string through a sink
 * or in a buffer that is copied and freed; BMP headers are laid out by hand. Pixels come from
 * arithmetic, not chance, so the same arguments give the same picture. The declaring functions
 * patch the size fields of a finished file and leave its pixel data alone, which makes a small
 * file claim a huge picture.
 */
#include "image_makers.h"

#include <cstdlib>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

namespace testutil {

namespace {

// Pixels that vary, so every encoder has real work.
std::vector<uint8_t> rgb(int w, int h, int channels) {
    std::vector<uint8_t> px(static_cast<size_t>(w * h * channels));
    // 37 is odd, so the bytes run 11, 48, 85 and on through all 256 values before repeating.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
    return px;
}

void pngSink(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}

// giflib takes a count other than the one it asked for as a failed write, so the full n goes back.
int gifSink(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    return n;
}

}  // namespace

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
    // The rows point into px, which must outlive the write. All are needed at once because
    // png_write_image goes over them several times for an interlaced picture.
    for (int y = 0; y < h; ++y) rows.push_back(px.data() + y * w * 3);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string makeJPEG(const JPEGSpec& s) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates and grows its own. The pointer and size are final only
    // after jpeg_finish_compress, and the buffer is the caller's to free.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(s.width);
    c.image_height = static_cast<JDIMENSION>(s.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    // The defaults sample luma 2x2 against 1x1 for chroma; luma at 1x1 puts all three at full
    // size. This must come after jpeg_set_defaults, which would overwrite it.
    if (s.fullChroma) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    if (s.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // Row by row, so that a picture of a hundred megapixels needs no bitmap here either:
    // each row is a pattern across plus what changes down the picture.
    size_t rowSize = static_cast<size_t>(s.width) * 3;
    std::vector<uint8_t> across(rowSize), row(rowSize), grain(4099);
    for (size_t i = 0; i < rowSize; ++i)
        across[i] = s.smooth ? static_cast<uint8_t>(i / 48 + i % 3 * 80) : static_cast<uint8_t>(i * 37 + 11);
    for (size_t i = 0; i < grain.size(); ++i) grain[i] = static_cast<uint8_t>((i * 2654435761u >> 13) % 16);
    while (c.next_scanline < c.image_height) {
        size_t y = c.next_scanline, g = y * 7 % grain.size();
        // The busy pattern equals rgb() at byte y * rowSize + i, modulo 256. The smooth one adds a
        // grain of 0 to 15 that starts 7 entries further on each row, so the rows do not repeat it
        // in step.
        for (size_t i = 0; i < rowSize; ++i, g = g + 1 == grain.size() ? 0 : g + 1)
            row[i] = s.smooth ? static_cast<uint8_t>(across[i] + y / 24 + grain[g])
                              : static_cast<uint8_t>(across[i] + y * rowSize * 37);
        // Every block's coefficients kept, in a file of a few bits a block.
        for (size_t x = 0; s.ramp > 0 && x < static_cast<size_t>(s.width); ++x) {
            // The ramp replaces whatever pattern the row held. With ramp 8, x 20 and y 4, v is 3
            // and the pixel is 3, 4, 199.
            auto v = static_cast<unsigned>((x + y) / static_cast<size_t>(s.ramp));
            row[x * 3] = static_cast<uint8_t>(v);
            row[x * 3 + 1] = static_cast<uint8_t>(v * 3 / 2);
            row[x * 3 + 2] = static_cast<uint8_t>(200 - v / 2);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<char*>(buf), size);
    free(buf);
    return out;
}

std::string makeJPEG(int w, int h, bool progressive) {
    return makeJPEG({.width = w, .height = h, .progressive = progressive});
}

namespace {

std::string encodeGIF(int w, int h, int frames, bool oneColour) {
    std::string out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gifSink, &err);
    GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    // The version goes out with the screen descriptor, so it is set first; the extensions below
    // need GIF89a.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 2, 0, map);
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (int f = 0; f < frames; ++f) {
        // The first frame gets no extension, so its descriptor directly follows the palette, at
        // byte 13 + 12 = 25, where images_test.cpp patches it. The later delays are 10 hundredths
        // of a second.
        if (f > 0) {
            unsigned char control[4] = {0, 10, 0, 0};
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
        }
        EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                line[static_cast<size_t>(x)] = static_cast<GifPixelType>(oneColour ? 1 : (x + y + f) % 4);
            EGifPutLine(gif, line.data(), w);
        }
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

}  // namespace

std::string makeGIF(int w, int h, int frames) { return encodeGIF(w, h, frames, false); }

std::string makeLongGIF(int w, int h, int frames) {
    // Two frames hold one more than one frame does, just before the trailer.
    std::string one = encodeGIF(w, h, 1, true), two = encodeGIF(w, h, 2, true);
    // If one is 100 bytes and two is 150, the frame is the 50 bytes from offset 99, its delay
    // extension included; the trailer stays out.
    std::string frame = two.substr(one.size() - 1, two.size() - one.size());
    std::string out = one.substr(0, one.size() - 1);
    out.reserve(out.size() + frame.size() * static_cast<size_t>(frames));
    for (int f = 1; f < frames; ++f) out += frame;
    return out + ";";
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

// The header chunk's type is at byte 12, width at 16, height at 20 and checksum at 29. The
// checksum covers the type and 13 data bytes, 17 in all, so it is computed after both sizes are
// in.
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
        auto at = [&](size_t k) { return static_cast<unsigned char>(jpg[k]); };
        // Baseline and progressive frame headers match. After the marker come two length bytes and
        // one of precision, then height before width, high byte first: 60000 is written as EA 60.
        if (at(i) == 0xFF && (at(i + 1) == 0xC0 || at(i + 1) == 0xC2)) {
            jpg[i + 5] = static_cast<char>(h >> 8);
            jpg[i + 6] = static_cast<char>(h);
            jpg[i + 7] = static_cast<char>(w >> 8);
            jpg[i + 8] = static_cast<char>(w);
            break;
        }
    }
    return jpg;
}

// Overwrites in place and never grows the string, so at + bytes must lie within it. Higher bytes
// are dropped: 1000 in two bytes is E8 03.
void putLE(std::string& s, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

std::string makeBMP(const BMPSpec& s) {
    bool core = s.dib == 12;
    // Only the 40-byte header has its masks after it; longer ones have room for them inside.
    size_t masks = s.compression == 3 && s.dib == 40 ? 12 : 0;
    size_t offBits = 14 + s.dib + masks + s.paletteEntries * (core ? 3 : 4);
    std::string pixels = s.pixels;
    if (pixels.empty()) {
        // Rows are padded to four bytes: 2 pixels of 24 bits take 8 bytes, not 6. Tests of huge
        // sizes pass pixels of their own, since 200000 x 200000 would fill 120 GB here.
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
        // A negative height, meaning rows from the top down, keeps its bit pattern: -3 becomes
        // FFFFFFFD.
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

}  // namespace testutil
