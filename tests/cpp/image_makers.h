#pragma once
#include <cstdint>
#include <string>

// Real pictures made in memory by the image libraries, for tests that need files.
namespace testutil {

std::string makePNG(int w, int h, bool interlaced);
std::string makeJPEG(int w, int h, bool progressive);
// Frames of w x h with a global palette of four colours; a delay before each frame but the first.
std::string makeGIF(int w, int h, int frames);
std::string makeWebP(int w, int h, bool lossless);
// The PNG with another size in its header and the header's checksum made right again.
std::string pngDeclaring(std::string png, uint32_t w, uint32_t h);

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
