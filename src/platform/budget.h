#pragma once
// An amount of memory that work running at once shares: each piece takes its share
// before it allocates and gives it back when done; a piece that does not fit waits its
// turn, in the order they came, until its deadline.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

namespace budget {

using Clock = std::chrono::steady_clock;

class Pool;

// A share taken from a pool, given back when it ends; empty when none was granted.
class Share {
public:
    Share() = default;
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    ~Share();
    explicit operator bool() const { return pool_ != nullptr; }
    uint64_t Bytes() const { return bytes_; }

private:
    friend class Pool;
    Share(Pool* pool, uint64_t bytes) : pool_(pool), bytes_(bytes) {}
    void giveBack();

    Pool* pool_ = nullptr;
    uint64_t bytes_ = 0;
};

class Pool {
public:
    explicit Pool(uint64_t bytes) : size_(bytes) {}
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    uint64_t Size() const { return size_; }
    // bytes of the pool, once the ones before have theirs and there is room; an empty
    // share at once when bytes exceed the whole pool, or when the deadline comes first.
    Share Take(uint64_t bytes, Clock::time_point deadline);

    uint64_t Used() const;
    // The most that was taken at one time.
    uint64_t Peak() const;
    // How many are waiting for their share.
    size_t Waiting() const;

private:
    friend class Share;
    void give(uint64_t bytes);

    const uint64_t size_;
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::list<uint64_t> queue_;  // what each waiter asks for, first come first
    uint64_t used_ = 0, peak_ = 0;
};

}  // namespace budget
