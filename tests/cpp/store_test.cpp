#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "db_probe.h"
#include "platform/fsutil.h"
#include "platform/timeutil.h"
#include "rows.h"
#include "store/annotations.h"
#include "store/attachments.h"
#include "store/comments.h"
#include "store/activity.h"
#include "store/revisions.h"
#include "store/settings.h"
#include "store/snippets.h"
#include "store/sql.h"
#include "store/users.h"
#include "store/store.h"
#include "test_util.h"

namespace {

// Sorting by type and name rather than by rowid makes two dumps equal when the objects are the
// same, whatever order they were created in. The stored SQL is part of the dump, so a changed
// definition shows as well as a new object.
std::string schema() {
    std::string out;
    EXPECT_TRUE(store::Query("SELECT type, name, sql FROM sqlite_master ORDER BY type, name", {}, [&](const store::Row& r) {
        out += r.Text(0) + " " + r.Text(1) + "\n" + r.Text(2) + "\n";
    }));
    return out;
}

// The shadow tables of the mirror match 'snippets_fts_%' and are left out, but so would be its
// triggers, such as snippets_fts_ai. AND binds tighter than OR, so the last arm alone lets every
// trigger through, and it is false when another type is asked for. The type is bound twice, once
// for each question mark.
std::vector<std::string> names(const char* type) {
    std::vector<std::string> out;
    EXPECT_TRUE(store::Query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' AND name NOT LIKE "
                 "'snippets_fts_%' OR (type = 'trigger' AND ? = 'trigger') ORDER BY name",
                 {std::string(type), std::string(type)}, [&](const store::Row& r) { out.push_back(r.Text(0)); }));
    return out;
}

// A query that yields no value gives -1, which no COUNT can return, so a failed query cannot pass
// for an expected count, not even for 0.
int64_t count(const std::string& sql) { return store::QueryInt(sql).value_or(-1); }

// The content is the same for every row, so only the id and the title tell the rows of a test
// apart. Called on the thread that holds a transaction, the insert belongs to the current batch;
// called from another thread, it waits for its turn.
void insertSnippet(const std::string& id, const std::string& title) {
    testutil::rows::AddSnippet({.id = id, .title = title, .content = "body", .created = store::Now()});
}

TEST(Store, FreshSchemaIsCompleteAndMigrationIsIdempotent) {
    testutil::FreshStore fresh;
    EXPECT_EQ(names("table"), (std::vector<std::string>{"activity_events", "annotations", "attachments", "comments",
                                                         "revisions", "sessions", "snippets", "snippets_fts",
                                                         "user_settings", "users"}));
    // Indexes that SQLite makes itself for UNIQUE and non-integer PRIMARY KEY columns are named
    // sqlite_autoindex_..., so the filter in names() drops them and only the declared ones have to
    // be listed here, in name order.
    EXPECT_EQ(names("index"),
              (std::vector<std::string>{"idx_annotations_snip", "idx_attachments_snip", "idx_comments_snip",
                                        "idx_comments_user", "idx_events_user_day", "idx_revisions_snip",
                                        "idx_sessions_expires", "idx_sessions_other_expiry", "idx_snippets_created", "idx_snippets_pub", "idx_snippets_public", "idx_snippets_title",
                                        "idx_snippets_todo", "idx_snippets_updated", "idx_snippets_user"}));
    EXPECT_EQ(names("trigger"), (std::vector<std::string>{"snippets_fts_ad", "snippets_fts_ai", "snippets_fts_au"}));
    EXPECT_TRUE(store::FtsUsable());
    std::string before = schema();
    // FreshStore has already brought the schema to its full form, so this is a second run over a
    // complete database. migrate returns an error on failure and nothing on success, hence the
    // FALSE.
    ASSERT_FALSE(store::migrate());
    EXPECT_EQ(schema(), before);
    EXPECT_TRUE(fsutil::IsRegularFile(fresh.dir() + "/app.sqlite"));
}

// Each column as "name TYPE", "!" for NOT NULL, "=" and the declared default, "*" for the key.
std::string columns(const std::string& table) {
    std::string out;
    EXPECT_TRUE(store::Query("PRAGMA table_info(" + table + ")", {}, [&](const store::Row& r) {
        if (!out.empty()) out += ", ";
        // table_info gives the name, type, NOT NULL flag, default and key position in columns 1 to
        // 5. A default is kept as SQL text, quotes included, so "lang TEXT!='plaintext'" means NOT
        // NULL with the default 'plaintext', not an inequality. A key column without its own NOT
        // NULL shows no "!", as in "id TEXT*".
        out += r.Text(1) + " " + r.Text(2) + (r.Int(3) ? "!" : "") + (r.IsNull(4) ? "" : "=" + r.Text(4)) +
               (r.Int(5) ? "*" : "");
    }));
    return out;
}

TEST(Store, FreshSchemaHasExactColumnsIndexesAndOrder) {
    testutil::FreshStore fresh;
    // The strings are compared whole, so column order counts too. The columns an older database
    // gains, such as content_format and reply, stand last in their tables: ALTER TABLE can only
    // append, and in this order a migrated table and a fresh one agree.
    const std::pair<const char*, const char*> tables[] = {
        {"users",
         "id INTEGER*, username TEXT!, password_hash TEXT!, display_name TEXT, is_admin INTEGER!=0, created_at TEXT!, "
         "api_token TEXT"},
        {"snippets",
         "id TEXT*, user_id INTEGER!, title TEXT!, group_name TEXT!='未分组', lang TEXT!='plaintext', tags TEXT!='[]', "
         "content TEXT!='', starred INTEGER!=0, star_color TEXT, note TEXT!='', fork_of TEXT, created_at TEXT!, "
         "updated_at TEXT!, is_public INTEGER!=0, pub_slug TEXT, published_at TEXT, pinned INTEGER!=0, "
         "todo_status TEXT!='', due_at TEXT, content_format TEXT!='md', meta_desc TEXT!='', meta_keywords TEXT!=''"},
        {"annotations",
         "id TEXT*, user_id INTEGER!, snippet_id TEXT!, kind TEXT!, block_index INTEGER!=0, line_no INTEGER!=0, "
         "offset_start INTEGER!=0, offset_end INTEGER!=0, quote_text TEXT!='', note TEXT!='', color TEXT, "
         "parent_id TEXT, created_at TEXT!"},
        {"attachments",
         "id TEXT*, user_id INTEGER!, snippet_id TEXT!, filename TEXT!, mime TEXT!, size INTEGER!=0, ext TEXT!='', "
         "path TEXT!, created_at TEXT!"},
        {"user_settings", "user_id INTEGER*, data TEXT!='{}'"},
        {"comments",
         "id TEXT*, snippet_id TEXT!, user_id INTEGER!, author_name TEXT!, author_email TEXT!='', content TEXT!, "
         "status TEXT!='pending', ip_hash TEXT!='', created_at TEXT!, reviewed_at TEXT, reply TEXT!='', "
         "replied_at TEXT"},
        {"revisions",
         "id TEXT*, snippet_id TEXT!, user_id INTEGER!, title TEXT!='', lang TEXT!='plaintext', content TEXT!='', "
         "created_at TEXT!"},
        {"sessions", "id TEXT*, user_id INTEGER, csrf TEXT!='', created_at TEXT!, expires_at TEXT!"},
        {"activity_events",
         "id TEXT*, user_id INTEGER!, snippet_id TEXT!, kind TEXT!, detail TEXT!='', created_at TEXT!"},
    };
    for (const auto& [table, want] : tables) EXPECT_EQ(columns(table), want) << table;

    // Creation order, with each index's columns.
    std::vector<std::string> created;
    // In a database where nothing has been dropped, the rowids of sqlite_master grow with each
    // CREATE, so sorting by them gives the order of creation. The OR arm again brings back the
    // triggers that the name filter excludes.
    EXPECT_TRUE(store::Query("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE 'snippets_fts_%' "
                 "OR type = 'trigger' ORDER BY rowid",
                 {}, [&](const store::Row& r) {
                     std::string entry = r.Text(1);
                     if (r.Text(0) == "index") {
                         EXPECT_TRUE(store::Query("PRAGMA index_info(" + entry + ")", {},
                                      [&](const store::Row& c) { entry += " " + c.Text(2); }));
                     }
                     created.push_back(entry);
                 }));
    EXPECT_EQ(created, (std::vector<std::string>{
                           "users", "snippets", "idx_snippets_user user_id", "idx_snippets_todo user_id todo_status",
                           "idx_snippets_pub pub_slug", "annotations", "idx_annotations_snip user_id snippet_id",
                           "attachments", "idx_attachments_snip user_id snippet_id", "user_settings", "comments",
                           "idx_comments_snip snippet_id status", "idx_comments_user user_id status", "revisions",
                           "idx_revisions_snip snippet_id created_at", "sessions", "activity_events",
                           "idx_events_user_day user_id created_at", "idx_snippets_title user_id group_name ",
                           "idx_snippets_created user_id created_at", "idx_snippets_updated user_id updated_at",
                           "idx_snippets_public pinned published_at id", "idx_sessions_expires expires_at", "idx_sessions_other_expiry expires_at", "snippets_fts", "snippets_fts_ai", "snippets_fts_ad", "snippets_fts_au"}));
    EXPECT_EQ(store::QueryText("PRAGMA journal_mode"), "truncate");
    EXPECT_EQ(store::QueryInt("PRAGMA foreign_keys"), 1);
    // The user name is unique and user identifiers are never reused.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_index_list('users') WHERE \"unique\" = 1"), 1);
    // AUTOINCREMENT shows in no table_info column, so the stored CREATE text is searched for it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'users' AND sql LIKE '%AUTOINCREMENT%'"), 1);
    // The doubled quotes are SQL's escape inside a literal and stand for tokenize='trigram'.
    // UNINDEXED means snippet_id is stored with the mirror row but cannot be found by MATCH, and
    // the trigram tokenizer needs at least three characters in a search term.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'snippets_fts' AND sql LIKE "
                    "'%fts5(snippet_id UNINDEXED, title, group_name, tags, note, content, tokenize=''trigram'')'"),
              1);
}

// Builds a database by hand whose snippets table lacks content_format, meta_desc and meta_keywords
// and whose comments table lacks reply and replied_at, then opens it with the store and looks at
// what the migration added.
TEST(Store, OldDatabaseGainsColumnsWithDefaults) {
    testutil::TempDir dir;
    {
        // The inner block closes this connection before OpenAt opens the same file, so the store
        // meets a finished database with no lock on it.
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
        // The rows go in before the migration, because a column default has to be seen on rows
        // that existed when the column was added, not just on new ones.
        db.exec("INSERT INTO snippets (id, user_id, title, created_at, updated_at) VALUES ('s1', 1, 'old', 'c', 'u')");
        db.exec("INSERT INTO comments (id, snippet_id, user_id, author_name, content, created_at) VALUES ('c1', 's1', "
                "1, 'n', 'x', 'c')");
    }
    ASSERT_FALSE(store::OpenAt(dir.path()));
    for (const char* col : {"content_format", "meta_desc", "meta_keywords"}) EXPECT_TRUE(store::hasColumn("snippets", col));
    EXPECT_TRUE(store::hasColumn("comments", "reply"));
    EXPECT_TRUE(store::hasColumn("comments", "replied_at"));
    // hasColumn compares names exactly, although SQLite itself ignores case in column names.
    EXPECT_FALSE(store::hasColumn("comments", "REPLY"));
    // In SQL, || gives NULL as soon as one operand is NULL. The result "md||" therefore also
    // proves that both meta columns hold empty strings rather than NULL.
    EXPECT_EQ(store::QueryText("SELECT content_format || '|' || meta_desc || '|' || meta_keywords FROM snippets"), "md||");
    // replied_at has no default and stays NULL in an old row, so ifnull is needed to keep it from
    // turning the whole text into NULL.
    EXPECT_EQ(store::QueryText("SELECT reply || '|' || ifnull(replied_at, 'null') FROM comments"), "|null");
    // The mirror was created after the rows and is filled at start-up.
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts WHERE snippet_id = 's1'"), 1);
    // The lookup indexes come to an older database too.
    for (const char* index : {"idx_snippets_title", "idx_snippets_created", "idx_snippets_updated",
                              "idx_sessions_expires", "idx_sessions_other_expiry"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '") + index +
                        "'"),
                  1)
            << index;
}

TEST(Store, StartUpReadsNoMirrorTextAndTheProbeCommitsNothing) {
    testutil::FreshStore fresh;
    insertSnippet("a1", "first");
    insertSnippet("a2", "second");
    {
        // The log starts after the two inserts, so it holds the statements of the migration and
        // the probe and not those of the set-up.
        testutil::StatementLog log;
        ASSERT_FALSE(store::migrate());
        // Created after migrate has run, so that only commits made by the probe are counted.
        testutil::CommitCounter commits;
        store::ProbeFTS();
        // The probe has to write to the mirror to learn whether it works. No commit means that
        // this write is undone before it reaches the database file for good.
        EXPECT_EQ(commits.count(), 0);
        EXPECT_TRUE(store::FtsUsable());
        // Counting the mirror's rows, or finding the probe by a column the mirror does
        // not index, would read every mirrored text.
        for (const auto& sql : log.statements())
            EXPECT_EQ(log.planOf(sql).find("VIRTUAL TABLE INDEX 0:"), std::string::npos) << sql;
        // The docsize shadow table has one short row per mirrored document, so counting it gives
        // the size of the mirror without touching the texts. Its plan is an ordinary table scan,
        // which the check above lets pass.
        EXPECT_EQ(log.planOf("SELECT COUNT(*) FROM snippets_fts_docsize"), "SCAN snippets_fts_docsize");
    }
    // Counted after the log has gone out of scope, since this very query is one of those that the
    // start-up must not run.
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts WHERE snippet_id = '__probe__'"), 0);
}

TEST(Store, MirrorFollowsEveryChangeAndIsResynchronised) {
    testutil::FreshStore fresh;
    insertSnippet("a1", "first");
    insertSnippet("a2", "second");
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts"), 2);
    // An update has to replace the mirror row and not add a second one, whether it changes a
    // mirrored column or, as here, one the mirror does not hold. The count therefore stays at 2
    // after both updates.
    EXPECT_TRUE(store::Exec("UPDATE snippets SET starred = 1 WHERE id = 'a1'"));
    EXPECT_TRUE(store::Exec("UPDATE snippets SET title = 'renamed' WHERE id = 'a2'"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts"), 2);
    // The search finds the new title under the old id, so the update reached the index itself and
    // not merely the stored text.
    EXPECT_EQ(store::QueryText("SELECT snippet_id FROM snippets_fts WHERE snippets_fts MATCH 'renamed'"), "a2");
    EXPECT_TRUE(store::Exec("DELETE FROM snippets WHERE id = 'a1'"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts"), 1);

    // Lost and stray mirror rows are mended when the counts differ.
    EXPECT_TRUE(store::Exec("DELETE FROM snippets_fts"));
    // Two strays are needed. With a3 added below, the mirror holds 3 rows (gone, gone2, a3)
    // against 2 snippets (a2, a3), so the counts differ. With a single stray it would be 2 against
    // 2, and the damage would not show in the counts.
    EXPECT_TRUE(store::Exec("INSERT INTO snippets_fts (rowid, snippet_id, title, group_name, tags, note, content) "
                "VALUES (100, 'gone', 't', '', '[]', '', ''), (101, 'gone2', 't', '', '[]', '', '')"));
    // This insert passes through the trigger, so a3 is mirrored correctly while a2 is still
    // missing.
    insertSnippet("a3", "third");
    ASSERT_FALSE(store::migrate());
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts"), 2);
    // The right number alone could still be the wrong rows. The join asks that each mirror row
    // share both its rowid and its id with a snippet, since the mirror is tied to the table by
    // rowid.
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts f JOIN snippets s ON s.rowid = f.rowid AND s.id = f.snippet_id"), 2);
    // The probe leaves nothing behind.
    store::ProbeFTS();
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts WHERE snippet_id = '__probe__'"), 0);
}

TEST(Store, DataDirectoryWithURICharacters) {
    testutil::TempDir dir;
    // In an SQLite URI file name, "?" starts the parameters, "#" the fragment and "%" an escape. A
    // path passed on as a URI without escaping would open a file of another name.
    std::string odd = dir.path() + "/a?b#c%d e";
    ASSERT_FALSE(store::OpenAt(odd));
    insertSnippet("x1", "kept");
    EXPECT_TRUE(fsutil::IsRegularFile(odd + "/app.sqlite"));
    // The second opening must find the row written through the first. If the path were read
    // differently, a new empty database would be made and the count would be 0.
    ASSERT_FALSE(store::OpenAt(odd));
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets"), 1);
    EXPECT_EQ(store::DataDir(), odd);
    EXPECT_EQ(store::UploadDir(), odd + "/uploads");
}

TEST(Store, OpenFailsWhenTheDirectoryCannotBeMade) {
    testutil::TempDir dir;
    // A plain file stands where a parent directory is needed. That makes the creation fail for
    // every user, whereas missing permissions would not stop root.
    ASSERT_TRUE(fsutil::WriteFile(dir.path() + "/file", "x", 0644));
    // OpenAt returns its error as an optional, so a value means failure.
    EXPECT_TRUE(store::OpenAt(dir.path() + "/file/sub").has_value());
}

TEST(Store, IdentifiersAndTimestamps) {
    // Repeated, because a fault such as a lost leading zero would show only for some values. The
    // ids are checked for form, not for being distinct.
    for (int i = 0; i < 50; ++i) {
        std::string id = store::NewID();
        ASSERT_EQ(id.size(), 14u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        std::string now = store::Now();
        // A stamp has the form 2024-03-05T00:00:00.000Z: 10 characters of date, the T, 8 of time,
        // 4 of milliseconds and the Z make 24. The fixed width lets stamps be ordered as plain
        // text.
        ASSERT_EQ(now.size(), 24u) << now;
        EXPECT_TRUE(timeutil::ParseStamp(now)) << now;
    }
}

TEST(Store, BatchesCommitOneByOne) {
    testutil::FreshStore fresh;
    {
        store::Transaction t(store::Transaction::Kind::Batches);
        ASSERT_TRUE(t.Begun());
        insertSnippet("a", "first batch");
        // Breathe commits what has been written so far and goes on with a new batch. From here on
        // "a" is beyond the reach of Rollback.
        ASSERT_TRUE(t.Breathe());
        insertSnippet("b", "second batch");
        // Undoes the current batch alone: "b" is lost and "a" stays. A caller using Batches must
        // therefore be able to live with part of its work done.
        t.Rollback();
    }
    EXPECT_EQ(store::QueryText("SELECT group_concat(id) FROM snippets"), "a");
    {
        // Opening a second transaction also shows that the rollback above released the first one.
        // With "c" committed, the table holds a and c.
        store::Transaction t(store::Transaction::Kind::Batches);
        insertSnippet("c", "committed");
        EXPECT_TRUE(t.Commit());
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets"), 2);
}

TEST(Store, OtherRequestsReadAndWriteBetweenTheBatches) {
    testutil::FreshStore fresh;
    // Held by pointer so that the transaction can be ended before the threads are joined, not at
    // the end of the scope.
    auto t = std::make_unique<store::Transaction>(store::Transaction::Kind::Batches);
    ASSERT_TRUE(t->Begun());
    insertSnippet("mine", "first batch");
    // Plain reads and the snapshot's and search's readers, each from a thread of its own.
    std::vector<std::function<int64_t()>> reads = {
        [] { return count("SELECT COUNT(*) FROM snippets"); },
        [] {
            store::SnapshotCursor at;
            int64_t n = 0;
            // The callback returns true to go on. ++n > 0 counts the row and is true for each of
            // them, so the walk covers all snippets of user 1.
            EXPECT_TRUE(store::SnippetsNewestFirst(1, at, [&](const store::SnipView&) { return ++n > 0; }));
            return n;
        },
        [] {
            int64_t n = 0;
            // Rowid 1 belongs to "mine", the first row put into an empty table.
            EXPECT_TRUE(store::SnippetsByRowid({1}, 1, [&](const store::SnipView&) { ++n; }));
            return n;
        },
    };
    // Atomics can be neither copied nor moved, so the vector gets its full size at once and is
    // never grown.
    std::vector<std::atomic<int64_t>> seen(reads.size());
    // -1 stands for "no answer yet", because 0 is a possible answer: it would mean that the read
    // did not see the first batch.
    for (auto& s : seen) s = -1;
    // Breathes until done, for ten seconds at most; whether it came to be.
    auto breatheUntil = [&](const std::function<bool()>& done) {
        // The loop has no step of its own: each round is one Breathe, which gives waiting threads
        // their chance. A failed Breathe ends it at once with false.
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             !done() && std::chrono::steady_clock::now() < end;)
            if (!t->Breathe()) return false;
        // Asked once more, so that an answer arriving just as the time runs out still counts.
        return done();
    };
    std::vector<std::thread> readers;
    // i is captured by value because the loop goes on changing it while the threads run. The
    // captured vectors outlive the threads, which are joined below.
    for (size_t i = 0; i < reads.size(); ++i) readers.emplace_back([&, i] { seen[i] = reads[i](); });
    // The readers start while "mine" is still uncommitted, so they can report 1 only after a
    // Breathe has committed it.
    bool readsIn = breatheUntil([&] { return std::all_of(seen.begin(), seen.end(), [](const auto& s) { return s >= 0; }); });
    std::atomic<bool> wrote{false};
    // Started after the wait for the reads, so that these see one row and not already two.
    std::thread writer([&] {
        insertSnippet("theirs", "outside");
        wrote = true;
    });
    bool writeIn = breatheUntil([&] { return wrote.load(); });
    // Must come before the joins. If Breathe let nobody through, the threads would still be
    // waiting for this transaction, and joining them first would hang the test for good.
    t.reset();
    writer.join();
    for (auto& r : readers) r.join();
    // The outcomes are kept and judged only after all joins. Leaving the test early with a thread
    // still joinable would end the whole process.
    EXPECT_TRUE(readsIn) << "the reads waited for the transaction's end";
    for (size_t i = 0; i < reads.size(); ++i)
        EXPECT_EQ(seen[i], 1) << "read " << i << " between batches sees the batch committed before it";
    EXPECT_TRUE(writeIn) << "the write waited for the transaction's end";
    // The inner query fixes the order by rowid, which shows that "theirs" was written after
    // "mine".
    EXPECT_EQ(store::QueryText("SELECT group_concat(id) FROM (SELECT id FROM snippets ORDER BY rowid)"), "mine,theirs");
}

TEST(Store, ADeadlineStopsALongQuery) {
    testutil::FreshStore fresh;
    // The recursion has no bound, so this statement can end only by being interrupted.
    const char* endless = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT COUNT(*) FROM n";
    {
        // The deadline holds for statements run while the object lives; they are not given it as
        // an argument. The interrupted query yields no value, and Passed tells that apart from
        // other failures.
        store::Deadline d(std::chrono::milliseconds(200));
        EXPECT_FALSE(store::QueryInt(endless));
        EXPECT_TRUE(d.Passed());
    }
    {
        // A deadline that is not reached must not change the result of a statement.
        store::Deadline d(std::chrono::seconds(5));
        EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0);
        EXPECT_FALSE(d.Passed());
    }
    // Without one, statements are not limited any more.
    EXPECT_EQ(count("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 200000) "
                    "SELECT COUNT(*) FROM n"),
              200000);
}

TEST(Store, AllowRegReadsTheSwitch) {
    // The value is trimmed, also of the no-break space and the ideographic space, and compared
    // without regard to case. It must match as a whole, so "offline" does not count as "off", and
    // a word that is not on the list, such as "disabled", leaves registration open.
    const std::pair<const char*, bool> cases[] = {
        {"", true}, {" OFF ", false}, {"\u00a0off\u3000", false}, {"0", false}, {"false", false}, {"No", false},
        {"offline", true}, {"disabled", true}, {"1", true},
    };
    for (const auto& [value, want] : cases) {
        // The answer changes from one round to the next without reopening the store, so AllowReg
        // has to read the environment on each call.
        setenv("TARNWICK_ALLOW_REG", value, 1);
        EXPECT_EQ(store::AllowReg(), want) << value;
    }
    // The environment belongs to the whole process; without this, later tests would run with the
    // last value of the table.
    unsetenv("TARNWICK_ALLOW_REG");
}

}  // namespace

namespace {

// A failed statement says why, so a caller can tell a conflict from a failure of the
// engine; a statement that works says nothing.
TEST(Store, AFailedStatementCarriesTheEnginesReason) {
    testutil::FreshStore fresh;
    auto added = store::Exec("INSERT INTO users (username, password_hash, created_at) VALUES ('ann', 'x', 'c')");
    // An ASSERT, since the cases below need this row: "ann" has to be taken, and so does id 1, the
    // first that the empty table gives out.
    ASSERT_TRUE(added);
    EXPECT_EQ(added.code, store::Code::OK);
    EXPECT_EQ(added.error, "");
    struct Case {
        std::string sql;
        store::Code want;
    };
    // The first case repeats a unique name and the second a primary key, and both count as
    // Constraint. The third cannot even be prepared, because its table does not exist, and is
    // Failed.
    for (const Case& c : {Case{"INSERT INTO users (username, password_hash, created_at) VALUES ('ann', 'x', 'c')",
                               store::Code::Constraint},
                          Case{"INSERT INTO users (id, username, password_hash, created_at) VALUES (1, 'bob', 'x', 'c')",
                               store::Code::Constraint},
                          Case{"SELECT * FROM no_such_table", store::Code::Failed}}) {
        auto r = store::Exec(c.sql);
        EXPECT_FALSE(r) << c.sql;
        EXPECT_EQ(r.code, c.want) << c.sql;
        EXPECT_NE(r.error, "") << c.sql;
        EXPECT_FALSE(r.NotFound()) << c.sql;
    }
    // Query has to report failure in the same way as Exec, here for an unknown column in a table
    // that does exist.
    auto q = store::Query("SELECT nothing FROM users", {}, [](const store::Row&) {});
    EXPECT_EQ(q.code, store::Code::Failed);
}

}  // namespace

namespace {

// A read by key says "not found" when the key names no row, and something else when
// the read itself failed, so that a caller never takes a failure for a missing row.
TEST(Store, ReadsByKeyTellNotFoundFromFailed) {
    testutil::FreshStore fresh;
    struct Case {
        const char* table;
        std::function<store::Status()> read;
    };
    // Each read is paired with the table it depends on, which is the one renamed in the second
    // pass. The tables are empty, so neither "nope" nor user 7 can be found.
    std::vector<Case> cases = {
        {"snippets", [] { return store::FindSnippet("nope", 1).status; }},
        {"users", [] { return store::FindUser(7).status; }},
        {"comments", [] { return store::FindComment("nope").status; }},
        {"annotations", [] { return store::FindAnnotation("nope", 1, false).status; }},
        {"attachments", [] { return store::FindAttachment("nope", 1).status; }},
        {"revisions", [] { return store::FindRevision("nope", 1).status; }},
    };
    // The first pass runs on intact tables, where a missing row is the one possible reason for
    // finding nothing.
    for (const auto& c : cases) EXPECT_TRUE(c.read().NotFound()) << c.table;
    for (const auto& c : cases) {
        // Renaming makes the read fail inside the engine with "no such table" and loses nothing:
        // rows, indexes and triggers move along with the table.
        ASSERT_TRUE(store::Exec(std::string("ALTER TABLE ") + c.table + " RENAME TO gone_" + c.table)) << c.table;
        store::Status failed = c.read();
        EXPECT_FALSE(failed) << c.table;
        EXPECT_FALSE(failed.NotFound()) << c.table;
        EXPECT_NE(failed.error, "") << c.table;
        // Put back at once, so that each case runs with only its own table missing. An ASSERT,
        // because with the table still away later cases would fail for the wrong reason.
        ASSERT_TRUE(store::Exec(std::string("ALTER TABLE gone_") + c.table + " RENAME TO " + c.table)) << c.table;
    }
}

// A list or a count whose read failed says so, never passing for an empty list, a zero
// or a no; on a store that has no rows the same reads work and find none.
TEST(Store, ListsAndCountsTellFailedFromEmpty) {
    testutil::FreshStore fresh;
    // The status of a read, and whether it found nothing (no rows, 0, false).
    struct Told {
        store::Status status;
        bool none;
    };
    // Generic lambdas, since each read returns a type of its own. They need just a status and rows
    // here, a status and a value in the next one.
    auto listed = [](auto read) { return Told{read.status, read.rows.empty()}; };
    // !value covers counts, yes-or-no answers and ids alike: 0 and false both mean that nothing
    // was found.
    auto known = [](auto read) { return Told{read.status, !read.value}; };
    struct Case {
        const char* table;
        std::function<Told()> read;
    };
    // The list pairs each read with a table whose absence must make it fail. A new list or count
    // function belongs here too, or nothing checks that it reports its failure.
    const std::vector<Case> cases = {
        {"snippets", [&] { return listed(store::ListSnippetRows(1)); }},
        {"snippets", [&] { return listed(store::TodoSnippets(1)); }},
        {"snippets", [&] { return listed(store::PublicPosts(10)); }},
        {"snippets", [&] { return known(store::CountSnippets(1)); }},
        {"snippets", [&] { return known(store::SnippetTitleTaken(1, "g", "t", "")); }},
        {"snippets", [&] { return known(store::SnippetIDTaken("s")); }},
        {"snippets", [&] { return known(store::SlugTaken("s")); }},
        {"annotations", [&] { return listed(store::AnnotationsOnSnippetsOf(1)); }},
        {"annotations", [&] { return listed(store::AnnotationsWrittenBy(1)); }},
        {"annotations", [&] { return listed(store::AnnotationsAddressedTo(1)); }},
        {"annotations", [&] { return listed(store::AnnotationActivity(1)); }},
        {"attachments", [&] { return listed(store::AttachmentsOf(1)); }},
        {"attachments", [&] { return listed(store::AttachmentsOfSnippet("s", 1)); }},
        {"attachments", [&] { return listed(store::AllAttachments()); }},
        {"attachments", [&] { return listed(store::AllAttachmentsOf(1)); }},
        {"attachments", [&] { return listed(store::AttachmentsOfSnippetsOf(1)); }},
        {"attachments", [&] { return listed(store::NewestAttachmentsOf(1)); }},
        {"attachments", [&] { return known(store::AttachmentIDTaken("a")); }},
        {"attachments", [&] { return known(store::StoredNameUsed("a.png")); }},
        {"attachments", [&] { return known(store::StoredNameUsedByOthers("a.png", 1)); }},
        {"comments", [&] { return listed(store::CommentsOnSnippetsOf(1)); }},
        {"comments", [&] { return listed(store::ApprovedComments("s")); }},
        {"comments", [&] { return listed(store::ModerationComments(1, true, "", "")); }},
        {"comments", [&] { return listed(store::PendingCommentsOn(1)); }},
        {"comments", [&] { return listed(store::CommentActivity(1)); }},
        {"comments", [&] { return known(store::PendingCommentCount(1, true)); }},
        {"comments", [&] { return known(store::CommentsFromSince("h", "")); }},
        {"revisions", [&] { return listed(store::RevisionEntries("s", 1)); }},
        {"revisions", [&] { return listed(store::RevisionsOfSnippetsOf(1)); }},
        {"revisions", [&] { return listed(store::RevisionActivity(1)); }},
        {"activity_events", [&] { return listed(store::EventsOfSnippetsOf(1)); }},
        {"users", [&] { return known(store::CountUsers()); }},
        {"users", [&] { return known(store::UserNameTaken("u")); }},
        {"users", [&] { return known(store::UserNameTakenByOther("u", 1)); }},
        {"users", [&] { return known(store::SiteOwnerID()); }},
    };
    // Many cases share a table name, so the index is what identifies the failing one in a message.
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        Told empty = c.read();
        EXPECT_TRUE(empty.status) << c.table << " #" << i << ": " << empty.status.error;
        EXPECT_TRUE(empty.none) << c.table << " #" << i;
        ASSERT_TRUE(store::Exec(std::string("ALTER TABLE ") + c.table + " RENAME TO gone_" + c.table)) << c.table;
        // Only the status is judged here. What a failed read holds in its rows or value carries no
        // meaning, and a caller has to look at the status first.
        Told failed = c.read();
        EXPECT_FALSE(failed.status) << c.table << " #" << i;
        EXPECT_NE(failed.status.error, "") << c.table << " #" << i;
        ASSERT_TRUE(store::Exec(std::string("ALTER TABLE gone_") + c.table + " RENAME TO " + c.table)) << c.table;
    }
}

// A settings object that cannot be read is not written back: written from the empty
// object a failed read would give, it would lose every key but the one changed.
TEST(Store, ASettingsObjectThatCannotBeReadIsNotWrittenBack) {
    testutil::FreshStore fresh;
    // "theme" is the key that the update below does not touch, so it is the one that would vanish
    // if the object were rebuilt from an empty one.
    Json stored = {{"groups", {{"A", "red"}}}, {"theme", "dark"}};
    ASSERT_TRUE(store::SettingSave(1, stored));
    {
        // Reads are refused only while this object lives; the check after the block reads the row
        // normally again.
        testutil::RefusedReads broken("user_settings");
        EXPECT_FALSE(store::SettingGet(1).ok());
        // The callback returns true as it would for a wanted change, so the false result comes
        // from the failed read and not from the callback.
        EXPECT_FALSE(store::SettingUpdate(1, [](Json& s) {
            s["groups"] = Json::object();
            return true;
        }));
    }
    auto after = store::SettingGet(1);
    ASSERT_TRUE(after.ok());
    // The whole object is compared: "groups" must still hold A as red, which shows that the
    // refused change was not written in part either.
    EXPECT_EQ(after.value, stored);
}

}  // namespace
