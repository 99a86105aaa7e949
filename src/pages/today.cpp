#include "pages/today.h"

#include <algorithm>

#include <fmt/format.h>

#include "pages/common.h"
#include "pages/dashkit.h"
#include "platform/strings.h"
#include "pub/html.h"

namespace pages {

using pub::H;

// The first matching rule wins, so a due date inside the window outranks "doing", and "done" hides
// even an overdue date. Dates are compared as strings, which works only while both sides are
// zero-padded YYYY-MM-DD. With today 2024-05-10 and a window of 3 days, 2024-05-09 is over,
// 2024-05-13 is soon, and 2024-05-14 falls through to the status. The last number is the sort rank
// used by gather.
Urgency tdUrgency(std::string_view today, const todoSnip& todo) {
    if (todo.TodoStatus == "done") return {"done", "已完成", 9};
    const std::string& due = todo.DueAt;
    if (!due.empty() && due < today) return {"over", "已逾期 " + due, 0};
    if (!due.empty() && due == today) return {"today", "今天到期", 1};
    if (!due.empty() && due <= addDays(today, kSoonDays)) return {"soon", due + " 到期", 2};
    if (todo.TodoStatus == "doing") return {"doing", "进行中", 3};
    return {"todo", "待办", 4};
}

// Ages round down to the largest full unit: 59 seconds is still "刚刚", 3599 seconds gives 59
// minutes, 90000 seconds gives 1 day. From 604800 seconds (7 days) on, the local month and day
// appear instead, without a year. A stamp later than now gives a negative age and also reads "刚刚";
// one that does not parse gives an empty text.
std::string tdAgo(std::string_view stamp, Time now) {
    auto t = isoUnix(stamp);
    if (!t) return {};
    int64_t s = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count() - *t;
    if (s < 60) return "刚刚";
    if (s < 3600) return fmt::format("{} 分钟前", s / 60);
    if (s < 86400) return fmt::format("{} 小时前", s / 3600);
    if (s < 604800) return fmt::format("{} 天前", s / 86400);
    auto c = timeutil::Local(*parseISO(stamp));
    return fmt::format("{:02d}-{:02d}", c.month, c.day);
}

// Local hour and minute of the stamp, or an empty text when it does not parse.
std::string tdHM(std::string_view stamp) {
    auto t = parseISO(stamp);
    if (!t) return {};
    auto c = timeutil::Local(*t);
    return fmt::format("{:02d}:{:02d}", c.hour, c.minute);
}

// Counts full 24-hour spans, not calendar days: 7 days and 23 hours is 687600 seconds and gives 7.
// A stamp that does not parse counts as 0.
int64_t staleDays(std::string_view stamp, Time now) {
    auto t = isoUnix(stamp);
    if (!t) return 0;
    return (std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count() - *t) / 86400;
}

// The public address needs both the public flag and a slug, since it is built from the slug; a
// public item without one falls back to its snippet link.
std::string tdLink(const todoSnip& todo) {
    if (todo.IsPublic && !todo.PubSlug.empty()) return pub::PubURL("post", {{"slug", todo.PubSlug}});
    return snippetLink(todo.ID);
}

namespace {

// Everything the page shows, gathered before any markup is written.
struct TodayData {
    // today is the local date of now, and the urgency rules compare due dates against it.
    std::string name, csrf, today;
    Time now;
    TodoBoard board;
    // The board's items with their urgency attached, in display order.
    std::vector<tdItem> items;
    // Number of items not done; done ones stay in the list but are not counted here.
    int open = 0;
    std::vector<todoSnip> stale, recent;
    std::vector<todoAct> actions;
    std::vector<tdInboxItem> inbox;
};

// Fills the fields in dependency order: today must be set before the activity query and the
// urgency loop, and name before the inbox query, which takes it as an argument.
TodayData gather(const sess::User& user, std::string csrf, Time now) {
    TodayData d;
    d.name = shownName(user);
    d.csrf = std::move(csrf);
    d.now = now;
    d.today = localDate(now);
    d.board = todoBoard(user.id, kSoonDays, now);
    d.stale = todoStale(user.id, 7, 8, now);
    d.actions = todoActivityOn(user.id, d.today);
    d.recent = todoRecent(user.id, 8);
    d.inbox = tdInbox(user.id, d.name, 12);
    for (const auto& s : d.board.items) {
        Urgency u = tdUrgency(d.today, s);
        d.items.push_back({s, u.cls, u.txt, u.rank});
    }
    std::stable_sort(d.items.begin(), d.items.end(), [](const tdItem& a, const tdItem& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.DueAt == b.DueAt) return a.UpdatedAt > b.UpdatedAt;
        return a.DueAt < b.DueAt;
    });
    d.open = static_cast<int>(std::count_if(d.items.begin(), d.items.end(),
                                            [](const tdItem& i) { return i.TodoStatus != "done"; }));
    return d;
}

// Writes everything up to the closing head tag. The theme script is placed ahead of the styles and
// the body.
void writeHead(std::string& out) {
    out += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\" />\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
           "<title>今天 · tarnwick/local</title>\n";
    out += themeStartScript("tarnwick.dict.theme");
    out += "<link rel=\"stylesheet\" href=\"https://fonts.googleapis.com/css2?family=JetBrains+Mono:wght@400;600;700"
           "&amp;family=DM+Mono:wght@400;500&amp;display=swap\" />\n<style>\n";
    // Each entry is a name with two colours. The names become CSS variables that writeHero and
    // writeSide also use in inline styles, such as var(--info) and var(--over-bd), so renaming one
    // means changing those too.
    out += themeCSS({
        {"over-bd", "#ff7070", "#c0342f"},
        {"over-bg", "rgba(255,112,112,.10)", "rgba(192,52,47,.08)"},
        {"today-bd", "#ffd700", "#9a6b00"},
        {"today-bg", "rgba(255,215,0,.10)", "rgba(154,107,0,.10)"},
        {"info", "#8fc7ff", "#185fa5"},
        {"soon-bg", "rgba(143,199,255,.08)", "rgba(24,95,165,.07)"},
        {"doing-c", "#4da6ff", "#1d4ed8"},
        {"doing-bg", "rgba(77,166,255,.08)", "rgba(29,78,216,.06)"},
        {"todo-c", "#ff9f1c", "#b45309"},
        {"todo-bg", "rgba(255,159,28,.07)", "rgba(180,83,9,.06)"},
        {"done-c", "#2ecc71", "#047857"},
        {"done-bg", "rgba(46,204,113,.06)", "rgba(4,120,87,.05)"},
    });
    out += dashFile("today.css");
    out += "</style>\n</head>\n";
}

void writeTopbar(std::string& out, const TodayData& d) {
    out += "<header class=\"topbar\"><div class=\"brand\"><span class=\"dot\"></span>today<span class=\"zh\">今天</span>"
           "</div><div class=\"spacer\"></div>";
    out += "<span class=\"who\" title=\"" + H(d.name) + "\">" + H(d.name) + "</span>";
    out += "<button class=\"tb\" id=\"theme-btn\" type=\"button\" title=\"切换亮色 / 深色主题\">◐ "
           "<span id=\"theme-txt\">主题</span></button>"
           "<a class=\"tb\" href=\"/index.php\">返回主应用</a><a class=\"tb\" href=\"/dictionary.php\">字典</a>"
           "<a class=\"tb\" href=\"/summary.php\">◷ 活动时间线</a><a class=\"tb\" href=\"/mindmap.php\">❋ 导图</a>"
           "</header>\n";
}

// The headline depends on two counts: with 0 open and 0 actions it says the day is empty, with 0
// open and 5 actions it reports 5 things done, and with anything open it gives both numbers. The
// date comes from the same instant as d.today.
void writeHero(std::string& out, const TodayData& d) {
    auto c = timeutil::Local(d.now);
    out += fmt::format("<div class=\"hero\"><h1>{} 月 {} 日 · {}</h1><div class=\"sub\">", c.month, c.day,
                       kWeekdayChars[c.weekday]);
    size_t n = d.actions.size();
    if (d.open == 0 && n == 0) out += "今天还没安排，也没有新动作 —— 正好适合开一件新的事";
    else if (d.open == 0) out += fmt::format("手头没有挂着的事，今天做了 {} 件事", n);
    else out += fmt::format("手头挂着 {} 件没做完，今天动了 {} 次", d.open, n);
    out += "</div><div class=\"sum\">";
    if (!d.board.overdue.empty()) out += fmt::format("<span class=\"warn\">{} 件已逾期</span>", d.board.overdue.size());
    // Looked up with at because d is const and a lookup must not insert, so the board has to carry
    // all three keys even when a count is 0.
    out += fmt::format("<span><b>{}</b> 在做 · {} 待办 · {} 完成</span>", d.board.counts.at("doing"),
                       d.board.counts.at("todo"), d.board.counts.at("done"));
    // The 3 in this text is fixed, as in the colour legend of writeSide, while the window itself
    // comes from kSoonDays; they have to be changed together.
    if (!d.board.soon.empty())
        out += fmt::format("<span style=\"color:var(--info)\">3 天内到期 {} 件</span>", d.board.soon.size());
    if (!d.inbox.empty())
        out += fmt::format("<span style=\"color:var(--info)\">{} 条互动待回应</span>", d.inbox.size());
    out += "</div></div>\n";
}

// Leaves the section open, so the caller must close it. Title, count and hint go in unescaped;
// pass only fixed or formatted text, not user input.
void secHead(std::string& out, std::string_view title, const std::string& n, std::string_view hint) {
    out += "<section class=\"sec\"><div class=\"sec-h\"><h2>" + std::string(title) + "</h2><span class=\"n\">" + n +
           "</span><span class=\"hint\">" + std::string(hint) + "</span></div>\n";
}

// The data attributes on the row and its buttons carry the id, the current status and the target
// status for the page's script. cls is written raw because tdUrgency picks it from fixed words,
// while txt is escaped since it can contain the stored due date.
void writeTodo(std::string& out, const tdItem& t, Time now) {
    out += "<div class=\"td u-" + t.cls + "\" data-id=\"" + H(t.ID) + "\" data-status=\"" + H(t.TodoStatus) +
           "\" data-due=\"" + H(t.DueAt) + "\">";
    out += "<a class=\"td-t\" href=\"" + H(tdLink(t)) + "\">" + H(t.Title) + "</a><div class=\"td-meta\">";
    out += "<span class=\"urg u-" + t.cls + "\">" + H(t.txt) + "</span>";
    // Ungrouped items show no path. Separators are swapped before escaping, so "A / B" is shown as
    // "A › B".
    if (!t.Group.empty() && t.Group != "未分组")
        out += "<span class=\"td-path\" title=\"" + H(t.Group) + "\">" + H(str::ReplaceAll(t.Group, " / ", " › ")) +
               "</span>";
    out += "<span>" + H(tdAgo(t.UpdatedAt, now)) + "动过</span>";
    // At most the first three tags are shown, which keeps the row short.
    for (size_t i = 0; i < t.Tags.size() && i < 3; ++i) out += "<span class=\"td-tag\">#" + H(t.Tags[i]) + "</span>";
    out += "</div><div class=\"td-acts\">";
    if (t.TodoStatus != "doing")
        out += "<button class=\"tbtn\" type=\"button\" data-to=\"doing\" data-id=\"" + H(t.ID) + "\">◆ 在做</button>";
    out += "<button class=\"tbtn done-quick\" type=\"button\" data-to=\"done\" data-id=\"" + H(t.ID) +
           "\">✓ 完成</button></div></div>\n";
}

// The heading counts open items, but the empty text depends on the whole list: with only done
// items it says 0 open and still shows their rows.
void writeTodoList(std::string& out, const TodayData& d) {
    secHead(out, "待办清单", fmt::format("{} 件未完成", d.open), "点「完成」划掉 · 点「在做」表示正在弄");
    for (const auto& t : d.items) writeTodo(out, t, d.now);
    if (d.items.empty())
        out += "<div class=\"sec-empty\">还没有任何待办。在编辑器里随便打开一条片段，点操作栏的<b>◇ 待办</b>"
               "就能把它挂到这里来。<br>想加提醒就点<b>⏰ 提醒</b>填个日期，到期会在这一页冒出来。</div>\n";
    out += "</section>\n";
}

// An empty inbox drops the whole section, heading included; the side column then carries the
// message instead. Kind and icon are written raw, whereas text and extra are escaped.
void writeInbox(std::string& out, const TodayData& d) {
    if (d.inbox.empty()) return;
    secHead(out, "互动提醒", fmt::format("{} 条等你回应", d.inbox.size()), "别人的回复 / @ 你 / 待审留言");
    for (const auto& i : d.inbox) {
        out += "<div class=\"ibx k-" + i.kind + "\"><div class=\"ib-h\"><span class=\"ib-ic\">" + i.icon +
               "</span><span class=\"ib-t\">" + H(i.text) + "</span><span class=\"ib-when\">" +
               H(tdSince(i.ts, d.now)) + "</span></div>";
        if (!i.extra.empty()) out += "<div class=\"ib-q\">" + H(i.extra) + "</div>";
        out += "<a class=\"ib-go\" href=\"" + H(snippetLink(i.id)) + "\">去处理 →</a></div>\n";
    }
    out += "</section>\n";
}

// Unlike the inbox, this section stays when empty and explains itself. An action whose time does
// not parse keeps its row with a blank time.
void writeActions(std::string& out, const TodayData& d) {
    secHead(out, "今天的活动", fmt::format("{} 条", d.actions.size()), "今天新建 / 修改 / 批注 / 发布的动作");
    if (d.actions.empty()) {
        out += "<div class=\"sec-empty\">今天还没有动作。这一栏会随着你写东西自己长出来 —— 它相当于一份自动生成的日记。"
               "</div>\n";
    } else {
        out += "<div class=\"acts\">";
        for (const auto& a : d.actions)
            out += "<div class=\"act\"><span class=\"ic\">" + a.Icon + "</span><a class=\"tx\" href=\"" +
                   H(snippetLink(a.ID)) + "\">" + H(a.Text) + "</a><span class=\"tm\">" + H(tdHM(a.TS)) +
                   "</span></div>";
        out += "</div>\n";
    }
    out += "</section>\n";
}

// Each card is closed by the string that opens the next one, so cards cannot be moved or removed
// without moving those closing tags.
void writeSide(std::string& out, const TodayData& d) {
    out += "<aside class=\"side\"><div class=\"side-card\"><h3>放太久了</h3>";
    for (const auto& s : d.stale)
        out += fmt::format("<a class=\"stale-i\" href=\"{}\"><span class=\"stale-days\">{} 天</span>"
                           "<span class=\"rc-t\" title=\"{}\">{}</span></a>",
                           H(tdLink(s)), staleDays(s.UpdatedAt, d.now), H(s.Title), H(s.Title));
    out += d.stale.empty() ? "没有拖着不动的活儿，挺好。"
                           : "<div class=\"note\">标了待办却一周没碰的，专门捞出来提醒你。</div>";
    out += "</div>\n<div class=\"side-card\"><h3>接着上次</h3>";
    for (const auto& s : d.recent)
        out += "<a class=\"rc\" href=\"" + H(tdLink(s)) + "\"><span class=\"rc-t\" title=\"" + H(s.Title) + "\">" +
               H(s.Title) + "</span><span class=\"rc-when\">" + H(tdAgo(s.UpdatedAt, d.now)) + "</span></a>";
    if (d.recent.empty()) out += "还没有片段。";
    out += "</div>\n<div class=\"side-card\"><h3>互动</h3>";
    // Uses the same test as writeInbox, so the pointer to the section above appears only when that
    // section was written.
    if (d.inbox.empty())
        out += "没有等你回应的东西 —— 别人的回复、@ 你的批注、待审留言都会出现在这里。";
    else
        out += fmt::format("有 <b style=\"color:var(--info)\">{}</b> 条等你回应，都在上面「互动提醒」里。"
                           "<a class=\"rc\" href=\"/index.php\"><span class=\"rc-t\">回工作台处理</span>"
                           "<span class=\"rc-when\">→</span></a>",
                           d.inbox.size());
    out += "</div>\n<div class=\"side-card\"><h3>颜色说明</h3><div class=\"legend\">"
           "<span class=\"sw\" style=\"--c:var(--over-bd)\"><i></i>已逾期 —— 该动它了</span>"
           "<span class=\"sw\" style=\"--c:var(--today-bd)\"><i></i>今天到期</span>"
           "<span class=\"sw\" style=\"--c:var(--info)\"><i></i>3 天内到期</span>"
           "<span class=\"sw\" style=\"--c:var(--doing-c)\"><i></i>进行中</span>"
           "<span class=\"sw\" style=\"--c:var(--done-c)\"><i></i>已完成</span></div></div></aside>\n";
}

// Main and side columns share the cols container opened here, so writeSide has to come after main
// is closed and before the two closing divs. The reserve only saves regrowth; a longer page still
// fits.
std::string render(const TodayData& d) {
    std::string out;
    out.reserve(32768);
    writeHead(out);
    out += "<body>\n";
    writeTopbar(out, d);
    out += "<div class=\"page\">\n";
    writeHero(out, d);
    out += "<div class=\"cols\"><main class=\"main\">\n";
    writeTodoList(out, d);
    writeInbox(out, d);
    writeActions(out, d);
    out += "</main>\n";
    writeSide(out, d);
    // BASE and CSRF are declared in the same script element ahead of today.js, so its code can
    // read them as it runs. scriptString turns the values into script literals; HTML escaping
    // would not suit this place.
    out += "</div></div>\n<div id=\"toast\"></div>\n<script>\nconst BASE = " + scriptString("") +
           ";\nlet CSRF = " + scriptString(d.csrf) + ";\n";
    out += dashFile("today.js");
    out += "</script>\n</body>\n</html>\n";
    return out;
}

}  // namespace

// Framing is denied before the login check, so the header also goes out when there is no user and
// the function stops early. The token is obtained before the page is written because it is
// embedded in the page and the call also receives the response.
void TodayPageAt(http::Response& res, http::Request& req, Time now) {
    denyFraming(res);
    auto user = requireLogin(res, req);
    if (!user) return;
    std::string csrf = sess::CSRF(res, req);
    writeHTML(res, 200, render(gather(*user, std::move(csrf), now)));
}

void TodayPage(http::Response& res, http::Request& req) { TodayPageAt(res, req, timeutil::Now()); }

}  // namespace pages
