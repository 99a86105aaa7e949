#pragma once
#include <mutex>
#include <string>
#include <string_view>

#include "store/sql.h"
#include "store/store.h"

namespace testutil {

// A store whose writes fail on demand: put in place of the engine's own for the life of
// the object, it fails one write (BEGIN IMMEDIATE and COMMIT count, see store::Writes)
// with the engine's code of a full disk, a broken one or a lock held by another process.
class FailingStore : public store::Writes {
public:
    FailingStore();
    ~FailingStore() override;
    FailingStore(const FailingStore&) = delete;
    FailingStore& operator=(const FailingStore&) = delete;

    // The nth write from now (1: the next) fails with code (SQLITE_FULL, ...); the writes
    // before and after it run.
    void Fail(int nth, int code);
    // The nth write from now and every later one fail, as on a disk that stays full or
    // read-only, until Heal.
    void FailFrom(int nth, int code);
    void Heal();
    // The statement that was failed since the last Fail; empty while none was.
    std::string Failed();

    int Before(std::string_view sql) override;

private:
    std::mutex mu_;
    int nth_ = 0, code_ = 0, seen_ = 0;
    bool lasting_ = false;
    std::string failed_;
    store::Writes* previous_;
};

}  // namespace testutil
