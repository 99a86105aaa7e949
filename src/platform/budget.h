#pragma once
// An amount of memory that work running at once shares: each piece takes its share
// before it allocates and gives it back when done; a piece that does not fit waits its
// turn until its deadline. Each piece is for someone (a key), and the turns are shared
// out between keys, so that one key's many pieces cannot keep another's waiting.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>

namespace budget {

using Clock = std::chrono::steady_clock;
// Whom a piece of work is for.
using Key = int64_t;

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
    Share(Pool* pool, Key key, uint64_t bytes) : pool_(pool), key_(key), bytes_(bytes) {}
    void giveBack();

    Pool* pool_ = nullptr;
    Key key_ = 0;
    uint64_t bytes_ = 0;
};

// The turns: a key that holds no share goes before every key that holds some; among
// those alike, the one whose turn came first, where a key that gives a share back goes
// to the end of the line; a waiter that does not fit keeps everyone behind it waiting.
// While another key waits, a key that already holds a share takes no more than half the
// pool in all; alone, a key may have all of it.
class Pool {
public:
    explicit Pool(uint64_t bytes) : size_(bytes) {}
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    uint64_t Size() const { return size_; }
    // bytes of the pool for key, in its turn; an empty share at once when bytes exceed
    // the whole pool, or when the deadline comes first.
    Share Take(uint64_t bytes, Clock::time_point deadline, Key key = 0);

    uint64_t Used() const;
    // The most that was taken at one time.
    uint64_t Peak() const;
    // How many are waiting for their share.
    size_t Waiting() const;

private:
    friend class Share;
    struct Waiter {
        Key key;
        uint64_t bytes;
        uint64_t turn;
    };
    void give(Key key, uint64_t bytes);
    // Under the lock: the waiter whose share is granted now, if any.
    const Waiter* next() const;
    bool heldBack(const Waiter& w) const;

    struct Held {
        uint64_t bytes = 0;
        size_t shares = 0;
    };

    const uint64_t size_;
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::list<Waiter> queue_;
    std::map<Key, Held> held_;  // keys that hold none are left out
    uint64_t used_ = 0, peak_ = 0, turns_ = 0;
};

}  // namespace budget
