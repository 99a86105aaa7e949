#include "platform/budget.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace budget {

namespace {

// A use of `use` byte-seconds, with `bytes` held since, after `since`: the old use fades
// and the held bytes add theirs, fading as they come.
double faded(double use, uint64_t bytes, Clock::duration since) {
    const double window = std::chrono::duration<double>(Pool::kWindow).count();
    const double seconds = std::max(0.0, std::chrono::duration<double>(since).count());
    const double gone = -std::expm1(-seconds / window);
    return use * (1 - gone) + static_cast<double>(bytes) * window * gone;
}

}  // namespace

Share::Share(Share&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      key_(std::exchange(other.key_, 0)),
      bytes_(std::exchange(other.bytes_, 0)) {}

Share& Share::operator=(Share&& other) noexcept {
    if (this != &other) {
        giveBack();
        pool_ = std::exchange(other.pool_, nullptr);
        key_ = std::exchange(other.key_, 0);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

Share::~Share() { giveBack(); }

void Share::giveBack() {
    if (pool_) pool_->give(key_, bytes_);
    pool_ = nullptr;
    key_ = 0;
    bytes_ = 0;
}

Share Pool::Take(uint64_t bytes, Clock::time_point deadline, Key key) {
    std::unique_lock lock(mu_);
    if (bytes > size_) return {};
    forgetIdle(now_());
    auto me = queue_.insert(queue_.end(), Waiter{key, bytes, ++turns_});
    bool granted = changed_.wait_until(lock, deadline, [&] { return next() == &*me; });
    queue_.erase(me);
    if (granted) {
        used_ += bytes;
        Usage& held = usage(key, now_());
        held.bytes += bytes;
        ++held.shares;
        peak_ = std::max(peak_, used_);
    }
    lock.unlock();
    // Whoever is next now may fit, also after one that gave up held others back.
    changed_.notify_all();
    return granted ? Share(this, key, bytes) : Share();
}

// A key that holds a share already and would pass half the pool while another waits.
bool Pool::heldBack(const Waiter& w) const {
    auto held = usage_.find(w.key);
    if (held == usage_.end() || held->second.shares == 0 || held->second.bytes + w.bytes <= size_ / 2) return false;
    return std::any_of(queue_.begin(), queue_.end(), [&](const Waiter& other) { return other.key != w.key; });
}

const Pool::Waiter* Pool::next() const {
    const Clock::time_point now = now_();
    // Holding none, least use of late, first turn.
    std::vector<std::tuple<bool, double, uint64_t, const Waiter*>> line;
    for (const auto& w : queue_) {
        auto u = usage_.find(w.key);
        if (u == usage_.end()) line.emplace_back(false, 0.0, w.turn, &w);
        else line.emplace_back(u->second.shares > 0, faded(u->second.use, u->second.bytes, now - u->second.at), w.turn, &w);
    }
    std::sort(line.begin(), line.end());
    // A key's later waiters stay behind its first one that is held back.
    std::set<Key> skipped;
    for (const auto& [holds, use, turn, w] : line) {
        if (skipped.contains(w->key)) continue;
        if (heldBack(*w)) {
            skipped.insert(w->key);
            continue;
        }
        return used_ + w->bytes <= size_ ? w : nullptr;
    }
    return nullptr;
}

void Pool::give(Key key, uint64_t bytes) {
    {
        std::lock_guard lock(mu_);
        used_ -= bytes;
        Usage& held = usage(key, now_());
        held.bytes -= bytes;
        --held.shares;
        // Served: the key's waiters go to the end of the line.
        for (auto& w : queue_)
            if (w.key == key) w.turn = ++turns_;
    }
    changed_.notify_all();
}

Pool::Usage& Pool::usage(Key key, Clock::time_point now) {
    Usage& u = usage_[key];
    u.use = faded(u.use, u.bytes, now - u.at);
    u.at = now;
    return u;
}

void Pool::forgetIdle(Clock::time_point now) {
    std::erase_if(usage_, [&](const auto& entry) { return entry.second.shares == 0 && now - entry.second.at > kWindow; });
}

uint64_t Pool::Used() const {
    std::lock_guard lock(mu_);
    return used_;
}

uint64_t Pool::Peak() const {
    std::lock_guard lock(mu_);
    return peak_;
}

size_t Pool::Waiting() const {
    std::lock_guard lock(mu_);
    return queue_.size();
}

size_t Pool::Remembered() const {
    std::lock_guard lock(mu_);
    return usage_.size();
}

}  // namespace budget
