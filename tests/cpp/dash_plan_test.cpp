/*
 * Runs both dashboard pages against a seeded database, records the SQL text they run, and asks
 * SQLite for the plan of each SELECT. statementsOf collects the texts through a trace hook, and
 * plan turns one text into its plan lines. The test then fails on a scan of the snippets table, or
 * on a scan that is not the first line of a plan.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "dash_fixture.h"
#include "pages/summary.h"
#include "pages/today.h"
#include "store/sql.h"

namespace {

using testutil::DashFixture;

// Every statement the two dashboards run, as prepared.
class DashPlanTest : public DashFixture {
protected:
    std::vector<std::string> statementsOf(void (*page)(http::Response&, http::Request&, timeutil::Time)) {
        std::vector<std::string> seen;
        auto trace = [](unsigned, void* ctx, void* stmt, void*) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
            return 0;
        };
        {
            // The hook belongs to one connection, so the test relies on the page running on that
            // same one; this handle is given up before the page starts.
            store::Conn c;
            sqlite3_trace_v2(store::Handle(c).getHandle(), SQLITE_TRACE_STMT, trace, &seen);
        }
        serve([&](http::Response& r, http::Request& q) { page(r, q, now); }, "/page");
        store::Conn c;
        // The hook holds a pointer to the local vector, so it has to be removed before this
        // function returns.
        sqlite3_trace_v2(store::Handle(c).getHandle(), 0, nullptr, nullptr);
        return seen;
    }

    static std::vector<std::string> plan(const std::string& sql) {
        std::vector<std::string> rows;
        EXPECT_TRUE(store::Query("EXPLAIN QUERY PLAN " + sql, {}, [&](const store::Row& r) { rows.push_back(r.Text(3)); }));
        return rows;
    }
};

TEST_F(DashPlanTest, QueriesSearchByIndexAndNeverScanInsideALoop) {
    addSnippet({.id = "s1", .todo = "todo", .due = "2024-03-08"});
    addAnno({.id = "a1", .snippet = "s1", .user = bob, .note = "@爱丽丝"});
    addComment({.id = "c1", .snippet = "s1"});
    addRevision("r1", "s1", "旧", "2024-03-06T00:00:00.000Z");

    size_t selects = 0;
    for (auto page : {pages::TodayPageAt, pages::SummaryPageAt}) {
        for (const auto& sql : statementsOf(page)) {
            if (!sql.starts_with("SELECT") || sql.find(" FROM sessions ") != std::string::npos) continue;
            ++selects;
            auto rows = plan(sql);
            std::string shown;
            for (const auto& r : rows) shown += "\n  " + r;
            SCOPED_TRACE(sql + shown);
            ASSERT_FALSE(rows.empty());
            for (size_t i = 0; i < rows.size(); ++i) {
                // The big table is always reached through an index.
                EXPECT_FALSE(rows[i].starts_with("SCAN snippets") || rows[i] == "SCAN s" || rows[i].starts_with("SCAN s "));
                // A table read whole may only be the outer loop, read once per request.
                if (i > 0 && rows[i].starts_with("SCAN ")) ADD_FAILURE() << "a scan inside a loop";
            }
        }
    }
    // Without this floor the test would pass if the trace recorded nothing; the twelve are counted
    // over both pages together.
    EXPECT_GE(selects, 12u);
}

}  // namespace
