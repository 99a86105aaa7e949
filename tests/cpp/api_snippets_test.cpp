/*
 * Drives the snippet actions save, note, fork, delete, revision_restore and list as root and bob,
 * and checks both the JSON replies and the rows left in the database. A taken title gets a stamp
 * from the clock, so the tests that predict it start over when the second turns.
 * SnippetWithDependents puts rows and uploaded files around two snippets, to show what deletes and
 * failed writes leave behind; triggers that abort a statement cause those failures. The list tests
 * look at the parsed snapshot, the bytes of the stream, and a reader that goes away.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "store/objects.h"
#include "store/snippets_sql.h"
#include "store/sql.h"
#include "api/snippet_actions.h"
#include "db_probe.h"
#include "platform/fsutil.h"
#include "platform/timeutil.h"
#include "rows.h"
#include "snippet_fixture.h"

namespace {

using testutil::ApiClient;
namespace rows = testutil::rows;

Json errorBody(const std::string& message) { return {{"ok", false}, {"error", message}}; }

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// "-" and the local time as six digits, as a taken title gets it.
std::string stampNow() {
    // The value goes stale when the second turns. A test that builds titles from it has to call it
    // again at the end and start over if the two differ.
    auto t = timeutil::Local(timeutil::Now());
    return fmt::format("-{:02d}{:02d}{:02d}", t.hour, t.minute, t.second);
}

// Whether title is base followed by "-" and six digits.
bool stamped(const std::string& title, const std::string& base) {
    // The 7 is the dash and six digits: "hELLO-142530" is 5 + 7 = 12 bytes. Sizes are in bytes on
    // both sides, so a base of multi-byte characters works too. The digits are not compared with
    // the clock, which keeps the check independent of when it runs.
    if (title.size() != base.size() + 7 || !title.starts_with(base + "-")) return false;
    return title.substr(base.size() + 1).find_first_not_of("0123456789") == std::string::npos;
}

// root is user 1 and bob is user 2; the raw SQL in the tests relies on those ids.
class Snippets : public testutil::SnippetFixture {};

TEST_F(Snippets, SaveAnswersEachValidationMessage) {
    std::string big(5242881, 'x');
    struct Case {
        const char* name;
        Json body;
        std::string message;
    };
    // The last case breaks both rules and gets the title message, which fixes the order of the two
    // checks.
    std::vector<Case> cases = {
        {"no title", {{"content", "x"}}, "标题不能为空"},
        {"blank title", {{"title", " \u3000\t"}}, "标题不能为空"},
        {"title not text", {{"title", 5}}, "标题不能为空"},
        {"title of 201 characters", {{"title", repeat("题", 201)}}, "标题过长"},
        {"content over 5 MiB", {{"title", "t"}, {"content", big}}, "内容过大（上限 5MB）"},
        {"title before content", {{"title", ""}, {"content", big}}, "标题不能为空"},
    };
    for (const auto& c : cases) {
        auto r = root.Post("save", c.body);
        EXPECT_EQ(r.status, 400) << c.name;
        EXPECT_EQ(r.json, errorBody(c.message)) << c.name;
    }
    // A body that is no JSON object counts as empty.
    auto req = http::Request::Make("POST", "/api.php?action=save", "[1]");
    // This request is built by hand, so the token has to be added here; without it the answer
    // would be 419 and the body would not be looked at.
    req.headers.Set("X-CSRF-Token", root.csrf);
    EXPECT_EQ(root.Run(req).json, errorBody("标题不能为空"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets"), 0);

    // The limits themselves pass.
    saved({{"title", repeat("题", 200)}, {"content", std::string(5242880, 'x')}});
    // Both limits are inclusive: the title just saved has 200 characters, though 600 bytes, and
    // the content has exactly 5242880 bytes.
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets"), 1);
}

TEST_F(Snippets, SaveNormalisesWhatItStores) {
    // 35 entries with 32 different values: t0 to t31, then t0, t1 and t2 again. More than 30
    // remain after the duplicates go, so the cut to 30 takes effect.
    Json manyTags = Json::array();
    for (int i = 0; i < 35; ++i) manyTags.push_back("t" + std::to_string(i % 32));
    struct Case {
        const char* name;
        Json body;  // merged over a minimal valid body
        std::string col, want;
    };
    std::vector<Case> cases = {
        {"blank group", {{"group", "  "}}, "group_name", "未分组"},
        {"group trimmed and cut", {{"group", " " + repeat("组", 205) + " "}}, "group_name", repeat("组", 200)},
        {"language trimmed and lower-cased", {{"lang", "JS "}}, "lang", "js"},
        {"unknown language", {{"lang", "perl"}}, "lang", "plaintext"},
        {"language lower-cased beyond ASCII", {{"lang", "MAR\u212ADOWN"}}, "lang", "markdown"},
        {"tags cleaned",
         {{"tags", {" a ", "a", "", 5, std::string(33, 'x'), "b"}}},
         "tags",
         R"(["a","b"])"},
        {"at most 30 tags, duplicates skipped", {{"tags", manyTags}}, "tags",
         [] {
             Json want = Json::array();
             for (int i = 0; i < 30; ++i) want.push_back("t" + std::to_string(i));
             return want.dump();
         }()},
        {"tags not an array", {{"tags", "a,b"}}, "tags", "[]"},
        {"HTML characters in tags escaped", {{"tags", {"<b>&"}}}, "tags", R"(["\u003cb\u003e\u0026"])"},
        {"star colour outside the keys", {{"starColor", "pink"}}, "IFNULL(star_color, 'NULL')", "NULL"},
        {"star colour", {{"starColor", "red"}}, "star_color", "red"},
        {"starred as the text true", {{"starred", "true"}}, "starred", "0"},
        {"starred", {{"starred", true}}, "starred", "1"},
        {"content untouched", {{"content", "  x\r\n  "}}, "content", "  x\r\n  "},
        {"title trimmed", {{"title", "  <b>&amp;  "}}, "title", "<b>&amp;"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets a title of its own, because a second snippet with the same title in the
        // group would be renamed. update then lays the case's keys over this body, so the title
        // case replaces the numbered title.
        Json body = {{"title", "case " + std::to_string(++n)}, {"content", "x"}};
        body.update(c.body);
        Json item = saved(body);
        EXPECT_EQ(column(item.value("id", ""), c.col), c.want) << c.name;
    }
    // The reply carries the stored values as they are, HTML characters included.
    Json item = saved({{"title", "<a>&"}, {"tags", {"<t>"}}});
    EXPECT_EQ(item["title"], "<a>&");
    EXPECT_EQ(item["tags"], Json({"<t>"}));
}

TEST_F(Snippets, NewSnippetTakesFreshIdentityAndKeepsTheRestDefault) {
    auto r = root.Post("save", {{"id", "feedfeedfeedfe"}, {"title", "t"}, {"note", "  n  "}, {"content", "c"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["changed"], true);
    EXPECT_EQ(r.json["titleAdjusted"], false);
    EXPECT_EQ(r.json.size(), 4u);  // ok, item, changed, titleAdjusted
    Json item = r.json["item"];
    EXPECT_EQ(item.size(), 21u);
    // An id that belongs to no snippet is not taken over from the body; the new snippet gets a
    // different one.
    EXPECT_NE(item["id"], "feedfeedfeedfe");
    // Both times must be the same text, which two separate readings of the clock would not ensure.
    EXPECT_EQ(item["createdAt"], item["updatedAt"]);
    EXPECT_EQ(item["note"], "n");
    EXPECT_EQ(item["contentFormat"], "md");
    EXPECT_EQ(item["isPublic"], false);
    EXPECT_EQ(item["todoStatus"], "");
    EXPECT_EQ(item["forkOf"], nullptr);
    EXPECT_EQ(store::QueryInt("SELECT user_id FROM snippets WHERE id = ?", {item["id"].get<std::string>()}), 1);
    // The full-text mirror follows the row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts WHERE snippet_id = ?", {item["id"].get<std::string>()}), 1);
}

TEST_F(Snippets, TitlesAreUniqueWithinTheOwnersGroup) {
    std::string id = savedID({{"title", "Hello"}, {"group", "G"}});
    // Another user's snippet of the same name and group does not count.
    saved(bob, {{"title", "Other"}, {"group", "G"}});
    // A stored title with blanks around it (written by an older version) still counts.
    EXPECT_TRUE(store::Exec("INSERT INTO snippets (id, user_id, title, group_name, created_at, updated_at) "
                "VALUES ('padded', 1, '  Spaced  ', 'G', 'c', 'c')"));
    struct Case {
        const char* name;
        Json body;
        bool adjusted;
    };
    std::vector<Case> cases = {
        {"same title in other ASCII capitals", {{"title", "hELLO"}, {"group", "G"}}, true},
        {"stored title with blanks", {{"title", "spaced"}, {"group", "G"}}, true},
        {"same title in another group", {{"title", "Hello"}, {"group", "G / sub"}}, false},
        {"same title in the default group", {{"title", "Hello"}}, false},
        {"capitals beyond ASCII differ", {{"title", "HÉLLO"}, {"group", "G"}}, false},
        {"another user's title", {{"title", "Other"}, {"group", "G"}}, false},
        {"re-saving with its own title", {{"id", id}, {"title", "Hello"}, {"group", "G"}}, false},
    };
    // Rows stay from case to case. An adjusted title carries the time and cannot be predicted
    // exactly, so stamped checks its form, while a title left alone must match in full.
    for (const auto& c : cases) {
        auto r = root.Post("save", c.body);
        ASSERT_EQ(r.status, 200) << c.name;
        std::string want = c.body["title"];
        EXPECT_EQ(r.json["titleAdjusted"], c.adjusted) << c.name;
        std::string got = r.json["item"]["title"];
        EXPECT_TRUE(c.adjusted ? stamped(got, want) : got == want) << c.name << ": " << got;
    }

    // A taken title of 200 characters is cut to 190 before the suffix.
    std::string longTitle = repeat("长", 200);
    saved({{"title", longTitle}});
    auto r = root.Post("save", {{"title", longTitle}});
    EXPECT_EQ(r.json["titleAdjusted"], true);
    EXPECT_TRUE(stamped(r.json["item"]["title"], repeat("长", 190))) << r.json["item"]["title"];
}

// Titles taken by user 1 in group G, in one commit so that the clock hardly moves.
void take(const std::vector<std::string>& titles) {
    // The ASSERT_TRUE below ends this helper alone; the calling test goes on after a failed
    // commit.
    store::Transaction batch;
    for (const auto& t : titles) rows::AddSnippet({.id = store::NewID(), .title = t, .group = "G", .created = "c"});
    ASSERT_TRUE(batch.Commit());
}

TEST_F(Snippets, UniqueTitleCountsOnThenFallsBackToRandomDigits) {
    // The stamp is the time of the call; when the second turns meanwhile, try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_TRUE(store::Exec("DELETE FROM snippets"));
        std::string s = stampNow();
        std::string wide = repeat("w", 200);
        // Both first choices are taken: the bare title and the title with the stamp. The next call
        // has to go on to the counter, which starts at 2. For the wide title the stamped form is
        // cut to 190 characters, and that is the one stored here.
        take({"t", "t" + s, wide, repeat("w", 190) + s});
        std::string second = api::uniqueSnippetTitle(1, "G", " t ", "", 200);
        // 191 characters, 7 of stamp and 2 of counter make exactly 200, so that limit holds with 0
        // as the last argument too.
        std::string wideSecond = api::uniqueSnippetTitle(1, "G", wide, "", 0);
        std::vector<std::string> counted;
        // With -2 to -99 taken the counters are used up, and the next title needs the random
        // ending.
        for (int k = 2; k <= 99; ++k) counted.push_back("t" + s + "-" + std::to_string(k));
        take(counted);
        std::string last = api::uniqueSnippetTitle(1, "G", "t", "", 200);
        // Checked before the expectations: if the second turned, s may no longer match the titles,
        // and the attempt is dropped without a failure.
        if (stampNow() != s) continue;

        EXPECT_EQ(second, "t" + s + "-2");
        // The counters leave room for their own length: 191 characters before "-k" up to 9.
        EXPECT_EQ(wideSecond, repeat("w", 191) + s + "-2");
        // 1 for "t", 7 for the stamp and 5 for a dash with four hexadecimal digits make 13. ASSERT
        // is needed because substr below would throw on a text shorter than four characters.
        ASSERT_EQ(last.size(), 1 + s.size() + 5) << last;
        EXPECT_TRUE(last.starts_with("t" + s + "-")) << last;
        EXPECT_EQ(last.substr(last.size() - 4).find_first_not_of("0123456789abcdef"), std::string::npos) << last;
        // An empty title and a free one come back trimmed, unchecked.
        EXPECT_EQ(api::uniqueSnippetTitle(1, "G", "  ", "", 200), "");
        EXPECT_EQ(api::uniqueSnippetTitle(1, "G", " free ", "", 200), "free");
        return;
    }
    FAIL() << "the clock kept moving";
}

TEST_F(Snippets, UniqueTitlesOfAnImportSeeTitlesWrittenMeanwhile) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_TRUE(store::Exec("DELETE FROM snippets"));
        std::string s = stampNow();
        // Built while the group is empty, so a title that someone else writes later can become
        // known to it only through a fresh look at the database.
        api::UniqueTitles titles(1, 200);
        auto written = [&](const std::string& title) {
            std::string t = titles.Next("G", title);
            take({t});
            return t;
        };
        // A braced list is evaluated from left to right, so "t" is stored before the second call
        // asks for the same title with blanks.
        std::vector<std::string> got = {written("t"), written(" t ")};
        // Saves of another request between two items.
        take({"t" + s + "-2", "T" + s + "-3", "u"});
        // "t", "t" with the stamp and "-2" are taken, and "T" with "-3" counts as well because
        // ASCII capitals are ignored, so this call gets "-4". "u" was saved by the other request,
        // so the next call adds the stamp.
        got.push_back(written("t"));
        got.push_back(written("u"));
        if (stampNow() != s) continue;
        EXPECT_EQ(got, (std::vector<std::string>{"t", "t" + s, "t" + s + "-4", "u" + s}));
        return;
    }
    FAIL() << "the clock kept moving";
}

TEST_F(Snippets, ChangedRevisionAndUpdateTimeFollowWhatChanged) {
    struct Case {
        const char* name;
        Json change;
        // changed is the reply's flag and also tells whether updated_at moves; revision tells
        // whether the previous version is kept. Star and note set neither, group and tags set the
        // first, and title, language and content set both.
        bool changed, revision;
    };
    std::vector<Case> cases = {
        {"same values again", Json::object(), false, false},
        {"only the star", {{"starred", true}, {"starColor", "gold"}}, false, false},
        {"only the note", {{"note", "new note"}}, false, false},
        {"tags in another spelling of the same JSON", {{"tags", {" x ", "y"}}}, false, false},
        {"the group", {{"group", "other"}}, true, false},
        {"the tags", {{"tags", {"x"}}}, true, false},
        {"the language alone", {{"lang", "go"}}, true, true},
        {"the content", {{"content", "body 2"}}, true, true},
        {"the title", {{"title", "renamed"}}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name in the title keeps the snippets apart; otherwise the save would adjust the
        // title and thereby change it.
        Json base = {{"title", std::string("t ") + c.name}, {"group", "g"}, {"lang", "js"},
                     {"tags", {"x", "y"}},                  {"content", "body"}};
        std::string id = savedID(base);
        // A known older time, so a move is visible within the same millisecond.
        EXPECT_TRUE(store::Exec("UPDATE snippets SET updated_at = '2020-01-01T00:00:00.000Z' WHERE id = ?", {id}));
        Json body = base;
        body.update(c.change);
        body["id"] = id;
        testutil::CommitCounter commits;
        auto r = root.Post("save", body);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(commits.count(), 1);  // a kept version goes to disk with the row
        EXPECT_EQ(r.json["changed"], c.changed);
        EXPECT_EQ(r.json["titleAdjusted"], false);
        EXPECT_EQ(r.json["item"]["updatedAt"] != "2020-01-01T00:00:00.000Z", c.changed);
        EXPECT_EQ(count("SELECT COUNT(*) FROM revisions WHERE snippet_id = ?", {id}), c.revision ? 1 : 0);
        if (c.revision) {
            // The kept version is the one before, dated from when it became current.
            EXPECT_EQ(count("SELECT COUNT(*) FROM revisions WHERE snippet_id = ? AND user_id = 1 AND content = 'body' "
                            "AND lang = 'js' AND created_at = '2020-01-01T00:00:00.000Z'",
                            {id}),
                      1);
        }
    }
}

TEST_F(Snippets, SaveKeepsTheNoteUnlessTheBodyCarriesOne) {
    std::string id = savedID({{"title", "t"}, {"note", "first"}});
    struct Case {
        const char* name;
        Json note;  // null Json: no key at all
        bool hasKey;
        std::string want;
    };
    std::vector<Case> cases = {
        {"no note key keeps it", nullptr, false, "first"},
        {"a note replaces it, trimmed", "  second  ", true, "second"},
        {"a long note is cut", repeat("注", 2001), true, repeat("注", 2000)},
        {"null clears it", nullptr, true, ""},
        {"a number clears it", 7, true, ""},
    };
    for (const auto& c : cases) {
        // Puts back the note that the case before may have replaced, since the first case expects
        // to find it and the others to overwrite it.
        EXPECT_TRUE(store::Exec("UPDATE snippets SET note = 'first' WHERE id = ?", {id}));
        Json body = {{"id", id}, {"title", "t"}};
        // null is one of the values under test, so hasKey and not the value decides whether the
        // key is sent.
        if (c.hasKey) body["note"] = c.note;
        EXPECT_EQ(saved(body)["note"], c.want) << c.name;
    }
}

TEST_F(Snippets, NoteSetsTheNoteAloneForTheOwner) {
    std::string id = savedID({{"title", "t"}});
    std::string updated = column(id, "updated_at");
    // A blank and 2001 letters: trimmed first and cut afterwards they give 2000 letters, the other
    // way round they would give 1999.
    auto r = root.Post("note", {{"id", id}, {"note", " " + repeat("n", 2001)}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json, Json({{"ok", true}, {"id", id}, {"note", repeat("n", 2000)}}));
    EXPECT_EQ(column(id, "note"), repeat("n", 2000));
    EXPECT_EQ(column(id, "updated_at"), updated);

    // Someone else's snippet gets the same answer and keeps its note.
    auto other = bob.Post("note", {{"id", id}, {"note", "x"}});
    EXPECT_EQ(other.json, Json({{"ok", true}, {"id", id}, {"note", "x"}}));
    EXPECT_EQ(column(id, "note"), repeat("n", 2000));
}

TEST_F(Snippets, DeleteNoteAndForkNeedAnID) {
    for (const char* action : {"delete", "note", "fork"}) {
        // Missing, empty and not text: a number is not converted to an id, so 12 counts as missing
        // too.
        for (const Json& body : {Json::object(), Json{{"id", ""}}, Json{{"id", 12}}}) {
            auto r = root.Post(action, body);
            EXPECT_EQ(r.status, 400) << action << body;
            EXPECT_EQ(r.json, errorBody("缺少 id")) << action;
        }
    }
}

TEST_F(Snippets, ForkCopiesContentIntoAPrivateSnippet) {
    std::string src = savedID({{"title", "Source"}, {"group", "A / B"}, {"lang", "go"}, {"tags", {"x", "<y>"}},
                             {"content", "body"}, {"starred", true}, {"starColor", "red"}, {"note", "n"}});
    // Gives the source non-default values in fields that a fork resets, so a value carried over by
    // mistake would differ from the expected default.
    EXPECT_TRUE(store::Exec("UPDATE snippets SET is_public = 1, pub_slug = 'src', published_at = 'p', pinned = 1, "
                "todo_status = 'doing', due_at = '2024-01-01', content_format = 'html', meta_desc = 'd' WHERE id = ?",
                {src}));
    struct Case {
        const char* name;
        Json title;
        std::string want;
    };
    std::vector<Case> cases = {
        {"no title takes the source's, unadjusted", nullptr, "Source"},
        {"blank title too", "   ", "Source"},
        {"a title trimmed and cut", " " + repeat("叉", 201), repeat("叉", 200)},
    };
    // The two forks without a usable title land in the source's group under the same name: a fork
    // does not make its title unique as a save does.
    for (const auto& c : cases) {
        Json body = {{"id", src}};
        if (!c.title.is_null()) body["title"] = c.title;
        auto r = root.Post("fork", body);
        ASSERT_EQ(r.status, 200) << r.body;
        Json item = r.json["item"];
        EXPECT_EQ(item["title"], c.want) << c.name;
        EXPECT_NE(item["id"], src);
        EXPECT_EQ(item["forkOf"], src);
        EXPECT_EQ(item["group"], "A / B");
        EXPECT_EQ(item["lang"], "go");
        EXPECT_EQ(item["content"], "body");
        EXPECT_EQ(item["starred"], false);
        EXPECT_EQ(item["starColor"], nullptr);
        EXPECT_EQ(item["note"], "");
        EXPECT_EQ(item["isPublic"], false);
        EXPECT_EQ(item["pubSlug"], nullptr);
        EXPECT_EQ(item["pinned"], false);
        EXPECT_EQ(item["todoStatus"], "");
        EXPECT_EQ(item["dueAt"], nullptr);
        EXPECT_EQ(item["contentFormat"], "md");
        EXPECT_EQ(item["createdAt"], item["updatedAt"]);
        EXPECT_EQ(column(item["id"], "tags"), column(src, "tags"));  // as stored
    }
    for (auto* who : {&root, &bob}) {
        // The source is public at this point, yet bob gets the same 404 as for an id that does not
        // exist: being public does not let other users fork it.
        auto r = who->Post("fork", {{"id", who == &root ? std::string("nope") : src}});
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.json, errorBody("源卡片不存在"));
    }
}

// A snippet with everything that hangs on it, files included.
class SnippetWithDependents : public testutil::SnippetFixture {
protected:
    void SetUp() override {
        SnippetFixture::SetUp();
        mine = savedID({{"title", "mine"}, {"content", "v1"}});
        saved({{"id", mine}, {"title", "mine"}, {"content", "v2"}});  // one revision
        theirs = savedID(bob, {{"title", "theirs"}});
        for (const auto& [snippet, user] : {std::pair{mine, int64_t(1)}, std::pair{theirs, int64_t(2)}}) {
            rows::AddAnnotation({.id = store::NewID(), .snippet = snippet, .user = user, .created = "c"});
            rows::AddComment({store::NewID(), snippet, user, "v", "hi", "pending", "c"});
            rows::AddRevision(store::NewID(), snippet, "", "c", user);
            rows::AddEvent({store::NewID(), snippet, user, "k", "", "c"});
        }
        // An output stream that cannot open its file raises no error by default, so without this
        // directory attach would write rows with no files behind them.
        ASSERT_TRUE(fsutil::MkdirAll(store::UploadDir(), 0775));
        attach("a1", mine, 1, "a1.png");
        attach("a2", mine, 1, "shared.png");
        attach("b1", theirs, 2, "b1.png");
        attach("b2", theirs, 2, "shared.png");  // an imported copy naming the same file
    }
    void attach(const std::string& id, const std::string& snippet, int64_t user, const std::string& file) {
        rows::AddAttachment({id, snippet, user, "f", "image/png", "", file, "c"});
        std::ofstream(fsutil::Join(store::UploadDir(), file)) << "x";
    }
    bool file(const std::string& name) { return fsutil::IsRegularFile(fsutil::Join(store::UploadDir(), name)); }
    // Rows hanging on a snippet: annotations, comments, revisions, events, attachments.
    int64_t dependents(const std::string& snippet) {
        int64_t n = 0;
        for (const char* table : {"annotations", "comments", "revisions", "activity_events", "attachments"})
            n += count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE snippet_id = ?", {snippet});
        return n;
    }
    std::string mine, theirs;
};

TEST_F(SnippetWithDependents, RemovesTheSnippetWithWhatHangsOnIt) {
    // One annotation, one comment, one event, two attachments and two revisions: the one kept when
    // v1 was overwritten and the one added by SetUp. bob's snippet was saved once and has one
    // revision, which makes 6.
    EXPECT_EQ(dependents(mine), 7);
    auto r = root.Post("delete", {{"id", mine}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json, Json({{"ok", true}, {"deleted", 1}}));
    EXPECT_EQ(column(mine, "id"), "<none>");
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts WHERE snippet_id = ?", {mine}), 0);
    EXPECT_EQ(dependents(mine), 0);
    EXPECT_FALSE(file("a1.png"));
    EXPECT_TRUE(file("shared.png"));  // still named by bob's attachment
    EXPECT_EQ(dependents(theirs), 6);
    EXPECT_TRUE(file("b1.png"));
}

TEST_F(SnippetWithDependents, ADeleteThatRemovesNoSnippetLeavesEverything) {
    struct Case {
        const char* name;
        std::string id;
        std::string refused;  // the table whose DELETE fails, if any
        int status;
        Json reply;
    };
    std::vector<Case> cases = {
        {"another user's snippet", theirs, "", 200, {{"ok", true}, {"deleted", 0}}},
        {"the snippet's own delete fails", mine, "snippets", 500, errorBody("删除失败")},
    };
    // The delete of anything hanging on it fails: the snippet stays with all of it.
    for (const char* table : {"annotations", "comments", "revisions", "activity_events", "attachments"})
        cases.push_back({table, mine, table, 500, errorBody("删除失败")});
    // Another user's snippet is no error but a delete of nothing: 200 with deleted 0. A failure at
    // one of the six tables must undo the deletes made before it, so the counts stay the same
    // after each case and no reset is needed.
    for (const auto& c : cases) {
        if (!c.refused.empty()) {
            EXPECT_TRUE(store::Exec("CREATE TRIGGER refuse BEFORE DELETE ON " + c.refused +
                                    " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        }
        auto r = root.Post("delete", {{"id", c.id}});
        EXPECT_TRUE(store::Exec("DROP TRIGGER IF EXISTS refuse"));
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.json, c.reply) << c.name;
        EXPECT_NE(column(c.id, "title"), "<none>") << c.name;
        EXPECT_EQ(dependents(mine), 7) << c.name;
        EXPECT_EQ(dependents(theirs), 6) << c.name;
        // Files cannot be rolled back with the rows, so they must still be there after a delete
        // that failed.
        for (const char* f : {"a1.png", "b1.png", "shared.png"}) EXPECT_TRUE(file(f)) << c.name << " " << f;
    }
}

TEST_F(SnippetWithDependents, FailedWritesAreNotReportedAsSaved) {
    std::string rev = store::QueryText("SELECT id FROM revisions WHERE snippet_id = ? AND content = 'v1'", {mine})
                          .value_or("");
    const std::string refuseUpdate = "BEFORE UPDATE ON snippets";
    // A version that cannot be kept is not overwritten either, or it would be lost.
    const std::string refuseRevision = "BEFORE INSERT ON revisions";
    struct Case {
        std::string refused;
        const char* action;
        Json body;
    };
    // The second save with a refused revision changes the language and leaves the content at v2: a
    // new language alone needs a kept version too.
    std::vector<Case> cases = {
        {refuseUpdate, "save", {{"id", mine}, {"title", "mine"}, {"content", "v3"}}},
        {refuseUpdate, "note", {{"id", mine}, {"note", "n"}}},
        {refuseUpdate, "revision_restore", {{"id", rev}}},
        {refuseRevision, "save", {{"id", mine}, {"title", "mine"}, {"content", "v3"}}},
        {refuseRevision, "save", {{"id", mine}, {"title", "mine"}, {"lang", "go"}, {"content", "v2"}}},
        {refuseRevision, "revision_restore", {{"id", rev}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused + " " + c.action);
        int64_t revisions = count("SELECT COUNT(*) FROM revisions WHERE snippet_id = ?", {mine});
        EXPECT_TRUE(store::Exec("CREATE TRIGGER refuse " + c.refused + " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        auto r = root.Post(c.action, c.body);
        EXPECT_TRUE(store::Exec("DROP TRIGGER refuse"));
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.json, errorBody("保存失败"));
        // This is the state from SetUp. Each case must leave it untouched, which is also why the
        // next one needs no reset.
        EXPECT_EQ(column(mine, "content"), "v2");
        EXPECT_EQ(column(mine, "lang"), "plaintext");
        EXPECT_EQ(column(mine, "note"), "");
        // Nothing of a failed edit stays: not even the version it kept first.
        EXPECT_EQ(count("SELECT COUNT(*) FROM revisions WHERE snippet_id = ?", {mine}), revisions);
    }
}

TEST_F(Snippets, ListIsTheWholeWorkspaceSnapshot) {
    std::string older = savedID({{"title", "older"}});
    // Both snippets could be created within one millisecond; a date in 2000 makes their order
    // certain.
    EXPECT_TRUE(store::Exec("UPDATE snippets SET created_at = '2000-01-01T00:00:00.000Z' WHERE id = ?", {older}));
    std::string newer = savedID({{"title", "newer"}});
    std::string bobs = savedID(bob, {{"title", "bob's"}});
    // Values no action writes: an empty colour, a gone author's note; below, a number
    // and a non-object among the settings.
    EXPECT_TRUE(store::Exec("INSERT INTO annotations (id, user_id, snippet_id, kind, line_no, note, color, created_at) VALUES "
                "('an1', 1, ?, 'line', 3, 'n', '', '2024-01-02'), "
                "('an0', 9, ?, 'quote', 0, 'gone', 'red', '2024-01-01'),"
                "('an2', 2, ?, 'line', 1, 'bob', NULL, '2024-01-01')",
                {older, older, bobs}));
    EXPECT_TRUE(store::Exec("UPDATE users SET display_name = 'Root' WHERE id = 1"));
    rows::AddAttachment({"at1", older, 1, "f.png", "image/png", "", "at1.png", "c"});
    rows::AddAttachment({"at2", bobs, 2, "g.png", "image/png", "", "at2.png", "c"});
    // Two pending comments, one on each user's snippet, and an approved one that neither count
    // includes.
    rows::AddComment({"c1", older, 1, "v", "x", "pending", "c"});
    rows::AddComment({"c2", bobs, 2, "v", "x", "pending", "c"});
    rows::AddComment({"c3", bobs, 2, "v", "x", "approved", "c"});
    EXPECT_TRUE(store::Exec("INSERT INTO user_settings (user_id, data) VALUES (1, ?), (2, ?)",
                {R"({"groups":{"A":"red"},"head_html":"<b>","ad_notice_on":"1","pub_nav":5,"other":1})",
                 R"({"groups":"not an object"})"}));

    auto r = root.Get("list");
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json;
    // The parsed object hands out its keys in alphabetical order, so this compares which keys
    // there are, not their order in the reply.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"annotations", "attachments", "csrf", "groups", "items", "now", "ok",
                                              "pendingComments", "site", "tz", "user"}));
    ASSERT_EQ(j["items"].size(), 2u);
    EXPECT_EQ(j["items"][0]["id"], newer);
    EXPECT_EQ(j["items"][1]["id"], older);
    EXPECT_EQ(j["csrf"], root.csrf);
    EXPECT_EQ(j["user"], Json({{"id", 1}, {"username", "root"}, {"isAdmin", true}}));
    EXPECT_EQ(j["groups"], Json({{"A", "red"}}));
    EXPECT_EQ(j["pendingComments"], 2);  // an administrator sees every user's
    ASSERT_EQ(j["attachments"].size(), 1u);
    EXPECT_EQ(j["attachments"][0]["id"], "at1");
    std::string now = j["now"];
    // The clock moves, so the shape is checked: 19 characters such as 2024-01-02 03:04:05, with
    // the blank at index 10 and a colon at 13.
    EXPECT_TRUE(now.size() == 19 && now[10] == ' ' && now[13] == ':') << now;

    // an1 was inserted first but is dated a day later, so the order follows the date: an0, then
    // an1.
    ASSERT_EQ(j["annotations"].size(), 2u);
    EXPECT_EQ(j["annotations"][0],
              Json::parse(R"({"author":"","blockIndex":0,"color":"red","createdAt":"2024-01-01","id":"an0",
                 "kind":"quote","lineNo":0,"mine":false,"note":"gone","offsetEnd":0,"offsetStart":0,
                 "parentId":null,"quoteText":"","snippetId":")" + older + R"(","userId":9})"));
    EXPECT_EQ(j["annotations"][1]["author"], "Root");
    EXPECT_EQ(j["annotations"][1]["mine"], true);
    EXPECT_EQ(j["annotations"][1]["color"], nullptr);

    Json site = j["site"];
    // headHtml, adNoticeOn, pubNav and the 12 names in the loop below; the stored key "other" is
    // not passed on.
    ASSERT_EQ(site.size(), 15u);
    EXPECT_EQ(site["headHtml"], "<b>");
    EXPECT_EQ(site["adNoticeOn"], true);
    EXPECT_EQ(site["pubNav"], "");  // not text
    for (const char* k : {"adTop", "adBottom", "adMiddle", "adNotice", "pubFooter", "pageAbout", "pagePrivacy",
                          "pageContact", "ogImage", "manualColls", "twikooEnv", "adsTxt"})
        EXPECT_EQ(site[k], "") << k;

    Json b = bob.Get("list").json;
    // Site settings go to administrators, and bob gets null. His groups were stored as text
    // instead of an object and read as empty.
    EXPECT_EQ(b["site"], nullptr);
    EXPECT_EQ(b["groups"], Json::object());
    EXPECT_EQ(b["pendingComments"], 1);  // only those on bob's snippets
    EXPECT_EQ(b["user"], Json({{"id", 2}, {"username", "bob"}, {"isAdmin", false}}));
    ASSERT_EQ(b["items"].size(), 1u);
    ASSERT_EQ(b["annotations"].size(), 1u);
    EXPECT_EQ(b["annotations"][0]["author"], "bob");
    EXPECT_EQ(b["attachments"].size(), 1u);
}

TEST_F(Snippets, ListStreamsTheSnapshotByteForByteInBatches) {
    // Rows of every shape, written as they may stand in the table: NULL and empty optional
    // texts, flags other than 0 and 1, tag texts that encode to something else, texts
    // that need escapes or repair, and two rows that tie in the snapshot order (inserted
    // out of identifier order), the first with a body large enough to end a batch.
    struct Row {
        std::string id, created, tags, content;
        // Typed as Arg because these columns are tested with both NULL and empty text, which a
        // plain string could not tell apart.
        store::Arg starColor, forkOf, pubSlug, publishedAt, dueAt;
        std::string format;
        int64_t starred;
    };
    const store::Arg null = nullptr;
    // 44 bytes 40000 times over, 1.76 million bytes, with quotes, tabs and newlines that must be
    // escaped in JSON.
    const std::string big = repeat("大段内容 with \"quotes\", tabs\t and lines\n", 40000);
    std::vector<Row> rows = {
        {"r1", "2024-01-01", "[]", "plain", null, null, null, null, null, "", 0},
        {"r2", "2024-01-02", R"(["go","设计"])", "数据\n\"q\" \\ </script> \x01\x1f", std::string(""), std::string(""),
         std::string(""), std::string(""), std::string(""), "md", 1},
        {"r3", "2024-01-03", R"(["\u003cb\u003e","a&b"])", "\xe2\x80\xa8 \xe2\x80\xa9 \xff\xc0\x80 \xed\xa0\x80 😀",
         std::string("red"), std::string("r1"), std::string("slug"), std::string("2024-02-01"),
         std::string("2024-03-01"), "html", 2},
        {"r5", "2024-01-04", R"([ "spaced" ])", "tie, inserted second", null, null, null, null, null, "", 1},
        {"r4", "2024-01-04", R"({"not":"a list"})", big, null, null, null, null, null, "", 0},
        {"r6", "2024-01-05", "not json", "", null, null, null, null, null, "", 0},
        {"r7", "2024-01-06", R"([1,"x",null,{"k":"v"},[]])", "", null, null, null, null, null, "", 0},
        {"r8", "2024-01-07", "[\"a\xe2\x80\xa8" "b\",\"\xff\"]", "", null, null, null, null, null, "", 0},
        {"r9", "2024-01-08", R"(["a",])", "", null, null, null, null, null, "", 0},
    };
    // After the swap r4, the big row, is inserted before r5; the two share their creation date.
    std::swap(rows[3], rows[4]);
    for (const auto& r : rows)
        ASSERT_TRUE(store::Exec(
            "INSERT INTO snippets (id, user_id, title, group_name, tags, content, starred, star_color, note, fork_of, "
            "created_at, updated_at, is_public, pub_slug, published_at, pinned, todo_status, due_at, content_format, "
            "meta_desc, meta_keywords) VALUES (?, 1, ?, 'A / B', ?, ?, ?, ?, 'n\n1', ?, ?, 'u', 1, ?, ?, 1, 'todo', ?, ?, "
            "'d', 'k')",
            {r.id, "title \"" + r.id + "\"", r.tags, r.content, r.starred, r.starColor, r.forkOf, r.created, r.pubSlug,
             r.publishedAt, r.dueAt, r.format}));
    savedID(bob, {{"title", "bob's"}});

    auto r = root.Get("list");
    ASSERT_EQ(r.status, 200);
    // The reply as it was built before it streamed: the same keys, and the items as
    // snippet objects of rows sorted newest created first.
    auto sorted = store::QuerySnippets("NOT INDEXED WHERE user_id = 1 ORDER BY created_at DESC", {});
    // NOT INDEXED bars SQLite from using an index, so the reference rows come from a scan and a
    // sort, whatever way the list action gets its order.
    ASSERT_TRUE(sorted.ok());
    Json items = Json::array();
    for (auto& snip : sorted.rows) items.push_back(store::SnipToJSON(snip));
    // The other keys are taken from the reply itself, since the time, for one, cannot be
    // predicted. So the comparison proves the items and the encoding, not the values of those
    // keys.
    Json whole = r.json;
    whole["items"] = items;
    EXPECT_EQ(r.body, jsonx::Encode(whole) + "\n");
    ASSERT_EQ(items.size(), rows.size());
    // Newest first puts r9, r8, r7 and r6 at 0 to 3 and the tied pair at 4 and 5.
    EXPECT_EQ(items[4]["id"], "r4");
    EXPECT_EQ(items[5]["id"], "r5");

    std::vector<size_t> sends;
    r.res.stream([&](std::string_view s) { sends.push_back(s.size()); });
    EXPECT_GE(sends.size(), 3u);  // the rows before the big one, the rest, the end of the reply
    EXPECT_EQ(r.res.headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_FALSE(r.res.headers.Has("Content-Length"));
}

TEST_F(Snippets, ListStreamEndsWhenTheReaderIsGone) {
    // Four bodies of 300000 bytes, filled with a, b, c and d: enough that the stream needs more
    // than one send.
    for (int i = 0; i < 4; ++i) savedID({{"title", "big " + std::to_string(i)}, {"content", std::string(300000, 'a' + i)}});
    auto r = root.Get("list");
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.json["items"].size(), 4u);
    // A client that goes away after the first stretch: the stream stops with its error
    // instead of reading on, and a later request is served.
    int sends = 0;
    // The exception thrown by the callback has to come out of stream with its type intact; a count
    // that stays at 2 shows that nothing was sent after it.
    EXPECT_THROW(r.res.stream([&](std::string_view) {
        if (++sends == 2) throw std::runtime_error("peer gone");
    }),
                 std::runtime_error);
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(root.Get("list").json["items"].size(), 4u);
}

TEST_F(Snippets, ListAnswersWithWhatItCanRead) {
    std::string id = savedID({{"title", "kept"}});
    EXPECT_TRUE(store::Exec("INSERT INTO user_settings (user_id, data) VALUES (1, 'not json')"));
    // Without these tables the queries on them fail. The reply must still be 200 with the
    // snippets, and show empty lists and a count of 0 for the rest.
    for (const char* table : {"annotations", "attachments", "comments"})
        ASSERT_TRUE(store::Exec(std::string("DROP TABLE ") + table));
    auto r = root.Get("list");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.json["items"].size(), 1u);
    EXPECT_EQ(r.json["items"][0]["id"], id);
    EXPECT_EQ(r.json["annotations"], Json::array());
    EXPECT_EQ(r.json["attachments"], Json::array());
    EXPECT_EQ(r.json["pendingComments"], 0);
    EXPECT_EQ(r.json["groups"], Json::object());
    // Settings that cannot be parsed read as empty, so the administrator still gets a site object,
    // with an empty headHtml.
    EXPECT_EQ(r.json["site"]["headHtml"], "");
}

TEST_F(Snippets, TheSaveRoadRunsItsGuardsInOrder) {
    struct Case {
        const char* name;
        std::string method;
        bool token, login;
        int status;
    };
    // Each of the first three cases fails one guard and passes the other two, so each status
    // belongs to one guard: 405 for the method, 419 for the token, 401 for the login.
    std::vector<Case> cases = {
        {"GET", "GET", true, true, 405},
        {"no token", "POST", false, true, 419},
        {"no login", "POST", true, false, 401},
        {"all good", "POST", true, true, 200},
    };
    for (const auto& c : cases) {
        ApiClient visitor;
        visitor.Start();
        // The visitor has been started but not logged in; its token is accepted, so the request
        // gets past that check and stops at 401.
        ApiClient& who = c.login ? root : visitor;
        auto r = who.Send(c.method, "save", {{"title", "t"}}, {}, c.token);
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

}  // namespace
