#include "pages/summary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "http/url.h"
#include "pages/common.h"
#include "pages/dashkit.h"
#include "platform/utf8.h"
#include "pub/html.h"
#include "store/annotations.h"
#include "store/comments.h"
#include "store/revisions.h"

namespace pages {

using pub::H;

namespace {

// The key ties an event to its card and its filter; dark and light are the two theme colours.
struct Kind {
    std::string_view key, icon, label, dark, light;
};

// In the order of the counter cards.
constexpr std::array<Kind, 8> kKinds = {{
    {"create", "＋", "新建", "#00ff88", "#0a8f57"},
    {"update", "✎", "修改", "#4a9eff", "#1f6fd0"},
    {"anno", "✍", "批注", "#ffb454", "#b26a00"},
    {"reply", "↩", "回复", "#c792ea", "#8b5cd6"},
    {"comment", "💬", "留言", "#4ad9d9", "#0e8a8a"},
    {"review", "✓", "审核", "#7bd88f", "#2f8f4e"},
    {"publish", "⬆", "发布", "#ffa657", "#c2621b"},
    {"revision", "⧉", "版本", "#8b95a5", "#6b7580"},
}};

// An unknown key falls back to the first entry, "create", so the result can be used without a
// check.
const Kind& kindOf(std::string_view key) {
    for (const auto& k : kKinds)
        if (k.key == key) return k;
    return kKinds[0];
}

// Dark first, then light: "create" gives "#00ff88|#0a8f57".
std::string colorsAttr(const Kind& k) { return std::string(k.dark) + "|" + std::string(k.light); }

struct Range {
    std::string_view key, label;
};
constexpr std::array<Range, 4> kRanges = {{{"today", "今天"}, {"7d", "近 7 天"}, {"30d", "近 30 天"}, {"all", "全部"}}};

// An unknown or missing key gives the seven-day range. The reference points into kRanges, which
// lets Params keep its address and rangeTabs compare by it.
const Range& rangeOf(std::string_view key) {
    for (const auto& r : kRanges)
        if (r.key == key) return r;
    return kRanges[1];
}

// Rounds to the nearest whole percent: 1 of 3 gives 33, 2 of 3 gives 67. whole must not be zero;
// callers test for it or raise it to 1.
int roundPercent(double part, double whole) { return static_cast<int>(std::lround(part * 100.0 / whole)); }

// The 40 are columns, marker included once the text is cut, so twenty Chinese characters still fit
// whole.
std::string trimCut(std::string_view text) { return mbStrimwidth(utf8::TrimSpace(text), 40, "…"); }

// Collects events, dropping those whose time does not parse.
struct Collector {
    std::vector<sumEvent> events;
    std::map<std::string, std::string, std::less<>> titles;

    // extra depends on the kind: the group for a creation or change, the status for a comment or
    // review. aggregate relies on this when it counts groups.
    void add(const std::string& ts, std::string_view kind, std::string_view icon, std::string text,
             const std::string& snippetID, std::string extra = {}) {
        auto at = parseISO(ts);
        if (!at) return;
        // The day comes from the parsed instant in local time, so it can differ from the date
        // spelled in ts.
        events.push_back({localDate(*at), ts, std::string(kind), std::string(icon), std::move(text), snippetID,
                          std::move(extra), *at});
    }
    // Gives a placeholder for an ID that is not among the user's snippets.
    std::string titleOf(const std::string& id) const {
        auto it = titles.find(id);
        return it == titles.end() ? "（片段）" : it->second;
    }
};

}  // namespace

// Columns a character takes in fixed-width text: "A" counts 1, "中" (U+4E2D) counts 2. Both ends of
// each range belong to it, and whatever lies outside counts as one.
int sumRuneWidth(char32_t cp) {
    static constexpr std::pair<char32_t, char32_t> kWide[] = {
        {0x1100, 0x115F}, {0x2329, 0x232A}, {0x2E80, 0x303E}, {0x3041, 0x33FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
        {0xFE10, 0xFE19}, {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},   {0x1F300, 0x1FAFF},
        {0x20000, 0x3FFFD},
    };
    for (const auto& [lo, hi] : kWide)
        if (cp >= lo && cp <= hi) return 2;
    return 1;
}

// Cuts to a width in columns, marker included. With width 5 and "…", the text "中文字" is 6 wide,
// leaves room for 4 and becomes "中文…".
std::string mbStrimwidth(std::string_view text, int width, std::string_view marker) {
    auto widthOf = [](std::string_view s) {
        int w = 0;
        // Decode reports the bytes it used in n, which moves the loop to the next character.
        for (size_t i = 0, n; i < s.size(); i += n) w += sumRuneWidth(utf8::Decode(s, i, n));
        return w;
    };
    if (widthOf(text) <= width) return std::string(text);
    // A marker wider than the limit leaves no room for text, and the result is then the marker
    // alone.
    int room = std::max(0, width - widthOf(marker));
    size_t end = 0;
    for (int w = 0; end < text.size();) {
        size_t n;
        int cw = sumRuneWidth(utf8::Decode(text, end, n));
        // A character that does not fit whole is left out whole, so the result may end one column
        // short of the limit.
        if (w + cw > room) break;
        w += cw;
        end += n;
    }
    return std::string(text.substr(0, end)) + std::string(marker);
}

std::optional<int> sumWeekdayOf(std::string_view date) {
    if (addDays(date, 0).empty()) return std::nullopt;  // not a date
    // The fixed positions rely on the check above having accepted the text as a YYYY-MM-DD date.
    int y = std::stoi(std::string(date.substr(0, 4))), m = std::stoi(std::string(date.substr(5, 2))),
        d = std::stoi(std::string(date.substr(8, 2)));
    long days = timeutil::DaysFromCivil(y, m, d);
    // Sunday is 0. Day 0 gives 11 % 7 = 4, Thursday; day -1 gives (-1 + 11) % 7 = 3, Wednesday.
    // Adding 11 rather than 4 keeps the sum positive for days before 1970, where the remainder can
    // be as low as -6.
    return static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
}

// The level becomes a class name, l1 to l4 in the month calendar and hl0 to hl4 in the year grid.
int calLevel(int n) {
    if (n <= 0) return 0;
    if (n <= 2) return 1;
    if (n <= 5) return 2;
    if (n <= 9) return 3;
    return 4;
}

namespace {

// What the timeline is made of: the user's snippets and what hangs on them.
struct sumRows {
    std::vector<todoSnip> snippets;
    std::vector<store::AnnotationEvent> annotations;
    std::vector<store::CommentEvent> comments;
    std::vector<store::RevisionEvent> revisions;
};

sumRows sumRead(int64_t userID) {
    sumRows rows;
    rows.snippets = todoSnips(userID);
    // The timeline shows what it could read: a part that cannot be read is empty.
    rows.annotations = store::AnnotationActivity(userID).OrEmpty();
    rows.comments = store::CommentActivity(userID).OrEmpty();
    rows.revisions = store::RevisionActivity(userID).OrEmpty();
    return rows;
}

// Snippets must come first: their pass fills the titles that the annotations, comments and
// revisions look up. The result is in order of collection, not of time.
std::vector<sumEvent> sumEvents(const sumRows& rows) {
    Collector c;
    for (const auto& s : rows.snippets) {
        c.titles[s.ID] = s.Title;
        c.add(s.CreatedAt, "create", "＋", "新建了片段《" + s.Title + "》", s.ID, s.Group);
        // Only the latest change is known, so a snippet gives one update event at most, and none
        // when nothing changed after its creation.
        if (changedAfterCreation(s.CreatedAt, s.UpdatedAt))
            c.add(s.UpdatedAt, "update", "✎", "修改了片段《" + s.Title + "》", s.ID, s.Group);
        // A snippet that is no longer public gives no publish event, even when its date is still
        // there.
        if (s.IsPublic && !s.PublishedAt.empty())
            c.add(s.PublishedAt, "publish", "⬆", "发布了片段《" + s.Title + "》", s.ID);
    }
    for (const auto& a : rows.annotations) {
        std::string title = c.titleOf(a.SnippetID);
        // A parent makes it a reply whatever its Kind; a null parent and an empty one both mean a
        // top-level annotation.
        if (!a.ParentID.value_or("").empty()) {
            c.add(a.CreatedAt, "reply", "↩", "在《" + title + "》里回复了一条批注", a.SnippetID);
        } else if (a.Kind == "line") {
            std::string note = trimCut(a.Note);
            c.add(a.CreatedAt, "anno", "✍", "在《" + title + "》标注了一行" + (note.empty() ? "" : "：" + note),
                  a.SnippetID);
        } else {
            std::string quote = trimCut(a.QuoteText);
            c.add(a.CreatedAt, "anno", "✍",
                  "在《" + title + "》划词批注" + (quote.empty() ? "" : "：「" + quote + "」"), a.SnippetID);
        }
    }
    for (const auto& cm : rows.comments) {
        std::string title = c.titleOf(cm.SnippetID);
        std::string author = cm.AuthorName.empty() ? "访客" : cm.AuthorName;
        c.add(cm.CreatedAt, "comment", "💬", "《" + title + "》收到 " + author + " 的留言：" + trimCut(cm.Content),
              cm.SnippetID, cm.Status);
        std::string reviewed = cm.ReviewedAt.value_or("");
        // One comment can give two events, its arrival and its review. The second needs both a
        // review time and a status other than pending.
        if (!reviewed.empty() && cm.Status != "pending") {
            // Any status left here that is not "approved" is shown as rejected.
            bool approved = cm.Status == "approved";
            c.add(reviewed, "review", approved ? "✓" : "✕",
                  std::string(approved ? "通过了" : "驳回了") + "《" + title + "》上的一条留言", cm.SnippetID, cm.Status);
        }
    }
    for (const auto& r : rows.revisions) {
        auto it = c.titles.find(r.SnippetID);
        // The current title wins over the one kept in the revision, so older entries follow a
        // rename; the placeholder is last.
        std::string title = it != c.titles.end() ? it->second : r.Title.empty() ? "（片段）" : r.Title;
        c.add(r.CreatedAt, "revision", "⧉", "《" + title + "》产生了新的历史版本", r.SnippetID);
    }
    // A member of a local object is not moved on return by itself, so without the explicit move
    // the whole vector would be copied.
    return std::move(c.events);
}

}  // namespace

std::vector<sumEvent> sumCollect(int64_t userID) { return sumEvents(sumRead(userID)); }

namespace {

// A count per key, the keys in order of first appearance.
struct OrderedCounts {
    // Holds the counts, while index maps each key to its position here. Reordering items would
    // break that link.
    std::vector<std::pair<std::string, int>> items;
    std::map<std::string, size_t, std::less<>> index;

    void add(const std::string& key) {
        // Offers the position a new key would take; if the key is new, the entry must be appended
        // at once to make that position real.
        auto [it, fresh] = index.try_emplace(key, items.size());
        if (fresh) items.emplace_back(key, 0);
        ++items[it->second].second;
    }
    // Looks up without inserting, so asking for a quiet day adds no entry.
    int get(std::string_view key) const {
        auto it = index.find(key);
        return it == index.end() ? 0 : items[it->second].second;
    }
};

struct YearReview {
    int total = 0;
    std::map<std::string, int, std::less<>> perKind;
    std::array<int, 13> perMonth{};  // 1 to 12
    OrderedCounts perDay, groups;
};

struct Params {
    // Points into kRanges and is never null, since rangeOf has a fallback.
    const Range* range;
    std::string month;  // "YYYY-MM"
    int year;
};

// Accepts ASCII digits only. An empty string passes too, so callers check the length first.
bool isDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Values that do not fit are ignored without an error: the month and year stay at the current
// ones, the range at seven days.
Params readParams(const http::Request& req, Time now) {
    auto c = timeutil::Local(now);
    Params p{&rangeOf(req.Query("range")), fmt::format("{:04d}-{:02d}", c.year, c.month), c.year};
    std::string m = req.Query("m");
    // Two-digit months compare correctly as text, so "2024-13" and "2024-00" are both refused.
    // Later code parses the month without checking it again.
    if (m.size() == 7 && m[4] == '-' && isDigits(m.substr(0, 4)) && isDigits(m.substr(5)) && m.substr(5) >= "01" &&
        m.substr(5) <= "12")
        p.month = m;
    std::string y = req.Query("y");
    if (y.size() == 4 && isDigits(y)) p.year = std::stoi(y);
    return p;
}

// "today" starts at local midnight, while the longer ranges reach back in full hours, so seven
// days can touch eight dates. No value means no limit.
std::optional<Time> cutoffOf(std::string_view range, Time now) {
    using std::chrono::hours;
    if (range == "today") return localMidnight(now);
    if (range == "7d") return now - hours(7 * 24);
    if (range == "30d") return now - hours(30 * 24);
    return std::nullopt;
}

// The month "YYYY-MM" moved by n months.
std::string shiftMonth(std::string_view month, int n) {
    int y = std::stoi(std::string(month.substr(0, 4))), m = std::stoi(std::string(month.substr(5, 2)));
    // Counts months from year 0: 2024-01 moved by -1 is 2024 * 12 + 0 - 1 = 24287, which is year
    // 2023, remainder 11, so 2023-12. The lower bound stops at 0000-01.
    int k = std::max(0, y * 12 + (m - 1) + n);
    return fmt::format("{:04d}-{:02d}", k / 12, k % 12 + 1);
}

// Steps down from 31 to the first valid date, so February 2023 tries 31, 30 and 29 before 28. m
// must be 1 to 12, or no day would ever be valid.
int monthDays(int y, int m) {
    int d = 31;
    while (!timeutil::ValidDate(y, m, d)) --d;
    return d;
}

class Page {
public:
    Page(const sess::User& user, const http::Request& req, Time now)
        : name_(shownName(user)), userID_(user.id), now_(now), today_(localDate(now)), p_(readParams(req, now)) {
        auto c = timeutil::Local(now);
        currentMonth_ = fmt::format("{:04d}-{:02d}", c.year, c.month);
        currentYear_ = c.year;
        // Loads the events of all time in one go; range, month and year are then picked in memory.
        events_ = sumCollect(user.id);
        // Comes last because it needs the parameters, the time and the events.
        aggregate();
    }

    std::string Render() {
        out_.reserve(65536);
        head();
        out_ += "<body>\n<div class=\"wrap\">\n";
        header();
        calendar();
        dueSoon();
        rangeTabs();
        groupProgress();
        yearReview();
        dayList();
        out_ += "<div class=\"foot\"><span id=\"foot-n\">" + std::to_string(stream_.size()) + "</span> 条活动 · " +
                std::string(p_.range->label) + "</div>\n</div>\n<script>\n";
        out_ += dashFile("summary.js");
        out_ += "</script>\n</body>\n</html>\n";
        return std::move(out_);
    }

private:
    std::string name_;
    int64_t userID_;
    Time now_;
    std::string today_, currentMonth_;
    int currentYear_;
    Params p_;
    std::vector<sumEvent> events_;
    // Points into events_, which must not change after aggregate. A copied Page would still point
    // at the original's events.
    std::vector<const sumEvent*> stream_;  // the range's events, newest first
    // perDay_ counts all events, whatever the range, while kindCounts_ covers only those in
    // stream_.
    std::map<std::string, int, std::less<>> perDay_, kindCounts_;
    YearReview yr_;
    std::string out_;

    void aggregate() {
        std::string yearPrefix = fmt::format("{:04d}", p_.year);
        for (const auto& e : events_) {
            // Counted before the year is tested, because the calendar may show a month of any
            // other year.
            ++perDay_[e.day];
            if (!e.day.starts_with(yearPrefix)) continue;
            ++yr_.total;
            ++yr_.perKind[e.kind];
            int month = std::stoi(e.day.substr(5, 2));
            ++yr_.perMonth[month];
            yr_.perDay.add(e.day);
            if (e.kind == "create" || e.kind == "update") {
                // Keeps the top level of the group: "Work / API" counts for "Work". Without a
                // separator, find returns npos and the whole name stays.
                std::string group = e.extra.substr(0, e.extra.find(" / "));
                if (!group.empty()) yr_.groups.add(group);
            }
        }
        auto cutoff = cutoffOf(p_.range->key, now_);
        // Fills the stream once all counts over events_ are done; an event exactly at the cutoff
        // is still in.
        for (const auto& e : events_)
            if (!cutoff || e.at >= *cutoff) stream_.push_back(&e);
        // Newest first; events of the same instant keep their order of collection. dayList depends
        // on this sorting to find each day in one run.
        std::stable_sort(stream_.begin(), stream_.end(), [](const sumEvent* a, const sumEvent* b) { return a->at > b->at; });
        for (const auto* e : stream_) ++kindCounts_[e->kind];
    }

    // Keeps the range and sets one other parameter, so a month link drops the chosen year and the
    // reverse. Callers pass the result through H for its ampersand.
    std::string rangeLink(std::string_view param, std::string_view value) const {
        return "summary.php?range=" + std::string(p_.range->key) + "&" + std::string(param) + "=" + std::string(value);
    }

    void head() {
        out_ += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\" />\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
                "<title>活动时间线 · " + H(name_) + "</title>\n";
        out_ += themeStartScript("summary.theme");
        out_ += "<style>\n";
        out_ += themeCSS({{"doing", "#4a9eff", "#1f6fd0"}});
        out_ += dashFile("summary.css");
        out_ += "</style>\n</head>\n";
    }

    void header() {
        out_ += "<header class=\"top\"><h1>活动时间线 <span class=\"en\">ACTIVITY</span></h1><div class=\"acts\">"
                "<button class=\"btn\" id=\"theme-btn\" type=\"button\" title=\"切换亮色 / 深色\">◐ 主题</button>"
                "<a class=\"btn\" href=\"/today.php\">☀ 今天</a><a class=\"btn\" href=\"/dictionary.php\">字典</a>"
                "<a class=\"btn\" href=\"/mindmap.php\">❋ 导图</a><a class=\"btn\" href=\"/index.php\">← 工作台</a>"
                "</div></header>\n<p class=\"lead\">今天改了什么、标注了什么、谁留了言 —— 点类型卡片可筛选，"
                "点任意一条直达片段。</p>\n";
    }

    void calendar() {
        int y = std::stoi(p_.month.substr(0, 4)), m = std::stoi(p_.month.substr(5, 2));
        std::string prev = shiftMonth(p_.month, -1), next = shiftMonth(p_.month, 1);
        out_ += fmt::format("<section class=\"card cal\"><div class=\"cal-h\"><h2>{} 年 {} 月</h2>", y, m);
        out_ += "<span class=\"hint\">格子越绿，那天动得越多 · 黄点 = 有待办这天到期 · 点格子只看那天</span>"
                "<span class=\"cal-nav\"><a href=\"" + H(rangeLink("m", prev)) + "\" title=\"上个月\">‹ " + prev +
                "</a><a href=\"" + H(rangeLink("m", currentMonth_)) + "\" title=\"回到这个月\">本月</a><a href=\"" +
                H(rangeLink("m", next)) + "\" title=\"下个月\">" + next + " ›</a></span></div>\n<div class=\"cal-g\" id=\"cal-g\">";
        for (const char* wd : {"周一", "周二", "周三", "周四", "周五", "周六", "周日"})
            out_ += std::string("<span class=\"wd\">") + wd + "</span>";
        // Turns Sunday = 0 into Monday = 0 to count the blank cells: a month starting on Sunday
        // gets (0 + 6) % 7 = 6, one starting on Monday gets none.
        int lead = (sumWeekdayOf(p_.month + "-01").value_or(1) + 6) % 7;
        for (int i = 0; i < lead; ++i) out_ += "<span class=\"cal-d blank\"></span>";

        int days = monthDays(y, m);
        std::map<int, std::vector<std::string>> dueByDay;  // day number to due dates
        // Asks for the whole month once and sorts the dates by their day number, taken from
        // position 8 of YYYY-MM-DD.
        for (const auto& t : todoDueBetween(userID_, p_.month + "-01", fmt::format("{}-{:02d}", p_.month, days)))
            dueByDay[std::stoi(t.Due.substr(8, 2))].push_back(t.Due);
        for (int d = 1; d <= days; ++d) {
            std::string date = fmt::format("{}-{:02d}", p_.month, d);
            auto it = perDay_.find(date);
            int n = it == perDay_.end() ? 0 : it->second;
            int level = calLevel(n);
            // The test comes first because the index operator alone would add an empty entry for
            // each day.
            const auto* due = dueByDay.contains(d) ? &dueByDay[d] : nullptr;
            std::string cls = "cal-d";
            if (level) cls += " l" + std::to_string(level);
            if (date == today_) cls += " today";
            if (due) cls += " hasdue";
            std::string title = fmt::format("{}：{} 条活动", date, n);
            if (due) title += fmt::format(" · {} 条待办到期", due->size());
            out_ += fmt::format("<span class=\"{}\" data-date=\"{}\" title=\"{}\"><span class=\"n\">{}</span>", cls,
                                date, title, d);
            if (n > 0) out_ += fmt::format("<span class=\"ct\">{} 条</span>", n);
            if (due) {
                out_ += "<span class=\"due\">";
                // Zero-padded dates compare correctly as text; a day before today gets the red
                // dot.
                for (const auto& dd : *due) out_ += dd < today_ ? "<i class=\"od\"></i>" : "<i></i>";
                out_ += "</span>";
            }
            out_ += "</span>";
        }
        out_ += "</div>\n<div class=\"cal-legend\">少<i class=\"lg\"></i><i class=\"lg l1\"></i><i class=\"lg l2\"></i>"
                "<i class=\"lg l3\"></i><i class=\"lg l4\"></i>多<span class=\"lg-due\"><i></i>"
                "有待办到期（红点 = 已过期还没做完）</span></div></section>\n";
    }

    void dueSoon() {
        auto due = todoDueBetween(userID_, today_, addDays(today_, 7));
        if (due.empty()) return;
        std::string tomorrow = addDays(today_, 1);
        out_ += fmt::format("<section class=\"card soon\"><h2>未来 7 天要到期 · <b>{}</b> 条</h2><ul>", due.size());
        for (const auto& t : due) {
            std::string when = t.Due == today_ ? "今天 ⚠" : t.Due == tomorrow ? "明天" : H(t.Due);
            // Marks today and tomorrow as near, again by comparing dates as text.
            out_ += std::string("<li><span class=\"d") + (t.Due <= tomorrow ? " near" : "") + "\">" + when +
                    "</span><a href=\"" + H(snippetLink(t.ID)) + "\">" + H(t.Title) + "</a><span class=\"st" +
                    (t.Status == "doing" ? " doing\">在做" : "\">待办") + "</span></li>";
        }
        out_ += "</ul></section>\n";
    }

    void rangeTabs() {
        out_ += "<div class=\"tabs\"><span class=\"lbl\">范围</span>";
        // The chosen range is found by address, which works because p_.range points into this same
        // array.
        for (const auto& r : kRanges)
            out_ += std::string("<a") + (&r == p_.range ? " class=\"on\"" : "") + " href=\"summary.php?range=" +
                    std::string(r.key) + "\">" + std::string(r.label) + "</a>";
        out_ += "</div>\n<section class=\"stats\" id=\"stats\">";
        for (const auto& k : kKinds) {
            // A kind without events has no entry, yet its card is still shown, dimmed and with a
            // zero.
            auto it = kindCounts_.find(k.key);
            int n = it == kindCounts_.end() ? 0 : it->second;
            std::string label(k.label);
            // The inline style starts with the dark colour, while data-colors carries both for
            // switching themes. A card at zero gets no inline colour.
            out_ += fmt::format("<div class=\"stat{}\" data-kind=\"{}\" title=\"{}\"><span class=\"n\" data-colors=\"{}\"{}>"
                                "{}</span><span class=\"k\">{}</span></div>",
                                n == 0 ? " dim" : "", k.key, n == 0 ? "这个时间段没有" + label : "只看「" + label + "」",
                                colorsAttr(k), n > 0 ? " style=\"color:" + std::string(k.dark) + "\"" : "", n, label);
        }
        out_ += "</section>\n<div id=\"filterbar\"></div>\n";
    }

    // A row shows the whole group path, for a child row too.
    void progressRow(std::string_view level, const std::string& path, const todoCounts& c) {
        int t = c.marked();
        // With nothing marked there is no whole to divide by, so the bar stays at 0%.
        int pct = t >= 1 ? roundPercent(c.done, t) : 0;
        out_ += fmt::format("<div class=\"gp-row {}{}\" data-href=\"{}\" data-focus=\"{}\"><span class=\"nm\">{}</span>"
                            "<span class=\"nums\">",
                            level, t == 0 ? " gp-none" : "", H("/mindmap.php?focus=" + http::QueryEscape(path)), H(path),
                            H(path));
        if (t == 0) {
            out_ += fmt::format("<span class=\"c-none\">{} 条，都没标待办</span>", c.none);
        } else {
            out_ += fmt::format("<span class=\"c-doing\">{} 在做</span><span>{} 待办</span><span class=\"c-done\">{} 完成"
                                "</span>",
                                c.doing, c.todo, c.done);
            if (c.none > 0) out_ += fmt::format("<span class=\"c-none\">{} 未标记</span>", c.none);
        }
        out_ += fmt::format("</span><span class=\"bar\"><i style=\"width:{}%\"></i></span><span class=\"go\">导图 →</span>"
                            "</div>",
                            pct);
    }

    void groupProgress() {
        auto groups = todoGroupProgress(userID_);
        if (groups.empty()) return;
        out_ += "<section class=\"card gprog\" id=\"gprog\"><div class=\"sec-h\"><h2>分组完成情况</h2><span class=\"hint\">"
                "一级行 = 直属 + 二级合计 · 进度条只数标了待办的片段</span><a class=\"more\" href=\"/mindmap.php\">在导图里看 →"
                "</a></div>\n";
        for (const auto& g : groups) {
            // Works on a copy, so the group's own counts stay as they were. With 1 done directly
            // and 2 and 3 done in two children, the top row shows 6.
            todoCounts total = g.Counts;
            for (const auto& ch : g.Children) {
                total.todo += ch.Counts.todo;
                total.doing += ch.Counts.doing;
                total.done += ch.Counts.done;
                total.none += ch.Counts.none;
            }
            progressRow("l1", g.Name, total);
            // Joins the names with the same separator that group paths use, so the link and focus
            // carry the full path.
            for (const auto& ch : g.Children) progressRow("l2", g.Name + " / " + ch.Name, ch.Counts);
        }
        out_ += "</section>\n";
    }

    void yearReview() {
        int y = p_.year;
        out_ += fmt::format("<section class=\"card yr\" id=\"yr\"><div class=\"sec-h\"><h2>年度总结</h2><span class=\"hint\">"
                            "全年活动一览 · 不受上方「范围」筛选影响</span><span class=\"yr-nav\"><a href=\"{}\" title=\"{} 年\">"
                            "‹ {}</a><b>{}</b>",
                            H(rangeLink("y", std::to_string(y - 1))), y - 1, y - 1, y);
        // No link leads past the current year, though a later year can still be requested by its
        // parameter.
        if (y < currentYear_)
            out_ += fmt::format("<a href=\"{}\">{} ›</a>", H(rangeLink("y", std::to_string(y + 1))), y + 1);
        out_ += "</span></div>\n";
        // Closes the section itself, as the return skips the end of the function.
        if (yr_.total == 0) {
            out_ += fmt::format("<div class=\"yr-empty\">{} 年还没有活动记录 —— 点右上角 ‹ 去看更早的年份。</div></section>\n", y);
            return;
        }
        auto kind = [&](std::string_view k) {
            auto it = yr_.perKind.find(k);
            return it == yr_.perKind.end() ? 0 : it->second;
        };
        std::pair<std::string, int> busiest{"", 0};
        // Only a larger count replaces the current one, so on a tie the day that was counted first
        // wins, by order of collection rather than by calendar.
        for (const auto& d : yr_.perDay.items)
            if (d.second > busiest.second) busiest = d;
        // Replies are added to annotations and reviews to comments, so the figures shown add up to
        // the total.
        out_ += fmt::format("<div class=\"yr-sum\">共 <b>{}</b> 条活动 · 新建 <b>{}</b> · 修改 <b>{}</b> · 发布 <b>{}</b> · "
                            "批注 <b>{}</b> · 留言 <b>{}</b> · 版本 <b>{}</b></div><div class=\"yr-sum\">最忙的一天："
                            "<b>{}</b>（{} 条）</div>\n",
                            yr_.total, kind("create"), kind("update"), kind("publish"), kind("anno") + kind("reply"),
                            kind("comment") + kind("review"), kind("revision"), busiest.first, busiest.second);

        // Slot 0 is unused and skipped. The busiest month sets the full height: with 20 as the
        // maximum, a month of 5 gets a bar of 25%.
        int maxMonth = std::max(1, *std::max_element(yr_.perMonth.begin() + 1, yr_.perMonth.end()));
        out_ += fmt::format("<div class=\"yr-months\" role=\"img\" aria-label=\"{} 年每月活动数柱状图\">", y);
        auto now = timeutil::Local(now_);
        for (int k = 1; k <= 12; ++k) {
            int n = yr_.perMonth[k];
            bool current = y == currentYear_ && k == now.month;
            out_ += fmt::format("<div class=\"mb{}\" title=\"{} 月：{} 条活动\"><span class=\"mc\">{}</span><span class=\"mbar\">"
                                "<i style=\"height:{}%\"></i></span><span class=\"ml\">{}月</span></div>",
                                current ? " cur" : "", k, n, n > 0 ? std::to_string(n) : "", roundPercent(n, maxMonth), k);
        }
        out_ += "</div>\n";

        out_ += fmt::format("<div class=\"yr-grid\" role=\"img\" aria-label=\"{} 年逐日活动热力图\">", y);
        for (int k = 1; k <= 12; ++k) {
            out_ += fmt::format("<div class=\"yg-row\"><span class=\"yg-m\">{}月</span><span class=\"yg-days\">", k);
            for (int d = 1, days = monthDays(y, k); d <= days; ++d) {
                std::string date = fmt::format("{:04d}-{:02d}-{:02d}", y, k, d);
                int n = yr_.perDay.get(date);
                // Days after today get an extra class; the dates compare as text.
                out_ += fmt::format("<i class=\"hl{}{}\" title=\"{}月{}日：{} 条活动\"></i>", calLevel(n),
                                    date > today_ ? " fut" : "", k, d, n);
            }
            out_ += "</span></div>";
        }
        out_ += "</div>\n";

        // Sorts a copy, because the positions stored in the index of yr_.groups refer to the
        // original order.
        auto groups = yr_.groups.items;
        // Groups with equal counts stay in order of first appearance, which also decides who makes
        // the top five.
        std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        if (groups.size() > 5) groups.resize(5);
        if (!groups.empty()) {
            int maxGroup = std::max(1, groups.front().second);
            out_ += "<div class=\"yr-groups\"><h3>最活跃的分组（按新建 + 修改次数）</h3>";
            for (const auto& [name, n] : groups)
                out_ += fmt::format("<div class=\"yg\"><span class=\"yg-n\" title=\"{}\">{}</span><span class=\"yg-bar\">"
                                    "<i style=\"width:{}%\"></i></span><span class=\"yg-c\">{} 次</span></div>",
                                    H(name), H(name), roundPercent(n, maxGroup), n);
            out_ += "</div>\n";
        }
        out_ += "</section>\n";
    }

    std::string dayLabel(const std::string& day) const {
        if (day == today_) return "今天";
        if (day == addDays(today_, -1)) return "昨天";
        return day;
    }

    void dayList() {
        out_ += "<div class=\"days\">\n";
        if (stream_.empty()) {
            out_ += "<div class=\"empty\"><div class=\"big\">◌</div>这个时间段还没有活动。<a href=\"/index.php\">去写点东西 →"
                    "</a></div>\n</div>\n";
            return;
        }
        // Has no step of its own: the inner loop moves i to the end of the day. Each pass takes
        // one run of equal days, which is the whole day because the stream is sorted by time.
        for (size_t i = 0; i < stream_.size();) {
            const std::string& day = stream_[i]->day;
            size_t end = i;
            while (end < stream_.size() && stream_[end]->day == day) ++end;
            // The count end - i has to be taken here, before the inner loop moves i.
            out_ += fmt::format("<div class=\"day\" data-day=\"{}\"><div class=\"day-h\"><span class=\"dl\">{}</span>"
                                "<span class=\"wk\">周{}</span><span class=\"day-n\">{} 条</span></div>\n",
                                H(day), H(dayLabel(day)), kWeekdayChars[sumWeekdayOf(day).value_or(0)], end - i);
            for (; i < end; ++i) event(*stream_[i]);
            out_ += "</div>\n";
        }
        out_ += "</div>\n";
    }

    void event(const sumEvent& e) {
        const Kind& k = kindOf(e.kind);
        // An event without a snippet leads to the workspace instead.
        std::string href = e.snippetID.empty() ? "/index.php" : snippetLink(e.snippetID);
        // Local time, in line with the day heading the row stands under.
        auto c = timeutil::Local(e.at);
        // Shows the event's own icon rather than the kind's, because a rejected review carries a
        // cross where its kind has a check mark.
        out_ += fmt::format("<a class=\"ev\" data-kind=\"{}\" href=\"{}\"><span class=\"ic\" data-colors=\"{}\">{}</span>"
                            "<span class=\"tt\">{}</span><span class=\"meta\"><span class=\"tagx\" data-filter=\"{}\" "
                            "title=\"只看「{}」\">{}</span>",
                            k.key, H(href), colorsAttr(k), e.icon, H(e.text), k.key, k.label, k.label);
        if (!e.extra.empty()) out_ += "<span class=\"ex\">" + H(e.extra) + "</span>";
        out_ += fmt::format("<span class=\"tm\">{:02d}:{:02d}</span></span><span class=\"open\">打开 →</span></a>\n",
                            c.hour, c.minute);
    }
};

}  // namespace

void SummaryPageAt(http::Response& res, http::Request& req, Time now) {
    // Called before the login check, so it covers the answer to a visitor who is not signed in as
    // well.
    denyFraming(res);
    auto user = requireLogin(res, req);
    // requireLogin was given the response and answers such a visitor itself, so nothing more is
    // written here.
    if (!user) return;
    writeHTML(res, 200, Page(*user, req, now).Render());
}

void SummaryPage(http::Response& res, http::Request& req) { SummaryPageAt(res, req, timeutil::Now()); }

}  // namespace pages
