/*
 * Checks the today page, from its small helpers for urgency and age up to the finished HTML. The
 * page tests add snippets or comments through the fixture, render with the fixture's clock and
 * search the markup for exact fragments. That clock falls on 2024-03-07, and the expected local
 * times are eight hours ahead of the UTC stamps, so dates in the test data only make sense
 * relative to both. Within one test the stored data accumulates, so a later render also sees what
 * was added earlier.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "dash_fixture.h"
#include "pages/today.h"

namespace {

using testutil::countOf;
using testutil::DashFixture;
using namespace std::chrono_literals;

class TodayTest : public DashFixture {
protected:
    // Renders with the fixture's now instead of the real time, which keeps ages and due dates
    // stable. The status check is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    std::string page() {
        auto res = serve([this](http::Response& r, http::Request& q) { pages::TodayPageAt(r, q, now); }, "/today.php");
        EXPECT_EQ(res.status, 200);
        return res.body;
    }
    // The todo rows as "id:class" in page order.
    static std::vector<std::string> rows(const std::string& html) {
        std::vector<std::string> out;
        // FindAndConsume moves this view past each match, so the loop goes through the page from
        // top to bottom and ends when no row is left.
        re2::StringPiece in(html);
        std::string cls, id;
        static const RE2 row(R"re(<div class="td u-(\w+)" data-id="([^"]*)")re");
        while (RE2::FindAndConsume(&in, row, &cls, &id)) out.push_back(id + ":" + cls);
        return out;
    }
    // The markup of the row with this identifier.
    static std::string row(const std::string& html, const std::string& id) {
        size_t at = html.find("data-id=\"" + id + "\"");
        if (at == std::string::npos) return {};
        return html.substr(at, html.find("</div></div>", at) - at);
    }
};

TEST(TodayUrgency, FirstMatchingRuleWins) {
    struct Case {
        std::string status, due, cls, txt;
        int rank;
    };
    std::vector<Case> cases = {
        {"done", "2024-03-01", "done", "已完成", 9},
        {"todo", "2024-03-06", "over", "已逾期 2024-03-06", 0},
        {"doing", "2024-03-07", "today", "今天到期", 1},
        {"todo", "2024-03-10", "soon", "2024-03-10 到期", 2},
        {"doing", "2024-03-11", "doing", "进行中", 3},
        {"todo", "2024-03-11", "todo", "待办", 4},
        {"todo", "", "todo", "待办", 4},
        {"later", "", "todo", "待办", 4},
    };
    for (const auto& c : cases) {
        pages::todoSnip t;
        t.TodoStatus = c.status;
        t.DueAt = c.due;
        auto u = pages::tdUrgency("2024-03-07", t);
        EXPECT_EQ(u.cls, c.cls) << c.status << " " << c.due;
        EXPECT_EQ(u.txt, c.txt) << c.status << " " << c.due;
        EXPECT_EQ(u.rank, c.rank) << c.status << " " << c.due;
    }
}

TEST_F(TodayTest, AgeWordsClockAndStaleDays) {
    // Ages are rounded down: 61 minutes is one hour, and 6 days 23 hours is still 6 days. At 8
    // days the text is a date instead.
    auto stamp = [](timeutil::Time t) { return timeutil::StampUTC(t); };
    EXPECT_EQ(pages::tdAgo(stamp(now - 30s), now), "刚刚");
    EXPECT_EQ(pages::tdAgo(stamp(now - 61min), now), "1 小时前");
    EXPECT_EQ(pages::tdAgo(stamp(now - 24h * 6 - 23h), now), "6 天前");
    EXPECT_EQ(pages::tdAgo(stamp(now - 24h * 8), now), "02-28");
    // 20:00 UTC on the 20th is already 04:00 on the 21st in local time.
    EXPECT_EQ(pages::tdAgo("2024-02-20T20:00:00.000Z", now), "02-21");  // local date
    EXPECT_EQ(pages::tdAgo("nonsense", now), "");
    EXPECT_EQ(pages::tdHM("2024-03-06T23:30:00.000Z"), "07:30");
    // A stamp without the T and Z form gives an empty string rather than a guessed time.
    EXPECT_EQ(pages::tdHM("2024-03-06 23:30"), "");
    EXPECT_EQ(pages::staleDays(stamp(now - 24h * 9 - 1h), now), 9);
    EXPECT_EQ(pages::staleDays("", now), 0);
}

TEST_F(TodayTest, VisitorsAreSentToTheIndex) {
    // TodayPage is passed directly, without the fixture's clock, because the redirect does not
    // depend on the time.
    auto res = serve(pages::TodayPage, "/today.php", "");
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(res.headers.Get("Location"), "/index.php");
    EXPECT_EQ(res.body.find("待办清单"), std::string::npos);
}

TEST_F(TodayTest, TodoListByUrgencyWithItsButtonsAndLabels) {
    // Added in a different order from the one expected on the page, so insertion order cannot pass
    // for sorting.
    addSnippet({.id = "done", .title = "做完了", .todo = "done", .due = "2024-03-01"});
    addSnippet({.id = "doing", .title = "进行中的", .group = "前端 / CSS / 布局", .todo = "doing",
                .tags = R"(["a","b","c","d"])"});
    addSnippet({.id = "todo-old", .updated = "2024-02-28T01:05:00.000Z", .todo = "todo"});
    addSnippet({.id = "todo-new", .updated = "2024-02-29T02:05:00.000Z", .todo = "todo"});
    addSnippet({.id = "soon", .todo = "todo", .due = "2024-03-09"});
    addSnippet({.id = "today", .todo = "doing", .due = "2024-03-07"});
    addSnippet({.id = "over", .title = "<b>逾期</b>", .todo = "todo", .due = "2024-03-06", .isPublic = true,
                .slug = "a b"});

    std::string html = page();
    EXPECT_EQ(rows(html), (std::vector<std::string>{"over:over", "today:today", "soon:soon", "doing:doing",
                                                    "todo-new:todo", "todo-old:todo", "done:done"}));
    EXPECT_NE(html.find("<span class=\"n\">6 件未完成</span>"), std::string::npos);

    std::string over = row(html, "over");
    // The public snippet links to its post by slug, with the space encoded as a plus, while the
    // one with id "doing" links into the index. Titles must arrive escaped.
    EXPECT_NE(over.find("<a class=\"td-t\" href=\"/post.php?slug=a+b\">&lt;b&gt;逾期&lt;/b&gt;</a>"), std::string::npos);
    EXPECT_NE(over.find("<span class=\"urg u-over\">已逾期 2024-03-06</span>"), std::string::npos);
    EXPECT_NE(over.find("data-due=\"2024-03-06\""), std::string::npos);
    EXPECT_EQ(over.find("td-path"), std::string::npos) << "未分组 shows no path";

    std::string doing = row(html, "doing");
    EXPECT_NE(doing.find("<span class=\"td-path\" title=\"前端 / CSS / 布局\">前端 › CSS › 布局</span>"), std::string::npos);
    // The snippet has four tags, of which the row shows three.
    EXPECT_EQ(countOf(doing, "class=\"td-tag\""), 3u);
    EXPECT_EQ(doing.find("data-to=\"doing\""), std::string::npos);
    EXPECT_NE(doing.find("data-to=\"done\""), std::string::npos);
    EXPECT_NE(doing.find("<a class=\"td-t\" href=\"/index.php#doing\">"), std::string::npos);

    std::string done = row(html, "done");
    // Unlike the row in progress, which offers no change to its own status, the finished row
    // carries both targets.
    EXPECT_NE(done.find("data-to=\"doing\""), std::string::npos);
    EXPECT_NE(done.find("data-to=\"done\""), std::string::npos);

    EXPECT_NE(row(html, "todo-new").find("<span>6 天前动过</span>"), std::string::npos);
    EXPECT_NE(row(html, "todo-old").find("<span>02-28动过</span>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"warn\">1 件已逾期</span>"), std::string::npos);
    EXPECT_NE(html.find("<span><b>2</b> 在做 · 4 待办 · 1 完成</span>"), std::string::npos);
    // Only "today" and "soon" count here; the overdue item is reported separately.
    EXPECT_NE(html.find("3 天内到期 2 件"), std::string::npos);
    EXPECT_NE(html.find("<h1>3 月 7 日 · 四</h1>"), std::string::npos);
}

TEST_F(TodayTest, HeroSentenceAndEmptySections) {
    std::string empty = page();
    EXPECT_NE(empty.find("<div class=\"sub\">今天还没安排，也没有新动作 —— 正好适合开一件新的事</div>"), std::string::npos);
    EXPECT_NE(empty.find("还没有任何待办。"), std::string::npos);
    EXPECT_NE(empty.find("今天还没有动作。"), std::string::npos);
    EXPECT_EQ(empty.find("互动提醒"), std::string::npos);
    EXPECT_NE(empty.find("没有等你回应的东西"), std::string::npos);
    EXPECT_NE(empty.find("没有拖着不动的活儿，挺好。"), std::string::npos);
    EXPECT_NE(empty.find("还没有片段。"), std::string::npos);

    addSnippet({.id = "d", .created = "2024-03-07T00:10:00.000Z", .todo = "done"});
    addSnippet({.id = "e", .created = "2024-03-07T00:20:00.000Z"});
    addSnippet({.id = "f", .created = "2024-03-07T00:30:00.000Z"});
    EXPECT_NE(page().find("<div class=\"sub\">手头没有挂着的事，今天做了 3 件事</div>"), std::string::npos);

    // From 20 February to 7 March 2024, a leap year, is 16 days. The count of today's actions
    // stays at 3 although this snippet is new to the store.
    addSnippet({.id = "g", .title = "老任务", .updated = "2024-02-20T00:00:00.000Z", .todo = "todo"});
    std::string busy = page();
    EXPECT_NE(busy.find("<div class=\"sub\">手头挂着 1 件没做完，今天动了 3 次</div>"), std::string::npos);
    EXPECT_NE(busy.find("<span class=\"stale-days\">16 天</span><span class=\"rc-t\" title=\"老任务\">老任务</span>"),
              std::string::npos);
    // The snippet created at 00:30 UTC shows in local time.
    EXPECT_NE(busy.find("<span class=\"tm\">08:30</span>"), std::string::npos);
}

TEST_F(TodayTest, InboxSectionAndTheEmbeddedToken) {
    addSnippet({.id = "s1", .title = "笔记"});
    // The content is markup on purpose: it must appear as escaped text in the inbox.
    addComment({.id = "c1", .snippet = "s1", .content = "<script>x</script>", .created = "2024-03-07T00:05:00.000Z"});
    std::string html = page();
    EXPECT_NE(html.find("<span class=\"n\">1 条等你回应</span>"), std::string::npos);
    EXPECT_NE(html.find("<div class=\"ibx k-comment\">"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"ib-when\">1 小时前</span>"), std::string::npos);
    EXPECT_NE(html.find("<div class=\"ib-q\">&lt;script&gt;x&lt;/script&gt;</div>"), std::string::npos);
    EXPECT_NE(html.find("有 <b style=\"color:var(--info)\">1</b> 条等你回应"), std::string::npos);
    // The token in the page's script must be the one belonging to the cookie the request was made
    // with.
    EXPECT_NE(html.find("let CSRF = \"" + tokenOf(cookie) + "\";"), std::string::npos);
    EXPECT_NE(html.find("const BASE = \"\";"), std::string::npos);
}

}  // namespace
