// The pictures of the images scenario, written into the folder named by the argument:
//   huge.jpg   a progressive JPEG of 10,000 x 10,000, 4:4:4
//   head.jpg   its first 600 bytes
//   long.gif   14,454 frames of 1,000 x 1,000
//   photo.jpg  a progressive 24-megapixel photo, 4:2:0
//   full.jpg   the same, 4:4:4
//   hostile.jpg  a progressive JPEG of 8,000 x 8,000, 4:2:0, of 427 KB that the server's check
//              reckons at 184.7 MiB (its coefficients), just under the checks' budget of 192 MiB
//   photo12.jpg  a progressive 12-megapixel photo, 4:2:0
//   small.png  a PNG of 800 x 600
// Names after the folder make only those. With --decode FILE instead: the milliseconds libjpeg alone takes to decode the file
// row by row, the median of seven runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "image_makers.h"

namespace {

bool write(const std::string& dir, const char* name, const std::string& bytes) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

double decodeMs(const std::string& bytes) {
    auto t0 = std::chrono::steady_clock::now();
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    std::vector<JSAMPLE> row(static_cast<size_t>(c.output_width) * static_cast<size_t>(c.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (c.output_scanline < c.output_height) jpeg_read_scanlines(&c, rows, 1);
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int decode(const char* file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::vector<double> ms;
    for (int run = 0; run < 7; ++run) ms.push_back(decodeMs(bytes.str()));
    std::sort(ms.begin(), ms.end());
    std::printf("%.0f\n", ms[ms.size() / 2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--decode") == 0) return decode(argv[2]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: guard_images DIR [NAME ...] | guard_images --decode FILE\n");
        return 2;
    }
    std::string dir = argv[1];
    using testutil::makeJPEG;
    auto huge = [] { return makeJPEG({.width = 10000, .height = 10000, .progressive = true, .fullChroma = true, .smooth = true}); };
    const std::map<std::string, std::function<std::string()>> makers = {
        {"huge.jpg", huge},
        {"head.jpg", [&] { return huge().substr(0, 600); }},
        {"long.gif", [] { return testutil::makeLongGIF(1000, 1000, 14454); }},
        {"photo.jpg", [] { return makeJPEG({.width = 6000, .height = 4000, .progressive = true, .smooth = true}); }},
        {"full.jpg",
         [] { return makeJPEG({.width = 6000, .height = 4000, .progressive = true, .fullChroma = true, .smooth = true}); }},
        {"hostile.jpg", [] { return makeJPEG({.width = 8000, .height = 8000, .progressive = true, .ramp = 128}); }},
        {"photo12.jpg", [] { return makeJPEG({.width = 4000, .height = 3000, .progressive = true, .smooth = true}); }},
        {"small.png", [] { return testutil::makePNG(800, 600, false); }},
    };
    std::vector<std::string> names(argv + 2, argv + argc);
    if (names.empty())
        for (const auto& [name, make] : makers) names.push_back(name);
    for (const auto& name : names) {
        auto maker = makers.find(name);
        if (maker == makers.end()) {
            std::fprintf(stderr, "guard_images: no picture named %s\n", name.c_str());
            return 2;
        }
        if (!write(dir, name.c_str(), maker->second())) return 1;
    }
    return 0;
}
