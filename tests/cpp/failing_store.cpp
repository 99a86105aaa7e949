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
    failed_.clear();
}

std::string FailingStore::Failed() {
    std::lock_guard lock(mu_);
    return failed_;
}

int FailingStore::Before(std::string_view sql) {
    std::lock_guard lock(mu_);
    if (++seen_ != nth_) return 0;
    failed_ = sql;
    return code_;
}

}  // namespace testutil
