/*
 * Checks the data functions behind the dashboard, from shortening texts and wording times to the
 * day's activity, the board, the inbox and the progress of groups. The tests that need rows store
 * their own, call the functions for alice and compare the results in order, so that sorting and
 * exclusion are tested together. Dates depend on the fixture's clock and zone: now is the morning
 * of 2024-03-07 in Shanghai, and a call of zone changes the local day for the calls after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dash_fixture.h"
#include <fmt/format.h>

#include "pages/dashboard.h"

namespace {

using testutil::DashFixture;
using namespace std::chrono_literals;

class DashboardTest : public DashFixture {
protected:
    static std::vector<std::string> ids(const std::vector<pages::todoSnip>& items) {
        std::vector<std::string> out;
        for (const auto& s : items) out.push_back(s.ID);
        return out;
    }
    static std::vector<std::string> texts(const std::vector<pages::todoAct>& acts) {
        std::vector<std::string> out;
        // Joining icon and text lets one comparison check the kind of action, its wording and its
        // place in the list.
        for (const auto& a : acts) out.push_back(a.Icon + a.Text);
        return out;
    }
};

TEST(DashboardText, SnipCollapsesWhiteSpaceAndCutsByCodePoints) {
    struct Case {
        std::string in;
        size_t n;
        std::string want;
    };
    // 60 letters come back unchanged, while 61 are cut to 60 plus an ellipsis. The Chinese case
    // keeps three characters, which are nine bytes in UTF-8, so the limit does not count bytes.
    std::string sixty(60, 'x');
    std::vector<Case> cases = {
        {"  a \t b\n\n c  ", 60, "a b c"},
        {"\u3000全角\u3000空格\u00a0也算 ", 60, "全角 空格 也算"},
        {" \n\t ", 60, ""},
        {sixty, 60, sixty},
        {sixty + "y", 60, sixty + "…"},
        {"一二三四五", 3, "一二三…"},
    };
    for (const auto& c : cases) EXPECT_EQ(pages::tdSnip(c.in, c.n), c.want) << c.in;
}

TEST_F(DashboardTest, SinceWordsUpToThirtyDaysThenTheLocalDate) {
    struct Case {
        timeutil::Time t;
        std::string want;
    };
    // Units are rounded down: 23 hours 59 minutes reads as 23 hours, and 29 days 23 hours as 29
    // days. A time five minutes ahead of now still reads as just now, and at exactly 30 days the
    // wording gives way to a date.
    std::vector<Case> cases = {
        {now + 5min, "刚刚"},
        {now - 59s, "刚刚"},
        {now - 59min, "59 分钟前"},
        {now - 23h - 59min, "23 小时前"},
        {now - 24h * 29 - 23h, "29 天前"},
        {now - 24h * 30, "2024-02-06"},
        // 2024-01-31 20:00 UTC is already 1 February in Shanghai.
        {at("2024-01-31T20:00:00Z"), "2024-02-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(pages::tdSince(timeutil::StampUTC(c.t), now), c.want) << c.want;
    EXPECT_EQ(pages::tdSince("2024-03-07 09:00:00", now), "");
    EXPECT_EQ(pages::tdSince("", now), "");
}

TEST_F(DashboardTest, DaysAreLocal) {
    // Shanghai is eight hours ahead of UTC, so 16:30Z is 00:30 on the 7th, while 15:59:59.999Z is
    // the last millisecond of the 6th. An explicit offset is honoured: 23:30+05:00 is 18:30Z, or
    // 02:30 on the 7th.
    EXPECT_EQ(pages::dayOfISO("2024-03-06T16:30:00.000Z"), "2024-03-07");
    EXPECT_EQ(pages::dayOfISO("2024-03-06T15:59:59.999Z"), "2024-03-06");
    EXPECT_EQ(pages::dayOfISO("2024-03-06T23:30:00+05:00"), "2024-03-07");
    EXPECT_EQ(pages::dayOfISO("2024-03-06 23:30:00"), "");
    zone("UTC");
    EXPECT_EQ(pages::dayOfISO("2024-03-06T16:30:00.000Z"), "2024-03-06");

    struct Case {
        std::string date;
        int n;
        std::string want;
    };
    // Adding days follows the calendar across leap days and the end of a year. A day that does not
    // exist, such as 30 February, or a month without its leading zero gives an empty text.
    std::vector<Case> cases = {
        {"2024-02-28", 1, "2024-02-29"}, {"2024-12-31", 1, "2025-01-01"}, {"2024-03-01", -1, "2024-02-29"},
        {"2024-03-07", 7, "2024-03-14"}, {"2024-02-30", 1, ""},           {"2024-3-07", 1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pages::addDays(c.date, c.n), c.want) << c.date;
}

TEST_F(DashboardTest, ActionsOfADayFollowTheLocalMidnight) {
    // 07:30 on 7 March in Shanghai, still 6 March in UTC; and 23:30 on 6 March in Shanghai.
    addSnippet({.id = "early", .title = "早上", .created = "2024-03-06T23:30:00.000Z"});
    addSnippet({.id = "late", .title = "昨晚", .created = "2024-03-06T15:30:00.000Z"});
    addAnno({.id = "a1", .snippet = "late", .created = "2024-03-06T22:00:00.000Z"});

    EXPECT_EQ(texts(pages::todoActivityOn(alice, "2024-03-07")),
              (std::vector<std::string>{"＋新建了《早上》", "✍在《昨晚》写了批注"}));
    EXPECT_EQ(texts(pages::todoActivityOn(alice, "2024-03-06")), (std::vector<std::string>{"＋新建了《昨晚》"}));
    // With UTC days all three instants fall on 6 March, and the list runs newest first: 23:30,
    // 22:00, 15:30.
    zone("UTC");
    EXPECT_EQ(texts(pages::todoActivityOn(alice, "2024-03-06")),
              (std::vector<std::string>{"＋新建了《早上》", "✍在《昨晚》写了批注", "＋新建了《昨晚》"}));
}

TEST_F(DashboardTest, ActionsOfADay) {
    const std::string day = "2024-03-07";
    // An edit is listed when the update comes at least three seconds after creation: the 2.9
    // seconds of s2 give no line, the 3.0 of s3 do.
    addSnippet({.id = "s2", .title = "两秒", .created = "2024-03-07T01:00:00.000Z", .updated = "2024-03-07T01:00:02.900Z"});
    addSnippet({.id = "s3", .title = "三秒", .created = "2024-03-07T00:00:00.000Z", .updated = "2024-03-07T00:00:03.000Z"});
    addSnippet({.id = "pub", .title = "同时", .created = "2024-03-06T20:00:00.000Z", .isPublic = true, .slug = "p",
                .published = "2024-03-06T20:00:00.000Z"});
    // This snippet has a publishing time within the day but is not public, so no publishing line
    // is expected for it.
    addSnippet({.id = "unpub", .title = "撤下", .created = "2024-03-01T00:00:00.000Z", .isPublic = false,
                .published = "2024-03-07T00:30:00.000Z"});
    addSnippet({.id = "bobs", .title = "别人的", .created = "2024-03-07T00:10:00.000Z", .user = bob});
    addSnippet({.id = "odd", .title = "旧格式", .created = "2024-03-07 08:00:00", .updated = "2024-03-07 08:30:00"});
    // A parent makes the note a reply, although this test stores no note "x". The next note, on a
    // snippet that does not exist, still appears under a placeholder title.
    addAnno({.id = "r", .snippet = "s3", .parent = "x", .created = "2024-03-07T00:20:00.000Z"});
    addAnno({.id = "gone", .snippet = "missing", .created = "2024-03-07T00:15:00.000Z"});
    addAnno({.id = "other", .snippet = "s3", .user = bob, .created = "2024-03-07T00:25:00.000Z"});

    EXPECT_EQ(texts(pages::todoActivityOn(alice, day)), (std::vector<std::string>{
                                                            "＋新建了《两秒》",
                                                            "↩在《三秒》回复了批注",
                                                            "✍在《（片段）》写了批注",
                                                            "✎修改了《三秒》",
                                                            "＋新建了《三秒》",
                                                            // Stored texts sort as text: "2024-03-07 " before "2024-03-06T".
                                                            "＋新建了《旧格式》",
                                                            "＋新建了《同时》",
                                                            "⬆发布了《同时》",
                                                        }));
}

TEST_F(DashboardTest, BoardOrdersByStatusThenDueDate) {
    // now: 2024-03-07 local; 3 days ahead reach 2024-03-10.
    addSnippet({.id = "todo-late", .todo = "todo", .due = "2024-03-20"});
    addSnippet({.id = "doing", .todo = "doing"});
    addSnippet({.id = "todo-old", .updated = "2024-03-01T00:00:00.000Z", .todo = "todo"});
    addSnippet({.id = "todo-new", .updated = "2024-03-05T00:00:00.000Z", .todo = "todo"});
    addSnippet({.id = "todo-today", .todo = "todo", .due = "2024-03-07"});
    addSnippet({.id = "todo-over", .todo = "todo", .due = "2024-03-06"});
    addSnippet({.id = "todo-soon", .todo = "todo", .due = "2024-03-10"});
    addSnippet({.id = "done-over", .todo = "done", .due = "2024-03-01"});
    addSnippet({.id = "odd", .todo = "later"});
    addSnippet({.id = "plain"});
    addSnippet({.id = "bobs", .todo = "todo", .user = bob});

    auto b = pages::todoBoard(alice, 3, now);
    EXPECT_EQ(ids(b.items), (std::vector<std::string>{"doing", "todo-over", "todo-today", "todo-soon", "todo-late",
                                                      "todo-new", "todo-old", "done-over", "odd"}));
    EXPECT_EQ(b.counts, (std::map<std::string, int>{{"todo", 6}, {"doing", 1}, {"done", 1}}));
    EXPECT_EQ(b.overdue, (std::map<std::string, std::string>{{"todo-over", "2024-03-06"}}));
    EXPECT_EQ(b.soon, (std::map<std::string, std::string>{{"todo-today", "2024-03-07"}, {"todo-soon", "2024-03-10"}}));
}

TEST_F(DashboardTest, InboxCollectsRepliesMentionsAndPendingComments) {
    addSnippet({.id = "s1", .title = "排序算法"});
    addSnippet({.id = "s2", .title = ""});
    addSnippet({.id = "bobs", .title = "鲍勃的", .user = bob});
    addAnno({.id = "mine", .snippet = "s1", .note = "我自己 @爱丽丝", .created = "2024-03-05T00:00:00.000Z"});
    // This note is both a reply and a mention, so it yields two items with the same time, the
    // reply ahead of the mention.
    addAnno({.id = "both", .snippet = "s1", .user = bob, .note = "同意 @爱丽丝\n  说得对", .parent = "mine",
             .created = "2024-03-06T00:00:00.000Z"});
    addAnno({.id = "plain", .snippet = "s2", .user = bob, .note = "无关", .created = "2024-03-06T01:00:00.000Z"});
    // A mention on a snippet alice does not own stays out of her inbox, as does her mention of
    // herself above.
    addAnno({.id = "elsewhere", .snippet = "bobs", .user = bob, .note = "@爱丽丝", .created = "2024-03-06T02:00:00.000Z"});
    addComment({.id = "c1", .snippet = "s1", .author = "", .content = "  很有用  ", .created = "2024-03-06T03:00:00.000Z"});
    addComment({.id = "c2", .snippet = "s1", .status = "approved", .created = "2024-03-06T04:00:00.000Z"});

    auto items = pages::tdInbox(alice, "爱丽丝", 12);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].kind, "comment");
    EXPECT_EQ(items[0].text, "访客 在《排序算法》留言，等你审核");
    EXPECT_EQ(items[0].extra, "很有用");
    EXPECT_EQ(items[1].kind, "reply");
    EXPECT_EQ(items[1].text, "bob 回复了你在《排序算法》的批注");
    EXPECT_EQ(items[1].extra, "同意 @爱丽丝 说得对");
    EXPECT_EQ(items[2].kind, "mention");
    EXPECT_EQ(items[2].text, "bob 在《排序算法》提到了你");
    EXPECT_EQ(items[2].id, "s1");

    EXPECT_EQ(pages::tdInbox(alice, "", 12).size(), 2u) << "no name, no mention";
}

TEST_F(DashboardTest, InboxLimitFallsBackAndCaps) {
    addSnippet({.id = "s1"});
    for (int i = 0; i < 60; ++i)
        addComment({.id = "c" + std::to_string(i), .snippet = "s1", .created = fmt::format("2024-03-06T00:00:{:02d}.000Z", i)});
    // A limit of zero gives the default of 12, and 80 is cut to 50. Sixty comments are stored so
    // that neither result can come from running out of rows.
    EXPECT_EQ(pages::tdInbox(alice, "爱丽丝", 0).size(), 12u);
    EXPECT_EQ(pages::tdInbox(alice, "爱丽丝", 80).size(), 50u);
    auto three = pages::tdInbox(alice, "爱丽丝", 3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].ts, "2024-03-06T00:00:59.000Z");
}

TEST_F(DashboardTest, StaleTodosCompareInstantsAgainstTheLocalCutoff) {
    // now is 09:05 on 7 March in Shanghai; seven days back is 09:05 on 29 February, 01:05 UTC.
    addSnippet({.id = "just-before", .updated = "2024-02-29T01:04:59.000Z", .todo = "todo"});
    addSnippet({.id = "just-after", .updated = "2024-02-29T01:05:01.000Z", .todo = "doing"});
    addSnippet({.id = "offset", .updated = "2024-02-29T08:00:00+08:00", .todo = "todo"});
    addSnippet({.id = "local-text", .updated = "2024-02-29 09:00:00", .todo = "todo"});
    addSnippet({.id = "local-text-late", .updated = "2024-02-29 09:10:00", .todo = "todo"});
    addSnippet({.id = "done", .updated = "2024-01-01T00:00:00.000Z", .todo = "done"});
    addSnippet({.id = "oldest", .updated = "2024-01-01T00:00:00.000Z", .todo = "doing"});

    // The cutoff compares instants: offset is 00:00Z and local-text, read as Shanghai time, is
    // 01:00Z, both before 01:05Z, while 09:10 local is 01:10Z and stays out. The order follows the
    // stored text instead, so offset comes last although its instant is earlier than those of
    // local-text and just-before. The done row is left out despite its age.
    EXPECT_EQ(ids(pages::todoStale(alice, 7, 10, now)),
              (std::vector<std::string>{"oldest", "local-text", "just-before", "offset"}));
    EXPECT_EQ(ids(pages::todoStale(alice, 7, 1, now)), (std::vector<std::string>{"oldest"}));
}

TEST_F(DashboardTest, RecentAndDueBetween) {
    for (int i = 0; i < 10; ++i)
        addSnippet({.id = "r" + std::to_string(i), .updated = fmt::format("2024-03-0{}T00:00:00.000Z", i % 9 + 1)});
    // The formula gives r0 and r9 day 1 and r8 day 9, so r8 is the newest. A limit of zero gives
    // eight rows.
    auto recent = pages::todoRecent(alice, 0);
    ASSERT_EQ(recent.size(), 8u);
    EXPECT_EQ(recent[0].ID, "r8");

    addSnippet({.id = "b", .title = "乙", .todo = "todo", .due = "2024-03-08"});
    addSnippet({.id = "a", .title = "甲", .todo = "doing", .due = "2024-03-08"});
    addSnippet({.id = "first", .title = "丙", .todo = "todo", .due = "2024-03-01"});
    addSnippet({.id = "done", .todo = "done", .due = "2024-03-05"});
    addSnippet({.id = "after", .todo = "todo", .due = "2024-04-01"});
    // The lower bound is included, as the row due on 2024-03-01 shows, and the done row inside the
    // range is left out.
    auto due = pages::todoDueBetween(alice, "2024-03-01", "2024-03-31");
    std::vector<std::string> got;
    for (const auto& d : due) got.push_back(d.ID + ":" + d.Status);
    // Equal dates go by title in byte order: 乙 (U+4E59) before 甲 (U+7532).
    EXPECT_EQ(got, (std::vector<std::string>{"first:todo", "b:todo", "a:doing"}));
}

TEST_F(DashboardTest, GroupProgressSplitsAtTheFirstSeparator) {
    addSnippet({.id = "1", .group = "后端 / 数据库 / 索引", .todo = "done"});
    addSnippet({.id = "2", .group = "后端 / 数据库 / 索引", .todo = "todo"});
    addSnippet({.id = "3", .group = "后端", .todo = "doing"});
    addSnippet({.id = "4", .group = "", .todo = "later"});
    addSnippet({.id = "5", .group = "前端 / CSS"});
    addSnippet({.id = "6", .group = "后端 / API", .user = bob});

    // The name is cut once, so "后端 / 数据库 / 索引" becomes 后端 with the child "数据库 / 索引". Counts are
    // not added up into the parent: 后端 itself holds just the doing row filed directly under it. An
    // unknown status counts as none, as does a missing one.
    auto groups = pages::todoGroupProgress(alice);
    // Byte order: 前 (U+524D), 后 (U+540E), then the full-width bracket.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].Name, "前端");
    EXPECT_EQ(groups[0].Counts.none, 0);
    ASSERT_EQ(groups[0].Children.size(), 1u);
    EXPECT_EQ(groups[0].Children[0].Name, "CSS");
    EXPECT_EQ(groups[0].Children[0].Counts.none, 1);
    EXPECT_EQ(groups[1].Name, "后端");
    EXPECT_EQ(groups[1].Counts.doing, 1);
    ASSERT_EQ(groups[1].Children.size(), 1u);
    EXPECT_EQ(groups[1].Children[0].Name, "数据库 / 索引");
    EXPECT_EQ(groups[1].Children[0].Counts.done, 1);
    EXPECT_EQ(groups[1].Children[0].Counts.todo, 1);
    EXPECT_EQ(groups[2].Name, "（未分组）");
    EXPECT_EQ(groups[2].Counts.none, 1);
}

}  // namespace
