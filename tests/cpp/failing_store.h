#pragma once
#include <mutex>
#include <string>
#include <string_view>

#include "store/sql.h"
#include "store/store.h"

namespace testutil {

// A store whose writes or reads fail on demand: put in place of the engine's own for the
// life of the object, it fails one write (BEGIN IMMEDIATE and COMMIT count, see
// store::Writes) or one query with the engine's code of a full disk, a broken one or a
// lock held by another process.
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
    // The same for the nth query; writes run.
    void FailRead(int nth, int code);
    // The statement that was failed since the last Fail or FailRead; empty while none was.
    std::string Failed();

    int Before(std::string_view sql) override;
    int BeforeRead(std::string_view sql) override;

private:
    // One kind of statement counted: the nth of them fails.
    struct Countdown {
        int nth = 0, seen = 0;
        bool lasting = false;  // every later one fails too
    };
    void arm(Countdown& armed, int nth, int code, bool lasting = false);
    int count(Countdown& counted, std::string_view sql);

    std::mutex mu_;
    Countdown writes_, reads_;
    int code_ = 0;
    std::string failed_;
    store::Writes* previous_;
};

}  // namespace testutil
