#pragma once
#include <cstdint>
#include <string_view>

// Image checks of uploads: PNG, JPEG, GIF, BMP and WebP, recognised from the content.
namespace images {

// Beyond this a picture is refused before any of it is decoded.
constexpr uint64_t kMaxPixels = 100'000'000;

enum class Verdict { Valid, Invalid, TooManyPixels };

// Whether the whole of data decodes as an image. The header is read first, so a small
// file that declares more than maxPixels pixels is refused without a bitmap; truncated
// and corrupt files are Invalid. Decoding goes row by row and keeps no bitmap.
Verdict Check(std::string_view data, uint64_t maxPixels = kMaxPixels);

}  // namespace images
