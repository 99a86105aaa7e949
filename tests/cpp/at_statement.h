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

// Runs a step once, inside a write of the store (holding the connection): the first, or
// the nth, whose statement starts with a text and holds another. Hooks of the store put
// in before it (a FailingStore, another AtStatement) still answer the write.
class AtStatement : public store::Writes {
public:
    AtStatement(std::string start, std::function<void()> step, std::string holds = "", int nth = 1)
        : start_(std::move(start)),
          holds_(std::move(holds)),
          step_(std::move(step)),
          nth_(nth),
          previous_(store::UseWrites(this)) {}
    ~AtStatement() override { store::UseWrites(previous_); }
    AtStatement(const AtStatement&) = delete;
    AtStatement& operator=(const AtStatement&) = delete;

    int Before(std::string_view sql) override {
        if (sql.starts_with(start_) && sql.find(holds_) != std::string_view::npos && ++seen_ == nth_) step_();
        return previous_ ? previous_->Before(sql) : 0;
    }
    bool Fired() const { return seen_ >= nth_; }

private:
    std::string start_, holds_;
    std::function<void()> step_;
    int nth_;
    std::atomic<int> seen_{0};
    store::Writes* previous_;
};

// Inside the import's statement, which holds the connection: until the requests started
// meanwhile wait for it, and long enough that the import lets them in after its slice.
inline void untilOthersWait() {
    for (int i = 0; i < 5000 && !store::OthersWaiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

}  // namespace testutil
