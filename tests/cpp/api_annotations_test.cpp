/*
 * Exercises saving, replying to, editing, deleting and reading annotations on code snippets,
 * through the `anno_save` and `anno_del` calls and directly through the store, plus the number
 * reading in `api::toI64`. Most tests run a table of cases through one loop, and in several tables
 * a later case relies on what an earlier one left behind. The fixture gives root and bob one
 * snippet each, so a case can cross owners simply by switching client or id. Rows that the API
 * would refuse are written straight into the table. Several checks count or list the whole
 * annotations table, so they need it to be empty when a test starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "api/snippet_actions.h"
#include "api/util.h"
#include "store/objects.h"
#include "store/sql.h"
#include "two_owners.h"

namespace {

using testutil::ApiClient;
using testutil::ErrorBody;
using testutil::TwoOwners;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// Far enough in the past that a row still carrying it cannot have been stamped with the current
// time by a save.
const std::string kOld = "2000-01-01T00:00:00.000Z";

TEST(ToI64, ReadsNumbersAndTextsAndClampsDoubles) {
    struct Case {
        Json value;
        int64_t want;
    };
    // Doubles lose their fraction toward zero, so -12.9 gives -12, and those outside the range
    // stop at its ends: 9.3e18 is above the maximum of about 9.22e18 and gives kMax. The unsigned
    // value is 2^64 - 1 and must also clamp, since a plain cast would wrap it to -1. Text may have
    // blanks around it and a sign, but must be a whole decimal number; overlong digits give 0
    // rather than clamping as doubles do. Booleans, null, arrays and objects give 0.
    std::vector<Case> cases = {
        {12, 12},
        {-7, -7},
        {12.9, 12},
        {-12.9, -12},
        {1e300, kMax},
        {-1e300, kMin},
        {9.3e18, kMax},
        {-9223372036854775808.0, kMin},
        {18446744073709551615u, kMax},
        {" 12 ", 12},
        {"-3", -3},
        {"+5", 5},
        {"12abc", 0},
        {"0x10", 0},
        {"1.5", 0},
        {"", 0},
        {"99999999999999999999", 0},
        {true, 0},
        {nullptr, 0},
        {Json::array({1}), 0},
        {Json::object({{"a", 1}}), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(api::toI64(c.value), c.want) << c.value;
}

// Adds the two snippets and the helpers to the two-client base. GoogleTest builds a new fixture
// object for each test, so the ids below are not carried from one test to the next.
class Annotations : public TwoOwners, public ::testing::Test {
protected:
    void SetUp() override {
        rootSnip = AddSnippet(kRoot);
        bobSnip = AddSnippet(kBob);
    }

    // A new annotation on root's snippet unless the body names another; its id.
    std::string create(ApiClient& who, Json body) {
        // Tests for the key and not for its text, so a body with an empty snippetId is sent as it
        // stands.
        if (!body.contains("snippetId")) body["snippetId"] = rootSnip;
        auto r = who.Post("anno_save", body);
        // An EXPECT and not an ASSERT, because GoogleTest's fatal assertions only compile in
        // functions returning void.
        EXPECT_EQ(r.status, 200) << body << r.body;
        return r.json["item"].value("id", "");
    }

    // Writes the row without the API's ownership checks, which lets bob have an annotation on
    // root's snippet. The kind follows from the parent: a row with one is a reply, a row without
    // one is a line.
    static std::string insertRow(int64_t author, const std::string& snippet, const std::optional<std::string>& parent,
                                 const std::string& createdAt = kOld) {
        std::string id = store::NewID();
        testutil::rows::AddAnnotation(
            {id, snippet, author, parent ? "reply" : "line", "n", "", parent, createdAt});
        return id;
    }

    // The saved item after checking the keys of want; null after checking a refusal.
    static Json expectSave(const ApiClient::Reply& r, int status, const std::string& error,
                           const Json& want = Json::object()) {
        EXPECT_EQ(r.status, status) << r.body;
        if (r.status != 200) {
            EXPECT_EQ(r.json, ErrorBody(error));
            return nullptr;
        }
        Json item = r.json["item"];
        // Only the keys in want are compared, so a case can name just the fields it is about; an
        // empty want checks nothing beyond the status.
        for (const auto& [key, value] : want.items()) EXPECT_EQ(item[key], value) << key;
        return item;
    }

    static std::set<std::string> remaining() {
        std::set<std::string> ids;
        EXPECT_TRUE(store::Query("SELECT id FROM annotations", {}, [&](const store::Row& r) { ids.insert(r.Text(0)); }));
        return ids;
    }

    std::string rootSnip, bobSnip;
};

TEST_F(Annotations, AnchorsAreCheckedThenStored) {
    struct Case {
        Json body;
        int status;
        std::string error;  // refusals
        Json want;          // keys of the stored object that this case is about
    };
    // 2003 characters in all. The stored text must be 2000 q's, which only works if the blanks are
    // trimmed before the cut: cutting first would keep the leading blank and leave 1999.
    std::string longQuote = " " + std::string(2001, 'q') + " ";
    // For a line, lineNo must be at least 1 after conversion, so "12abc" and true both become 0
    // and are refused. For a quote, the end must lie beyond the start: 4 to 4 fails, and so does 5
    // to "2". A quote's negative offsetStart and lineNo are raised to 0, while its blockIndex of
    // -1 is kept. A parentId is refused on both kinds.
    std::vector<Case> cases = {
        {{{"lineNo", 3}}, 200, "", {{"kind", "line"}, {"lineNo", 3}, {"color", nullptr}, {"blockIndex", 0}}},
        {{{"lineNo", " 12 "}}, 200, "", {{"lineNo", 12}}},
        {{{"lineNo", 12.9}}, 200, "", {{"lineNo", 12}}},
        {{{"lineNo", 1e300}, {"blockIndex", -1e300}}, 200, "", {{"lineNo", kMax}, {"blockIndex", kMin}}},
        {{{"lineNo", "12abc"}}, 400, "行号不合法"},
        {{{"lineNo", 0}}, 400, "行号不合法"},
        {{{"lineNo", -3}}, 400, "行号不合法"},
        {{{"kind", "line"}, {"lineNo", true}}, 400, "行号不合法"},
        {{{"kind", "quote"}, {"blockIndex", -1}, {"offsetStart", -5}, {"offsetEnd", 3}, {"lineNo", -2}},
         200,
         "",
         {{"kind", "quote"}, {"blockIndex", -1}, {"offsetStart", 0}, {"offsetEnd", 3}, {"lineNo", 0}}},
        {{{"kind", "quote"}, {"offsetStart", 4}, {"offsetEnd", 4}}, 400, "选区不合法"},
        {{{"kind", "quote"}, {"offsetStart", 5}, {"offsetEnd", "2"}}, 400, "选区不合法"},
        {{{"kind", "Line"}, {"lineNo", 1}}, 400, "标注类型不合法"},
        {{{"kind", "line"}, {"lineNo", 1}, {"parentId", "x"}}, 400, "标注类型不合法"},
        {{{"kind", "quote"}, {"offsetEnd", 1}, {"parentId", " p "}}, 400, "标注类型不合法"},
        {{{"lineNo", 1}, {"color", "   "}}, 200, "", {{"color", nullptr}}},
        {{{"lineNo", 1}, {"color", " " + std::string(20, 'c')}}, 200, "", {{"color", std::string(16, 'c')}}},
        {{{"lineNo", 1}, {"color", 7}}, 200, "", {{"color", nullptr}}},
        {{{"kind", "quote"}, {"offsetEnd", 1}, {"quoteText", longQuote}, {"note", "  hi  "}},
         200,
         "",
         {{"quoteText", std::string(2000, 'q')}, {"note", "hi"}}},
        {{{"lineNo", 1}, {"snippetId", ""}}, 400, "缺少 snippetId"},
        {{{"lineNo", 1}, {"snippetId", "  "}}, 400, "缺少 snippetId"},
        {{{"lineNo", 1}, {"snippetId", "__bob__"}}, 404, "片段不存在"},
        {{{"lineNo", 1}, {"snippetId", "missing"}}, 404, "片段不存在"},
        {{{"lineNo", 1}, {"snippetId", "__spaced__"}}, 200, "", {{"lineNo", 1}}},
    };
    // Each case is copied because the snippet placeholders are replaced in its body before it is
    // sent.
    for (auto c : cases) {
        if (!c.body.contains("snippetId")) c.body["snippetId"] = rootSnip;
        if (c.body["snippetId"] == "__bob__") c.body["snippetId"] = bobSnip;
        if (c.body["snippetId"] == "__spaced__") c.body["snippetId"] = " " + rootSnip + " ";
        SCOPED_TRACE(c.body.dump());
        Json item = expectSave(root.Post("anno_save", c.body), c.status, c.error, c.want);
        if (item.is_null()) continue;
        // For the case with blanks around the id, this shows that the trimmed id is what gets
        // stored.
        EXPECT_EQ(item["snippetId"], rootSnip);
        EXPECT_EQ(item["parentId"], nullptr);
    }
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM annotations WHERE color = ''"), 1);  // only blanks: stored empty
    // Ten cases are accepted. One stores an empty color and one stores sixteen c's; the other
    // eight, among them the numeric color 7, store NULL. The returned object shows null for both
    // empty and NULL, so only a query can tell them apart.
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM annotations WHERE color IS NULL"), 8);
}

TEST_F(Annotations, RepliesCopyTheirParentsAnchor) {
    std::string parent = create(root, {{"kind", "quote"},
                                       {"blockIndex", 2},
                                       {"lineNo", 4},
                                       {"offsetStart", 1},
                                       {"offsetEnd", 5},
                                       {"quoteText", "hello"},
                                       {"color", "red"}});
    // Kept as the reference for every accepted reply below, the reply to a reply included.
    Json parentObj = store::AnnotationToJSON(*store::FindAnnotation(parent, kRoot, true));
    EXPECT_EQ(parentObj["quoteText"], "hello");
    std::string bobs = create(bob, {{"lineNo", 1}, {"snippetId", bobSnip}});
    std::string reply1;

    struct Case {
        Json body;
        int status;
        std::string error;
    };
    Json anchorNoise = {{"blockIndex", 9}, {"lineNo", 0}, {"offsetStart", 7}, {"offsetEnd", 1},
                        {"quoteText", "zzz"}, {"color", "blue"}, {"snippetId", bobSnip}};
    // Takes base by value, so anchorNoise itself stays unchanged; where both have a key, extra
    // wins.
    auto with = [&](Json base, const Json& extra) {
        base.update(extra);
        return base;
    };
    // The pairs of faults fix the order of the checks. A missing parent with an empty note gives
    // 404, so the parent is looked up before the note is judged. An id without a parentId
    // complains about the parent, so that check comes before the refusal to edit.
    std::vector<Case> cases = {
        {with(anchorNoise, {{"kind", "reply"}, {"parentId", parent}, {"note", "first"}}), 200, ""},
        {{{"kind", "reply"}, {"parentId", " __reply1__ "}, {"note", "to a reply"}}, 200, ""},
        {{{"kind", "reply"}, {"note", "x"}}, 400, "缺少父批注"},
        {{{"kind", "reply"}, {"parentId", "  "}, {"note", "x"}}, 400, "缺少父批注"},
        {{{"kind", "reply"}, {"parentId", "missing"}, {"note", "x"}}, 404, "父批注不存在"},
        {{{"kind", "reply"}, {"parentId", bobs}, {"note", "x"}}, 404, "父批注不存在"},
        {{{"kind", "reply"}, {"parentId", parent}, {"note", " \n "}}, 400, "回复内容不能为空"},
        {{{"kind", "reply"}, {"parentId", "missing"}, {"note", ""}}, 404, "父批注不存在"},
        {{{"kind", "reply"}, {"parentId", parent}, {"note", "x"}, {"id", parent}}, 400, "回复不可编辑"},
        {{{"kind", "reply"}, {"note", "x"}, {"id", parent}}, 400, "缺少父批注"},
    };
    for (auto c : cases) {
        // The second case needs the id that the first one produced, so the two must stay in this
        // order. The blanks added here check that parentId is trimmed.
        if (c.body.value("parentId", "") == " __reply1__ ") c.body["parentId"] = " " + reply1 + " ";
        SCOPED_TRACE(c.body.dump());
        Json item = expectSave(root.Post("anno_save", c.body), c.status, c.error);
        if (item.is_null()) continue;
        // Must be worked out before reply1 is set on the next line, or the first reply would be
        // expected to be its own parent. The second reply must point at the first one, not at the
        // top of the thread.
        std::string expectParent = reply1.empty() ? parent : reply1;
        if (reply1.empty()) reply1 = item["id"];
        EXPECT_EQ(item["parentId"], expectParent);
        EXPECT_EQ(item["kind"], "reply");
        // Color is not part of the copied anchor: neither the parent's red nor the red's rival
        // blue in the body may appear.
        EXPECT_EQ(item["color"], nullptr);
        for (const char* key : {"snippetId", "blockIndex", "lineNo", "offsetStart", "offsetEnd", "quoteText"})
            EXPECT_EQ(item[key], parentObj[key]) << key;
    }
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM annotations WHERE kind = 'reply'"), 2);
}

TEST_F(Annotations, EditsChangeOnlyOnesOwnAnnotation) {
    std::string id = create(root, {{"lineNo", 3}, {"note", "a"}, {"color", "red"}});
    // Backdated so that the createdAt check in the loop can tell a kept time from a new one.
    EXPECT_TRUE(store::Exec("UPDATE annotations SET created_at = ? WHERE id = ?", {kOld, id}));
    std::string byBob = insertRow(kBob, rootSnip, std::nullopt);  // on root's snippet, written by bob
    std::string myReply = insertRow(kRoot, rootSnip, id);

    struct Case {
        ApiClient* client;
        Json body;
        int status;
        std::string error;
        Json want;
    };
    // The accepted edits act on the same row in turn and replace its content instead of merging.
    // The first omits color and lineNo, so red becomes null and 3 becomes 0; the third omits kind
    // and note, so it becomes a line again with an empty note. Its snippetId is ignored. Someone
    // else's annotation gets the same 404 as one that does not exist, even when it sits on the
    // caller's own snippet.
    std::vector<Case> cases = {
        {&root,
         {{"id", " " + id + " "}, {"kind", "quote"}, {"offsetStart", 2}, {"offsetEnd", 6}, {"quoteText", "q"},
          {"note", "b"}},
         200,
         "",
         {{"kind", "quote"}, {"offsetStart", 2}, {"offsetEnd", 6}, {"quoteText", "q"}, {"note", "b"},
          {"color", nullptr}, {"lineNo", 0}}},
        {&root, {{"id", id}, {"kind", "line"}, {"lineNo", 0}}, 400, "行号不合法"},
        {&root,
         {{"id", id}, {"lineNo", 7}, {"color", "green"}, {"snippetId", "ignored"}},
         200,
         "",
         {{"kind", "line"}, {"lineNo", 7}, {"color", "green"}, {"note", ""}}},
        {&bob, {{"id", id}, {"lineNo", 1}}, 404, "标注不存在"},
        {&root, {{"id", "missing"}, {"lineNo", 1}}, 404, "标注不存在"},
        {&root, {{"id", byBob}, {"lineNo", 1}}, 404, "标注不存在"},
        // A stored reply stays one, whatever kind the body claims.
        {&root, {{"id", myReply}, {"kind", "line"}, {"lineNo", 1}, {"note", "edited"}}, 400, "回复不可编辑"},
        {&root, {{"id", myReply}, {"kind", "quote"}, {"offsetEnd", 1}, {"note", "edited"}}, 400, "回复不可编辑"},
        {&bob, {{"id", myReply}, {"lineNo", 1}}, 404, "标注不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        Json item = expectSave(c.client->Post("anno_save", c.body), c.status, c.error, c.want);
        if (item.is_null()) continue;
        EXPECT_EQ(item["id"], id);
        EXPECT_EQ(item["snippetId"], rootSnip);
        EXPECT_EQ(item["createdAt"], kOld);
    }
    // An edit that wrongly inserted a new row would show up here as an extra id.
    EXPECT_EQ(remaining(), (std::set<std::string>{id, byBob, myReply}));
    EXPECT_EQ(store::QueryText("SELECT note FROM annotations WHERE id = ?", {byBob}), "n");
    // In SQL, joining with a NULL gives NULL, so this one comparison also proves that the parent
    // link is still set.
    EXPECT_EQ(store::QueryText("SELECT kind || '|' || note || '|' || parent_id FROM annotations WHERE id = ?",
                               {myReply}),
              "reply|n|" + id);
}

// Deletion starts from the named row if the caller wrote it, and otherwise from the caller's
// direct replies to it; everything below a starting row goes too, whoever wrote it.
TEST_F(Annotations, DeleteRemovesTheWholeThread) {
    // a <- r1 <- r11, r1 <- r12, a <- r2 <- r21 (written by bob) <- r211; b <- rb; bob's own x.
    std::string a = insertRow(kRoot, rootSnip, std::nullopt);
    std::string r1 = insertRow(kRoot, rootSnip, a);
    std::string r11 = insertRow(kRoot, rootSnip, r1);
    std::string r12 = insertRow(kRoot, rootSnip, r1);
    std::string r2 = insertRow(kRoot, rootSnip, a);
    std::string r21 = insertRow(kBob, rootSnip, r2);
    std::string r211 = insertRow(kRoot, rootSnip, r21);
    std::string b = insertRow(kRoot, rootSnip, std::nullopt);
    std::string rb = insertRow(kRoot, rootSnip, b);
    std::string x = insertRow(kBob, bobSnip, std::nullopt);

    struct Step {
        ApiClient* client;
        Json id;
        int status;
        int64_t deleted;
        std::set<std::string> left;
    };
    // Each step starts from what the one before left, so the order matters. Bob naming a removes
    // nothing, as r21 is not a direct reply to it. Bob naming r2 removes r21 and root's r211
    // beneath it, hence 2. Root's r1 takes r11 and r12 along, hence 3, and a then has only r2 left
    // below it, hence 2. An unknown id is a success with 0 deleted, while an empty or numeric id
    // is refused.
    std::vector<Step> steps = {
        {&bob, a, 200, 0, {a, r1, r11, r12, r2, r21, r211, b, rb, x}},  // not bob's, nor a reply of his
        {&bob, r2, 200, 2, {a, r1, r11, r12, r2, b, rb, x}},            // not bob's: only his reply goes
        {&root, "", 400, 0, {a, r1, r11, r12, r2, b, rb, x}},
        {&root, 5, 400, 0, {a, r1, r11, r12, r2, b, rb, x}},
        {&root, "missing", 200, 0, {a, r1, r11, r12, r2, b, rb, x}},
        {&root, r1, 200, 3, {a, r2, b, rb, x}},
        {&root, a, 200, 2, {b, rb, x}},
        {&root, b, 200, 2, {x}},
        {&bob, x, 200, 1, {}},
    };
    for (const auto& s : steps) {
        auto r = s.client->Post("anno_del", {{"id", s.id}});
        ASSERT_EQ(r.status, s.status) << s.id << r.body;
        if (s.status == 400) {
            EXPECT_EQ(r.json, ErrorBody("缺少 id"));
        } else {
            EXPECT_EQ(r.json, (Json{{"ok", true}, {"deleted", s.deleted}})) << s.id;
        }
        EXPECT_EQ(remaining(), s.left) << s.id;
        // Counts replies whose parent row is gone; a delete that stopped partway down a thread
        // would leave some.
        EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM annotations r WHERE r.parent_id IS NOT NULL AND "
                                  "NOT EXISTS (SELECT 1 FROM annotations p WHERE p.id = r.parent_id)"),
                  0);
    }
}

// Races saves against the deletion of their snippet, repeated because a single round may miss the
// narrow moment in which a save could slip in.
TEST_F(Annotations, NoneSavedWhileItsSnippetIsDeletedOutlivesIt) {
    for (int round = 0; round < 20; ++round) {
        std::string snippet = AddSnippet(kRoot);
        std::atomic<bool> gone{false};
        std::vector<std::thread> savers;
        for (int t = 0; t < 3; ++t)
            savers.emplace_back([&] {
                ApiClient same = root;  // the same session, as a second tab
                // The first saver to get a 404 stops the others through the shared flag. That
                // answer comes once the snippet is gone, so the loops keep saving across the whole
                // deletion.
                while (!gone)
                    if (same.Post("anno_save", {{"snippetId", snippet}, {"lineNo", 1}}).status == 404) gone = true;
            });
        // Waits 0 to 4 milliseconds, so the deletion meets the savers at different points of their
        // work.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        auto r = ApiClient(root).Post("delete", {{"id", snippet}});
        // Joining comes before any check: a save still in flight could add a row after the count,
        // and a failed ASSERT returning early would destroy running threads, which ends the
        // program. The threads also hold references to this round's locals.
        for (auto& t : savers) t.join();
        ASSERT_EQ(r.json, Json({{"ok", true}, {"deleted", 1}})) << r.body;
        EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM annotations WHERE snippet_id = ?", {snippet}), 0)
            << "round " << round;
    }
}

TEST_F(Annotations, ObjectsNameTheAuthorAndTheReadersOwn) {
    EXPECT_TRUE(store::Exec("UPDATE users SET display_name = 'Bobby' WHERE id = ?", {kBob}));
    std::string mine = create(root, {{"lineNo", 2}});
    // Has no WHERE, so it must run before the other rows are inserted, while mine is the only
    // annotation.
    EXPECT_TRUE(store::Exec("UPDATE annotations SET created_at = '2001-01-01T00:00:00.000Z'"));
    std::string byBob = insertRow(kBob, rootSnip, std::nullopt, "2000-06-01T00:00:00.000Z");
    // The author id 99 stands for a user who cannot be found: the row must still be listed, with
    // an empty author name.
    std::string byGone = insertRow(99, rootSnip, mine, "2002-01-01T00:00:00.000Z");
    insertRow(kBob, bobSnip, std::nullopt);  // on bob's snippet: not root's to read

    auto read = store::AnnotationObjects(kRoot);
    ASSERT_TRUE(read.ok());
    Json list = read.rows;
    // Fatal, because the lines below index three entries. Bob's annotation on his own snippet must
    // not be among them.
    ASSERT_EQ(list.size(), 3u);
    // The rows were created as mine, byBob, byGone but are dated 2001, 2000 and 2002, so this
    // order shows sorting by createdAt, oldest first.
    EXPECT_EQ(list[0]["id"], byBob);
    EXPECT_EQ(list[1]["id"], mine);
    EXPECT_EQ(list[2]["id"], byGone);
    // Compares the whole object, so a key added to or dropped from the output fails here as well
    // as a wrong value.
    EXPECT_EQ(list[1], (Json{{"id", mine},
                             {"snippetId", rootSnip},
                             {"kind", "line"},
                             {"blockIndex", 0},
                             {"lineNo", 2},
                             {"offsetStart", 0},
                             {"offsetEnd", 0},
                             {"quoteText", ""},
                             {"note", ""},
                             {"color", nullptr},
                             {"parentId", nullptr},
                             {"userId", kRoot},
                             {"author", "root"},
                             {"mine", true},
                             {"createdAt", "2001-01-01T00:00:00.000Z"}}));
    EXPECT_EQ(list[0]["author"], "Bobby");
    EXPECT_EQ(list[0]["mine"], false);
    EXPECT_EQ(list[0]["userId"], kBob);
    EXPECT_EQ(list[2]["author"], "");
    EXPECT_EQ(list[2]["parentId"], mine);

    // Bob can reply to nothing on root's snippet, whoever wrote it.
    EXPECT_EQ(bob.Post("anno_save", {{"kind", "reply"}, {"parentId", byBob}, {"note", "x"}}).status, 404);
}

}  // namespace
