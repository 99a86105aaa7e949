#pragma once
// The statements themselves, for the store's table modules and the sessions: every
// other room reaches the database through the table modules, which the check raw_sql
// under ctest holds them to.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/SQLiteCpp.h>

#include "store/store.h"

namespace store {

// The connection, to a caller that holds it.
SQLite::Database& Handle(Conn& held);

// A row being read; columns by index from 0.
class Row {
public:
    explicit Row(SQLite::Statement& st) : st_(st) {}
    std::string Text(int i) const;                 // NULL reads as empty text
    std::optional<std::string> OptText(int i) const;  // NULL stays apart
    // The text without a copy, valid until the next row; NULL reads as empty text.
    std::string_view View(int i) const;
    int64_t Int(int i) const;
    bool IsNull(int i) const;
    int Count() const;

private:
    SQLite::Statement& st_;
};

// What the engine answers a write with: its own result, or a test's that fails it the
// way a full disk (SQLITE_FULL), a broken one (SQLITE_IOERR) or another process's lock
// (SQLITE_BUSY) does. Asked before each statement of Exec that writes: every one that
// is not read-only, with BEGIN IMMEDIATE and COMMIT (never ROLLBACK). BeforeRead is
// asked the same before each query (QueryWhile and all built on it).
class Writes {
public:
    virtual ~Writes() = default;
    // 0 to run the statement; else the engine's result code it fails with instead.
    virtual int Before(std::string_view sql) = 0;
    virtual int BeforeRead(std::string_view) { return 0; }
};
// Puts writes in (nullptr: the engine's own again) and gives back the one it replaces,
// which no statement uses any more once this returns.
Writes* UseWrites(Writes* writes);

// One statement that returns no rows.
Result Exec(std::string_view sql, const Args& args = {});
// One query; fn runs for each row. The rows are read to the end before it returns.
Result Query(std::string_view sql, const Args& args, const std::function<void(const Row&)>& fn);
// The same while fn asks for more (returns true); the statement is closed when it stops.
Result QueryWhile(std::string_view sql, const Args& args, const std::function<bool(const Row&)>& fn);
// The first row's first column as integer or text, when there is a row.
std::optional<int64_t> QueryInt(std::string_view sql, const Args& args = {});
std::optional<std::string> QueryText(std::string_view sql, const Args& args = {});
// The first row as read makes it; NotFound when the query gives none. The rows are
// read to the end.
template <class T, class Read>
Found<T> QueryOne(std::string_view sql, const Args& args, Read&& read) {
    Found<T> found;
    Result r = Query(sql, args, [&](const Row& row) {
        if (!found.row) found.row = read(row);
    });
    if (!r) found.status = r;
    else if (!found.row) found.status = Status::Missing();
    return found;
}

// Every row as read makes it; on a failure no rows, and the status.
template <class T, class Read>
Listed<T> QueryList(std::string_view sql, const Args& args, Read&& read) {
    Listed<T> out;
    out.status = Query(sql, args, [&](const Row& row) { out.rows.push_back(read(row)); });
    if (!out.ok()) out.rows.clear();
    return out;
}
// The first row's first column as an integer (a count, an identifier); 0 without a row.
Known<int64_t> QueryNumber(std::string_view sql, const Args& args = {});
// Whether the query gives a row.
Known<bool> QueryExists(std::string_view sql, const Args& args = {});

}  // namespace store
