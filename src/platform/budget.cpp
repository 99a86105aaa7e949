#include "platform/budget.h"

#include <algorithm>
#include <utility>

namespace budget {

Share::Share(Share&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

Share& Share::operator=(Share&& other) noexcept {
    if (this != &other) {
        giveBack();
        pool_ = std::exchange(other.pool_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

Share::~Share() { giveBack(); }

void Share::giveBack() {
    if (pool_) pool_->give(bytes_);
    pool_ = nullptr;
    bytes_ = 0;
}

Share Pool::Take(uint64_t bytes, Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    if (bytes > size_) return {};
    auto me = queue_.insert(queue_.end(), bytes);
    bool granted = changed_.wait_until(lock, deadline, [&] { return queue_.begin() == me && used_ + bytes <= size_; });
    queue_.erase(me);
    if (granted) {
        used_ += bytes;
        peak_ = std::max(peak_, used_);
    }
    lock.unlock();
    // Whoever is first in line now may fit.
    changed_.notify_all();
    return granted ? Share(this, bytes) : Share();
}

void Pool::give(uint64_t bytes) {
    {
        std::lock_guard lock(mu_);
        used_ -= bytes;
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
