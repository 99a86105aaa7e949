/*
 * Tests the store's snippet reader, the look-up of attachment files on disk and the substring
 * matcher. The reader works on rows inserted past the store's own writer, the attachment tests on
 * real files in a temporary tree that environment variables point to. The matcher has no list of
 * expected results: the database's LIKE is asked the same question and has to agree.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fsutil.h"
#include "platform/strings.h"
#include "rows.h"
#include "store/attachments.h"
#include "store/snippets.h"
#include "store/snippets_sql.h"
#include "store/sql.h"
#include "store/store.h"
#include "store/substring.h"
#include "scoped_env.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

using testutil::ScopedEnv;

void insertSnippet(const std::string& id, int64_t user, const std::string& createdAt) {
    // The title is made from the id, so a test can tell by it which row came back.
    testutil::rows::AddSnippet({.id = id, .user = user, .title = "t-" + id, .created = createdAt});
}

class SnippetReader : public ::testing::Test {
protected:
    testutil::FreshStore db;
};

TEST_F(SnippetReader, ReadsEveryColumnKeepingNullApartFromEmpty) {
    // Written apart from the store's writer, so that a column both mix up shows.
    ASSERT_TRUE(store::Exec(
        "INSERT INTO snippets (id, user_id, title, group_name, lang, tags, content, starred, star_color, note, "
        "fork_of, created_at, updated_at, is_public, pub_slug, published_at, pinned, todo_status, due_at, "
        "content_format, meta_desc, meta_keywords) VALUES ('s1', 7, 'T', 'G / H', 'go', '[\"x\"]', 'body', 1, "
        "'red', 'n', NULL, 'c', 'u', 1, '', 'p', 1, 'todo', '2024-01-02', 'html', 'd', 'k')"));
    auto read = store::QuerySnippets("WHERE id = ?", {std::string("s1")});
    ASSERT_TRUE(read.ok());
    const auto& rows = read.rows;
    ASSERT_EQ(rows.size(), 1u);
    // Each text column was given a value of its own, so two of them swapped in the reader show up
    // here.
    const auto& s = rows[0];
    EXPECT_EQ(s.ID, "s1");
    EXPECT_EQ(s.UserID, 7);
    EXPECT_EQ(s.Title, "T");
    EXPECT_EQ(s.GroupName, "G / H");
    EXPECT_EQ(s.Lang, "go");
    EXPECT_EQ(s.Tags, "[\"x\"]");
    EXPECT_EQ(s.Content, "body");
    EXPECT_EQ(s.Starred, 1);
    EXPECT_EQ(s.StarColor, "red");
    EXPECT_EQ(s.Note, "n");
    // fork_of was written as NULL and pub_slug as an empty text: the first must come back as no
    // value, the second as a value that is empty.
    EXPECT_EQ(s.ForkOf, std::nullopt);
    EXPECT_EQ(s.CreatedAt, "c");
    EXPECT_EQ(s.UpdatedAt, "u");
    EXPECT_EQ(s.IsPublic, 1);
    EXPECT_EQ(s.PubSlug, std::optional<std::string>(""));
    EXPECT_EQ(s.PublishedAt, "p");
    EXPECT_EQ(s.Pinned, 1);
    EXPECT_EQ(s.TodoStatus, "todo");
    EXPECT_EQ(s.DueAt, "2024-01-02");
    EXPECT_EQ(s.ContentFormat, "html");
    EXPECT_EQ(s.MetaDesc, "d");
    EXPECT_EQ(s.MetaKeywords, "k");
}

TEST_F(SnippetReader, SuffixDecidesRowsOrderAndErrors) {
    insertSnippet("a", 1, "2024-01-01T00:00:00.000Z");
    insertSnippet("b", 1, "2024-01-03T00:00:00.000Z");
    // Another user's row, dated between the other two, so without the filter it would land in the
    // middle of the list.
    insertSnippet("c", 2, "2024-01-02T00:00:00.000Z");

    auto newest = store::QuerySnippets("WHERE user_id = ? ORDER BY created_at DESC", {int64_t(1)});
    ASSERT_TRUE(newest.ok());
    ASSERT_EQ(newest.rows.size(), 2u);
    EXPECT_EQ(newest.rows[0].ID, "b");
    EXPECT_EQ(newest.rows[1].ID, "a");

    // No match is a success with no rows; a failed statement, below, has no rows either, and only
    // its status and error text tell the two apart.
    auto none = store::QuerySnippets("WHERE user_id = ?", {int64_t(99)});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.rows.empty());

    auto bad = store::QuerySnippets("WHERE no_such_column = 1", {});
    EXPECT_FALSE(bad.ok());
    EXPECT_FALSE(bad.status.error.empty());
    EXPECT_TRUE(bad.rows.empty());
}

TEST_F(SnippetReader, FindSnippetOnlyFindsTheOwnersRow) {
    insertSnippet("a", 1, "2024-01-01T00:00:00.000Z");
    ASSERT_TRUE(store::FindSnippet("a", 1));
    EXPECT_EQ(store::FindSnippet("a", 1)->Title, "t-a");
    // Another user's row gives the same answer as an id that doesn't exist.
    EXPECT_FALSE(store::FindSnippet("a", 2));
    EXPECT_FALSE(store::FindSnippet("zz", 1));
}

class AttachmentLookup : public ::testing::Test {
protected:
    // The site root is set with a slash at its end while the expected paths are built without one,
    // so a doubled slash in a result fails the comparison.
    AttachmentLookup()
        : upload(fsutil::Join(tmp.path(), "up")),
          root(fsutil::Join(tmp.path(), "site")),
          uploadEnv("TARNWICK_UPLOAD_DIR", upload),
          rootEnv("TARNWICK_SITE_ROOT", root + "/") {}

    std::string put(const std::string& dir, const std::string& name) {
        fsutil::MkdirAll(dir, 0755);
        std::string p = fsutil::Join(dir, name);
        fsutil::WriteFile(p, "x", 0644);
        return p;
    }

    // Members are initialised in the order they are declared: the paths need the directory, and
    // the variables need the paths. Moving them would read a member before it is built.
    testutil::TempDir tmp;
    std::string upload, root;
    ScopedEnv uploadEnv, rootEnv;
};

TEST_F(AttachmentLookup, FindsTheFileByItsNameInOrder) {
    // The same name is put into the site's data/uploads next, so the first case also proves that
    // the upload directory wins.
    std::string inUpload = put(upload, "abc.png");
    put(root + "/data/uploads", "abc.png");
    std::string legacyOnly = put(root + "/media", "m.png");
    fs::create_directories(upload + "/dir.png");  // a directory of that name is skipped
    std::string afterDir = put(root + "/upload", "dir.png");

    struct Case {
        std::string stored;
        std::string want;
    };
    std::vector<Case> cases = {
        {"uploads\\abc.png", inUpload},
        {"/old/place/abc.png", inUpload},
        {"x/y/m.png", legacyOnly},
        {"dir.png", afterDir},
        {"m.png/", legacyOnly},
        {"missing.png", ""},
        {"..", ""},
        {"a/..", ""},
        {".", ""},
        {"", ""},
        // The system would read a name only up to a NUL; a control character names no file.
        {std::string("abc.png\0", 8), ""},
        {std::string("abc.png\0.txt", 12), ""},
        {"abc.png\x7f", ""},
        {std::string("di\0r/abc.png", 12), inUpload},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store::AttachmentFilePath(c.stored), c.want) << c.stored;
        // Both functions must agree on each path, the refused names included.
        EXPECT_EQ(store::AttachmentFileMissing(c.stored), c.want.empty()) << c.stored;
    }
}

TEST(AttachmentSearchDirs, NormalisesTheRootAndListsEachOnce) {
    ScopedEnv root("TARNWICK_SITE_ROOT", "C:\\site\\");
    {
        ScopedEnv up("TARNWICK_UPLOAD_DIR", "C:\\site\\uploads");
        // The upload directory is also one of the site's own, so five entries remain instead of
        // six, and it keeps the first place rather than its usual one.
        std::vector<std::string> want = {"C:/site/uploads", "C:/site/data/uploads", "C:/site/data/upload",
                                         "C:/site/upload", "C:/site/media"};
        EXPECT_EQ(store::AttachmentSearchDirs(), want);
    }
    // The block above has ended the earlier setting of this variable before it is set again.
    ScopedEnv up("TARNWICK_UPLOAD_DIR", "/srv/up");
    std::vector<std::string> want = {"/srv/up", "C:/site/data/uploads", "C:/site/uploads", "C:/site/data/upload",
                                     "C:/site/upload", "C:/site/media"};
    EXPECT_EQ(store::AttachmentSearchDirs(), want);
}

}  // namespace

namespace {

// The engine's own LIKE over the same two texts, the search text escaped as a search
// escapes it.
bool engineLike(const std::string& text, const std::string& needle) {
    // For a_b the pattern becomes %a\_b%, so the underscore stands for itself and not for any
    // character.
    std::string pattern = "%";
    for (char c : needle) {
        if (c == '\\' || c == '%' || c == '_') pattern += '\\';
        pattern += c;
    }
    pattern += "%";
    return store::QueryInt("SELECT ? LIKE ? ESCAPE '\\'", {text, pattern}).value_or(-1) == 1;
}

class SubstringMatch : public ::testing::Test {
protected:
    // Needed although no table is read: the comparison runs as a query on the open store.
    testutil::FreshStore db;
};

TEST_F(SubstringMatch, FindsWhatTheEnginesLikeFinds) {
    // Covers what sets LIKE apart from a plain byte search: its wildcards and the escape
    // character, letter case within ASCII and beyond it, and bytes that aren't valid UTF-8, such
    // as the first two of the three bytes of 量.
    const std::vector<std::string> needles = {
        "ab", "AB", "a_b", "50%", "k\\s", "量子", "ǅ", "Ā", "\xC2\x80", "子", "é", "\xEF\xBF\xBD", "\xEF\xBF\xBF",
        "\xE9\x87", "a\xFF", std::string("a\0b", 3), "x", "中文 ab",
    };
    const std::vector<std::string> texts = {
        "", "xaby", "xAbY", "a_b", "axb", "50% off", "500", "back\\slash", "一个量子比特", "量", "ǅ ǆ Ǆ", "ä É é",
        std::string("a\0ab", 4),                   // the engine reads a text up to its first NUL
        std::string("\0ab", 3),
        "\xE9\x87\x8F\xE5\xAD\x90\x80",             // a continuation byte too many after the last
        "\xE9\x87\x8F\xE5\xAD\x90",
        "\xE0\x84\x80",                           // Ā in three bytes, which the engine reads as Ā
        "x\x80y",                                 // a lone continuation byte, read as U+0080
        "\xE9\x87 ab",                            // a cut character
        "\xEF\xBF\xBE \xEF\xBF\xBD",
        "\xFF\xFE ab",
        "中文 AB 中文 ab",
        std::string(40, 'a') + "量子" + std::string(40, 'b'),
    };
    for (const auto& needle : needles) {
        // One matcher serves all the texts, so a result must not depend on the text searched
        // before.
        store::Substring match(needle);
        for (const auto& text : texts)
            EXPECT_EQ(match.In(text), engineLike(text, needle)) << str::HexLower(needle) << " in " << str::HexLower(text);
    }
}

}  // namespace
