#pragma once
// Work on batches in a thread of its own, so that the next batch is made while the
// last one is worked on.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace handoff {

// One batch is worked on at a time, in the order handed over. Two batches serve a
// whole run: handing one over gives back the one worked on before, as the work left
// it, so buffers inside a batch are reused.
template <class Batch>
class Worker {
public:
    explicit Worker(std::function<void(Batch&)> work) : work_(std::move(work)), thread_([this] { run(); }) {}
    // Waits for the batch being worked on; what the work threw is dropped.
    ~Worker() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Once the batch before is done, takes batch and puts that one in its place.
    // Throws what the work threw; after that no batch is worked on.
    void Give(Batch& batch) {
        {
            std::unique_lock lock(mu_);
            waitIdle(lock);
            std::swap(batch, current_);
            busy_ = true;
        }
        changed_.notify_all();
    }
    // Waits until every batch handed over is done; throws what the work threw.
    void Finish() {
        std::unique_lock lock(mu_);
        waitIdle(lock);
    }

private:
    void waitIdle(std::unique_lock<std::mutex>& lock) {
        changed_.wait(lock, [this] { return !busy_; });
        if (failed_) std::rethrow_exception(failed_);
    }

    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || stop_; });
            if (!busy_) return;
            bool skip = static_cast<bool>(failed_);
            lock.unlock();
            std::exception_ptr failed;
            try {
                if (!skip) work_(current_);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            if (failed) failed_ = failed;
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::function<void(Batch&)> work_;
    std::mutex mu_;
    std::condition_variable changed_;
    Batch current_{};
    bool busy_ = false, stop_ = false;
    std::exception_ptr failed_;
    std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace handoff
