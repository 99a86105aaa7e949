/*
 * Gathers what a user's dashboard shows: the board, a day's activity, the inbox, recent, stale and
 * due entries, and progress by group. Each query reads rows through the store, copies them into
 * its own structs and, where needed, filters, sorts or cuts them in memory; a read that fails
 * counts as no rows. Stored stamps are parsed and placed on local days, while due dates and sort
 * keys are compared as text. Nothing is kept between calls, and functions that need the current
 * time take it as a parameter.
 */
#include "pages/dashboard.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "platform/utf8.h"
#include "pub/data.h"
#include "pub/html.h"
#include "store/annotations.h"
#include "store/comments.h"

namespace pages {

namespace {

using std::chrono::seconds;

Time fromLocal(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;  // mktime carries days outside the month over
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // With -1 here, mktime works out itself whether summer time applies on that date. A day of 0
    // or less is allowed: 3 March minus 5 gives day -2, which becomes 26 February, or 27 in a leap
    // year.
    tm.tm_isdst = -1;
    return Time(seconds(std::mktime(&tm)));
}

// Whether a stored time falls on the local day. A text that is no timestamp (a
// backup may hold any text) counts by the date it starts with.
bool onDay(std::string_view stamp, std::string_view day) {
    // Parsing comes first because the local day can differ from the written one: 20:00 UTC is
    // already the next day at UTC+8.
    if (std::string d = dayOfISO(stamp); !d.empty()) return d == day;
    return stamp.substr(0, 10) == day;
}

// With fallback 12, a limit of 0 gives 12 and 80 gives 50. The fallbacks passed in are positive,
// so the casts to size_t cannot wrap.
int clampLimit(int limit, int fallback) { return limit < 1 ? fallback : std::min(limit, 50); }

constexpr std::string_view kNoTitle = "（片段）";
std::string titleOr(const std::string& title, std::string_view fallback) {
    return title.empty() ? std::string(fallback) : title;
}

}  // namespace

// ---- time helpers ----

std::optional<Time> parseISO(std::string_view stamp) {
    if (stamp.empty()) return std::nullopt;
    return pub::ParseTimestamp(stamp);
}

std::optional<int64_t> isoUnix(std::string_view stamp) {
    auto t = parseISO(stamp);
    if (!t) return std::nullopt;
    return std::chrono::floor<seconds>(*t).time_since_epoch().count();
}

std::string localDate(Time t) {
    auto c = timeutil::Local(t);
    return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}

std::string dayOfISO(std::string_view stamp) {
    auto t = parseISO(stamp);
    return t ? localDate(*t) : std::string();
}

std::string addDays(std::string_view date, int n) {
    auto num = [&](size_t pos, size_t len) {
        int v = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            if (date[i] < '0' || date[i] > '9') return -1;
            v = v * 10 + (date[i] - '0');
        }
        return v;
    };
    // num indexes without a check, so the length test has to come before it. It gives -1 for a
    // non-digit, and a malformed or impossible date returns empty text.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return {};
    int y = num(0, 4), m = num(5, 2), d = num(8, 2);
    if (y < 0 || !timeutil::ValidDate(y, m, d)) return {};
    // The date is counted as whole days and turned back in UTC, where each day has 86400 seconds,
    // so no summer-time switch can shift the result: 31 December plus 1 is 1 January.
    long days = timeutil::DaysFromCivil(y, m, d) + n;
    auto c = timeutil::UTC(Time(seconds(static_cast<long long>(days) * 86400)));
    return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}

Time localMidnight(Time t) {
    auto c = timeutil::Local(t);
    return fromLocal(c.year, c.month, c.day, 0, 0, 0);
}

Time localDaysBefore(Time t, int n) {
    auto c = timeutil::Local(t);
    // Keeps the local clock time rather than going back n times 24 hours, so across a summer-time
    // switch the distance can differ by an hour. std::tm holds whole seconds, hence the
    // nanoseconds are added back.
    return fromLocal(c.year, c.month, c.day - n, c.hour, c.minute, c.second) + std::chrono::nanoseconds(c.nanos);
}

std::string tdSnip(std::string_view text, size_t n) {
    std::string joined;
    for (auto word : utf8::Fields(text)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    if (utf8::RuneCount(joined) <= n) return joined;
    return std::string(utf8::CutRunes(joined, n)) + "…";
}

std::string tdSince(std::string_view stamp, Time now) {
    auto t = parseISO(stamp);
    if (!t) return {};
    long long s = std::chrono::floor<seconds>(now - *t).count();
    // A stamp in the future gives a negative s and also lands here. The divisions below round
    // down: 7199 seconds read as 1 hour, 90000 as 1 day; from 30 days (2592000 seconds) on the
    // date is shown.
    if (s < 60) return "刚刚";
    if (s < 3600) return fmt::format("{} 分钟前", s / 60);
    if (s < 86400) return fmt::format("{} 小时前", s / 3600);
    if (s < 2592000) return fmt::format("{} 天前", s / 3600 / 24);
    return localDate(*t);
}

bool changedAfterCreation(std::string_view created, std::string_view updated) {
    auto u = isoUnix(updated);
    if (!u) return false;
    auto c = isoUnix(created);
    // Up to 2 seconds still count as the creation itself, 3 do not. An unreadable creation time
    // counts as changed, an unreadable update time does not.
    return !c || *u - *c > 2;
}

// ---- rows ----

void todoCounts::add(std::string_view status) {
    if (status == "todo") ++todo;
    else if (status == "doing") ++doing;
    else if (status == "done") ++done;
    else ++none;
}

namespace {

todoSnip todoOf(const store::SnipDigest& row) {
    todoSnip s;
    s.ID = row.ID;
    s.Title = row.Title;
    s.Group = row.GroupName;
    s.Tags = pub::decodeTags(row.Tags);
    s.CreatedAt = row.CreatedAt;
    s.UpdatedAt = row.UpdatedAt;
    s.IsPublic = row.IsPublic == 1;
    s.PubSlug = row.PubSlug;
    s.PublishedAt = row.PublishedAt;
    s.TodoStatus = row.TodoStatus;
    s.DueAt = row.DueAt;
    return s;
}

// The digests a reader hands out, as todoSnip; empty when the read failed.
template <class Read>
std::vector<todoSnip> todosOf(Read&& read) {
    std::vector<todoSnip> out;
    store::Result r = read([&](const store::SnipDigest& row) { out.push_back(todoOf(row)); });
    // The read can fail after some rows were handed out, so what has been collected is dropped
    // rather than shown as the full list.
    if (!r) out.clear();
    return out;
}

}  // namespace

std::vector<todoSnip> todoSnips(int64_t userID) {
    return todosOf([&](const store::DigestFn& fn) { return store::SnippetDigests(userID, fn); });
}

// ---- queries ----

TodoBoard todoBoard(int64_t userID, int daysAhead, Time now) {
    TodoBoard b;
    b.items = todosOf([&](const store::DigestFn& fn) { return store::TodoDigests(userID, fn); });
    std::string today = localDate(now);
    std::string soonLimit = addDays(today, daysAhead);
    b.counts = {{"todo", 0}, {"doing", 0}, {"done", 0}};
    for (const auto& s : b.items) {
        if (auto it = b.counts.find(s.TodoStatus); it != b.counts.end()) ++it->second;
        if (s.DueAt.empty() || s.TodoStatus == "done") continue;
        // Dates of the form YYYY-MM-DD sort as text in time order. With today the 10th and
        // daysAhead 3, the 9th is overdue, the 10th to the 13th are soon and the 14th is neither.
        if (s.DueAt < today) b.overdue[s.ID] = s.DueAt;
        else if (s.DueAt <= soonLimit) b.soon[s.ID] = s.DueAt;
    }
    auto rank = [](const std::string& status) {
        if (status == "doing") return 0;
        if (status == "todo") return 1;
        if (status == "done") return 2;
        return 9;
    };
    std::stable_sort(b.items.begin(), b.items.end(), [&](const todoSnip& a, const todoSnip& c) {
        if (rank(a.TodoStatus) != rank(c.TodoStatus)) return rank(a.TodoStatus) < rank(c.TodoStatus);
        // Empty text sorts before any date, so without this line items with no due date would lead
        // their status group.
        if (a.DueAt.empty() != c.DueAt.empty()) return !a.DueAt.empty();
        if (a.DueAt != c.DueAt) return a.DueAt < c.DueAt;
        return a.UpdatedAt > c.UpdatedAt;
    });
    return b;
}

std::vector<todoAct> todoActivityOn(int64_t userID, std::string_view day) {
    std::vector<todoAct> out;
    for (const auto& s : todoSnips(userID)) {
        if (onDay(s.CreatedAt, day)) out.push_back({s.CreatedAt, "＋", "新建了《" + s.Title + "》", s.ID});
        // Without the first test a new snippet would be listed as created and as changed at once.
        // One snippet can give up to three entries on the same day.
        if (changedAfterCreation(s.CreatedAt, s.UpdatedAt) && onDay(s.UpdatedAt, day))
            out.push_back({s.UpdatedAt, "✎", "修改了《" + s.Title + "》", s.ID});
        if (s.IsPublic && !s.PublishedAt.empty() && onDay(s.PublishedAt, day))
            out.push_back({s.PublishedAt, "⬆", "发布了《" + s.Title + "》", s.ID});
    }
    // The dashboard shows what it could read: none when the read failed.
    for (const auto& a : store::AnnotationsWrittenBy(userID).OrEmpty()) {
        if (!onDay(a.CreatedAt, day)) continue;
        std::string title = titleOr(a.SnippetTitle.value_or(""), kNoTitle);
        bool reply = !a.ParentID.value_or("").empty();
        out.push_back({a.CreatedAt, reply ? "↩" : "✍", "在《" + title + (reply ? "》回复了批注" : "》写了批注"),
                       a.SnippetID});
    }
    std::stable_sort(out.begin(), out.end(), [](const todoAct& a, const todoAct& b) { return a.TS > b.TS; });
    return out;
}

std::vector<tdInboxItem> tdInbox(int64_t userID, std::string_view name, int limit) {
    // The join already holds the title of the annotated snippet, which is the user's own.
    // The dashboard shows what it could read: none when the read failed.
    auto annos = store::AnnotationsAddressedTo(userID).OrEmpty();
    // The user's own IDs are collected in a pass of their own, since a reply may come before the
    // annotation it answers in annos.
    std::set<std::string, std::less<>> mine;
    for (const auto& a : annos)
        if (a.UserID == userID) mine.insert(a.ID);

    std::vector<tdInboxItem> out;
    // An empty mark switches the mention test off; "@" alone would match any note with that sign
    // in it.
    std::string mark = name.empty() ? std::string() : "@" + std::string(name);
    for (const auto& a : annos) {
        if (a.UserID == userID) continue;
        std::string title = titleOr(a.SnippetTitle.value_or(""), kNoTitle);
        std::string extra = tdSnip(a.Note, 60);
        std::string author = a.AuthorName.value_or("");
        if (author.empty()) author = a.AuthorUsername.value_or("");
        std::string parent = a.ParentID.value_or("");
        if (!parent.empty() && mine.contains(parent))
            out.push_back({"reply", "↩", author + " 回复了你在《" + title + "》的批注", extra, a.SnippetID,
                           a.CreatedAt});
        if (!mark.empty() && a.Note.find(mark) != std::string::npos)
            out.push_back({"mention", "@", author + " 在《" + title + "》提到了你", extra, a.SnippetID, a.CreatedAt});
    }

    for (const auto& c : store::PendingCommentsOn(userID).OrEmpty()) {
        std::string author = c.AuthorName.empty() ? "访客" : c.AuthorName;
        out.push_back({"comment", "💬", author + " 在《" + titleOr(c.SnippetTitle.value_or(""), "片段") + "》留言，等你审核",
                       tdSnip(c.Content, 60), c.SnippetID, c.CreatedAt});
    }

    std::stable_sort(out.begin(), out.end(), [](const tdInboxItem& a, const tdInboxItem& b) { return a.ts > b.ts; });
    // Cutting only after the sort keeps the newest entries of replies, mentions and comments
    // together; a limit per kind could drop newer ones.
    size_t keep = static_cast<size_t>(clampLimit(limit, 12));
    if (out.size() > keep) out.resize(keep);
    return out;
}

std::vector<todoSnip> todoRecent(int64_t userID, int limit) {
    int64_t n = clampLimit(limit, 8);
    return todosOf([&](const store::DigestFn& fn) { return store::RecentDigests(userID, n, fn); });
}

std::vector<todoSnip> todoStale(int64_t userID, int days, int limit, Time now) {
    Time cutoff = localDaysBefore(now, days);
    // A text that is no timestamp compares as local "date time" text, the form old
    // installations wrote.
    auto c = timeutil::Local(cutoff);
    std::string cutoffText =
        fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
    std::vector<todoSnip> out;
    size_t keep = static_cast<size_t>(clampLimit(limit, 10));
    for (auto& s : todosOf([&](const store::DigestFn& fn) { return store::OpenTodoDigests(userID, fn); })) {
        auto t = parseISO(s.UpdatedAt);
        // Entries changed at or after the cutoff are skipped. An empty UpdatedAt is no timestamp
        // and sorts before the cutoff text, so it counts as stale.
        if (t ? *t >= cutoff : s.UpdatedAt >= cutoffText) continue;
        out.push_back(std::move(s));
        if (out.size() == keep) break;
    }
    return out;
}

std::vector<todoDue> todoDueBetween(int64_t userID, std::string_view first, std::string_view last) {
    std::vector<todoDue> out;
    // The dashboard shows what it could read: none when the read failed.
    store::Result r =
        store::OpenTodosDue(userID, std::string(first), std::string(last), [&](const store::DueTodo& row) {
            out.push_back({std::string(row.ID), std::string(row.Title), std::string(row.DueAt),
                           std::string(row.TodoStatus)});
        });
    if (!r) out.clear();
    return out;
}

std::vector<todoGroupProgressEntry> todoGroupProgress(int64_t userID) {
    struct grp {
        todoCounts counts;
        std::map<std::string, todoCounts> children;
    };
    std::map<std::string, grp> groups;  // byte order of the names
    // The dashboard shows what it could read: none when the read failed.
    store::Result r = store::GroupsAndTodos(userID, [&](const store::GroupTodo& row) {
        std::string name(row.GroupName);
        if (name.empty()) name = "（未分组）";
        // Only the first separator splits: "A / B / C" gives group "A" and child "B / C". Without
        // one, npos makes substr return the whole name.
        size_t sep = name.find(" / ");
        grp& g = groups[name.substr(0, sep)];
        // A group's own counts hold just the rows filed directly in it. A group known only through
        // its children appears with zero counts.
        if (sep == std::string::npos) g.counts.add(row.TodoStatus);
        else g.children[name.substr(sep + 3)].add(row.TodoStatus);
    });
    if (!r) groups.clear();
    std::vector<todoGroupProgressEntry> out;
    for (auto& [name, g] : groups) {
        todoGroupProgressEntry e{name, g.counts, {}};
        for (auto& [child, counts] : g.children) e.Children.push_back({child, counts});
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace pages
