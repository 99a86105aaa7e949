#include "failing_store.h"
#include "store/sql.h"

namespace testutil {

FailingStore::FailingStore() : previous_(store::UseWrites(this)) {}

FailingStore::~FailingStore() { store::UseWrites(previous_); }

void FailingStore::arm(Countdown& armed, int nth, int code) {
    std::lock_guard lock(mu_);
    writes_ = reads_ = {};
    armed.nth = nth;
    code_ = code;
    failed_.clear();
}

void FailingStore::Fail(int nth, int code) { arm(writes_, nth, code); }

void FailingStore::FailRead(int nth, int code) { arm(reads_, nth, code); }

std::string FailingStore::Failed() {
    std::lock_guard lock(mu_);
    return failed_;
}

int FailingStore::count(Countdown& counted, std::string_view sql) {
    std::lock_guard lock(mu_);
    if (++counted.seen != counted.nth) return 0;
    failed_ = sql;
    return code_;
}

int FailingStore::Before(std::string_view sql) { return count(writes_, sql); }

int FailingStore::BeforeRead(std::string_view sql) { return count(reads_, sql); }

}  // namespace testutil
