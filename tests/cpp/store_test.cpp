#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fsutil.h"
#include "platform/timeutil.h"
#include "store/store.h"
#include "test_util.h"

namespace {

std::string schema() {
    std::string out;
    store::Query("SELECT type, name, sql FROM sqlite_master ORDER BY type, name", {}, [&](const store::Row& r) {
        out += r.Text(0) + " " + r.Text(1) + "\n" + r.Text(2) + "\n";
    });
    return out;
}

std::vector<std::string> names(const char* type) {
    std::vector<std::string> out;
    store::Query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' AND name NOT LIKE "
                 "'snippets_fts_%' OR (type = 'trigger' AND ? = 'trigger') ORDER BY name",
                 {std::string(type), std::string(type)}, [&](const store::Row& r) { out.push_back(r.Text(0)); });
    return out;
}

int64_t count(const std::string& sql) { return store::QueryInt(sql).value_or(-1); }

void insertSnippet(const std::string& id, const std::string& title) {
    store::Exec("INSERT INTO snippets (id, user_id, title, content, created_at, updated_at) VALUES (?, 1, ?, 'body', ?, ?)",
                {id, title, store::Now(), store::Now()});
}

TEST(Store, FreshSchemaIsCompleteAndMigrationIsIdempotent) {
    testutil::FreshStore fresh;
    EXPECT_EQ(names("table"), (std::vector<std::string>{"activity_events", "annotations", "attachments", "comments",
                                                         "revisions", "sessions", "snippets", "snippets_fts",
                                                         "user_settings", "users"}));
    EXPECT_EQ(names("index"),
              (std::vector<std::string>{"idx_annotations_snip", "idx_attachments_snip", "idx_comments_snip",
                                        "idx_comments_user", "idx_events_user_day", "idx_revisions_snip",
                                        "idx_snippets_pub", "idx_snippets_todo", "idx_snippets_user"}));
    EXPECT_EQ(names("trigger"), (std::vector<std::string>{"snippets_fts_ad", "snippets_fts_ai", "snippets_fts_au"}));
    EXPECT_TRUE(store::FtsUsable());
    std::string before = schema();
    ASSERT_FALSE(store::migrate());
    EXPECT_EQ(schema(), before);
    EXPECT_TRUE(fsutil::IsRegularFile(fresh.dir() + "/app.sqlite"));
}

TEST(Store, OldDatabaseGainsColumnsWithDefaults) {
    testutil::TempDir dir;
    {
        SQLite::Database db(dir.path() + "/app.sqlite", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE snippets (id TEXT PRIMARY KEY, user_id INTEGER NOT NULL, title TEXT NOT NULL, "
                "group_name TEXT NOT NULL DEFAULT '未分组', lang TEXT NOT NULL DEFAULT 'plaintext', tags TEXT NOT NULL "
                "DEFAULT '[]', content TEXT NOT NULL DEFAULT '', starred INTEGER NOT NULL DEFAULT 0, star_color TEXT, "
                "note TEXT NOT NULL DEFAULT '', fork_of TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
                "is_public INTEGER NOT NULL DEFAULT 0, pub_slug TEXT, published_at TEXT, pinned INTEGER NOT NULL "
                "DEFAULT 0, todo_status TEXT NOT NULL DEFAULT '', due_at TEXT)");
        db.exec("CREATE TABLE comments (id TEXT PRIMARY KEY, snippet_id TEXT NOT NULL, user_id INTEGER NOT NULL, "
                "author_name TEXT NOT NULL, author_email TEXT NOT NULL DEFAULT '', content TEXT NOT NULL, status TEXT "
                "NOT NULL DEFAULT 'pending', ip_hash TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, reviewed_at "
                "TEXT)");
        db.exec("INSERT INTO snippets (id, user_id, title, created_at, updated_at) VALUES ('s1', 1, 'old', 'c', 'u')");
        db.exec("INSERT INTO comments (id, snippet_id, user_id, author_name, content, created_at) VALUES ('c1', 's1', "
                "1, 'n', 'x', 'c')");
    }
    ASSERT_FALSE(store::OpenAt(dir.path()));
    for (const char* col : {"content_format", "meta_desc", "meta_keywords"}) EXPECT_TRUE(store::hasColumn("snippets", col));
    EXPECT_TRUE(store::hasColumn("comments", "reply"));
    EXPECT_TRUE(store::hasColumn("comments", "replied_at"));
    EXPECT_FALSE(store::hasColumn("comments", "REPLY"));
    EXPECT_EQ(store::QueryText("SELECT content_format || '|' || meta_desc || '|' || meta_keywords FROM snippets"), "md||");
    EXPECT_EQ(store::QueryText("SELECT reply || '|' || ifnull(replied_at, 'null') FROM comments"), "|null");
    // The mirror was created after the rows and is filled at start-up.
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts WHERE snippet_id = 's1'"), 1);
}

TEST(Store, MirrorFollowsEveryChangeAndIsResynchronised) {
    testutil::FreshStore fresh;
    insertSnippet("a1", "first");
    insertSnippet("a2", "second");
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts"), 2);
    store::Exec("UPDATE snippets SET starred = 1 WHERE id = 'a1'");
    store::Exec("UPDATE snippets SET title = 'renamed' WHERE id = 'a2'");
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts"), 2);
    EXPECT_EQ(store::QueryText("SELECT snippet_id FROM snippets_fts WHERE snippets_fts MATCH 'renamed'"), "a2");
    store::Exec("DELETE FROM snippets WHERE id = 'a1'");
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts"), 1);

    // Lost and stray mirror rows are mended when the counts differ.
    store::Exec("DELETE FROM snippets_fts");
    store::Exec("INSERT INTO snippets_fts (rowid, snippet_id, title, group_name, tags, note, content) "
                "VALUES (100, 'gone', 't', '', '[]', '', ''), (101, 'gone2', 't', '', '[]', '', '')");
    insertSnippet("a3", "third");
    ASSERT_FALSE(store::migrate());
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts f JOIN snippets s ON s.rowid = f.rowid AND s.id = f.snippet_id"), 2);
    // The probe leaves nothing behind.
    store::ProbeFTS();
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts WHERE snippet_id = '__probe__'"), 0);
}

TEST(Store, DataDirectoryWithURICharacters) {
    testutil::TempDir dir;
    std::string odd = dir.path() + "/a?b#c%d e";
    ASSERT_FALSE(store::OpenAt(odd));
    insertSnippet("x1", "kept");
    EXPECT_TRUE(fsutil::IsRegularFile(odd + "/app.sqlite"));
    ASSERT_FALSE(store::OpenAt(odd));
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets"), 1);
    EXPECT_EQ(store::DataDir(), odd);
    EXPECT_EQ(store::UploadDir(), odd + "/uploads");
}

TEST(Store, OpenFailsWhenTheDirectoryCannotBeMade) {
    testutil::TempDir dir;
    ASSERT_TRUE(fsutil::WriteFile(dir.path() + "/file", "x", 0644));
    EXPECT_TRUE(store::OpenAt(dir.path() + "/file/sub").has_value());
}

TEST(Store, IdentifiersAndTimestamps) {
    for (int i = 0; i < 50; ++i) {
        std::string id = store::NewID();
        ASSERT_EQ(id.size(), 14u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        std::string now = store::Now();
        ASSERT_EQ(now.size(), 24u) << now;
        EXPECT_TRUE(timeutil::ParseStamp(now)) << now;
    }
}

TEST(Store, AllowRegReadsTheSwitch) {
    const std::pair<const char*, bool> cases[] = {
        {"", true}, {" OFF ", false}, {"\u00a0off\u3000", false}, {"0", false}, {"false", false}, {"No", false},
        {"offline", true}, {"disabled", true}, {"1", true},
    };
    for (const auto& [value, want] : cases) {
        setenv("TARNWICK_ALLOW_REG", value, 1);
        EXPECT_EQ(store::AllowReg(), want) << value;
    }
    unsetenv("TARNWICK_ALLOW_REG");
}

}  // namespace
