// The statements that would walk every row of a user without an index: each is served
// by its own, in its order, so nothing is sorted.
#include <gtest/gtest.h>

#include "db_probe.h"
#include "http/url.h"
#include "snippet_fixture.h"

namespace {

class QueryPlans : public testutil::SnippetFixture {};

TEST_F(QueryPlans, TitleCheckSnapshotAndBothSearchesUseTheirIndexes) {
    for (int i = 0; i < 3; ++i) saved({{"title", "needle " + std::to_string(i)}, {"content", "针 needle"}});
    // A body larger than one batch of the snapshot, so that the snapshot goes on from a row.
    saved({{"title", "large"}, {"content", std::string(1536 * 1024, 'x')}});
    testutil::StatementLog log;
    saved({{"title", "Needle 1"}, {"group", "未分组"}});
    EXPECT_EQ(root.Get("list").status, 200);
    EXPECT_EQ(root.Get("search&q=needle").json.value("engine", ""), "fts");
    EXPECT_EQ(root.Get("search&q=" + http::QueryEscape("针")).json.value("engine", ""), "like");

    struct Case {
        std::string statement, plan;
    };
    std::vector<Case> cases = {
        {"LOWER(TRIM(title)) = LOWER(",
         "SEARCH snippets USING INDEX idx_snippets_title (user_id=? AND group_name=? AND <expr>=?)"},
        {"WHERE user_id = 1 ORDER BY created_at DESC, rowid",
         "SEARCH snippets USING INDEX idx_snippets_created (user_id=?)"},
        {"AND rowid > ", "SEARCH snippets USING INDEX idx_snippets_created (user_id=? AND created_at=? AND rowid>?)"},
        {"AND created_at < ", "SEARCH snippets USING INDEX idx_snippets_created (user_id=? AND created_at<?)"},
        {"WHERE rowid = ", "SEARCH snippets USING INTEGER PRIMARY KEY (rowid=?)"},
        {"SELECT rowid FROM snippets INDEXED BY idx_snippets_updated",
         "SEARCH snippets USING COVERING INDEX idx_snippets_updated (user_id=?)"},
        {"SELECT rowid, title, group_name, tags, note, content FROM snippets",
         "SEARCH snippets USING INDEX idx_snippets_updated (user_id=?)"},
        {"snippets_fts MATCH", "SCAN snippets_fts VIRTUAL TABLE INDEX 0:M6"},
        {"FROM snippets WHERE id = ", "SEARCH snippets USING INDEX sqlite_autoindex_snippets_1 (id=?)"},
    };
    // Each plan whole: a sort would show as one more step.
    for (const auto& c : cases) EXPECT_EQ(log.planOf(c.statement), c.plan) << c.statement;
}

}  // namespace
