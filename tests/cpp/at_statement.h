#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "store/sql.h"
#include "store/store.h"

namespace testutil {

// A hook of the store put in over the ones before it (a FailingStore, another hook),
// which still answer every statement: it sees each write first, in Seen. A class built
// on it calls Remove first in its destructor: a statement of another thread (the
// background settling) may come while its members go.
class OverWrites : public store::Writes {
public:
    OverWrites() : previous_(store::UseWrites(this)) {}
    ~OverWrites() override { Remove(); }
    OverWrites(const OverWrites&) = delete;
    OverWrites& operator=(const OverWrites&) = delete;

    int Before(std::string_view sql) final {
        Seen(sql);
        return previous_ ? previous_->Before(sql) : 0;
    }
    int BeforeRead(std::string_view sql) final {
        SeenRead(sql);
        return previous_ ? previous_->BeforeRead(sql) : 0;
    }

protected:
    virtual void Seen(std::string_view sql) = 0;
    virtual void SeenRead(std::string_view) {}
    void Remove() {
        if (!removed_) store::UseWrites(previous_);
        removed_ = true;
    }

private:
    store::Writes* previous_;
    bool removed_ = false;
};

// Runs a step once, inside a write of the store (holding the connection): the first, or
// the nth, whose statement starts with a text and holds another.
class AtStatement : public OverWrites {
public:
    AtStatement(std::string start, std::function<void()> step, std::string holds = "", int nth = 1)
        : start_(std::move(start)), holds_(std::move(holds)), step_(std::move(step)), nth_(nth) {}
    ~AtStatement() override { Remove(); }
    bool Fired() const { return seen_ >= nth_; }

protected:
    void Seen(std::string_view sql) override {
        if (sql.starts_with(start_) && sql.find(holds_) != std::string_view::npos && ++seen_ == nth_) step_();
    }

private:
    std::string start_, holds_;
    std::function<void()> step_;
    int nth_;
    std::atomic<int> seen_{0};
};

// Sleeps in the first so many writes whose statement starts with a text: a slow disk.
class SlowStatements : public OverWrites {
public:
    SlowStatements(std::string start, std::chrono::milliseconds pause, int times)
        : start_(std::move(start)), pause_(pause), times_(times) {}
    ~SlowStatements() override { Remove(); }

protected:
    void Seen(std::string_view sql) override {
        if (sql.starts_with(start_) && times_-- > 0) std::this_thread::sleep_for(pause_);
    }

private:
    std::string start_;
    std::chrono::milliseconds pause_;
    std::atomic<int> times_;
};

// Runs a step once, inside the first read of the store whose statement holds a text
// (holding the connection).
class AtRead : public OverWrites {
public:
    AtRead(std::string holds, std::function<void()> step) : holds_(std::move(holds)), step_(std::move(step)) {}
    ~AtRead() override { Remove(); }

protected:
    void Seen(std::string_view) override {}
    void SeenRead(std::string_view sql) override {
        if (!fired_ && sql.find(holds_) != std::string_view::npos) {
            fired_ = true;
            step_();
        }
    }

private:
    std::string holds_;
    std::function<void()> step_;
    std::atomic<bool> fired_{false};
};

// Inside the import's statement, which holds the connection: until the requests started
// meanwhile wait for it, and long enough that the import lets them in after its slice.
inline void untilOthersWait() {
    for (int i = 0; i < 5000 && !store::OthersWaiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

}  // namespace testutil
