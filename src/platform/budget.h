#pragma once
// An amount of memory that work running at once shares: each piece takes its share
// before it allocates and gives it back when done; a piece that does not fit waits its
// turn until its deadline. Each piece is for someone (a key), and the turns are shared
// out between keys, so that one key's many pieces, or many keys that keep the pool busy,
// cannot keep another's waiting.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
// those alike, the key that has used the pool least of late (the bytes it held times how
// long, fading over kWindow; a key new to the pool, or idle for longer than that, has
// used none, so that its first check waits behind no key that has used any), then the
// one whose turn came first, where a key that gives a share back goes to the end of the
// line; a waiter that does not fit keeps everyone behind it waiting. While another key
// waits, a key that already holds a share takes no more than half the pool in all; alone,
// a key may have all of it.
class Pool {
public:
    // A key's use fades to about a third (1/e) over this time, and a key that has held
    // nothing for longer is forgotten.
    static constexpr auto kWindow = std::chrono::minutes(1);
    // The clock that a key's use is measured by (tests set their own); deadlines are Clock's.
    using Now = std::function<Clock::time_point()>;

    explicit Pool(uint64_t bytes, Now now = Clock::now) : size_(bytes), now_(std::move(now)) {}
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
    // How many keys the pool keeps the use of.
    size_t Remembered() const;

private:
    friend class Share;
    struct Waiter {
        Key key;
        uint64_t bytes;
        uint64_t turn;
    };
    // What a key holds, and its use of late in byte-seconds as it stood at `at`.
    struct Usage {
        uint64_t bytes = 0;
        size_t shares = 0;
        double use = 0;
        Clock::time_point at;
    };
    void give(Key key, uint64_t bytes);
    // Under the lock: the waiter whose share is granted now, if any.
    const Waiter* next() const;
    bool heldBack(const Waiter& w) const;
    // Under the lock: the key's usage brought up to now, kept from now on.
    Usage& usage(Key key, Clock::time_point now);
    void forgetIdle(Clock::time_point now);

    const uint64_t size_;
    const Now now_;
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::list<Waiter> queue_;
    std::map<Key, Usage> usage_;  // a key idle for longer than kWindow is forgotten at the next take
    uint64_t used_ = 0, peak_ = 0, turns_ = 0;
};

}  // namespace budget
