#pragma once
#include <cstdint>
#include <string>

// Real pictures made in memory by the image libraries, for tests that need files.
namespace testutil {

std::string makePNG(int w, int h, bool interlaced);

struct JPEGSpec {
    int width = 16, height = 8;
    bool progressive = false;
    bool fullChroma = false;  // 4:4:4, instead of the encoder's default 4:2:0
    bool smooth = false;      // gradients with a fine grain, as in a photo, instead of busy noise
    int ramp = 0;             // above 0: a diagonal ramp one level a step of this many pixels, without grain
};
std::string makeJPEG(const JPEGSpec& s);
std::string makeJPEG(int w, int h, bool progressive);

// Frames of w x h with a global palette of four colours; a delay before each frame but the first.
std::string makeGIF(int w, int h, int frames);
// Frames of w x h of one colour each: one is encoded and its bytes repeated, so that
// thousands of large frames take a moment to make and a few kilobytes each.
std::string makeLongGIF(int w, int h, int frames);
std::string makeWebP(int w, int h, bool lossless);
// The PNG with another size in its header and the header's checksum made right again.
std::string pngDeclaring(std::string png, uint32_t w, uint32_t h);
// The JPEG with another size in its frame header (unchanged when it has none).
std::string jpegDeclaring(std::string jpg, uint16_t w, uint16_t h);

void putLE(std::string& s, size_t at, uint32_t v, int bytes);

struct BMPSpec {
    uint32_t dib = 40;
    int32_t width = 2, height = 2;
    uint32_t bpp = 24, compression = 0, colorsUsed = 0;
    uint32_t paletteEntries = 0;  // written after the header (and the masks)
    std::string pixels;           // empty: zeros of the uncompressed size
};
std::string makeBMP(const BMPSpec& s);

}  // namespace testutil
