#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db_probe.h"
#include "snippet_fixture.h"
#include "store/sql.h"

namespace {

Json errorBody(const std::string& message) { return {{"ok", false}, {"error", message}}; }

class Revisions : public testutil::SnippetFixture {
protected:
    // Saves content versions v0 .. v(n-1) of one snippet, each current from its own
    // minute, so that the order of the kept versions is plain.
    std::string savedVersions(int n) {
        std::string id;
        for (int i = 0; i < n; ++i) {
            Json body = {{"title", "t"}, {"content", "v" + std::to_string(i)}};
            if (!id.empty()) body["id"] = id;
            id = savedID(body);
            EXPECT_TRUE(store::Exec("UPDATE snippets SET updated_at = ? WHERE id = ?", {minute(i), id}));
        }
        return id;
    }
    static std::string minute(int i) { return fmt::format("2024-01-01T00:{:02d}:00.000Z", i); }

    Json listOf(const std::string& id) { return root.Get("revisions&id=" + id).json; }
    std::string revisionWith(const std::string& content) {
        return store::QueryText("SELECT id FROM revisions WHERE content = ?", {content}).value_or("");
    }
};

TEST_F(Revisions, TheTwentyNewestAreKept) {
    std::string id = savedVersions(25);
    Json j = listOf(id);
    ASSERT_EQ(j["items"].size(), 20u) << j;
    // v24 is current; v4 .. v23 remain, newest first, each dated from when it became current.
    for (int k = 0; k < 20; ++k) {
        std::string rev = j["items"][k]["id"];
        EXPECT_EQ(store::QueryText("SELECT content FROM revisions WHERE id = ?", {rev}), "v" + std::to_string(23 - k));
        EXPECT_EQ(j["items"][k]["createdAt"], minute(23 - k));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM revisions"), 20);
}

TEST_F(Revisions, ListEntriesCountCharactersAndLines) {
    struct Case {
        std::string content;
        int64_t bytes, lines;
    };
    std::vector<Case> cases = {
        {"", 0, 0},
        {"a\nb\nc", 5, 3},
        {"a\nb\nc\n", 6, 4},
        {"中文", 2, 1},
        // LENGTH of text stops at a NUL character; the line count does not.
        {std::string("a\nb\0c\nd", 7), 3, 3},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string title = "t" + std::to_string(++n);
        std::string id = savedID({{"title", title}, {"lang", "go"}, {"content", c.content}});
        saved({{"id", id}, {"title", title}, {"content", c.content + "changed"}});
        Json j = listOf(id);
        ASSERT_EQ(j["items"].size(), 1u);
        Json e = j["items"][0];
        e.erase("id");
        e.erase("createdAt");
        EXPECT_EQ(e, Json({{"title", title}, {"lang", "go"}, {"bytes", c.bytes}, {"lines", c.lines}})) << c.content;
    }
}

TEST_F(Revisions, ReadingIsTheOwnersAlone) {
    std::string id = savedVersions(2);
    std::string rev = revisionWith("v0");
    std::string bobs = savedID(bob, {{"title", "b"}});

    auto got = root.Get("revision_get&id=" + rev);
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.json, Json({{"ok", true},
                              {"revision",
                               {{"id", rev},
                                {"snippetId", id},
                                {"title", "t"},
                                {"lang", "plaintext"},
                                {"content", "v0"},
                                {"createdAt", minute(0)}}}}));
    struct Case {
        testutil::ApiClient* who;
        std::string action;
        int status;
        std::string message;
    };
    std::vector<Case> cases = {
        {&bob, "revision_get&id=" + rev, 404, "版本不存在"},
        {&root, "revision_get&id=", 404, "版本不存在"},
        {&root, "revisions", 400, "缺少 id"},
        {&bob, "revisions&id=" + id, 404, "片段不存在"},
        {&root, "revisions&id=" + bobs, 404, "片段不存在"},
        {&bob, "revision_restore", 404, "版本不存在"},
    };
    for (const auto& c : cases) {
        auto r = c.action == "revision_restore" ? c.who->Post(c.action, {{"id", rev}}) : c.who->Get(c.action);
        EXPECT_EQ(r.status, c.status) << c.action;
        EXPECT_EQ(r.json, errorBody(c.message)) << c.action;
    }
}

TEST_F(Revisions, RestoreKeepsTheCurrentVersionFirst) {
    std::string id = savedVersions(3);  // v2 current; v1 and v0 kept
    saved({{"id", id}, {"title", "t"}, {"group", "g"}, {"tags", {"x"}}, {"content", "v2"}});  // no new revision
    EXPECT_TRUE(store::Exec("UPDATE snippets SET updated_at = ? WHERE id = ?", {minute(9), id}));

    // The current version itself: nothing to restore.
    testutil::rows::AddRevision("same", id, "t", "x", 1, "v2");
    auto same = root.Post("revision_restore", {{"id", "same"}});
    EXPECT_EQ(same.status, 400);
    EXPECT_EQ(same.json, errorBody("当前内容与该版本一致，无需恢复"));
    EXPECT_TRUE(store::Exec("DELETE FROM revisions WHERE id = 'same'"));

    std::string v0 = revisionWith("v0");
    auto r = root.Post("revision_restore", {{"id", v0}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json item = r.json["item"];
    EXPECT_EQ(item["content"], "v0");
    EXPECT_EQ(item["group"], "g");  // group and tags are not versioned
    EXPECT_EQ(item["tags"], Json({"x"}));
    EXPECT_NE(item["updatedAt"], minute(9));
    // The replaced version is kept, dated from when it became current; the restored one stays.
    EXPECT_EQ(count("SELECT COUNT(*) FROM revisions WHERE content = 'v2' AND created_at = ?", {minute(9)}), 1);
    EXPECT_EQ(listOf(id)["items"].size(), 3u);
    EXPECT_FALSE(revisionWith("v0").empty());

    // A restored title skips the uniqueness rule: another snippet has taken "t" meanwhile.
    saved({{"id", id}, {"title", "new"}, {"content", "v0"}});
    EXPECT_EQ(saved({{"title", "t"}, {"content", "other snippet"}})["title"], "t");
    auto again = root.Post("revision_restore", {{"id", revisionWith("v1")}});
    EXPECT_EQ(again.json["item"]["title"], "t");
}

TEST_F(Revisions, RestoringTheOldestOfTwentyDropsIt) {
    std::string id = savedVersions(21);  // v20 current; v0 .. v19 kept
    std::string oldest = revisionWith("v0");
    ASSERT_FALSE(oldest.empty());
    testutil::CommitCounter commits;
    auto r = root.Post("revision_restore", {{"id", oldest}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(commits.count(), 1);  // the kept version, the pruning and the row together
    EXPECT_EQ(r.json["item"]["content"], "v0");
    EXPECT_EQ(listOf(id)["items"].size(), 20u);
    EXPECT_TRUE(revisionWith("v0").empty());
    EXPECT_FALSE(revisionWith("v20").empty());
}

}  // namespace
