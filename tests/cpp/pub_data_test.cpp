/*
 * Runs the queries behind the public pages against a small database and checks the list of posts,
 * its caching, lookups, topics, filters, related posts, collections, comments and settings. The
 * fixture fills the tables first and then reads the list once into posts. Most tests pass that
 * list to functions that filter or count it, and compare the identifiers in order. Others write to
 * the database and read the list again, so the row data, its dates and its pins decide nearly all
 * the expected values; a changed row has to be followed through the tests.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pub/data.h"
#include "sess/sess.h"
#include "store/comments.h"
#include "store/sql.h"
#include "store/store.h"
#include "pub_fixture.h"

namespace {

using pub::NameCount;
using testutil::PostRow;

std::vector<std::string> idsOf(const pub::Posts& posts) {
    std::vector<std::string> ids;
    for (const auto& p : posts) ids.push_back(p.ID);
    return ids;
}

// A dozen posts over nested groups, tags and languages, two of them pinned, one
// without publication time; plus a public snippet without slug and a private one.
class PubPosts : public testutil::PublicSite {
protected:
    // The order counts: rows first, then the fixed update time and the comments, and the list
    // last, so that it already holds the comment counts and dates.
    void SetUp() override {
        PublicSite::SetUp();
        const PostRow rows[] = {
            {"p01", "s01", "Grid", "web / css / grid", "css", R"(["css","layout"])", "2024-03-01T10:00:00.000Z", true},
            {"p02", "s02", "Flex", "web / css", "css", R"(["css"])", "2024-03-02T10:00:00.000Z"},
            {"p03", "s03", "Page", "web", "html", R"(["html","layout"])", "2024-03-03T10:00:00.000Z"},
            {"p04", "s04", "Engine", "webkit", "js", R"(["js"])", "2024-03-04T10:00:00.000Z"},
            {"p05", "s05", "Proxy", "ops / web", "bash", R"(["ops"," layout "])", "2024-03-05T10:00:00.000Z"},
            {"p06", "s06", "Hooks", "web / js", "JS", R"(["js","layout"])", "2024-03-06T10:00:00.000Z"},
            {"p07", "s07", "Deploy", "ops", "bash", R"(["ops"])", ""},
            {"p08", "s08", "State", "web / js", "js", R"(["js","react"])", "2024-03-07T10:00:00.000Z", true},
            {"p09", "s09", "Loose", "", "plaintext", "not json", "2024-03-08T10:00:00.000Z"},
            {"p10", "s10", "Joins", "db", "sql", R"(["sql","layout"])", "2024-03-09T10:00:00.000Z"},
            {"p11", "s11", "Pages", "db / sqlite", "sql", R"(["sql"])", "2024-03-10T10:00:00.000Z"},
            {"p12", "s12", "Boxes", "web / css", "css", R"(["css","css"])", "2024-03-11T10:00:00.000Z"},
            {"p13", "", "No slug", "web", "css", "[]", "2024-03-12T10:00:00.000Z"},
            {"p14", "s14", "Private", "web", "css", "[]", "2024-03-12T10:00:00.000Z", false, "正文",
             "2024-01-01T00:00:00.000Z", false},
        };
        for (const auto& r : rows) addPost(r);
        // p07 has no publication time, so its update time takes over. A fixed value, later than
        // all the publication times, makes the fallback visible.
        EXPECT_TRUE(store::Exec("UPDATE snippets SET updated_at = '2024-03-20T10:00:00.000Z' WHERE id = 'p07'"));
        // c1 is added first but dated a second after c2, so that an order by insertion would be
        // noticed in the comment test.
        addComment("c1", "p11", "approved", "2024-03-12T00:00:02.000Z");
        addComment("c2", "p11", "approved", "2024-03-12T00:00:01.000Z");
        addComment("c3", "p11", "pending", "2024-03-12T00:00:03.000Z");
        addComment("c4", "p11", "rejected", "2024-03-12T00:00:04.000Z");
        // The limit of 500 is far above the fourteen rows, so nothing is cut off and twelve posts
        // remain.
        posts = pub::publicSnippetsScan(500)->posts;
    }

    // The twelve listed posts in list order. Tests refer to them by index: 0 is p08, 1 is p01, 3
    // is p11 and 5 is p09.
    pub::Posts posts;
};

TEST_F(PubPosts, ListPutsPinsFirstThenNewestAndUndatedLast) {
    // The two pinned posts lead, p08 before p01 by date, although p12 is newer than both. p07
    // comes last despite its update time of 20 March, so the fallback date plays no part in the
    // order.
    EXPECT_EQ(idsOf(posts), (std::vector<std::string>{"p08", "p01", "p12", "p11", "p10", "p09", "p06", "p05", "p04",
                                                      "p03", "p02", "p07"}));
    // The third row is the public snippet without slug: read, then left out.
    EXPECT_EQ(idsOf(pub::publicSnippetsScan(3)->posts), (std::vector<std::string>{"p08", "p01"}));
    // The limit counts rows read and not posts returned: the four rows are p08, p01, p13 and p12,
    // and without p13 three are left.
    EXPECT_EQ(idsOf(pub::publicSnippetsScan(4)->posts), (std::vector<std::string>{"p08", "p01", "p12"}));

    const auto& undated = posts.back();
    EXPECT_EQ(undated.PublishedAt, "");
    EXPECT_EQ(pub::PubTime(undated), "2024-03-20T10:00:00.000Z");
    EXPECT_EQ(pub::PubTime(posts.front()), "2024-03-07T10:00:00.000Z");
}

TEST_F(PubPosts, ItemsCarryTheirFields) {
    const auto& p11 = posts[3];
    EXPECT_EQ(p11.Slug, "s11");
    EXPECT_EQ(p11.Title, "Pages");
    EXPECT_EQ(p11.Group, "db / sqlite");
    EXPECT_EQ(p11.Author, "ann");
    EXPECT_EQ(p11.CommentCount, 2);  // approved only
    EXPECT_EQ(p11.Excerpt, "正文");
    EXPECT_FALSE(p11.Pinned);
    EXPECT_TRUE(posts[0].Pinned);
    EXPECT_EQ(posts[5].Tags, std::vector<std::string>{});  // "not json"
    // Tags are kept as stored, blanks included; trimming is left to the code that counts them.
    EXPECT_EQ(posts[7].Tags, (std::vector<std::string>{"ops", " layout "}));
}

TEST_F(PubPosts, ListIsReadAgainOnceContentChanges) {
    auto before = pub::publicSnippetsScan(500);
    // Two reads with no write between them give the same result, which is what the cache is for.
    EXPECT_EQ(pub::publicSnippetsScan(500), before);
    // A visitor's new session is no content.
    http::Response visit;
    EXPECT_FALSE(sess::CSRF(visit, http::Request::Make("GET", "/blog.php")).empty());
    EXPECT_EQ(pub::publicSnippetsScan(500), before);

    struct Change {
        const char* what;
        std::string sql;
        // Looks at the list read straight after the change and tells whether the change shows in
        // it.
        std::function<bool(const pub::Posts&)> seen;
    };
    // The changes build on one another and must stay in this order. Once p08 is unpublished, p01
    // is first and p11 moves from index 3 to 2, which the later checks rely on. Approving c3
    // raises the count from 2 to 3, and the deletion brings it to 0.
    Change changes[] = {
        {"unpublish", "UPDATE snippets SET is_public = 0 WHERE id = 'p08'",
         [](const pub::Posts& p) { return p.front().ID == "p01"; }},
        {"approve", "UPDATE comments SET status = 'approved' WHERE id = 'c3'",
         [](const pub::Posts& p) { return p[2].ID == "p11" && p[2].CommentCount == 3; }},
        {"rename", "UPDATE users SET username = 'anna'", [](const pub::Posts& p) { return p[0].Author == "anna"; }},
        {"delete", "DELETE FROM comments", [](const pub::Posts& p) { return p[2].CommentCount == 0; }},
    };
    for (const auto& c : changes) {
        ASSERT_TRUE(store::Exec(c.sql)) << c.what;
        EXPECT_TRUE(c.seen(pub::publicSnippetsScan(500)->posts)) << c.what;
    }

    // A commit through another connection to the same file counts too.
    auto cached = pub::publicSnippetsScan(500);
    {
        // A second handle on the same file, closed at the end of the block. Its write does not
        // pass through the store, so the change has to be noticed from the database itself.
        SQLite::Database other(db.dir() + "/app.sqlite", SQLite::OPEN_READWRITE);
        other.exec("UPDATE snippets SET title = 'Elsewhere' WHERE id = 'p01'");
    }
    auto fresh = pub::publicSnippetsScan(500);
    EXPECT_NE(fresh, cached);
    EXPECT_EQ(fresh->posts.front().Title, "Elsewhere");
}

TEST_F(PubPosts, APageReadsBetweenTheBatchesOfAnotherRequestsTransaction) {
    // A commit since the last look, so that the version is read from the database.
    EXPECT_TRUE(store::Exec("UPDATE snippets SET title = 'Grid 2' WHERE id = 'p01'"));
    // Held by pointer so that the transaction can be ended at a chosen moment, before the thread
    // is joined.
    auto batches = std::make_unique<store::Transaction>(store::Transaction::Kind::Batches);
    ASSERT_TRUE(batches->Begun());
    EXPECT_TRUE(store::Exec("UPDATE snippets SET title = 'Inside' WHERE id = 'p02'"));
    std::atomic<bool> read{false};
    std::vector<std::string> titles;
    // Stands for another request: it loads the settings and the list while this thread still has
    // its transaction open. The titles belong to this thread alone until the join, and read is set
    // after the last of them.
    std::thread page([&] {
        pub::SiteSettings::Load();
        for (const auto& p : pub::publicSnippetsScan(500)->posts) titles.push_back(p.Title);
        read = true;
    });
    // Breathe is called again and again because the page gets its turn between batches. Ten
    // seconds bound the wait, so a page that stays blocked fails the test instead of hanging it.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !read && std::chrono::steady_clock::now() < end;)
        EXPECT_TRUE(batches->Breathe());
    EXPECT_TRUE(read) << "the page waited for the transaction's end";
    // Ended before the join: a page still waiting for the transaction can then finish, and the
    // join does not hang.
    batches.reset();
    page.join();
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Inside"), titles.end()) << "it saw the batch committed before it";
}

TEST_F(PubPosts, SlugLookupFindsOnlyPublishedSnippets) {
    // Blanks around the slug are ignored.
    auto found = pub::SnippetBySlug("  s11 ");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ID, "p11");
    EXPECT_FALSE(pub::SnippetBySlug("s14"));  // private
    // p13 is public and has an empty slug, yet an empty or blank request must not find it.
    EXPECT_FALSE(pub::SnippetBySlug(""));
    EXPECT_FALSE(pub::SnippetBySlug("   "));
    EXPECT_FALSE(pub::SnippetBySlug("nope"));
}

TEST_F(PubPosts, TopicsCountWholeGroupsTrimmedTagsAndLanguagesAsStored) {
    auto t = pub::PublicTopics(posts);
    // Sorted by count, highest first, and then by name. Each post counts for its exact group and
    // not for the ones above it, so web has 1 here; p09 has no group and adds none.
    EXPECT_EQ(t.groups, (std::vector<NameCount>{{"web / css", 2},
                                                {"web / js", 2},
                                                {"db", 1},
                                                {"db / sqlite", 1},
                                                {"ops", 1},
                                                {"ops / web", 1},
                                                {"web", 1},
                                                {"web / css / grid", 1},
                                                {"webkit", 1}}));
    // Occurrences are counted and not posts: css gets 4 from p01, p02 and twice from p12. layout
    // gets 5 because the padded tag of p05 is trimmed before counting.
    EXPECT_EQ(t.tags, (std::vector<NameCount>{
                          {"layout", 5}, {"css", 4}, {"js", 3}, {"ops", 2}, {"sql", 2}, {"html", 1}, {"react", 1}}));
    // JS and js are counted apart, and capitals sort before small letters, which puts JS ahead of
    // html at the same count.
    EXPECT_EQ(t.langs, (std::vector<NameCount>{
                           {"css", 3}, {"bash", 2}, {"js", 2}, {"sql", 2}, {"JS", 1}, {"html", 1}, {"plaintext", 1}}));
    EXPECT_EQ(pub::PubTagsOf(posts, 3), (std::vector<NameCount>{{"layout", 5}, {"css", 4}, {"js", 3}}));
    // The topics that come along with the cached list must equal those computed from its posts.
    auto withList = pub::publicSnippetsScan(500)->topics;
    EXPECT_EQ(withList.groups, t.groups);
    EXPECT_EQ(withList.tags, t.tags);
    EXPECT_EQ(withList.langs, t.langs);

    auto none = pub::PublicTopics({});
    EXPECT_TRUE(none.groups.empty() && none.tags.empty() && none.langs.empty());
}

TEST_F(PubPosts, FiltersKeepTheListOrder) {
    struct Case {
        const char* what;
        pub::Posts got;
        std::vector<std::string> want;
    };
    // Names of groups and languages are trimmed before the comparison, and a blank one gives no
    // posts, not all of them. Languages match in either case, so JS finds js as well, although the
    // topics count the two apart.
    Case cases[] = {
        // A group holds its descendants, not names that merely begin alike.
        {"group web", pub::PubInGroup(posts, " web "), {"p08", "p01", "p12", "p06", "p03", "p02"}},
        {"group web / css", pub::PubInGroup(posts, "web / css"), {"p01", "p12", "p02"}},
        {"group blank", pub::PubInGroup(posts, "  "), {}},
        // Tags are exact: the stored " layout " is not "layout"; a tag twice gives the post once.
        {"tag layout", pub::PubInTag(posts, "layout"), {"p01", "p10", "p06", "p03"}},
        {"tag css", pub::PubInTag(posts, "css"), {"p01", "p12", "p02"}},
        {"tag Layout", pub::PubInTag(posts, "Layout"), {}},
        {"lang JS", pub::PubInLang(posts, " JS "), {"p08", "p06", "p04"}},
        {"lang blank", pub::PubInLang(posts, ""), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(idsOf(c.got), c.want) << c.what;
}

TEST_F(PubPosts, ChildGroupsAreTheNextLevel) {
    // Here a group counts its descendants too: web has 6, namely p01, p02, p03, p06, p08 and p12.
    // An empty path asks for the top level.
    EXPECT_EQ(pub::PubChildGroups(posts, ""),
              (std::vector<NameCount>{{"web", 6}, {"db", 2}, {"ops", 2}, {"webkit", 1}}));
    // The result gives the next segment alone, css and not web / css. p03 lies directly in web, so
    // it belongs to no child, and the counts add up to 5 and not 6.
    EXPECT_EQ(pub::PubChildGroups(posts, " web "), (std::vector<NameCount>{{"css", 3}, {"js", 2}}));
    EXPECT_EQ(pub::PubChildGroups(posts, "web / css"), (std::vector<NameCount>{{"grid", 1}}));
    EXPECT_EQ(pub::PubChildGroups(posts, "webkit"), std::vector<NameCount>{});
}

TEST(PubGroupChain, ListsEveryAncestorThenThePath) {
    struct Case {
        const char* group;
        std::vector<std::string> want;
    };
    // The separator is a slash with a blank on each side, so a/b is a single segment. Blanks at
    // the two ends of the path are trimmed, and an empty path has no chain.
    Case cases[] = {
        {"a / b / c", {"a", "a / b", "a / b / c"}},
        {"  a / b ", {"a", "a / b"}},
        {"a/b", {"a/b"}},
        {"技术 /  后端", {"技术", "技术 /  后端"}},  // segments are not trimmed
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pub::PubGroupChain(c.group), c.want) << c.group;
}

TEST_F(PubPosts, RelatedPostsRankByScoreThenDate) {
    // Hooks (js, layout; web / js; JS): State shares a tag and the group (5); four
    // share one tag (3), newest first; Proxy's " layout " is no match.
    auto related = pub::PubRelated(posts, "s06", {"js", "layout"}, 5, "web / js", "JS");
    // The language is compared exactly here: if JS matched js, p04 would rank above p10. The pin
    // of p01 gives it no advantage either, as it comes last by its date.
    EXPECT_EQ(idsOf(related), (std::vector<std::string>{"p08", "p10", "p04", "p03", "p01"}));
    EXPECT_EQ(idsOf(pub::PubRelated(posts, "s06", {"js", "layout"}, 2, "web / js", "JS")),
              (std::vector<std::string>{"p08", "p10"}));
    // Two shared tag occurrences (6) outrank the same group and language (3).
    auto flex = pub::PubRelated(posts, "s02", {"css"}, 5, "web / css", "css");
    // The post itself, found by its slug s02, is left out. p12 leads, having css stored twice and
    // also the same group; p01 shares the tag once and lies in a deeper group.
    EXPECT_EQ(idsOf(flex), (std::vector<std::string>{"p12", "p01"}));
    // Empty tags, group and language match nothing, not even other posts with the same gaps.
    EXPECT_TRUE(pub::PubRelated(posts, "s09", {}, 5, "", "").empty());
}

TEST_F(PubPosts, FeaturedCollectionsResolveSlugsThenIdentifiers) {
    // Each line is a name, a bar and references, which may be separated by blanks, ASCII commas or
    // full-width ones. Of the seven lines three remain: the comment, the line without a bar, the
    // one without a name and the one without references are dropped.
    pub::SiteSettings site(Json{{"manual_colls", "  精选 | s01，s02  s03\r\n"
                                                 "# 注释 | s04\n"
                                                 "没有竖线 s05\n"
                                                 " | s06\n"
                                                 "空的 |  ， \n"
                                                 "重复|s02,p02, nosuch,s14\n"
                                                 "精选 | s09\n"}});
    auto manual = pub::PubManualColls(site);
    ASSERT_EQ(manual.size(), 3u);
    EXPECT_EQ(manual[0].Name, "精选");
    EXPECT_EQ(manual[0].Refs, (std::vector<std::string>{"s01", "s02", "s03"}));
    EXPECT_EQ(manual[1].Name, "重复");
    // Nothing is looked up at this stage, so the unknown nosuch and the private s14 are still in
    // the list.
    EXPECT_EQ(manual[1].Refs, (std::vector<std::string>{"s02", "p02", "nosuch", "s14"}));

    auto live = pub::PubLiveColls(posts, site);
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[0].Count, 3);
    EXPECT_EQ(idsOf(live[0].Items), (std::vector<std::string>{"p01", "p02", "p03"}));
    // The slug and the identifier of one post give it twice; unpublished and unknown
    // references are dropped.
    EXPECT_EQ(live[1].Count, 2);
    EXPECT_EQ(idsOf(live[1].Items), (std::vector<std::string>{"p02", "p02"}));
    // Two lines with the same name stay two collections; they are not merged.
    EXPECT_EQ(live[2].Name, "精选");

    pub::SiteSettings onlyMissing(Json{{"manual_colls", "空 | s14, nosuch"}});
    // A collection that has lost all its references disappears instead of being shown empty.
    EXPECT_TRUE(pub::PubLiveColls(posts, onlyMissing).empty());
    EXPECT_TRUE(pub::PubManualColls(pub::SiteSettings()).empty());
}

TEST_F(PubPosts, ApprovedCommentsOldestFirst) {
    auto comments = store::ApprovedComments("p11");
    ASSERT_TRUE(comments.ok());
    ASSERT_EQ(comments.rows.size(), 2u);
    EXPECT_EQ(comments.rows[0].ID, "c2");
    EXPECT_EQ(comments.rows[1].ID, "c1");
    auto none = store::ApprovedComments("p01");
    // A post without comments is a successful read with no rows, so callers can tell it from a
    // failed one.
    EXPECT_TRUE(none.ok());
    EXPECT_TRUE(none.rows.empty());
}

TEST(PubDecodeTags, OnlyAnArrayOfTexts) {
    EXPECT_EQ(pub::decodeTags(R"(["a"," b "])"), (std::vector<std::string>{"a", " b "}));
    // One element that is not a text spoils the whole list: ["a",1] gives no tags at all, not just
    // a.
    for (const char* bad : {"", "null", "{}", R"("a")", R"(["a",1])", "[", "[null]"})
        EXPECT_TRUE(pub::decodeTags(bad).empty()) << bad;
}

TEST_F(PubPosts, SiteSettingsReadTheOwnersTextValues) {
    setSite({{"pub_nav", "  x  "}, {"ad_notice_on", true}});
    auto site = pub::SiteSettings::Load();
    // Get returns the text as the owner wrote it, blanks included, while Trimmed strips them. A
    // missing setting and one of another type both read as the empty string, so callers cannot
    // tell them apart.
    EXPECT_EQ(site.Get("pub_nav"), "  x  ");
    EXPECT_EQ(site.Trimmed("pub_nav"), "x");
    EXPECT_EQ(site.Get("ad_notice_on"), "");  // not a text
    EXPECT_EQ(site.Get("missing"), "");
}

}  // namespace
