#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <thread>

#include "store/settings.h"
#include "api_client.h"
#include "platform/utf8.h"
#include "rows.h"
#include "scoped_env.h"
#include "store/sql.h"
#include "store/store.h"
#include "store/users.h"
#include "test_util.h"

namespace {

using testutil::ApiClient;

Json errorBody(const std::string& message) { return {{"ok", false}, {"error", message}}; }

// n counts copies of s, not bytes: repeat("组", 200) is 200 characters in 600 bytes, which lets a
// test tell a character limit from a byte limit.
std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// An administrator (the site owner, id 1), a second administrator (id 2) and a user
// (id 3), each logged in with a browser of their own.
class UserData : public ::testing::Test {
protected:
    // The order of the calls decides the ids: install makes user 1, the two registrations make 2
    // and 3. The second account becomes an administrator through the UPDATE. Swapping two of these
    // lines would break the id literals in the tests.
    void SetUp() override {
        owner = signup("install", "root");
        admin2 = signup("register", "second");
        user = signup("register", "bob");
        EXPECT_TRUE(store::Exec("UPDATE users SET is_admin = 1 WHERE id = 2"));
    }
    static ApiClient signup(const char* action, const std::string& name) {
        ApiClient c;
        c.Start();
        auto r = c.Post(action, {{"username", name}, {"password", "secret1"}});
        EXPECT_EQ(r.status, 200) << r.body;
        return c;
    }
    static Json settingsOf(int64_t id) {
        auto read = store::SettingGet(id);
        EXPECT_TRUE(read.ok()) << read.status.error;
        return read.value;
    }
    // The site settings as the pages and the list read them: the site owner's object.
    static Json siteSettings() {
        auto read = store::SiteOwnerSettings();
        EXPECT_TRUE(read.ok()) << read.status.error;
        return read.value;
    }
    // Writes the row directly, without going through the save action. The fixed default for
    // updated lets a test see whether an action moved the time. The parameter owner is a user id
    // and hides the client of the same name.
    void insertSnippet(const std::string& id, int64_t owner, const std::string& group,
                       const std::string& todo = "", std::optional<std::string> due = std::nullopt,
                       const std::string& updated = "2024-01-01T00:00:00.000Z") {
        testutil::rows::AddSnippet({.id = id,
                                    .user = owner,
                                    .title = "t-" + id,
                                    .group = group,
                                    .updated = updated,
                                    .todo = todo,
                                    .due = due});
    }
    static std::string column(const char* name, const std::string& id) {
        return store::QueryText(std::string("SELECT IFNULL(") + name + ", '<null>') FROM snippets WHERE id = ?",
                                {id})
            .value_or("<none>");
    }

    // Members are constructed in this order before SetUp runs and destroyed in reverse, so the
    // clients go away before the two members declared above them.
    testutil::FreshStore db;
    testutil::ScopedEnv allowReg{"TARNWICK_ALLOW_REG", std::nullopt};
    ApiClient owner, admin2, user;
};

// The cases share one row and build on each other: the first two still find the old colour, the
// third replaces it and the fourth clears it, so their order matters.
TEST_F(UserData, GroupColoursKeepOnlyValidEntries) {
    std::string name200 = repeat("组", 200), name201 = repeat("组", 201);
    EXPECT_TRUE(store::Exec("UPDATE user_settings SET data = ? WHERE user_id = 3",
                {R"({"groups":{"old":"red"},"theme":"dark"})"}));
    struct Case {
        const char* what;
        Json body;
        // The reply names the colours accepted from this body, which may differ from what is
        // stored: without usable groups it is empty while {"old":"red"} stays in the row.
        Json replyGroups;
        Json storedGroups;
    };
    const std::vector<Case> cases = {
        {"no groups keeps the stored ones", Json::object(), Json::object(), {{"old", "red"}}},
        {"groups that are not an object count as missing", {{"groups", Json::array({"a"})}}, Json::object(),
         {{"old", "red"}}},
        {"unknown colours, non-text values and long names are dropped",
         {{"groups",
           {{"a", "gold"}, {" b ", "cyan"}, {"c", "pink"}, {"d", 1}, {"e", "Red"}, {name200, "blue"},
            {name201, "blue"}}}},
         {{"a", "gold"}, {" b ", "cyan"}, {name200, "blue"}},
         {{"a", "gold"}, {" b ", "cyan"}, {name200, "blue"}}},
        {"an empty object clears them", {{"groups", Json::object()}}, Json::object(), Json::object()},
    };
    for (const auto& c : cases) {
        auto r = user.Post("settings", c.body);
        EXPECT_EQ(r.status, 200) << c.what << ": " << r.body;
        EXPECT_EQ(r.json, Json({{"ok", true}, {"groups", c.replyGroups}, {"site", Json::object()}})) << c.what;
        Json stored = settingsOf(3);
        EXPECT_EQ(stored["groups"], c.storedGroups) << c.what;
        EXPECT_EQ(stored["theme"], "dark") << c.what;  // keys of others are kept
    }
}

TEST_F(UserData, SiteKeysNeedAnAdministratorTextAndTheLimit) {
    struct Case {
        const char* what;
        ApiClient* who;
        Json body;
        int status;
        std::string error;  // empty: accepted
        Json site;          // the reply's accepted site settings
    };
    std::string nav4000 = repeat("导", 4000);
    // The notice switch stores "1" or "": true and non-empty text, even "0", give "1", while
    // false, empty text and the number 1 give "". head_html and ads_txt are stricter and refuse a
    // number or null instead of reading it as empty.
    const std::vector<Case> cases = {
        {"a user's site key", &user, {{"pub_nav", "x"}}, 403, "需要管理员权限", {}},
        {"a user's notice switch", &user, {{"ad_notice_on", false}}, 403, "需要管理员权限", {}},
        {"a number", &owner, {{"head_html", 5}}, 400, "head_html 必须是字符串", {}},
        {"null", &owner, {{"ads_txt", nullptr}}, 400, "ads_txt 必须是字符串", {}},
        {"one character over", &owner, {{"pub_nav", nav4000 + "x"}}, 400, "pub_nav 超过 4000 字符上限", {}},
        {"over the share image limit", &owner, {{"og_image", repeat("x", 2001)}}, 400,
         "og_image 超过 2000 字符上限", {}},
        {"one faulty key stores none", &owner, {{"ad_top", "top"}, {"twikoo_env", repeat("x", 501)}}, 400,
         "twikoo_env 超过 500 字符上限", {}},
        {"limits count characters", &owner, {{"pub_nav", nav4000}, {"page_about", repeat("页", 40000)}}, 200, "",
         {{"pub_nav", nav4000}, {"page_about", repeat("页", 40000)}}},
        {"empty text is a value", &admin2, {{"ad_bottom", ""}}, 200, "", {{"ad_bottom", ""}}},
        {"switch: true", &owner, {{"ad_notice_on", true}}, 200, "", {{"ad_notice_on", "1"}}},
        {"switch: false", &owner, {{"ad_notice_on", false}}, 200, "", {{"ad_notice_on", ""}}},
        {"switch: any text", &owner, {{"ad_notice_on", "0"}}, 200, "", {{"ad_notice_on", "1"}}},
        {"switch: empty text", &owner, {{"ad_notice_on", ""}}, 200, "", {{"ad_notice_on", ""}}},
        {"switch: a number", &owner, {{"ad_notice_on", 1}}, 200, "", {{"ad_notice_on", ""}}},
    };
    for (const auto& c : cases) {
        // This is the owner's row, whoever sends the request, because site keys are stored there;
        // a refused body must leave it exactly as it was.
        Json before = settingsOf(1);
        auto r = c.who->Post("settings", c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        if (!c.error.empty()) {
            EXPECT_EQ(r.json, errorBody(c.error)) << c.what;
            EXPECT_EQ(settingsOf(1), before) << c.what;
            continue;
        }
        EXPECT_EQ(r.json["site"], c.site) << c.what;
        Json site = siteSettings();
        for (const auto& [key, value] : c.site.items()) EXPECT_EQ(site.value(key, Json()), value) << c.what;
    }
    // ad_top was valid in the case that also carried a twikoo_env of 501 characters, one over the
    // limit. No accepted case sets it, so its absence shows that the whole body was dropped.
    EXPECT_FALSE(siteSettings().contains("ad_top"));
}

TEST_F(UserData, SiteSettingsLiveInTheOwnersObject) {
    // A user's colours are stored even when the same body then fails on a site key.
    auto refused = user.Post("settings", {{"groups", {{"g", "red"}}}, {"pub_footer", "f"}});
    EXPECT_EQ(refused.json, errorBody("需要管理员权限"));
    EXPECT_EQ(settingsOf(3)["groups"], Json({{"g", "red"}}));

    EXPECT_TRUE(store::Exec("UPDATE user_settings SET data = ? WHERE user_id = 1", {R"({"groups":{"a":"red"},"pub_nav":"n"})"}));
    // One body is split over two rows: the groups go to the sender, user 2, while head_html is
    // merged into user 1's object next to its groups and pub_nav.
    auto r = admin2.Post("settings", {{"groups", {{"mine", "blue"}}}, {"head_html", "<meta name=\"x\">&"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(settingsOf(1), Json({{"groups", {{"a", "red"}}}, {"pub_nav", "n"}, {"head_html", "<meta name=\"x\">&"}}));
    EXPECT_EQ(settingsOf(2), Json({{"groups", {{"mine", "blue"}}}}));
    EXPECT_EQ(store::QueryText("SELECT data FROM user_settings WHERE user_id = 1"),
              R"({"groups":{"a":"red"},"head_html":"\u003cmeta name=\"x\"\u003e\u0026","pub_nav":"n"})");

    struct Case {
        const char* stored;  // the owner's settings text
        Json want;
    };
    // A value comes back with the type it was stored with, so a number stays a number; text that
    // is not a JSON object reads as the empty object.
    const std::vector<Case> cases = {
        {R"({"og_image":"/a.png"})", {{"og_image", "/a.png"}}},
        {R"({"og_image":""})", {{"og_image", ""}}},
        {R"({"og_image":5})", {{"og_image", 5}}},
        {R"({})", Json::object()},
        {"not json", Json::object()},
        {"null", Json::object()},
        {"[1]", Json::object()},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(store::Exec("UPDATE user_settings SET data = ? WHERE user_id = 1", {c.stored}));
        EXPECT_EQ(siteSettings(), c.want) << c.stored;
    }
    // Another administrator's settings must not step in when the owner's row is gone. Ownership
    // does not depend on that row, so the owner's id is still 1 after the delete.
    EXPECT_TRUE(store::Exec("UPDATE user_settings SET data = ? WHERE user_id = 2", {R"({"og_image":"/b.png"})"}));
    EXPECT_TRUE(store::Exec("DELETE FROM user_settings WHERE user_id = 1"));
    EXPECT_EQ(store::SiteOwnerID().value_or(-1), 1);
    EXPECT_EQ(siteSettings(), Json::object());  // a missing row is the empty object
    EXPECT_TRUE(store::Exec("UPDATE users SET is_admin = 0"));
    // 0 is the answer when there is no administrator; the -1 from value_or would mean that no
    // answer came.
    EXPECT_EQ(store::SiteOwnerID().value_or(-1), 0);
    EXPECT_EQ(siteSettings(), Json::object());
}

TEST_F(UserData, EverySiteKeyReachesTheWorkspaceUnderItsOwnName) {
    const std::map<std::string, std::string> listNames = {
        {"head_html", "headHtml"},       {"ad_notice", "adNotice"},     {"pub_nav", "pubNav"},
        {"pub_footer", "pubFooter"},     {"manual_colls", "manualColls"}, {"ad_top", "adTop"},
        {"ad_middle", "adMiddle"},       {"ad_bottom", "adBottom"},     {"page_about", "pageAbout"},
        {"page_privacy", "pagePrivacy"}, {"page_contact", "pageContact"}, {"og_image", "ogImage"},
        {"twikoo_env", "twikooEnv"},     {"ads_txt", "adsTxt"},
    };
    // The switch is kept out of listNames because its value changes form on the way: sent as true,
    // stored as "1", listed as true again.
    Json body = {{"ad_notice_on", true}};
    for (const auto& [key, name] : listNames) body[key] = "value of " + key;
    auto r = admin2.Post("settings", body);
    ASSERT_EQ(r.status, 200) << r.body;
    Json stored = body;
    stored["ad_notice_on"] = "1";
    EXPECT_EQ(r.json["site"], stored);
    EXPECT_EQ(settingsOf(1), stored);
    for (ApiClient* admin : {&owner, &admin2}) {
        Json site = admin->Get("list").json["site"];
        // The 14 text keys and the switch make 15; a site key added to the list without an entry
        // in listNames fails here.
        EXPECT_EQ(site.size(), listNames.size() + 1);
        EXPECT_EQ(site["adNoticeOn"], true);
        for (const auto& [key, name] : listNames) EXPECT_EQ(site[name], "value of " + key) << name;
    }
}

TEST_F(UserData, OverlappingSettingsChangesAreAllKept) {
    constexpr int kRounds = 40;
    // The callback raises a count by one and yields before it returns, which gives the other
    // threads a chance to run in the middle of an update. If two updates could start from the same
    // old object, an increment would be lost and the totals would fall short.
    auto bump = [](const char* key) {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_TRUE(store::SettingUpdate(1, [&](Json& s) {
                s[key] = s.value(key, 0) + 1;
                std::this_thread::yield();
                return true;
            }));
    };
    // Two threads raise the same key and one another key: 2 * 40 = 80 for "a" shows that
    // increments of one key add up, 40 for "b" that an update does not write back stale values of
    // other keys.
    std::thread a(bump, "a"), b(bump, "b"), c(bump, "a");
    a.join();
    b.join();
    c.join();
    Json s = settingsOf(1);
    EXPECT_EQ(s["a"], 2 * kRounds);
    EXPECT_EQ(s["b"], kRounds);
}

TEST_F(UserData, GroupRenameComparesPathsAsText) {
    // A child is a name that goes on with " / ": with children, "A" covers s1, s2, s3 and s10, but
    // not "AB", "A /B" with its missing blank, or the lower-case "a". The names "%" and "_" are
    // here because they are wildcards in an SQL LIKE pattern and would match other groups if not
    // taken as text.
    const std::vector<std::pair<std::string, std::string>> groups = {
        {"s1", "A"}, {"s2", "A / B"}, {"s3", "A / B / C"}, {"s4", "AB"}, {"s5", "A /B"},
        {"s6", "%"}, {"s7", "% / x"}, {"s8", "_"},       {"s9", "a"},  {"s10", "A / "},
    };
    const Json colours = {{"A", "red"}, {"A / B", "blue"}, {"AB", "gold"}, {"%", "cyan"}, {"x%", "green"}};
    struct Case {
        std::string from, to;
        bool withChildren;
        // renamed counts snippets and starMoved counts colour entries: moving "A" with its
        // children changes four snippets but two colours, those of "A" and "A / B".
        int renamed, starMoved;
        std::map<std::string, std::string> moved;  // snippet -> new group
        Json colours;
    };
    const std::vector<Case> cases = {
        {"A", "X", false, 1, 1, {{"s1", "X"}}, {{"X", "red"}, {"A / B", "blue"}, {"AB", "gold"}, {"%", "cyan"},
                                               {"x%", "green"}}},
        {" A ", "X / Y", true, 4, 2,
         {{"s1", "X / Y"}, {"s2", "X / Y / B"}, {"s3", "X / Y / B / C"}, {"s10", "X / Y / "}},
         {{"X / Y", "red"}, {"X / Y / B", "blue"}, {"AB", "gold"}, {"%", "cyan"}, {"x%", "green"}}},
        {"%", "P", true, 2, 1, {{"s6", "P"}, {"s7", "P / x"}},
         {{"A", "red"}, {"A / B", "blue"}, {"AB", "gold"}, {"P", "cyan"}, {"x%", "green"}}},
        {"_", "U", true, 1, 0, {{"s8", "U"}}, colours},
        {"A / B", "AB", false, 1, 1, {{"s2", "AB"}},  // the colour of the existing name survives or is replaced
         nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(store::Exec("DELETE FROM snippets"));
        for (const auto& [id, g] : groups) insertSnippet(id, 3, g);
        insertSnippet("other", 2, "A");
        EXPECT_TRUE(store::Exec("UPDATE user_settings SET data = ? WHERE user_id = 3", {Json({{"groups", colours}}).dump()}));

        auto r = user.Post("group_rename", {{"from", c.from}, {"to", c.to}, {"withChildren", c.withChildren}});
        ASSERT_EQ(r.status, 200) << c.from << ": " << r.body;
        std::string from(utf8::TrimSpace(c.from));
        EXPECT_EQ(r.json, Json({{"ok", true}, {"from", from}, {"to", c.to}, {"renamed", c.renamed},
                                {"starMoved", c.starMoved}}))
            << c.from;
        for (const auto& [id, g] : groups) {
            auto it = c.moved.find(id);
            EXPECT_EQ(column("group_name", id), it == c.moved.end() ? g : it->second) << c.from << " " << id;
            EXPECT_EQ(column("updated_at", id), "2024-01-01T00:00:00.000Z");
        }
        EXPECT_EQ(column("group_name", "other"), "A");
        if (!c.colours.is_null()) {
            EXPECT_EQ(settingsOf(3)["groups"], c.colours) << c.from;
        }
    }
}

TEST_F(UserData, GroupRenameRefusesBadNames) {
    struct Case {
        std::string from, to, error;
    };
    // Names are trimmed before they are checked, so " \t" counts as empty and " A " as the same
    // name as "A".
    const std::vector<Case> cases = {
        {" ", "X", "缺少原分组名"},
        {"A", " \t", "新分组名不能为空"},
        {repeat("组", 201), "X", "分组名过长（最多 200 字）"},
        {"A", repeat("组", 201), "分组名过长（最多 200 字）"},
        {"A", "X\nY", "分组名不能包含换行"},
        {"A", "X\rY", "分组名不能包含换行"},
        {"A", " A ", "新旧分组名相同"},
        {"A", "/X", "分组名不能以「/」开头或结尾"},
        {"A", "X /", "分组名不能以「/」开头或结尾"},
        {"A", "A / B", "新名称不能是原分组的下级分组"},
    };
    insertSnippet("s1", 3, "A");
    for (const auto& c : cases) {
        auto r = user.Post("group_rename", {{"from", c.from}, {"to", c.to}, {"withChildren", true}});
        EXPECT_EQ(r.status, 400) << c.to;
        EXPECT_EQ(r.json, errorBody(c.error)) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(column("group_name", "s1"), "A");
    auto trailing = user.Post("group_rename", {{"from", "A"}, {"to", "A / "}});  // trimmed to "A /"
    EXPECT_EQ(trailing.json, errorBody("分组名不能以「/」开头或结尾"));
    // 200 characters pass, and renaming a group that holds no snippet is not an error.
    EXPECT_EQ(user.Post("group_rename", {{"from", repeat("组", 200)}, {"to", "AB"}}).status, 200);
}

TEST_F(UserData, AGroupRenameThatCannotMoveTheColoursMovesNoSnippet) {
    insertSnippet("s1", 3, "A");
    insertSnippet("s2", 3, "A / B");
    Json colours = {{"groups", {{"A", "red"}, {"A / B", "blue"}}}};
    EXPECT_TRUE(store::Exec("UPDATE user_settings SET data = ? WHERE user_id = 3", {colours.dump()}));
    // Snippets and colours live in two tables, so the rename needs two writes. Refusing first the
    // one and then the other shows that neither is kept alone.
    for (const char* refused : {"UPDATE ON snippets", "UPDATE ON user_settings"}) {
        EXPECT_TRUE(store::Exec(std::string("CREATE TRIGGER refuse BEFORE ") + refused +
                                " BEGIN SELECT RAISE(ABORT, 'no'); END"));
        auto r = user.Post("group_rename", {{"from", "A"}, {"to", "X"}, {"withChildren", true}});
        EXPECT_TRUE(store::Exec("DROP TRIGGER refuse"));
        EXPECT_EQ(r.status, 500) << refused;
        EXPECT_EQ(r.json, errorBody("重命名失败")) << refused;
        EXPECT_EQ(column("group_name", "s1"), "A") << refused;
        EXPECT_EQ(column("group_name", "s2"), "A / B") << refused;
        EXPECT_EQ(settingsOf(3), colours) << refused;
    }
}

TEST_F(UserData, TodoSetValidatesStatusAndDate) {
    // The update time given here is the one that accepted cases must still report, because setting
    // a status does not count as an edit.
    insertSnippet("mine", 3, "g", "done", "2020-01-01", "2024-05-05T05:05:05.005Z");
    insertSnippet("theirs", 2, "g");
    struct Case {
        Json body;
        int status;
        std::string error;
        std::string todo, due;  // stored after an accepted call
    };
    // Dates must exist in the calendar: 2023 has no 29 February, 2024 has one, and so has 2000,
    // being divisible by 400. "+024-01-01" has the right length and dashes, and would get past a
    // check that merely parsed the numbers. A status that is not text, here 5, counts as empty and
    // clears the field.
    const std::vector<Case> cases = {
        {{{"status", "todo"}}, 400, "缺少片段 id", "", ""},
        {{{"id", "mine"}, {"status", "Doing"}}, 400, "状态取值不合法", "", ""},
        {{{"id", "mine"}, {"status", " todo"}}, 400, "状态取值不合法", "", ""},
        {{{"id", "mine"}, {"status", "todo"}, {"due", "2023-02-29"}}, 400, "提醒日期格式应为 YYYY-MM-DD", "", ""},
        {{{"id", "mine"}, {"status", "todo"}, {"due", "2024-02-30"}}, 400, "提醒日期格式应为 YYYY-MM-DD", "", ""},
        {{{"id", "mine"}, {"status", "todo"}, {"due", "2024-2-5"}}, 400, "提醒日期格式应为 YYYY-MM-DD", "", ""},
        {{{"id", "mine"}, {"status", "todo"}, {"due", "2024-13-01"}}, 400, "提醒日期格式应为 YYYY-MM-DD", "", ""},
        {{{"id", "mine"}, {"status", "todo"}, {"due", "2024-01-01T00"}}, 400, "提醒日期格式应为 YYYY-MM-DD", "",
         ""},
        {{{"id", "mine"}, {"status", "todo"}, {"due", "+024-01-01"}}, 400, "提醒日期格式应为 YYYY-MM-DD", "", ""},
        {{{"id", "theirs"}, {"status", "todo"}}, 404, "片段不存在或无权修改", "", ""},
        {{{"id", "nope"}, {"status", "todo"}}, 404, "片段不存在或无权修改", "", ""},
        {{{"id", " mine "}, {"status", "doing"}, {"due", " 2024-02-29 "}}, 200, "", "doing", "2024-02-29"},
        {{{"id", "mine"}, {"status", "done"}, {"due", ""}}, 200, "", "done", "<null>"},
        {{{"id", "mine"}, {"status", 5}, {"due", "2000-02-29"}}, 200, "", "", "2000-02-29"},
    };
    for (const auto& c : cases) {
        auto r = user.Post("todo_set", c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << ": " << r.body;
        if (!c.error.empty()) {
            EXPECT_EQ(r.json, errorBody(c.error)) << c.body.dump();
            continue;
        }
        EXPECT_EQ(column("todo_status", "mine"), c.todo);
        EXPECT_EQ(column("due_at", "mine"), c.due);
        EXPECT_EQ(r.json["item"]["todoStatus"], c.todo);
        // An empty date is stored as NULL and reported as JSON null, not as empty text.
        EXPECT_EQ(r.json["item"]["dueAt"], c.due == "<null>" ? Json(nullptr) : Json(c.due));
        EXPECT_EQ(r.json["item"]["updatedAt"], "2024-05-05T05:05:05.005Z");
    }
    EXPECT_EQ(column("todo_status", "theirs"), "");
}

TEST_F(UserData, TodoListUsesBoardOrder) {
    insertSnippet("none", 3, "g");
    insertSnippet("done-due", 3, "g", "done", "2024-01-01");
    insertSnippet("todo-tomorrow", 3, "g", "todo", "2024-06-02");
    insertSnippet("todo-today", 3, "g", "todo", "2024-06-01");
    insertSnippet("todo-undated-old", 3, "g", "todo", "", "2024-01-01T00:00:00.000Z");
    insertSnippet("todo-undated-new", 3, "g", "todo", std::nullopt, "2024-03-01T00:00:00.000Z");
    insertSnippet("doing-undated", 3, "g", "doing");
    insertSnippet("theirs", 2, "g", "doing");
    auto r = user.Get("todo_list");
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> ids;
    for (const auto& item : r.json["items"]) ids.push_back(item["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"doing-undated", "todo-today", "todo-tomorrow", "todo-undated-new",
                                             "todo-undated-old", "done-due"}));
}

}  // namespace
