#pragma once
// What the store does while a test runs: the commits it makes and the plans of the
// statements it runs; and reads of a table refused, as a broken disk refuses them.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "store/sql.h"
#include "store/store.h"

namespace testutil {

// Counts the transactions that write, each a durable commit, while it lives.
class CommitCounter {
public:
    CommitCounter() { hook(&CommitCounter::onCommit, this); }
    ~CommitCounter() { hook(nullptr, nullptr); }
    int count() const { return commits_; }

private:
    static void hook(int (*fn)(void*), void* self) {
        store::Conn c;
        sqlite3_commit_hook(store::Handle(c).getHandle(), fn, self);
    }
    static int onCommit(void* self) {
        ++static_cast<CommitCounter*>(self)->commits_;
        return 0;
    }
    int commits_ = 0;
};

// The statements run while it lives, each once, with their values written in.
class StatementLog {
public:
    StatementLog() { trace(SQLITE_TRACE_STMT, &StatementLog::onStatement, this); }
    ~StatementLog() { trace(0, nullptr, nullptr); }

    const std::vector<std::string>& statements() const { return statements_; }

    // The EXPLAIN QUERY PLAN lines, joined by "; ", of the first logged statement that
    // contains part; empty when none does.
    std::string planOf(std::string_view part) const {
        for (const auto& sql : statements_) {
            if (sql.find(part) == std::string::npos) continue;
            std::string plan;
            // A statement that has no plan (BEGIN, ROLLBACK) has an empty one.
            std::ignore = store::Query("EXPLAIN QUERY PLAN " + sql, {}, [&](const store::Row& r) {
                if (!plan.empty()) plan += "; ";
                plan += r.Text(3);
            });
            return plan;
        }
        return {};
    }

private:
    static void trace(unsigned mask, int (*fn)(unsigned, void*, void*, void*), void* self) {
        store::Conn c;
        sqlite3_trace_v2(store::Handle(c).getHandle(), mask, fn, self);
    }
    static int onStatement(unsigned, void* self, void* stmt, void*) {
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
        if (!sql) return 0;
        auto& seen = static_cast<StatementLog*>(self)->statements_;
        if (std::find(seen.begin(), seen.end(), sql) == seen.end()) seen.emplace_back(sql);
        sqlite3_free(sql);
        return 0;
    }
    std::vector<std::string> statements_;
};

// While it lives, the queries that read the table fail; writes to it still go.
class RefusedReads {
public:
    // With a column, only the reads of that column of the table are refused.
    explicit RefusedReads(std::string table, std::string column = {})
        : table_(std::move(table)), column_(std::move(column)) {
        authorize(&RefusedReads::check, this);
    }
    ~RefusedReads() { authorize(nullptr, nullptr); }

private:
    static void authorize(int (*fn)(void*, int, const char*, const char*, const char*, const char*), void* self) {
        store::Conn c;
        sqlite3_set_authorizer(store::Handle(c).getHandle(), fn, self);
    }
    // Each statement's first call names what it is: a read within a SELECT is refused.
    static int check(void* self, int action, const char* table, const char* column, const char*, const char*) {
        auto* r = static_cast<RefusedReads*>(self);
        if (action == SQLITE_SELECT) r->selecting_ = true;
        if (action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE) r->selecting_ = false;
        bool refused = r->selecting_ && action == SQLITE_READ && table && r->table_ == table &&
                       (r->column_.empty() || (column && r->column_ == column));
        return refused ? SQLITE_DENY : SQLITE_OK;
    }
    std::string table_, column_;
    bool selecting_ = false;
};

}  // namespace testutil
