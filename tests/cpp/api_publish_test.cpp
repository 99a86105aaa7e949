/*
 * Follows a snippet from publishing through the public list and view to visitor comments,
 * moderation and replies. Most tests drive the actions through ApiClient and compare the reply
 * with the rows in the store, often after writing columns directly to plant dates and states no
 * action would give. Two owners take part: root, who is an administrator, and bob, who is not. A
 * visitor needs a session and its token before a comment is accepted, so Start or public_view
 * comes first. The last test starts real server processes, because connection addresses and the
 * salt chosen at each start can only be seen there.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "api/pub_actions.h"
#include "platform/crypto.h"
#include "pub/data.h"
#include "store/comments.h"
#include "store/sql.h"
#include "platform/timeutil.h"
#include "server_harness.h"
#include "two_owners.h"

namespace {

using testutil::ApiClient;
using testutil::ErrorBody;
using testutil::TwoOwners;

// Planted in a time column before a call, this stamp shows afterwards whether the action moved the
// time, however fast the test runs.
const std::string kOld = "2000-01-01T00:00:00.000Z";
const std::string kNotPublic = "内容不存在或未公开";

bool isLowerHex(const std::string& s, size_t n) {
    return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Comparing the whole key set catches an additional field in a reply as well as a missing one.
std::set<std::string> keysOf(const Json& obj) {
    std::set<std::string> keys;
    for (const auto& [k, v] : obj.items()) keys.insert(k);
    return keys;
}

// Neither the email address nor the address hash is in this set, so every comparison with it also
// checks that a reply does not carry them.
const std::set<std::string> kCommentKeys = {"id",     "snippetId", "authorName", "content", "status",
                                            "createdAt", "reviewedAt", "reply",   "repliedAt"};

std::string stampAgo(int seconds) {
    return timeutil::StampUTC(timeutil::Now() - std::chrono::seconds(seconds));
}

// The table and the assignments are pasted in as SQL text and only the id is bound, so callers
// supply their own quotes and may use expressions such as 'p' || id. A failed ASSERT leaves only
// this helper; the calling test is marked failed but goes on.
void setColumns(const std::string& table, const std::string& id, const std::string& assignments) {
    ASSERT_TRUE(store::Exec("UPDATE " + table + " SET " + assignments + " WHERE id = ?", {id}));
}

// Writes the row directly, past the checks and the limit of public_comment, so that status and
// date can be chosen. The snippet need not exist, which Moderation uses for a comment whose
// snippet is gone.
std::string addComment(const std::string& snippetID, int64_t owner, const std::string& status,
                       const std::string& createdAt) {
    std::string id = store::NewID();
    testutil::rows::AddComment({id, snippetID, owner, "visitor", "hello", status, createdAt});
    return id;
}

// Base of the in-process tests. The clients root and bob with their ids come from TwoOwners; what
// is added here is publishing through the real action and commenting from a chosen address.
class Publishing : public TwoOwners, public ::testing::Test {
protected:
    // A published snippet of the owner; its slug.
    std::string publishNew(ApiClient& owner, int64_t ownerID, std::string& id) {
        id = AddSnippet(ownerID);
        return owner.Post("publish", {{"id", id}}).json["item"].value("pubSlug", "");
    }

    // A visitor's comment from the given address.
    static ApiClient::Reply comment(ApiClient& visitor, const Json& body, const std::string& ip) {
        // Built by hand because the comment limit goes by remoteIP, which has to be set on the
        // request before it runs.
        auto req = http::Request::Make("POST", "/api.php?action=public_comment", jsonx::Encode(body));
        req.headers.Set("X-CSRF-Token", visitor.csrf);
        req.remoteIP = ip;
        return visitor.Run(req);
    }

    // A failed query gives -1, which no expected count can equal.
    static int64_t commentCount() { return store::QueryInt("SELECT COUNT(*) FROM comments").value_or(-1); }
};

TEST_F(Publishing, PublishKeepsTheSlugAndMovesThePublicationTime) {
    std::string id = AddSnippet(kRoot);
    // Read before the first publish and compared after every step: publishing and unpublishing
    // must not count as an edit of the snippet.
    std::string updated = store::QueryText("SELECT updated_at FROM snippets WHERE id = ?", {id}).value();
    auto first = root.Post("publish", {{"id", id}});
    ASSERT_EQ(first.status, 200) << first.body;
    std::string slug = first.json["item"]["pubSlug"];
    EXPECT_TRUE(isLowerHex(slug, 12)) << slug;
    EXPECT_EQ(first.json["item"]["isPublic"], true);

    struct Step {
        const char* action;
        bool isPublic;
        bool timeMoves;
    };
    // Both actions are also repeated in the state they lead to. Publishing again still moves the
    // time, while unpublishing leaves the old time in place instead of clearing it.
    std::vector<Step> steps = {
        {"publish", true, true},  // already public
        {"unpublish", false, false},
        {"unpublish", false, false},
        {"publish", true, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.action);
        // Reset before each step, so a step that moves the time is told apart from one that keeps
        // what an earlier step wrote.
        setColumns("snippets", id, "published_at = '" + kOld + "'");
        auto r = root.Post(s.action, {{"id", id}});
        ASSERT_EQ(r.status, 200) << r.body;
        const Json& item = r.json["item"];
        EXPECT_EQ(item["isPublic"], s.isPublic);
        EXPECT_EQ(item["pubSlug"], slug);
        EXPECT_EQ(item["publishedAt"] != kOld, s.timeMoves) << item["publishedAt"];
        EXPECT_EQ(item["updatedAt"], updated);
    }

    // Another owner's snippet, a missing one, or none named: the same refusal.
    std::string bobs = AddSnippet(kBob);
    for (const char* action : {"publish", "unpublish", "pin"}) {
        for (const Json& body : {Json{{"id", bobs}}, Json{{"id", "nope"}}, Json::object()}) {
            auto r = root.Post(action, body);
            EXPECT_EQ(r.status, 404) << action << body;
            EXPECT_EQ(r.json, ErrorBody("片段不存在或无权访问"));
        }
    }
    // The sum is 0 only if neither flag was set, so the refused calls left bob's snippet alone.
    EXPECT_EQ(store::QueryInt("SELECT is_public + pinned FROM snippets WHERE id = ?", {bobs}), 0);
    // Only root's first snippet may hold a slug; the refused publish calls must not have given one
    // to bob's.
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM snippets WHERE pub_slug IS NOT NULL"), 1);
}

TEST_F(Publishing, NewSlugsAvoidEveryTakenSlug) {
    AddSnippet(kRoot, "s1");
    AddSnippet(kBob, "s2");
    setColumns("snippets", "s1", "pub_slug = 'aaaaaaaaaaaa', is_public = 1");
    setColumns("snippets", "s2", "pub_slug = 'bbbbbbbbbbbb'");  // unpublished slugs stay taken

    const std::string a = "aaaaaaaaaaaa00", b = "bbbbbbbbbbbb00";
    struct Case {
        std::vector<std::string> ids;
        std::string want;
    };
    // A candidate is the first 12 characters of an identifier. In the third case four candidates
    // are taken and the fifth is free. In the last case all five are taken, so two more
    // identifiers are joined and cut to 20 characters: fourteen 1s and six 2s.
    std::vector<Case> cases = {
        {{"cccccccccccc11"}, "cccccccccccc"},
        {{a, b, "cccccccccccc11"}, "cccccccccccc"},
        {{a, b, a, b, "dddddddddddd11"}, "dddddddddddd"},
        {{a, b, a, b, a, "11111111111111", "22222222222222"}, "11111111111111222222"},
    };
    for (const auto& c : cases) {
        // Copied into a deque because the case is const and next uses the identifiers up.
        std::deque<std::string> ids(c.ids.begin(), c.ids.end());
        // Stands in for the identifier source. Calling front() on an empty deque is undefined, so
        // a case must list as many identifiers as newPubSlug will ask for.
        auto next = [&] {
            std::string id = ids.front();
            ids.pop_front();
            return id;
        };
        EXPECT_EQ(api::newPubSlug(next), c.want);
        // Nothing left over means that exactly the listed number of identifiers was drawn, so the
        // number of attempts is checked too.
        EXPECT_TRUE(ids.empty());
    }

    // An empty stored slug counts as none.
    std::string id = AddSnippet(kRoot);
    setColumns("snippets", id, "pub_slug = ''");
    std::string slug = root.Post("publish", {{"id", id}}).json["item"]["pubSlug"];
    EXPECT_TRUE(isLowerHex(slug, 12)) << slug;
}

TEST_F(Publishing, PinOnlyForTheJsonValueTrue) {
    std::string id = AddSnippet(kRoot);  // not public: pinning does not depend on it
    struct Case {
        Json body;
        bool pinned;
    };
    // Only the JSON value true pins. The text "true", the number 1, null and a missing field all
    // unpin, so a call without the field changes a pinned snippet.
    std::vector<Case> cases = {
        {{{"id", id}, {"pinned", true}}, true},   {{{"id", id}, {"pinned", "true"}}, false},
        {{{"id", id}, {"pinned", 1}}, false},     {{{"id", id}, {"pinned", false}}, false},
        {{{"id", id}, {"pinned", nullptr}}, false}, {{{"id", id}}, false},
    };
    for (const auto& c : cases) {
        // Starts from the opposite of the expected state, so the action has to write the column
        // for the check to pass.
        setColumns("snippets", id, c.pinned ? "pinned = 0" : "pinned = 1");
        auto r = root.Post("pin", c.body);
        ASSERT_EQ(r.status, 200) << c.body;
        EXPECT_EQ(r.json["item"]["pinned"], c.pinned) << c.body;
        EXPECT_EQ(r.json["item"]["isPublic"], false);
    }
}

TEST_F(Publishing, AdminUnpublishesAnyOwnersSnippetBySlug) {
    std::string id;
    std::string slug = publishNew(bob, kBob, id);
    struct Step {
        ApiClient* client;
        std::string slug;
        int status;
        int64_t publicAfter;
    };
    // Bob is refused although the snippet is his, because the action is for administrators. An
    // unknown slug and a snippet already unpublished both answer 200, and blanks or a newline
    // around the slug are trimmed.
    std::vector<Step> steps = {
        {&bob, slug, 403, 1},
        {&root, "nothing-matches", 200, 1},
        {&root, "  " + slug + "\n", 200, 0},
        {&root, slug, 200, 0},
    };
    for (const auto& s : steps) {
        auto r = s.client->Post("admin_unpublish", {{"slug", s.slug}});
        EXPECT_EQ(r.status, s.status) << s.slug;
        if (s.status == 200) {
            EXPECT_EQ(r.body, "{\"ok\":true}\n");
        }
        EXPECT_EQ(store::QueryInt("SELECT is_public FROM snippets WHERE id = ?", {id}), s.publicAfter);
    }
    // The slug stays stored after unpublishing, so publishing again can keep the same address.
    EXPECT_EQ(store::QueryText("SELECT pub_slug FROM snippets WHERE id = ?", {id}), slug);
}

TEST_F(Publishing, PublicListOrdersPinnedThenNewestThenIdentifier) {
    struct Row {
        std::string id;
        int pinned;
        std::optional<std::string> publishedAt;
        bool isPublic = true;
    };
    // Expected order: b1 and e1 are pinned, newest first; then d1; then c1 before a1, which share
    // a date and are ordered by descending id; then g1, which has no date. f1 is pinned and newest
    // of all but not public, so it must be missing.
    std::vector<Row> rows = {
        {"a1", 0, "2024-01-02T00:00:00.000Z"}, {"b1", 1, "2023-01-01T00:00:00.000Z"},
        {"c1", 0, "2024-01-02T00:00:00.000Z"}, {"d1", 0, "2024-01-03T00:00:00.000Z"},
        {"e1", 1, "2022-01-01T00:00:00.000Z"}, {"f1", 1, "2025-01-01T00:00:00.000Z", false},
        {"g1", 0, std::nullopt},
    };
    for (const auto& r : rows) {
        AddSnippet(r.id == "c1" ? kRoot : kBob, r.id, "title " + r.id, "# Head\nbody `x`");
        EXPECT_TRUE(store::Exec("UPDATE snippets SET pinned = ?, published_at = ?, is_public = ?, pub_slug = ? WHERE id = ?",
                    {int64_t(r.pinned), r.publishedAt ? store::Arg(*r.publishedAt) : store::Arg(nullptr),
                     int64_t(r.isPublic), "slug-" + r.id, r.id}));
    }
    // Sets a display name that differs from the user name. The entry below must still show bob as
    // its author.
    EXPECT_TRUE(store::Exec("UPDATE users SET display_name = 'Bobby' WHERE id = ?", {kBob}));
    setColumns("snippets", "a1", "tags = '[\"x\",\"y\"]'");
    // Two of the four comments are approved, and only those make up the commentCount of 2.
    for (const char* status : {"approved", "approved", "pending", "rejected"}) addComment("a1", kBob, status, kOld);

    ApiClient visitor;
    auto r = visitor.Get("public_list");
    ASSERT_EQ(r.status, 200) << r.body;
    // Reading the list must not open a session for the visitor.
    EXPECT_FALSE(r.res.headers.Has("Set-Cookie"));
    std::vector<std::string> order;
    for (const auto& item : r.json["items"]) order.push_back(item["id"]);
    EXPECT_EQ(order, (std::vector<std::string>{"b1", "e1", "d1", "c1", "a1", "g1"}));

    const Json& a1 = r.json["items"][4];
    EXPECT_EQ(a1, (Json{{"id", "a1"},
                        {"slug", "slug-a1"},
                        {"title", "title a1"},
                        {"group", "未分组"},
                        {"lang", "plaintext"},
                        {"tags", {"x", "y"}},
                        {"author", "bob"},
                        {"excerpt", "Head body x"},
                        {"commentCount", 2},
                        {"publishedAt", "2024-01-02T00:00:00.000Z"},
                        {"updatedAt", store::QueryText("SELECT updated_at FROM snippets WHERE id = 'a1'").value()},
                        {"pinned", false}}));
    EXPECT_EQ(r.json["items"][5]["publishedAt"], nullptr);
    EXPECT_EQ(r.json["items"][3]["author"], "root");

    // A public snippet without slug has no address and is no list entry.
    std::string slugless = AddSnippet(kBob);
    setColumns("snippets", slugless, "is_public = 1");
    EXPECT_EQ(visitor.Get("public_list").json["items"].size(), 6u);
    EXPECT_TRUE(store::Exec("DELETE FROM snippets WHERE id = ?", {slugless}));
    // With the six entries from above, 206 snippets are now public and have a slug, so a reply of
    // 200 shows the cap. Each slug is built from the row's own id, which keeps them distinct.
    for (int i = 0; i < 200; ++i) setColumns("snippets", AddSnippet(kBob), "is_public = 1, pub_slug = 'p' || id");
    EXPECT_EQ(visitor.Get("public_list").json["items"].size(), 200u);
}

TEST(PublicExcerpt, LeavesPlainWords) {
    struct Case {
        std::string content;
        size_t n;
        std::string want;
    };
    // Fenced code disappears with its content, while inline code keeps its text. An image goes
    // entirely, but a link leaves its label. Marks become spaces and runs of blanks shrink to one.
    // The cut comes last and counts characters, which is why "ab " keeps its trailing space.
    std::vector<Case> cases = {
        {"```js\nlet a = 1;\n```", 140, ""},
        {"before\n```\ncode\n```\nmiddle ```x``` after", 140, "before middle after"},
        {"use `a = [1]` here", 140, "use a = 1 here"},
        {"# Title\n  ## Sub\ntext", 140, "Title Sub text"},
        {"see ![alt](p.png) and [the link](http://x/y)", 140, "see and the link"},
        {"> quote **bold** _it_ a|b x-y (z)!", 140, "quote bold it a b x y z"},
        {"  many \t\n  spaces\u3000here  ", 140, "many spaces here"},
        {"一二三四五", 3, "一二三"},
        {"ab cd", 3, "ab "},
    };
    for (const auto& c : cases) EXPECT_EQ(pub::publicExcerpt(c.content, c.n), c.want) << c.content;
}

TEST_F(Publishing, PublicViewShowsApprovedCommentsAndGivesAVisitorToken) {
    std::string id;
    std::string slug = publishNew(bob, kBob, id);
    // The later comment is inserted first, so the expected order can only come from the creation
    // date.
    std::string later = addComment(id, kBob, "approved", "2024-02-01T00:00:00.000Z");
    std::string earlier = addComment(id, kBob, "approved", "2024-01-01T00:00:00.000Z");
    addComment(id, kBob, "pending", "2024-01-15T00:00:00.000Z");
    addComment(id, kBob, "rejected", "2024-01-16T00:00:00.000Z");
    // An approved comment on another snippet, dated between the two expected ones, which must not
    // appear in this view.
    addComment(AddSnippet(kBob), kBob, "approved", "2024-01-17T00:00:00.000Z");
    // The email address and the hash are filled in so that the full comparison further down would
    // fail if either reached the public reply.
    EXPECT_TRUE(store::Exec("UPDATE comments SET reply = 'thanks', replied_at = ?, author_email = 'v@x.y', ip_hash = 'h' WHERE id = ?",
                {kOld, later}));

    ApiClient visitor;  // no cookie yet
    // Get puts its argument into the request target, so further query parameters can be appended
    // to the action name. The encoded blanks around the slug must be trimmed.
    auto r = visitor.Get("public_view&slug=%20" + slug + "%20");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(visitor.cookie.empty());
    std::string csrf = r.json["csrf"];
    EXPECT_TRUE(isLowerHex(csrf, 64));
    const Json& item = r.json["item"];
    // The item is known to readers by its slug; its own id and the owner's flags must not be among
    // the keys.
    EXPECT_EQ(keysOf(item), (std::set<std::string>{"slug", "title", "group", "lang", "tags", "content", "note",
                                                    "author", "publishedAt", "updatedAt"}));
    EXPECT_EQ(item["author"], "bob");
    EXPECT_EQ(item["updatedAt"], visitor.Get("public_list").json["items"][0]["updatedAt"]);

    const Json& comments = r.json["comments"];
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0]["id"], earlier);
    EXPECT_EQ(comments[1], (Json{{"id", later},
                                 {"snippetId", id},
                                 {"authorName", "visitor"},
                                 {"content", "hello"},
                                 {"status", "approved"},
                                 {"createdAt", "2024-02-01T00:00:00.000Z"},
                                 {"reviewedAt", nullptr},
                                 {"reply", "thanks"},
                                 {"repliedAt", kOld}}));
    EXPECT_EQ(comments[0]["repliedAt"], nullptr);

    // The token lets the visitor comment.
    visitor.csrf = csrf;
    EXPECT_EQ(comment(visitor, {{"slug", slug}, {"name", "v"}, {"content", "hi there"}}, "127.0.0.5").status, 200);

    std::string hidden = AddSnippet(kBob);
    setColumns("snippets", hidden, "pub_slug = 'hidden', is_public = 0");
    // A missing, empty, blank, unknown or unpublished slug gets the same answer, so the reply does
    // not reveal that a hidden snippet exists.
    for (std::string q : {"", "&slug=", "&slug=%20", "&slug=nope", "&slug=hidden"}) {
        auto refused = ApiClient().Get("public_view" + q);
        EXPECT_EQ(refused.status, 404) << q;
        EXPECT_EQ(refused.json, ErrorBody(kNotPublic)) << q;
    }
}

TEST_F(Publishing, CommentChecksRunInOrderAndRefusalsDoNotCount) {
    std::string id;
    std::string slug = publishNew(bob, kBob, id);
    ApiClient visitor;
    visitor.Start();
    const std::string ip = "127.0.0.9";
    auto body = [&](std::string s, std::string name, std::string content, std::string email) {
        return Json{{"slug", s}, {"name", name}, {"content", content}, {"email", email}};
    };
    // 24 of these characters take 72 bytes in UTF-8, so accepting cjk24 and refusing cjk25 shows
    // that the name limit counts characters.
    std::string cjk24, cjk25;
    for (int i = 0; i < 24; ++i) cjk24 += "字";
    cjk25 = cjk24 + "字";
    // 114 letters and the 7 characters of the domain make 121. The form is valid, so only the
    // length check can refuse it, whereas 121 plain letters already fail the format check before
    // it.
    std::string longMail = std::string(114, 'm') + "@x.y.cn";  // 121 characters

    struct Case {
        Json body;
        int status;
        std::string error;
    };
    // Each case fails its check and every later one, so the order shows.
    std::vector<Case> refusals = {
        {body("nope", "", "x", "bad"), 404, kNotPublic},
        {body("", "", "x", "bad"), 404, kNotPublic},
        {{{"slug", slug}, {"name", 5}, {"content", "x"}}, 400, "昵称需为 1-24 个字符"},
        {body(" " + slug + " ", " \t ", "x", "bad"), 400, "昵称需为 1-24 个字符"},
        {body(slug, cjk25, "x", "bad"), 400, "昵称需为 1-24 个字符"},
        {body(slug, "Ann", "x", "bad"), 400, "留言至少 2 个字"},
        {body(slug, "Ann", " \r\n好\r\n ", "bad"), 400, "留言至少 2 个字"},
        {body(slug, "Ann", std::string(1001, 'c'), "bad"), 400, "留言过长（上限 1000 字）"},
        {body(slug, "Ann", "fine", "a@b"), 400, "邮箱格式不正确"},
        {body(slug, "Ann", "fine", "a@@b.c"), 400, "邮箱格式不正确"},
        {body(slug, "Ann", "fine", "a b@c.d"), 400, "邮箱格式不正确"},
        {body(slug, "Ann", "fine", "a@.c"), 400, "邮箱格式不正确"},
        {body(slug, "Ann", "fine", "a@b."), 400, "邮箱格式不正确"},
        {body(slug, "Ann", "fine", std::string(121, 'm')), 400, "邮箱格式不正确"},
        {body(slug, "Ann", "fine", longMail), 400, "邮箱过长"},
    };
    for (const auto& c : refusals) {
        auto r = comment(visitor, c.body, ip);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.json, ErrorBody(c.error)) << c.body;
    }
    // All fifteen refusals came from the address used below, so the three accepted comments that
    // follow also show that refused ones do not use up the limit.
    EXPECT_EQ(commentCount(), 0);

    struct Accepted {
        Json body;
        std::string name, content, email;  // as stored
    };
    // These sit at the limits: 24 characters of name, 2 and 1000 of content. The last case checks
    // trimming of all three fields and that CRLF inside the content is stored as LF.
    std::vector<Accepted> accepted = {
        {body(slug, cjk24, "好的", ""), cjk24, "好的", ""},
        {body(slug, "Ann", std::string(1000, 'c'), "a.b@c.d.e"), "Ann", std::string(1000, 'c'), "a.b@c.d.e"},
        {body(slug, "  Ann  ", "  line1\r\nline2\r\n  ", " x@y.z "), "Ann", "line1\nline2", "x@y.z"},
    };
    for (const auto& a : accepted) {
        auto r = comment(visitor, a.body, ip);
        ASSERT_EQ(r.status, 200) << r.body;
        const Json& item = r.json["item"];
        EXPECT_EQ(keysOf(item), kCommentKeys);
        EXPECT_EQ(item["status"], "pending");
        EXPECT_EQ(item["reviewedAt"], nullptr);
        EXPECT_EQ(item["snippetId"], id);
        EXPECT_EQ(item["authorName"], a.name);
        EXPECT_EQ(item["content"], a.content);
        std::string ownerAndMail = store::QueryText("SELECT user_id || '|' || author_email FROM comments WHERE id = ?",
                                                    {std::string(item["id"])})
                                       .value_or("");
        // The stored user_id is 2, bob's id: a comment belongs to the snippet's owner, who
        // moderates it, not to the visitor.
        EXPECT_EQ(ownerAndMail, "2|" + a.email);
    }

    // The fourth comment within a minute is refused; bad input is still answered first.
    Json ok = body(slug, "Ann", "again", "");
    EXPECT_EQ(comment(visitor, ok, ip).json, ErrorBody("留言太频繁，请稍后再试"));
    EXPECT_EQ(comment(visitor, ok, ip).status, 429);
    // The empty name gives 400 even though the address is over its limit, so the input checks run
    // before the count.
    EXPECT_EQ(comment(visitor, body(slug, "", "again", ""), ip).status, 400);
    EXPECT_EQ(comment(visitor, ok, "127.0.0.10").status, 200);

    // Comments older than a minute no longer count.
    EXPECT_TRUE(store::Exec("UPDATE comments SET created_at = ?", {stampAgo(61)}));
    EXPECT_EQ(comment(visitor, ok, ip).status, 200);
    // Three accepted at first, one from the second address and one after the window had passed.
    EXPECT_EQ(commentCount(), 5);

    // The hash is salted with the process's own salt.
    const std::string& salt = api::commentSalt();
    EXPECT_EQ(salt.size(), 17u);
    EXPECT_EQ(salt.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos);
    // Four of the five comments came from this address. The query below finds none under the hash
    // of the bare address, so the salt really is part of what gets stored.
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM comments WHERE ip_hash = ?", {crypto::SHA256Hex(ip + salt)}), 4);
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM comments WHERE ip_hash = ?", {crypto::SHA256Hex(ip)}), 0);
}

TEST_F(Publishing, SimultaneousCommentsFromOneAddressStayWithinTheLimit) {
    std::string id;
    std::string slug = publishNew(bob, kBob, id);
    // Each thread has a client with its own session, so only the shared address can make the limit
    // apply.
    std::vector<ApiClient> visitors(8);
    for (auto& v : visitors) v.Start();
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed. The values are read after all joins.
    std::vector<int> status(visitors.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < visitors.size(); ++i) {
        // The index is captured by value because the loop goes on changing its own variable while
        // the threads run.
        threads.emplace_back([&, i] {
            status[i] = comment(visitors[i], {{"slug", slug}, {"name", "v"}, {"content", "at once"}}, "127.0.0.7").status;
        });
    }
    for (auto& t : threads) t.join();
    // Exactly three of eight may pass. If two requests could both count the stored comments before
    // either one inserted, more than three would get through.
    EXPECT_EQ(std::count(status.begin(), status.end(), 200), 3);
    EXPECT_EQ(std::count(status.begin(), status.end(), 429), 5);
    EXPECT_EQ(commentCount(), 3);
}

// Adds a fixed set of comments for the moderation tests: three on bob's snippet, one in each
// status, a pending one on root's, and a pending one of bob's whose snippet does not exist. The
// creation dates rise from c1 to c5, so a newest-first list runs from c5 down to c1.
class Moderation : public Publishing {
protected:
    void SetUp() override {
        rootSnip = AddSnippet(kRoot, store::NewID(), "root's");
        // Bob's snippet stays without a slug here, so the tests can see how its comments are
        // listed before it is ever published.
        bobSnip = AddSnippet(kBob, store::NewID(), "bob's");
        setColumns("snippets", rootSnip, "pub_slug = 'rs', is_public = 1");
        c1 = addComment(bobSnip, kBob, "pending", "2024-01-01T00:00:00.000Z");
        c2 = addComment(bobSnip, kBob, "approved", "2024-01-02T00:00:00.000Z");
        c3 = addComment(bobSnip, kBob, "rejected", "2024-01-03T00:00:00.000Z");
        c4 = addComment(rootSnip, kRoot, "pending", "2024-01-04T00:00:00.000Z");
        c5 = addComment("gone", kBob, "pending", "2024-01-05T00:00:00.000Z");
    }
    std::string rootSnip, bobSnip, c1, c2, c3, c4, c5;
};

TEST_F(Moderation, ListFiltersByStatusAndSnippet) {
    struct Case {
        ApiClient* client;
        std::string query;
        std::vector<std::string> want;
        int pending;
    };
    // The pending number ignores the filters and counts what the caller may moderate: c1 and c5
    // for bob, and c4 as well for root. A status that is not known exactly, such as PENDING,
    // filters nothing, while blanks around a known one are trimmed.
    std::vector<Case> cases = {
        {&bob, "", {c5, c3, c2, c1}, 2},
        {&bob, "&status=pending", {c5, c1}, 2},
        {&bob, "&status=%20approved%20", {c2}, 2},
        {&bob, "&status=PENDING", {c5, c3, c2, c1}, 2},
        {&bob, "&status=all", {c5, c3, c2, c1}, 2},
        {&bob, "&snippetId=" + bobSnip, {c3, c2, c1}, 2},
        {&bob, "&snippetId=" + rootSnip, {}, 2},
        {&root, "", {c5, c4, c3, c2, c1}, 3},
        {&root, "&status=pending&snippetId=" + rootSnip, {c4}, 3},
    };
    for (const auto& c : cases) {
        auto r = c.client->Get("comment_list" + c.query);
        ASSERT_EQ(r.status, 200) << r.body;
        std::vector<std::string> ids;
        for (const auto& item : r.json["items"]) ids.push_back(item["id"]);
        EXPECT_EQ(ids, c.want) << c.query;
        EXPECT_EQ(r.json["pending"], c.pending) << c.query;
        EXPECT_EQ(r.json["isAdmin"], c.client == &root);
    }

    auto items = root.Get("comment_list").json["items"];
    // Returns a copy, and a null value if the comment is not listed, so a missing entry fails the
    // comparisons below instead of ending the loop unnoticed.
    auto find = [&](const std::string& id) {
        for (const auto& item : items)
            if (item["id"] == id) return item;
        return Json();
    };
    EXPECT_EQ(find(c4)["snippetTitle"], "root's");
    EXPECT_EQ(find(c4)["snippetSlug"], "rs");
    EXPECT_EQ(find(c1)["snippetSlug"], "");  // never published
    EXPECT_EQ(find(c5)["snippetTitle"], "");  // snippet deleted
    // With the two snippet fields removed, a list entry must have exactly the keys of a comment in
    // the other replies.
    Json bare = find(c4);
    bare.erase("snippetTitle");
    bare.erase("snippetSlug");
    EXPECT_EQ(keysOf(bare), kCommentKeys);
}

TEST_F(Moderation, ReviewOnlyTheCommentsOneMayModerate) {
    struct Step {
        ApiClient* client;
        std::string id;
        std::string act;
        int status;
        std::string error;   // refusals
        std::string stored;  // status after a change; "" after a delete
        int pending;
    };
    // The steps build on each other. Approving c1 takes bob from two pending comments to one, and
    // rejecting it does not bring it back. Root still sees c4 and c5 as pending, hence 2. The
    // missing comment with a bogus act gives 404, so the comment is looked up before the act is
    // checked.
    std::vector<Step> steps = {
        {&bob, c4, "approve", 404, "留言不存在或无权操作"},  // another owner's comment
        {&bob, c4, "delete", 404, "留言不存在或无权操作"},
        {&bob, "missing", "bogus", 404, "留言不存在或无权操作"},
        {&bob, c1, "bogus", 400, "未知操作"},
        {&bob, c1, "approve", 200, "", "approved", 1},
        {&bob, c1, "approve", 200, "", "approved", 1},  // again: the review time moves
        {&bob, c1, "reject", 200, "", "rejected", 1},
        {&root, c1, "approve", 200, "", "approved", 2},  // an administrator moderates every comment
        {&root, c1, "delete", 200, "", "", 2},
        {&bob, c1, "approve", 404, "留言不存在或无权操作"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.act + " " + s.id);
        // Puts the old review time back on every comment, so that even approving an approved
        // comment has to write a new one.
        EXPECT_TRUE(store::Exec("UPDATE comments SET reviewed_at = ?", {kOld}));
        auto r = s.client->Post("comment_review", {{"id", s.id}, {"act", s.act}});
        ASSERT_EQ(r.status, s.status) << r.body;
        if (s.status != 200) {
            EXPECT_EQ(r.json, ErrorBody(s.error));
            continue;
        }
        EXPECT_EQ(r.json["pending"], s.pending);
        EXPECT_EQ(r.json["deleted"], s.stored.empty());
        // An empty stored status marks the delete step: the reply carries no item and the row must
        // be gone.
        if (s.stored.empty()) {
            EXPECT_EQ(r.json["item"], nullptr);
            EXPECT_FALSE(store::FindComment(s.id));
            continue;
        }
        EXPECT_EQ(r.json["item"]["status"], s.stored);
        EXPECT_NE(r.json["item"]["reviewedAt"], kOld);
        EXPECT_EQ(r.json["item"]["reviewedAt"], store::FindComment(s.id)->ReviewedAt.value_or(""));
    }
    // Bob's two refused attempts on root's comment must have left it as it was.
    EXPECT_EQ(store::FindComment(c4)->Status, "pending");
}

TEST_F(Moderation, ReplyApprovesAndShowsUnderThePost) {
    struct Step {
        ApiClient* client;
        std::string id;
        Json text;
        int status;
        std::string error;
        std::string reply;   // as stored
        std::string stored;  // status afterwards
        int pending;
    };
    // The steps share one store. A reply with text approves the comment, even the rejected c3. A
    // blank one only clears the text: c1 stays approved, and c3 stays rejected until its real
    // reply. For root, c5 is the one still pending once c4 is answered.
    std::vector<Step> steps = {
        {&bob, c4, "hi", 404, "留言不存在或无权操作"},
        {&bob, "missing", "hi", 404, "留言不存在或无权操作"},
        {&bob, c1, std::string(5001, 'r'), 400, "回复过长（上限 5000 字）"},
        {&bob, c1, "  谢谢留言\n ", 200, "", "谢谢留言", "approved", 1},
        {&bob, c1, " \n\t", 200, "", "", "approved", 1},  // a blank text clears the reply
        {&bob, c3, "", 200, "", "", "rejected", 1},       // and approves nothing
        {&bob, c3, std::string(5000, 'r'), 200, "", std::string(5000, 'r'), "approved", 1},
        {&root, c4, "ok", 200, "", "ok", "approved", 1},
        {&bob, c5, 42, 200, "", "", "pending", 1},  // not a text: blank
    };
    for (const auto& s : steps) {
        // The trace is cut to 20 bytes because one of the texts is 5000 characters long.
        SCOPED_TRACE(s.id + " " + s.text.dump().substr(0, 20));
        auto r = s.client->Post("comment_reply", {{"id", s.id}, {"text", s.text}});
        ASSERT_EQ(r.status, s.status) << r.body;
        if (s.status != 200) {
            EXPECT_EQ(r.json, ErrorBody(s.error));
            continue;
        }
        EXPECT_EQ(keysOf(r.json), (std::set<std::string>{"ok", "item", "pending"}));
        EXPECT_EQ(r.json["pending"], s.pending);
        const Json& item = r.json["item"];
        EXPECT_EQ(item["reply"], s.reply);
        EXPECT_EQ(item["status"], s.stored);
        // The reply time has to be there exactly when there is a reply, so clearing the text must
        // clear the time too.
        EXPECT_EQ(item["repliedAt"].is_null(), s.reply.empty());
    }
    EXPECT_EQ(store::FindComment(c1)->Reply, "");

    // The owner sees the reply in the list and readers under the post.
    EXPECT_EQ(bob.Post("comment_reply", {{"id", c2}, {"text", "see you"}}).status, 200);
    setColumns("snippets", bobSnip, "pub_slug = 'bs', is_public = 1");
    std::map<std::string, std::string> shown;
    // Kept in a variable because the loop below runs over a part of it. Looping directly over a
    // member of the temporary reply could leave the range pointing into a destroyed object.
    Json view = ApiClient().Get("public_view&slug=bs").json;
    for (const auto& c : view["comments"]) shown[c["id"]] = c["reply"];
    // The three comments on bob's snippet are all approved by now. c1 still appears, with an empty
    // reply, since clearing a reply does not hide the comment.
    EXPECT_EQ(shown, (std::map<std::string, std::string>{{c1, ""}, {c2, "see you"}, {c3, std::string(5000, 'r')}}));
    std::map<std::string, std::string> listed;
    Json list = bob.Get("comment_list&status=approved").json;
    for (const auto& item : list["items"]) listed[item["id"]] = item["reply"];
    EXPECT_EQ(listed[c2], "see you");
}

// A browser on its own loopback address talking to the real server.
class RemoteBrowser {
public:
    RemoteBrowser(int port, std::string ip) : port_(port), ip_(std::move(ip)) {}

    // Sends one request from the browser's address and takes over what the reply changes: a new
    // cookie, the status and a new token. Calls therefore depend on their order, because each one
    // uses the session state left by the one before.
    Json Send(const std::string& method, const std::string& action, const Json& body = Json::object(),
              std::vector<std::pair<std::string, std::string>> headers = {}) {
        if (!cookie_.empty()) headers.emplace_back("Cookie", std::string(sess::kCookieName) + "=" + cookie_);
        if (!csrf.empty()) headers.emplace_back("X-CSRF-Token", csrf);
        auto r = testutil::Call(port_, method, "/api.php?action=" + action, headers, jsonx::Encode(body), ip_);
        for (auto sc : r.headers.Values("Set-Cookie")) {
            std::string prefix = std::string(sess::kCookieName) + "=";
            // The value runs from the end of the prefix to the first semicolon. If there is none,
            // the length becomes very large and substr stops at the end of the string.
            if (sc.starts_with(prefix)) cookie_ = std::string(sc.substr(prefix.size(), sc.find(';') - prefix.size()));
        }
        status = r.status;
        // A body that is not JSON becomes null, for which contains gives false, so the old token
        // is kept.
        Json out = jsonx::Parse(r.body).value_or(Json());
        if (out.contains("csrf")) csrf = out["csrf"];
        return out;
    }

    int status = 0;
    std::string csrf;

private:
    int port_;
    std::string ip_;
    std::string cookie_;
};

// Installs the server and publishes one snippet; its slug.
std::string serveOnePost(int port) {
    RemoteBrowser owner(port, "127.0.0.1");
    // Opens the session and brings the token that the install request has to send.
    owner.Send("GET", "meta");
    owner.Send("POST", "install", {{"username", "root"}, {"password", "secret1"}});
    owner.Send("GET", "meta");  // the logged-in session's new token, as the next page shows it
    // quick_add receives this token in its body, so it must be fetched before the snippet can be
    // added.
    std::string token = owner.Send("POST", "token_new").value("token", "");
    std::string id = owner.Send("POST", "quick_add", {{"token", token}, {"content", "post"}}).value("id", "");
    return owner.Send("POST", "publish", {{"id", id}})["item"].value("pubSlug", "");
}

std::vector<std::string> storedHashes(const std::string& dataDir) {
    SQLite::Database db(dataDir + "/app.sqlite", SQLite::OPEN_READONLY);
    // Sorting by rowid gives the order of insertion, so the positions in the result match the
    // accepted comments in the order they were sent.
    SQLite::Statement st(db, "SELECT ip_hash FROM comments ORDER BY rowid");
    std::vector<std::string> out;
    while (st.executeStep()) out.push_back(st.getColumn(0).getString());
    return out;
}

TEST(CommentLimit, CountsPerConnectionAddressWithASaltOfEachStart) {
    int port = testutil::FreePort();
    testutil::ServerProcess server({"-port", std::to_string(port)});
    ASSERT_TRUE(server.ready()) << server.Stderr();
    std::string slug = serveOnePost(port);
    ASSERT_FALSE(slug.empty());

    struct Step {
        std::string ip;
        bool newSession;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    const std::vector<std::pair<std::string, std::string>> forwarded = {{"X-Forwarded-For", "127.0.0.9"},
                                                                        {"X-Real-IP", "127.0.0.9"}};
    std::vector<Step> steps = {
        {"127.0.0.2", true, {}, 200},   {"127.0.0.2", false, {}, 200}, {"127.0.0.2", true, {}, 200},
        {"127.0.0.2", false, {}, 429},  {"127.0.0.2", true, {}, 429},  // the address counts, not the session
        {"127.0.0.2", true, forwarded, 429},                           // forwarding headers are not believed
        {"127.0.0.3", true, forwarded, 200},
        {"127.0.0.3", false, {}, 200},
    };
    std::map<std::string, RemoteBrowser> browsers;
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        SCOPED_TRACE(std::to_string(i) + " from " + s.ip);
        if (s.newSession || !browsers.count(s.ip)) {
            // emplace does not replace an existing entry, so the old browser is removed first; its
            // cookie and token go with it.
            browsers.erase(s.ip);
            browsers.emplace(s.ip, RemoteBrowser(port, s.ip));
            // Viewing the post gives the new browser its session and token, without which the
            // comment below would not be accepted.
            browsers.at(s.ip).Send("GET", "public_view&slug=" + slug);
        }
        RemoteBrowser& b = browsers.at(s.ip);
        Json r = b.Send("POST", "public_comment", {{"slug", slug}, {"name", "v"}, {"content", "hello"}}, s.headers);
        EXPECT_EQ(b.status, s.status) << r;
        if (s.status == 429) {
            EXPECT_EQ(r, ErrorBody("留言太频繁，请稍后再试"));
        }
    }
    auto hashes = storedHashes(server.dataDir());
    ASSERT_EQ(hashes.size(), 5u);
    EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.begin() + 3).size(), 1u);
    EXPECT_EQ(hashes[3], hashes[4]);
    EXPECT_NE(hashes[0], hashes[3]);
    EXPECT_TRUE(isLowerHex(hashes[0], 64));

    // Another start picks another salt, so the same address hashes differently.
    int port2 = testutil::FreePort();
    // The first server is still running, so this one gets a port of its own, and its comments are
    // read from its own data directory.
    testutil::ServerProcess again({"-port", std::to_string(port2)});
    ASSERT_TRUE(again.ready()) << again.Stderr();
    std::string slug2 = serveOnePost(port2);
    RemoteBrowser visitor(port2, "127.0.0.2");
    visitor.Send("GET", "public_view&slug=" + slug2);
    visitor.Send("POST", "public_comment", {{"slug", slug2}, {"name", "v"}, {"content", "hello"}});
    ASSERT_EQ(visitor.status, 200);
    auto hashes2 = storedHashes(again.dataDir());
    ASSERT_EQ(hashes2.size(), 1u);
    EXPECT_NE(hashes2[0], hashes[0]);
}

}  // namespace
