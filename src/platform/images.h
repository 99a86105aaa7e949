#pragma once
#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/budget.h"

// Image checks of uploads: PNG, JPEG, GIF, BMP and WebP, recognised from the content.
namespace images {

// Beyond this a picture, or the frames of an animation together, are refused before
// any of it is decoded.
constexpr uint64_t kMaxPixels = 100'000'000;
// The decoders' memory for all the checks running at once, shared out between the keys
// the checks are for (budget::Pool). A progressive JPEG holds 2 bytes for each pixel of
// each component: a 24-megapixel photo without chroma subsampling takes 146 MB of it,
// one with 4:2:0 subsampling 73 MB.
constexpr uint64_t kMemoryBudget = uint64_t(192) << 20;
// How long a check waits for its share of that memory: as long as the server lets a
// request's headers, or its body, pause.
constexpr auto kMemoryWait = std::chrono::seconds(30);

// The budget the process's checks share, and how long they wait for it (tests shorten it).
budget::Pool& SharedBudget();
std::chrono::milliseconds MemoryWait();
void SetMemoryWait(std::chrono::milliseconds wait);

enum class Verdict { Valid, Invalid, TooManyPixels, TooMuchMemory, Busy };

struct Limits {
    // Whom the check is for: one key's checks cannot keep another's waiting.
    budget::Key key = 0;
    uint64_t maxPixels = kMaxPixels;
    // The budget the check takes its memory from; nullptr: SharedBudget().
    budget::Pool* memory = nullptr;
    budget::Clock::time_point deadline = budget::Clock::now() + MemoryWait();
};

// Whether the whole of data decodes as an image. The header is read first: a file that
// declares more than maxPixels pixels, or whose decoder would need more than the whole
// memory budget, is refused without a bitmap (TooManyPixels, TooMuchMemory). Else the
// check waits its turn for that memory until the deadline (Busy when it does not come)
// and decodes within it; truncated and corrupt files are Invalid. Decoding goes row by
// row and keeps no bitmap beyond what the format needs (a progressive JPEG all of its
// coefficients, a lossless WebP all of its pixels).
Verdict Check(std::string_view data, const Limits& limits = {});

}  // namespace images
