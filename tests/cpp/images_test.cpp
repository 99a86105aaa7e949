#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "image_makers.h"
#include "platform/budget.h"
#include "platform/images.h"

namespace {

using images::Verdict;
using testutil::makeBMP;
using testutil::makeGIF;
using testutil::makeJPEG;
using testutil::makeLongGIF;
using testutil::makePNG;
using testutil::jpegDeclaring;
using testutil::makeWebP;
using testutil::pngDeclaring;
using testutil::putLE;

std::string truncated(const std::string& s) { return s.substr(0, s.size() * 2 / 3); }

constexpr uint64_t MB = 1 << 20;

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
std::atomic<uint64_t> allocatedBytes{0};
void countAllocation(const volatile void*, size_t n) { allocatedBytes += n; }
void ignoreFree(const volatile void*) {}

// Bytes allocated so far, the image libraries' included: the sanitizer sees every
// allocation and tells its hooks.
uint64_t memoryTaken() {
    static const int installed = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree);
    (void)installed;
    return allocatedBytes.load();
}
#else
// Without the sanitizer: the peak resident set, which a buffer that is written raises.
uint64_t memoryTaken() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<uint64_t>(ru.ru_maxrss) * 1024;
}
#endif

// The verdict, and the memory the check took meanwhile.
std::pair<Verdict, uint64_t> checkTaking(const std::string& data, const images::Limits& limits = {}) {
    uint64_t before = memoryTaken();
    Verdict v = images::Check(data, limits);
    return {v, memoryTaken() - before};
}



// A PNG chunk with its length and checksum.
std::string pngChunk(std::string_view type, std::string_view body) {
    std::string c(4, '\0');
    for (int i = 0; i < 4; ++i) c[static_cast<size_t>(i)] = static_cast<char>(body.size() >> (24 - 8 * i));
    std::string typed = std::string(type) + std::string(body);
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size()));
    c += typed;
    for (int i = 0; i < 4; ++i) c += static_cast<char>(crc >> (24 - 8 * i));
    return c;
}

// The PNG with compressed texts after its header, each of a few kilobytes that inflate
// to textBytes.
std::string pngWithTexts(const std::string& png, int texts, size_t textBytes) {
    std::string plain(textBytes, 'a');
    uLongf size = compressBound(plain.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(plain.data()), plain.size());
    packed.resize(size);
    std::string chunks;
    for (int i = 0; i < texts; ++i) chunks += pngChunk("zTXt", "note" + std::to_string(i) + std::string(2, '\0') + packed);
    constexpr size_t kAfterHeader = 8 + 25;
    return png.substr(0, kAfterHeader) + chunks + png.substr(kAfterHeader);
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

    // The limit itself is allowed; for an animation it counts all the frames together.
    std::string small = makePNG(5, 3, false);
    EXPECT_EQ(images::Check(small, {.maxPixels = 15}), Verdict::Valid);
    EXPECT_EQ(images::Check(small, {.maxPixels = 14}), Verdict::TooManyPixels);
    std::string frames = makeGIF(10, 10, 3);
    EXPECT_EQ(images::Check(frames, {.maxPixels = 300}), Verdict::Valid);
    EXPECT_EQ(images::Check(frames, {.maxPixels = 299}), Verdict::TooManyPixels);
}

TEST(Images, AnimationsAreRefusedByTheirFramesTogetherBeforeAnyIsDecoded) {
    // 101 frames of a megapixel, each far under the limit, together just over it.
    EXPECT_EQ(images::Check(makeLongGIF(1000, 1000, 101)), Verdict::TooManyPixels);
    // Frames whose data is not there at all: counted first, so the total refuses them.
    std::string gif = makeGIF(4, 3, 1);
    std::string frame = gif.substr(kGifFrame, gif.size() - 1 - kGifFrame);
    putLE(frame, 5, 1000, 2);
    putLE(frame, 7, 1000, 2);
    std::string lying = gif.substr(0, kGifFrame);
    for (int i = 0; i < 200; ++i) lying += frame;
    EXPECT_EQ(images::Check(lying + ";"), Verdict::TooManyPixels);
    EXPECT_EQ(images::Check(lying + ";", {.maxPixels = uint64_t(1) << 40}), Verdict::Invalid);
}

TEST(Images, PicturesTooLargeForTheMemoryBudgetAreRefusedWithoutTheirBuffers) {
    std::string progressive = makeJPEG({.progressive = true, .fullChroma = true});
    std::string subsampled = makeJPEG({.progressive = true});
    std::string huge = jpegDeclaring(progressive, 10000, 10000);
    const std::vector<Case> cases = {
        {"first 600 bytes of a progressive jpeg of 10000 x 10000", huge.substr(0, 600), Verdict::TooMuchMemory},
        {"whole progressive jpeg of 10000 x 10000", huge, Verdict::TooMuchMemory},
        {"progressive 4:2:0 jpeg of 10000 x 10000", jpegDeclaring(subsampled, 10000, 10000),
         Verdict::TooMuchMemory},
        // A sequential file needs a few rows only; its missing data makes it invalid.
        {"sequential jpeg of 10000 x 10000", jpegDeclaring(makeJPEG(16, 8, false), 10000, 10000), Verdict::Invalid},
        {"lossless webp of 10000 x 10000", webpLosslessDeclaring(makeWebP(9, 7, true), 10000, 10000),
         Verdict::TooMuchMemory},
    };
    for (const auto& c : cases) {
        auto [verdict, taken] = checkTaking(c.data);
        EXPECT_EQ(verdict, c.want) << c.what;
        EXPECT_LT(taken, 8 * MB) << c.what;
    }
}

TEST(Images, PngTextsAreNotKept) {
    // Forty texts of 2 MB from about 80 KB of file.
    std::string png = pngWithTexts(makePNG(5, 3, false), 40, 2 * MB);
    ASSERT_LT(png.size(), MB);
    auto [verdict, taken] = checkTaking(png);
    EXPECT_EQ(verdict, Verdict::Valid);
    EXPECT_LT(taken, 8 * MB);
}

TEST(Images, TheBudgetsAdmitLargePhotosAndLongAnimations) {
    const std::vector<Case> cases = {
        {"progressive 24-megapixel photo, 4:4:4",
         makeJPEG({.width = 6000, .height = 4000, .progressive = true, .fullChroma = true, .smooth = true}),
         Verdict::Valid},
        // libjpeg refuses to go past the share, so these also show that the share is enough.
        {"progressive jpeg of odd size, 4:4:4", makeJPEG({.width = 1001, .height = 37, .progressive = true,
                                                          .fullChroma = true}),
         Verdict::Valid},
        {"progressive jpeg of odd size, 4:2:0", makeJPEG({.width = 37, .height = 1001, .progressive = true}),
         Verdict::Valid},
        {"300 frames of 500 x 500", makeGIF(500, 500, 300), Verdict::Valid},
    };
    for (const auto& c : cases) {
        budget::Pool memory(images::kMemoryBudget);
        EXPECT_EQ(images::Check(c.data, {.memory = &memory}), c.want) << c.what;
        // The check held its share while it decoded and gave it back.
        EXPECT_GT(memory.Peak(), 0u) << c.what;
        EXPECT_EQ(memory.Used(), 0u) << c.what;
    }
}

// Whether the pool comes to have that many waiting (within half a minute).
bool awaitWaiting(const budget::Pool& pool, size_t n) {
    auto until = budget::Clock::now() + std::chrono::seconds(30);
    while (pool.Waiting() != n && budget::Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pool.Waiting() == n;
}

TEST(Images, ChecksRunningAtOnceShareOneBudget) {
    std::string photo = makeJPEG({.width = 640, .height = 480, .progressive = true});
    budget::Pool alone(images::kMemoryBudget);
    ASSERT_EQ(images::Check(photo, {.memory = &alone}), Verdict::Valid);
    uint64_t need = alone.Peak();
    auto later = budget::Clock::now() + std::chrono::minutes(1);

    // Room for one such check: a second one waits for the first, then runs.
    budget::Pool memory(need + need / 2);
    budget::Share first = memory.Take(need, later);
    ASSERT_TRUE(first);
    auto second = std::async(std::launch::async, [&] { return images::Check(photo, {.memory = &memory, .deadline = later}); });
    ASSERT_TRUE(awaitWaiting(memory, 1));
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    first = {};
    EXPECT_EQ(second.get(), Verdict::Valid);
    EXPECT_EQ(memory.Peak(), need);

    // One whose turn does not come before its deadline is refused.
    first = memory.Take(need, later);
    auto soon = budget::Clock::now() + std::chrono::milliseconds(50);
    EXPECT_EQ(images::Check(photo, {.memory = &memory, .deadline = soon}), Verdict::Busy);
    EXPECT_EQ(memory.Waiting(), 0u);
    first = {};

    // One that needs more than the whole budget is refused at once, without waiting.
    budget::Pool small(need - 1);
    EXPECT_EQ(images::Check(photo, {.memory = &small, .deadline = later}), Verdict::TooMuchMemory);
}

TEST(Images, TheBudgetServesWaitersInTheirTurn) {
    budget::Pool memory(100);
    auto later = budget::Clock::now() + std::chrono::minutes(1);
    budget::Share held = memory.Take(60, later);
    auto waiter = [&](uint64_t bytes) {
        return std::async(std::launch::async, [&memory, later, bytes] { return memory.Take(bytes, later).Bytes(); });
    };
    // The first in line needs more than is free; the second would fit now, but waits its turn.
    auto big = waiter(80);
    ASSERT_TRUE(awaitWaiting(memory, 1));
    auto small = waiter(10);
    ASSERT_TRUE(awaitWaiting(memory, 2));
    EXPECT_EQ(small.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    held = {};
    EXPECT_EQ(big.get(), 80u);
    EXPECT_EQ(small.get(), 10u);
    EXPECT_EQ(memory.Used(), 0u);
}

// Takes bytes of the pool for key on a thread of its own, which waits in line (the
// pool's queue grows by it before this returns); the share is the test's to give back.
std::future<budget::Share> inLine(budget::Pool& pool, budget::Key key, uint64_t bytes) {
    size_t before = pool.Waiting();
    auto later = budget::Clock::now() + std::chrono::minutes(1);
    auto share = std::async(std::launch::async, [&pool, key, bytes, later] { return pool.Take(bytes, later, key); });
    EXPECT_TRUE(awaitWaiting(pool, before + 1)) << "key " << key << " was not kept waiting";
    return share;
}

// The share, once granted (empty when it is not, within a few seconds).
budget::Share granted(std::future<budget::Share>& share) {
    if (share.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return {};
    return share.get();
}

bool stillWaiting(std::future<budget::Share>& share) {
    return share.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
}

constexpr budget::Key kFlood = 1, kOther = 2, kThird = 3;

// The clock a pool measures its keys' use by: it stands still until the test moves it,
// so that the keys' use is what the test makes it.
class TestClock {
public:
    budget::Pool::Now Now() {
        return [this] { return budget::Clock::time_point(budget::Clock::duration(ticks_.load())); };
    }
    void Pass(budget::Clock::duration d) { ticks_ += d.count(); }

private:
    std::atomic<budget::Clock::rep> ticks_{0};
};

// One key keeps many checks in line; another's is let in before the flood's next one,
// both while the flood has a check running and when its last one has just ended, and
// the flood goes on once the other is served. A key with nothing running goes first
// also when it has used more of late than one with a check running.
TEST(Images, TheBudgetLetsAKeyWithNothingRunningGoFirst) {
    TestClock clock;
    budget::Pool memory(100, clock.Now());
    auto later = budget::Clock::now() + std::chrono::minutes(1);
    budget::Share running = memory.Take(30, later, kFlood), alsoRunning = memory.Take(30, later, kFlood);
    auto flood1 = inLine(memory, kFlood, 60);
    auto flood2 = inLine(memory, kFlood, 60);
    auto other1 = inLine(memory, kOther, 60);

    running = {};
    budget::Share other = granted(other1);
    EXPECT_EQ(other.Bytes(), 60u) << "the flood's check went first";
    EXPECT_TRUE(stillWaiting(flood1));
    alsoRunning = {};
    other = {};
    budget::Share flood = granted(flood1);
    EXPECT_EQ(flood.Bytes(), 60u) << "the flood waits on once the other is served";

    auto other2 = inLine(memory, kOther, 60);
    flood = {};
    other = granted(other2);
    EXPECT_EQ(other.Bytes(), 60u) << "the flood's next check went first";
    EXPECT_TRUE(stillWaiting(flood2));
    other = {};
    EXPECT_EQ(granted(flood2).Bytes(), 60u);
    EXPECT_EQ(memory.Used(), 0u);

    // The other has held much for long, the flood holds a little; the flood's check, of
    // no more than half in all, came first, and only one of the two fits.
    other = memory.Take(60, later, kOther);
    clock.Pass(std::chrono::seconds(10));
    other = {};
    budget::Share little = memory.Take(10, later, kFlood), blocker = memory.Take(90, later, kThird);
    auto flood3 = inLine(memory, kFlood, 40);
    auto other3 = inLine(memory, kOther, 60);
    blocker = {};
    other = granted(other3);
    EXPECT_EQ(other.Bytes(), 60u) << "the flood's check went first beside its running one";
    EXPECT_TRUE(stillWaiting(flood3));
    other = {};
    EXPECT_EQ(granted(flood3).Bytes(), 40u);
}

// A key that has checks running takes no more than half the budget in all while another
// key waits, and all of it when no one else does; a check of more than half still gets
// its turn beside another such check.
TEST(Images, WhileAnotherKeyWaitsOneKeyHoldsAtMostHalfTheBudget) {
    TestClock clock;
    budget::Pool memory(100, clock.Now());
    auto later = budget::Clock::now() + std::chrono::minutes(1);
    budget::Share blocker = memory.Take(60, later, kThird);
    budget::Share flood = memory.Take(20, later, kFlood), other = memory.Take(10, later, kOther);
    auto flood1 = inLine(memory, kFlood, 20);
    auto flood2 = inLine(memory, kFlood, 20);
    auto other1 = inLine(memory, kOther, 40);

    blocker = {};
    budget::Share first = granted(flood1);
    EXPECT_EQ(first.Bytes(), 20u);
    // The flood's second would make 60 of 100 while the other waits; the other's fits.
    budget::Share otherMore = granted(other1);
    EXPECT_EQ(otherMore.Bytes(), 40u) << "the flood took more than half while the other waited";
    EXPECT_TRUE(stillWaiting(flood2));
    other = {};
    otherMore = {};
    EXPECT_EQ(granted(flood2).Bytes(), 20u);
    budget::Share alone = memory.Take(60, later, kFlood);
    EXPECT_EQ(alone.Bytes(), 60u) << "alone, a key may take all";
    EXPECT_EQ(memory.Used(), 100u);
    flood = {};
    first = {};
    alone = {};

    blocker = memory.Take(100, later, kThird);
    auto big1 = inLine(memory, kFlood, 70);
    auto big2 = inLine(memory, kOther, 70);
    blocker = {};
    budget::Share big = granted(big1);
    EXPECT_EQ(big.Bytes(), 70u);
    EXPECT_TRUE(stillWaiting(big2));
    big = {};
    EXPECT_EQ(granted(big2).Bytes(), 70u);
}

// The keys whose shares are granted, in the order they are, each share given back at once.
class Served {
public:
    // A take of bytes for key, on a thread of its own, which waits in line (the pool's
    // queue grows by it before this returns).
    void InLine(budget::Pool& pool, budget::Key key, uint64_t bytes) {
        size_t before = pool.Waiting();
        auto later = budget::Clock::now() + std::chrono::minutes(1);
        takes_.push_back(std::async(std::launch::async, [this, &pool, key, bytes, later] {
            budget::Share share = pool.Take(bytes, later, key);
            std::lock_guard lock(mu_);
            if (share) order_.push_back(key);
        }));
        EXPECT_TRUE(awaitWaiting(pool, before + 1)) << "key " << key << " was not kept waiting";
    }
    // Once every take has ended.
    std::vector<budget::Key> Order() {
        for (auto& take : takes_) take.get();
        takes_.clear();
        return order_;
    }

private:
    std::mutex mu_;
    std::vector<budget::Key> order_;
    std::vector<std::future<void>> takes_;
};

// Forty keys have held much of the budget of late and each waits with a large check
// again, lined up from the one that used most to the one that used least; behind them a
// key new to the budget, a key that used a little and another new key. The new keys go
// first in their turn, then the light one, then the busy keys from the least used on:
// keys that keep the checks busy wait behind one that has not, and no key that has used
// the budget goes before a key's first check.
TEST(Images, TheBudgetLetsTheKeyThatUsedItLeastOfLateGoFirst) {
    TestClock clock;
    budget::Pool memory(100, clock.Now());
    auto later = budget::Clock::now() + std::chrono::minutes(1);
    constexpr budget::Key kBusy = 40, kLight = 100, kNew = 101, kAlsoNew = 102, kBlocker = 103;
    for (budget::Key key = 1; key <= kBusy; ++key) {
        budget::Share share = memory.Take(60, later, key);
        clock.Pass(std::chrono::milliseconds(500 + 10 * key));
    }
    budget::Share share = memory.Take(60, later, kLight);
    clock.Pass(std::chrono::milliseconds(10));
    share = {};
    share = memory.Take(100, later, kBlocker);

    Served served;
    for (budget::Key key = kBusy; key >= 1; --key) served.InLine(memory, key, 60);
    for (budget::Key key : {kNew, kLight, kAlsoNew}) served.InLine(memory, key, 60);
    share = {};
    std::vector<budget::Key> want = {kNew, kAlsoNew, kLight};
    for (budget::Key key = 1; key <= kBusy; ++key) want.push_back(key);
    EXPECT_EQ(served.Order(), want);
}

// A key's use counts for a while: a key that held much some seconds ago still waits
// behind one that held a little just now, though it came first. A key that has held
// nothing for longer than the window is forgotten, so its next check is a new key's, and
// the pool keeps only the keys it has seen of late, however many it has served.
TEST(Images, TheBudgetForgetsKeysIdleForLongerThanItsWindow) {
    TestClock clock;
    budget::Pool memory(100, clock.Now());
    auto later = budget::Clock::now() + std::chrono::minutes(1);
    // kFlood holds much for half a minute, then nothing for `idle`; kOther a little for a
    // second; then both wait, `first` ahead in line.
    auto served = [&](std::chrono::seconds idle, budget::Key first) {
        budget::Share share = memory.Take(60, later, kFlood);
        clock.Pass(std::chrono::seconds(30));
        share = {};
        clock.Pass(idle);
        share = memory.Take(60, later, kOther);
        clock.Pass(std::chrono::seconds(1));
        share = {};
        share = memory.Take(100, later, kThird);
        Served order;
        order.InLine(memory, first, 60);
        order.InLine(memory, first == kFlood ? kOther : kFlood, 60);
        share = {};
        std::vector<budget::Key> keys = order.Order();
        clock.Pass(budget::Pool::kWindow * 2);
        return keys;
    };
    EXPECT_EQ(served(std::chrono::seconds(50), kFlood), (std::vector<budget::Key>{kOther, kFlood}));
    EXPECT_EQ(served(budget::Pool::kWindow + std::chrono::seconds(1), kOther),
              (std::vector<budget::Key>{kFlood, kOther}));

    for (budget::Key key = 1000; key < 3000; ++key) budget::Share share = memory.Take(1, later, key);
    EXPECT_EQ(memory.Remembered(), 2000u);
    clock.Pass(budget::Pool::kWindow + std::chrono::seconds(1));
    budget::Share share = memory.Take(1, later, kFlood);
    EXPECT_EQ(memory.Remembered(), 1u);
}

}  // namespace
