/*
 * Checks the activity summary page in three layers: the width, weekday and level helpers alone,
 * the events collected from the rows, and the finished HTML. Tests add rows through DashFixture
 * and then render the page with the fixture's fixed time, so "today" is 7 March 2024, a Thursday,
 * whenever they run. Stamps are stored in UTC while the page shows local time, eight hours ahead,
 * which moves some rows to the next day. The HTML is searched for exact fragments, so changes to
 * markup or wording show up here.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dash_fixture.h"
#include "pages/summary.h"

namespace {

using testutil::countOf;
using testutil::DashFixture;

class SummaryTest : public DashFixture {
protected:
    // The query has to bring its own "?". The fixture's time goes in through SummaryPageAt,
    // without which ranges, labels and due dates would depend on the clock. The status is checked
    // with EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string page(const std::string& query = "") {
        auto res = serve([this](http::Response& r, http::Request& q) { pages::SummaryPageAt(r, q, now); },
                         "/summary.php" + query);
        EXPECT_EQ(res.status, 200);
        return res.body;
    }
    // The counter cards as kind to count.
    static std::map<std::string, int> counters(const std::string& html) {
        std::map<std::string, int> out;
        // FindAndConsume moves this view past each match, so the loop takes the cards one after
        // another and ends when none is left.
        re2::StringPiece in(html);
        std::string kind;
        int n;
        // Cards with and without the "dim" class both match, so a counter that stands at 0 is
        // still found if it is drawn dimmed.
        static const RE2 card(R"re(<div class="stat(?: dim)?" data-kind="(\w+)"[^>]*><span class="n"[^>]*>(\d+)</span>)re");
        while (RE2::FindAndConsume(&in, card, &kind, &n)) out[kind] = n;
        return out;
    }
    // Takes its argument by value, so the expected events can be written in a readable order and
    // sorted here the way kinds() sorts the real ones.
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    static std::vector<std::string> kinds(const std::vector<pages::sumEvent>& events) {
        std::vector<std::string> out;
        // One event becomes "kind:icon and text", with "|extra" only when there is an extra, for
        // example "comment:💬《三秒》收到 访客 的留言：待审|pending".
        for (const auto& e : events) out.push_back(e.kind + ":" + e.icon + e.text + (e.extra.empty() ? "" : "|" + e.extra));
        std::sort(out.begin(), out.end());  // rows come in no fixed order
        return out;
    }
};

TEST(SummaryText, WidthCutCountsWideCharactersTwice) {
    std::string wide20 = "一二三四五六七八九十一二三四五六七八九十";
    // Twenty characters of width 2 fill the 40 columns exactly, which still fits, so nothing is
    // cut.
    EXPECT_EQ(pages::mbStrimwidth(wide20, 40, "…"), wide20);
    // One more column makes 41. The mark takes 1 of the 40, leaving 39: 19 wide characters use 38,
    // and a twentieth would need 40. The result is thus 39 columns wide, because a wide character
    // is never split.
    EXPECT_EQ(pages::mbStrimwidth(wide20 + "x", 40, "…"), "一二三四五六七八九十一二三四五六七八九…");
    EXPECT_EQ(pages::mbStrimwidth(std::string(41, 'a'), 40, "…"), std::string(39, 'a') + "…");
    // A mark wider than the limit is returned alone and whole, so the result can exceed the
    // requested width.
    EXPECT_EQ(pages::mbStrimwidth("abc", 1, "……"), "……");
    EXPECT_EQ(pages::sumRuneWidth(U'😀'), 2);
    EXPECT_EQ(pages::sumRuneWidth(U'é'), 1);

    // Sunday is 0, so Thursday is 4.
    EXPECT_EQ(pages::sumWeekdayOf("2024-03-07"), 4);
    EXPECT_EQ(pages::sumWeekdayOf("1970-01-01"), 4);
    EXPECT_EQ(pages::sumWeekdayOf("2024-03-10"), 0);
    // A day that does not exist gives no value and is not carried over into March. Sunday's 0 is a
    // value all the same, so the result must be tested for presence, not for being nonzero.
    EXPECT_FALSE(pages::sumWeekdayOf("2024-02-30"));

    // The pairs stand on both sides of each step: 1 to 2 give level 1, 3 to 5 level 2, 6 to 9
    // level 3, and 10 or more level 4.
    std::vector<std::pair<int, int>> levels = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {5, 2}, {6, 3}, {9, 3}, {10, 4}, {99, 4}};
    for (auto [n, level] : levels) EXPECT_EQ(pages::calLevel(n), level) << n;
}

TEST_F(SummaryTest, EventsOfTheFourSources) {
    // An update 2 seconds after creation still counts as part of creating, so s2 has no update
    // event; s3, with 3 seconds, has one.
    addSnippet({.id = "s2", .title = "两秒", .group = "后端 / 数据库", .created = "2024-03-05T00:00:00.000Z",
                .updated = "2024-03-05T00:00:02.000Z"});
    addSnippet({.id = "s3", .title = "三秒", .created = "2024-03-05T00:00:00.000Z", .updated = "2024-03-05T00:00:03.000Z",
                .isPublic = true, .slug = "s", .published = "2024-03-05T01:00:00.000Z"});
    // A stamp without the T and the Z cannot be read, and the snippet is then left out of the
    // events without an error.
    addSnippet({.id = "bad", .title = "坏时间", .created = "2024-03-05 00:00:00"});
    // The note is trimmed first and then cut to 40 columns: 45 letters become 39 and the mark.
    addAnno({.id = "a1", .snippet = "s2", .kind = "line", .note = "  " + std::string(45, 'n') + " "});
    addAnno({.id = "a2", .snippet = "s2", .kind = "quote", .quote = "选中的字"});
    // Having a parent makes it a reply, whatever its kind says. Its snippet does not exist, so the
    // title falls back to （片段）.
    addAnno({.id = "a3", .snippet = "gone", .kind = "quote", .parent = "a1"});
    addAnno({.id = "a4", .snippet = "s2", .kind = "line"});
    addComment({.id = "c1", .snippet = "s3", .author = "", .content = "待审"});
    // A reviewed comment yields two events, its arrival and the review, and both carry the present
    // status. The pending c1 yields just its arrival.
    addComment({.id = "c2", .snippet = "s3", .content = "不行", .status = "rejected", .reviewed = "2024-03-06T00:00:00.000Z"});
    addComment({.id = "c3", .snippet = "s3", .content = "好", .status = "approved", .reviewed = "2024-03-06T00:00:00.000Z"});
    // A revision is shown under the snippet's present title, 三秒, not under the one it saved. Only
    // when the snippet is gone does the saved title serve, as for r2, and the placeholder when
    // that is empty as well. r4 belongs to bob and must not appear for alice.
    addRevision("r1", "s3", "旧标题", "2024-03-05T00:00:01.000Z");
    addRevision("r2", "gone", "已删的", "2024-03-05T00:00:01.000Z");
    addRevision("r3", "gone", "", "2024-03-05T00:00:01.000Z");
    addRevision("r4", "s3", "别人的", "2024-03-05T00:00:01.000Z", bob);

    EXPECT_EQ(kinds(pages::sumCollect(alice)), sorted({
                                                   "create:＋新建了片段《两秒》|后端 / 数据库",
                                                   "create:＋新建了片段《三秒》|未分组",
                                                   "update:✎修改了片段《三秒》|未分组",
                                                   "publish:⬆发布了片段《三秒》",
                                                   "reply:↩在《（片段）》里回复了一条批注",
                                                   "anno:✍在《两秒》标注了一行：" + std::string(39, 'n') + "…",
                                                   "anno:✍在《两秒》划词批注：「选中的字」",
                                                   "anno:✍在《两秒》标注了一行",
                                                   "comment:💬《三秒》收到 访客甲 的留言：好|approved",
                                                   "review:✓通过了《三秒》上的一条留言|approved",
                                                   "comment:💬《三秒》收到 访客 的留言：待审|pending",
                                                   "comment:💬《三秒》收到 访客甲 的留言：不行|rejected",
                                                   "review:✕驳回了《三秒》上的一条留言|rejected",
                                                   "revision:⧉《三秒》产生了新的历史版本",
                                                   "revision:⧉《已删的》产生了新的历史版本",
                                                   "revision:⧉《（片段）》产生了新的历史版本",
                                               }));
}

TEST_F(SummaryTest, RangesFilterTheStreamButNotTheCalendarOrYear) {
    addSnippet({.id = "today", .title = "今天的", .created = "2024-03-06T16:30:00.000Z"});   // 00:30 on 7 March
    addSnippet({.id = "late", .title = "昨晚的", .created = "2024-03-06T15:30:00.000Z"});    // 23:30 on 6 March
    addSnippet({.id = "feb", .title = "二月的", .created = "2024-02-01T00:00:00.000Z"});
    addSnippet({.id = "newyear", .title = "元旦", .created = "2023-12-31T20:00:00.000Z"});  // 1 January, local
    addComment({.id = "c", .snippet = "today", .created = "2024-03-06T17:00:00.000Z"});

    struct Case {
        std::string query;
        int creates, comments;
        std::string label;
    };
    // 1 February lies 35 days before 7 March, outside the 30 days, so that range still finds two
    // snippets. An unknown range falls back to 7 days.
    std::vector<Case> cases = {
        {"?range=today", 1, 1, "今天"}, {"", 2, 1, "近 7 天"},       {"?range=bogus", 2, 1, "近 7 天"},
        {"?range=30d", 2, 1, "近 30 天"}, {"?range=all", 4, 1, "全部"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::string html = page(c.query);
        auto n = counters(html);
        EXPECT_EQ(n["create"], c.creates);
        EXPECT_EQ(n["comment"], c.comments);
        // Each kind of event has its card in every range, also when its count is 0.
        EXPECT_EQ(n.size(), 8u);
        EXPECT_NE(html.find(fmt::format("<span id=\"foot-n\">{}</span> 条活动 · {}</div>", c.creates + c.comments,
                                        c.label)),
                  std::string::npos);
        EXPECT_EQ(countOf(html, "<a class=\"ev\""), size_t(c.creates + c.comments));
        // The calendar counts every event of the month.
        EXPECT_NE(html.find("<span class=\"cal-d l1 today\" data-date=\"2024-03-07\" title=\"2024-03-07：2 条活动\">"),
                  std::string::npos);
        // The four snippets and the comment. "newyear" counts for 2024 because its UTC stamp in
        // 2023 is 04:00 on 1 January local time.
        EXPECT_NE(html.find("共 <b>5</b> 条活动"), std::string::npos);
    }
    std::string week = page();
    EXPECT_NE(week.find("<div class=\"day\" data-day=\"2024-03-07\"><div class=\"day-h\"><span class=\"dl\">今天</span>"
                        "<span class=\"wk\">周四</span><span class=\"day-n\">2 条</span>"),
              std::string::npos);
    EXPECT_NE(week.find("<span class=\"dl\">昨天</span><span class=\"wk\">周三</span>"), std::string::npos);
    // Newest first: today's group stands above yesterday's.
    EXPECT_LT(week.find("今天的"), week.find("昨晚的"));
    EXPECT_NE(week.find("<span class=\"tm\">00:30</span>"), std::string::npos);
}

TEST_F(SummaryTest, CalendarMonthLevelsAndDueDots) {
    // Three events give level 2 and the ten below give level 4. Hours 00 to 09 UTC are 08 to 17
    // local time, so none of them slips into the next day.
    for (int i = 0; i < 3; ++i)
        addSnippet({.id = "m" + std::to_string(i), .created = fmt::format("2024-02-10T0{}:00:00.000Z", i)});
    for (int i = 0; i < 10; ++i)
        addSnippet({.id = "t" + std::to_string(i), .created = fmt::format("2024-02-11T0{}:00:00.000Z", i)});
    addSnippet({.id = "due1", .title = "过期", .todo = "todo", .due = "2024-02-20"});
    // Shares its due date with due1 but is done, so the day shows 1 item due and not 2.
    addSnippet({.id = "due2", .title = "做完", .todo = "done", .due = "2024-02-20"});

    std::string html = page("?m=2024-02&range=all");
    EXPECT_NE(html.find("<h2>2024 年 2 月</h2>"), std::string::npos);
    // 1 February 2024 was a Thursday: three blank cells after the Monday start.
    EXPECT_EQ(countOf(html, "<span class=\"cal-d blank\"></span>"), 3u);
    EXPECT_EQ(countOf(html, "data-date=\"2024-02-"), 29u);
    EXPECT_NE(html.find("<span class=\"cal-d l2\" data-date=\"2024-02-10\" title=\"2024-02-10：3 条活动\"><span class=\"n\">"
                        "10</span><span class=\"ct\">3 条</span></span>"),
              std::string::npos);
    EXPECT_NE(html.find("<span class=\"cal-d l4\" data-date=\"2024-02-11\""), std::string::npos);
    // The "od" mark is there because 20 February is already past on 7 March.
    EXPECT_NE(html.find("<span class=\"cal-d hasdue\" data-date=\"2024-02-20\" title=\"2024-02-20：0 条活动 · 1 条待办到期\">"
                        "<span class=\"n\">20</span><span class=\"due\"><i class=\"od\"></i></span></span>"),
              std::string::npos);
    // The month links keep the chosen range, so moving through the calendar does not reset the
    // stream.
    EXPECT_NE(html.find("href=\"summary.php?range=all&amp;m=2024-01\" title=\"上个月\">‹ 2024-01</a>"), std::string::npos);
    EXPECT_NE(html.find("href=\"summary.php?range=all&amp;m=2024-03\" title=\"回到这个月\">本月</a>"), std::string::npos);

    // A month outside 1 to 12, a month of one digit, and a year that is not four digits each fall
    // back to the current month or year.
    for (const char* bad : {"?m=2024-13&y=24", "?m=2024-1&y=20245", "?m=abcd-01&y=twenty"}) {
        std::string fallback = page(bad);
        EXPECT_NE(fallback.find("<h2>2024 年 3 月</h2>"), std::string::npos) << bad;
        EXPECT_NE(fallback.find("<b>2024</b>"), std::string::npos) << bad;
    }
}

TEST_F(SummaryTest, DueSoonAndGroupProgress) {
    // The window runs from today to the seventh day after it, both included: 7, 8 and 14 March
    // count, which makes 3, and 15 March is out.
    addSnippet({.id = "d0", .title = "今天交", .todo = "doing", .due = "2024-03-07"});
    addSnippet({.id = "d1", .title = "明天交", .group = "C++ & Go / 基础", .todo = "todo", .due = "2024-03-08"});
    addSnippet({.id = "d7", .title = "下周", .group = "C++ & Go", .todo = "todo", .due = "2024-03-14"});
    addSnippet({.id = "d8", .title = "太远", .todo = "todo", .due = "2024-03-15"});
    for (int i = 0; i < 7; ++i) addSnippet({.id = "g" + std::to_string(i), .group = "八条", .todo = "todo"});
    addSnippet({.id = "g7", .group = "八条", .todo = "done"});
    addSnippet({.id = "bare", .group = "没标的"});

    std::string html = page();
    EXPECT_NE(html.find("<h2>未来 7 天要到期 · <b>3</b> 条</h2>"), std::string::npos);
    // Today and tomorrow are named and marked "near"; later days show their plain date.
    EXPECT_NE(html.find("<li><span class=\"d near\">今天 ⚠</span><a href=\"/index.php#d0\">今天交</a>"
                        "<span class=\"st doing\">在做</span></li>"),
              std::string::npos);
    EXPECT_NE(html.find("<span class=\"d near\">明天</span>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"d\">2024-03-14</span>"), std::string::npos);
    EXPECT_EQ(html.find("<a href=\"/index.php#d8\">"), std::string::npos);

    // The same name is encoded in two ways: for the URL, where "+" becomes %2B, "&" becomes %26
    // and a blank becomes "+", and for HTML, where "&" becomes &amp;. An unencoded "+" in the URL
    // would be read back as a blank.
    EXPECT_NE(html.find("<div class=\"gp-row l1\" data-href=\"/mindmap.php?focus=C%2B%2B+%26+Go\" data-focus=\"C++ &amp; Go\">"
                        "<span class=\"nm\">C++ &amp; Go</span>"),
              std::string::npos);
    EXPECT_NE(html.find("data-href=\"/mindmap.php?focus=C%2B%2B+%26+Go+%2F+%E5%9F%BA%E7%A1%80\" data-focus=\"C++ &amp; Go / 基础\">"
                        "<span class=\"nm\">C++ &amp; Go / 基础</span>"),
              std::string::npos);
    // 1 of 8 done is 12.5 %, rounded away from zero.
    EXPECT_NE(html.find("<span class=\"nm\">八条</span><span class=\"nums\"><span class=\"c-doing\">0 在做</span><span>7 待办</span>"
                        "<span class=\"c-done\">1 完成</span></span><span class=\"bar\"><i style=\"width:13%\"></i>"),
              std::string::npos);
    // A group where nothing is marked as a task has no progress to show, so it gets a class and a
    // text of its own in place of a bar.
    EXPECT_NE(html.find("<div class=\"gp-row l1 gp-none\" data-href=\"/mindmap.php?focus=%E6%B2%A1%E6%A0%87%E7%9A%84\""),
              std::string::npos);
    EXPECT_NE(html.find("<span class=\"c-none\">1 条，都没标待办</span>"), std::string::npos);
}

TEST_F(SummaryTest, YearReview) {
    // Gives two events, a creation on 5 January and an update on the 6th. Together with b, the 6th
    // reaches two, as many as 1 February.
    addSnippet({.id = "a", .group = "后端 / API", .created = "2024-01-05T00:00:00.000Z", .updated = "2024-01-06T00:00:00.000Z"});
    addSnippet({.id = "b", .group = "前端", .created = "2024-01-06T00:00:00.000Z"});
    addSnippet({.id = "c", .group = "后端", .created = "2024-02-01T00:00:00.000Z"});
    addSnippet({.id = "d", .created = "2024-02-01T01:00:00.000Z"});
    addSnippet({.id = "old", .group = "旧", .created = "2023-06-01T00:00:00.000Z"});

    std::string html = page();
    // Two days of two events each: the one collected first is the busiest.
    EXPECT_NE(html.find("共 <b>5</b> 条活动 · 新建 <b>4</b> · 修改 <b>1</b>"), std::string::npos);
    EXPECT_NE(html.find("最忙的一天：<b>2024-01-06</b>（2 条）"), std::string::npos);
    EXPECT_NE(html.find("<div class=\"mb\" title=\"1 月：3 条活动\"><span class=\"mc\">3</span><span class=\"mbar\">"
                        "<i style=\"height:100%\"></i>"),
              std::string::npos);
    // Bars are scaled to the fullest month: 2 of January's 3 events are 66.7 %, shown as 67 %.
    EXPECT_NE(html.find("<div class=\"mb\" title=\"2 月：2 条活动\"><span class=\"mc\">2</span><span class=\"mbar\">"
                        "<i style=\"height:67%\"></i>"),
              std::string::npos);
    EXPECT_NE(html.find("<div class=\"mb cur\" title=\"3 月：0 条活动\"><span class=\"mc\"></span>"), std::string::npos);
    EXPECT_NE(html.find("<i class=\"hl1\" title=\"1月6日：2 条活动\"></i>"), std::string::npos);
    EXPECT_NE(html.find("<i class=\"hl0 fut\" title=\"3月8日：0 条活动\"></i>"), std::string::npos);
    // One cell per day, future ones included, and 2024 is a leap year.
    EXPECT_EQ(countOf(html, "<i class=\"hl"), 366u);
    // Subgroups count under their top group: a's two events from "后端 / API" and c's one make 3.
    // That is the largest, so it gets the full width, and a group with 1 gets 33 %.
    EXPECT_NE(html.find("<span class=\"yg-n\" title=\"后端\">后端</span><span class=\"yg-bar\"><i style=\"width:100%\"></i>"
                        "</span><span class=\"yg-c\">3 次</span>"),
              std::string::npos);
    EXPECT_NE(html.find("<i style=\"width:33%\"></i></span><span class=\"yg-c\">1 次</span>"), std::string::npos);
    EXPECT_NE(html.find("title=\"2023 年\">‹ 2023</a><b>2024</b></span>"), std::string::npos) << "no next year";

    // A past year has a link to the next one, and this link too keeps the range.
    std::string past = page("?y=2023&range=30d");
    EXPECT_NE(past.find("<a href=\"summary.php?range=30d&amp;y=2024\">2024 ›</a>"), std::string::npos);
    EXPECT_NE(past.find("共 <b>1</b> 条活动"), std::string::npos);
    EXPECT_NE(page("?y=2019").find("2019 年还没有活动记录"), std::string::npos);
}

TEST_F(SummaryTest, EmptyStreamAndVisitors) {
    std::string html = page();
    EXPECT_NE(html.find("这个时间段还没有活动。<a href=\"/index.php\">去写点东西 →</a>"), std::string::npos);
    // Sections with nothing to show are left out entirely, not drawn empty.
    EXPECT_EQ(html.find("id=\"gprog\""), std::string::npos);
    EXPECT_EQ(html.find("未来 7 天要到期"), std::string::npos);
    EXPECT_NE(html.find("<title>活动时间线 · 爱丽丝</title>"), std::string::npos);

    // Goes through the real handler and not page(), which expects status 200; a visitor is
    // redirected, so the time of day plays no part.
    auto res = serve(pages::SummaryPage, "/summary.php", "");
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(res.headers.Get("Location"), "/index.php");
}

}  // namespace
