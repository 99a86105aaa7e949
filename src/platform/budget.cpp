#include "platform/budget.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace budget {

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
    auto me = queue_.insert(queue_.end(), Waiter{key, bytes, ++turns_});
    bool granted = changed_.wait_until(lock, deadline, [&] { return next() == &*me; });
    queue_.erase(me);
    if (granted) {
        used_ += bytes;
        Held& held = held_[key];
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
    auto held = held_.find(w.key);
    if (held == held_.end() || held->second.bytes + w.bytes <= size_ / 2) return false;
    return std::any_of(queue_.begin(), queue_.end(), [&](const Waiter& other) { return other.key != w.key; });
}

const Pool::Waiter* Pool::next() const {
    std::vector<const Waiter*> line;
    for (const auto& w : queue_) line.push_back(&w);
    auto place = [&](const Waiter* w) { return std::pair(held_.contains(w->key), w->turn); };
    std::sort(line.begin(), line.end(), [&](const Waiter* a, const Waiter* b) { return place(a) < place(b); });
    // A key's later waiters stay behind its first one that is held back.
    std::set<Key> skipped;
    for (const Waiter* w : line) {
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
        auto held = held_.find(key);
        held->second.bytes -= bytes;
        if (--held->second.shares == 0) held_.erase(held);
        // Served: the key's waiters go to the end of the line.
        for (auto& w : queue_)
            if (w.key == key) w.turn = ++turns_;
    }
    changed_.notify_all();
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

}  // namespace budget
