#include "failing_store.h"
#include "store/sql.h"

namespace testutil {

FailingStore::FailingStore() : previous_(store::UseWrites(this)) {}

FailingStore::~FailingStore() { store::UseWrites(previous_); }

void FailingStore::Fail(int nth, int code) {
    std::lock_guard lock(mu_);
    nth_ = nth;
    code_ = code;
    seen_ = 0;
    lasting_ = false;
    failed_.clear();
}

void FailingStore::FailFrom(int nth, int code) {
    Fail(nth, code);
    std::lock_guard lock(mu_);
    lasting_ = true;
}

void FailingStore::Heal() { Fail(0, 0); }

std::string FailingStore::Failed() {
    std::lock_guard lock(mu_);
    return failed_;
}

int FailingStore::Before(std::string_view sql) {
    std::lock_guard lock(mu_);
    ++seen_;
    if (nth_ == 0 || seen_ < nth_ || (seen_ > nth_ && !lasting_)) return 0;
    if (failed_.empty()) failed_ = sql;
    return code_;
}

}  // namespace testutil
