/*
 * Compares the store's content version before and after single statements, to fix when it has to
 * move and when it must stay. Versions are tested for equality alone, so nothing here depends on
 * their form or on one being larger than another.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

#include "store/sql.h"
#include "store/store.h"
#include "test_util.h"

namespace {

using store::CurrentContentVersion;

TEST(ContentVersion, MovesWithEveryContentTableButNotWithSessions) {
    testutil::FreshStore db;
    auto before = CurrentContentVersion();
    // An unknown version would make the comparisons below worthless, so it is ruled out first.
    EXPECT_TRUE(before.known);
    EXPECT_EQ(CurrentContentVersion(), before);

    // The same "before" serves all three statements, so a small drift in any of them would still
    // show at the end.
    for (const char* sql : {"INSERT INTO sessions (id, csrf, created_at, expires_at) VALUES ('s', '', 'c', 'e')",
                            "UPDATE sessions SET user_id = 1", "DELETE FROM sessions"}) {
        ASSERT_TRUE(store::Exec(sql)) << sql;
        EXPECT_EQ(CurrentContentVersion(), before) << sql;
    }

    // The order matters: the user gets id 1, the snippet refers to it and later rows refer to
    // snippet 'a'. The DELETE needs the comment before it, or nothing would change. SQLite can
    // clear a table without visiting its rows, and its update hook is then not called.
    const char* changes[] = {
        "INSERT INTO users (username, password_hash, created_at) VALUES ('u', 'x', 'c')",
        "INSERT INTO snippets (id, user_id, title, created_at, updated_at) VALUES ('a', 1, 't', 'c', 'c')",
        "UPDATE snippets SET is_public = 1",
        "INSERT INTO comments (id, snippet_id, user_id, author_name, content, created_at) "
        "VALUES ('c', 'a', 1, 'n', 'hi', 'c')",
        "DELETE FROM comments",  // a whole table at once, too
        "INSERT INTO user_settings (user_id, data) VALUES (1, '{}') ON CONFLICT(user_id) DO UPDATE SET data = '{}'",
        "INSERT INTO attachments (id, user_id, snippet_id, filename, mime, path, created_at) "
        "VALUES ('f', 1, 'a', 'f', 'm', 'p', 'c')",
        "INSERT INTO revisions (id, snippet_id, user_id, created_at) VALUES ('r', 'a', 1, 'c')",
        "INSERT INTO annotations (id, user_id, snippet_id, kind, created_at) VALUES ('n', 1, 'a', 'line', 'c')",
        "INSERT INTO activity_events (id, user_id, snippet_id, kind, created_at) VALUES ('e', 1, 'a', 'k', 'c')",
        "DELETE FROM snippets",
    };
    for (const char* sql : changes) {
        // Read anew for each statement, so every one has to move the version by itself.
        auto was = CurrentContentVersion();
        ASSERT_TRUE(store::Exec(sql)) << sql;
        EXPECT_NE(CurrentContentVersion(), was) << sql;
    }
}

TEST(ContentVersion, MovesWithCommitsOfOtherConnectionsAndWithAReopen) {
    testutil::FreshStore db;
    auto before = CurrentContentVersion();
    {
        // Writes past the store through a connection of its own, so no code of the store runs for
        // this change.
        SQLite::Database other(db.dir() + "/app.sqlite", SQLite::OPEN_READWRITE);
        other.exec("INSERT INTO users (username, password_hash, created_at) VALUES ('u', 'x', 'c')");
    }
    auto after = CurrentContentVersion();
    EXPECT_NE(after, before);
    EXPECT_EQ(CurrentContentVersion(), after);

    // The content is the same after reopening, yet the version must differ: one taken before a
    // reopen is not to be matched afterwards.
    ASSERT_FALSE(store::OpenAt(db.dir()));
    EXPECT_NE(CurrentContentVersion(), after);
}

}  // namespace
