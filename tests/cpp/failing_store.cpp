/*
 * Counts the statements announced to Before and BeforeRead and answers the chosen ones with an
 * error code, 0 letting a statement run. Arming either countdown resets both, so only one kind
 * fails at a time.
 */
#include "failing_store.h"
#include "store/sql.h"

namespace testutil {

FailingStore::FailingStore() : previous_(store::UseWrites(this)) {}

FailingStore::~FailingStore() { store::UseWrites(previous_); }

void FailingStore::arm(Countdown& armed, int nth, int code, bool lasting) {
    std::lock_guard lock(mu_);
    writes_ = reads_ = {};
    armed.nth = nth;
    code_ = code;
    armed.lasting = lasting;
    failed_.clear();
}

void FailingStore::Fail(int nth, int code) { arm(writes_, nth, code); }

void FailingStore::FailFrom(int nth, int code) { arm(writes_, nth, code, true); }

// An nth of 0 switches the countdown off.
void FailingStore::Heal() { arm(writes_, 0, 0); }

void FailingStore::FailRead(int nth, int code) { arm(reads_, nth, code); }

std::string FailingStore::Failed() {
    std::lock_guard lock(mu_);
    return failed_;
}

int FailingStore::count(Countdown& counted, std::string_view sql) {
    std::lock_guard lock(mu_);
    ++counted.seen;
    // With nth 2, the second statement fails; the third does too only when lasting.
    if (counted.nth == 0 || counted.seen < counted.nth || (counted.seen > counted.nth && !counted.lasting)) return 0;
    if (failed_.empty()) failed_ = sql;
    return code_;
}

int FailingStore::Before(std::string_view sql) { return count(writes_, sql); }

int FailingStore::BeforeRead(std::string_view sql) { return count(reads_, sql); }

}  // namespace testutil
