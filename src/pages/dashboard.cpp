#include "pages/dashboard.h"

#include <algorithm>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "platform/utf8.h"
#include "pub/data.h"
#include "pub/html.h"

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
    tm.tm_isdst = -1;
    return Time(seconds(std::mktime(&tm)));
}

// Whether a stored time falls on the local day. A text that is no timestamp (a
// backup may hold any text) counts by the date it starts with.
bool onDay(std::string_view stamp, std::string_view day) {
    if (std::string d = dayOfISO(stamp); !d.empty()) return d == day;
    return stamp.substr(0, 10) == day;
}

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
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return {};
    int y = num(0, 4), m = num(5, 2), d = num(8, 2);
    if (y < 0 || !timeutil::ValidDate(y, m, d)) return {};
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
    return !c || *u - *c > 2;
}

// ---- rows ----

void todoCounts::add(std::string_view status) {
    if (status == "todo") ++todo;
    else if (status == "doing") ++doing;
    else if (status == "done") ++done;
    else ++none;
}

std::vector<todoSnip> todoSnips(int64_t userID, std::string_view suffix, store::Args args) {
    std::string sql =
        "SELECT id, title, group_name, tags, created_at, updated_at, is_public, pub_slug, published_at, todo_status, "
        "due_at FROM snippets WHERE user_id = ?";
    if (!suffix.empty()) sql += " " + std::string(suffix);
    args.insert(args.begin(), userID);
    std::vector<todoSnip> out;
    auto r = store::Query(sql, args, [&](const store::Row& row) {
        todoSnip s;
        s.ID = row.Text(0);
        s.Title = row.Text(1);
        s.Group = row.Text(2);
        s.Tags = pub::decodeTags(row.Text(3));
        s.CreatedAt = row.Text(4);
        s.UpdatedAt = row.Text(5);
        s.IsPublic = row.Int(6) == 1;
        s.PubSlug = row.Text(7);
        s.PublishedAt = row.Text(8);
        s.TodoStatus = row.Text(9);
        s.DueAt = row.Text(10);
        out.push_back(std::move(s));
    });
    if (!r) out.clear();
    return out;
}

// ---- queries ----

TodoBoard todoBoard(int64_t userID, int daysAhead, Time now) {
    TodoBoard b;
    // "> ''" is every status but none, and unlike "<>" it reads the todo index.
    b.items = todoSnips(userID, "AND todo_status > ''");
    std::string today = localDate(now);
    std::string soonLimit = addDays(today, daysAhead);
    b.counts = {{"todo", 0}, {"doing", 0}, {"done", 0}};
    for (const auto& s : b.items) {
        if (auto it = b.counts.find(s.TodoStatus); it != b.counts.end()) ++it->second;
        if (s.DueAt.empty() || s.TodoStatus == "done") continue;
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
        if (changedAfterCreation(s.CreatedAt, s.UpdatedAt) && onDay(s.UpdatedAt, day))
            out.push_back({s.UpdatedAt, "✎", "修改了《" + s.Title + "》", s.ID});
        if (s.IsPublic && !s.PublishedAt.empty() && onDay(s.PublishedAt, day))
            out.push_back({s.PublishedAt, "⬆", "发布了《" + s.Title + "》", s.ID});
    }
    store::Query(
        "SELECT a.created_at, a.parent_id, a.snippet_id, s.title FROM annotations a "
        "LEFT JOIN snippets s ON s.id = a.snippet_id WHERE a.user_id = ?",
        {userID}, [&](const store::Row& row) {
            std::string at = row.Text(0);
            if (!onDay(at, day)) return;
            std::string title = titleOr(row.Text(3), kNoTitle);
            bool reply = !row.Text(1).empty();
            out.push_back({at, reply ? "↩" : "✍",
                           "在《" + title + (reply ? "》回复了批注" : "》写了批注"), row.Text(2)});
        });
    std::stable_sort(out.begin(), out.end(), [](const todoAct& a, const todoAct& b) { return a.TS > b.TS; });
    return out;
}

std::vector<tdInboxItem> tdInbox(int64_t userID, std::string_view name, int limit) {
    // The join already holds the title of the annotated snippet, which is the user's own.
    std::vector<std::pair<annoRow, std::string>> annos;  // with the snippet's title
    std::set<std::string, std::less<>> mine;
    store::Query(
        "SELECT a.id, a.note, a.parent_id, a.snippet_id, a.created_at, a.user_id, u.display_name, u.username, "
        "s.title FROM annotations a JOIN snippets s ON s.id = a.snippet_id LEFT JOIN users u ON u.id = a.user_id "
        "WHERE s.user_id = ?",
        {userID}, [&](const store::Row& row) {
            annoRow a{row.Text(0), row.Text(1), row.Text(2), row.Text(3), row.Text(4),
                      row.Text(6).empty() ? row.Text(7) : row.Text(6), row.Int(5) == userID};
            if (a.mine) mine.insert(a.id);
            annos.emplace_back(std::move(a), row.Text(8));
        });

    std::vector<tdInboxItem> out;
    std::string mark = name.empty() ? std::string() : "@" + std::string(name);
    for (const auto& [a, snippetTitle] : annos) {
        if (a.mine) continue;
        std::string title = titleOr(snippetTitle, kNoTitle);
        std::string extra = tdSnip(a.note, 60);
        if (!a.parentID.empty() && mine.contains(a.parentID))
            out.push_back({"reply", "↩", a.author + " 回复了你在《" + title + "》的批注", extra, a.snippetID,
                           a.createdAt});
        if (!mark.empty() && a.note.find(mark) != std::string::npos)
            out.push_back({"mention", "@", a.author + " 在《" + title + "》提到了你", extra, a.snippetID, a.createdAt});
    }

    store::Query(
        "SELECT c.author_name, c.content, c.snippet_id, c.created_at, s.title FROM comments c "
        "LEFT JOIN snippets s ON s.id = c.snippet_id WHERE c.user_id = ? AND c.status = 'pending'",
        {userID}, [&](const store::Row& row) {
            std::string author = row.Text(0).empty() ? "访客" : row.Text(0);
            out.push_back({"comment", "💬", author + " 在《" + titleOr(row.Text(4), "片段") + "》留言，等你审核",
                           tdSnip(row.Text(1), 60), row.Text(2), row.Text(3)});
        });

    std::stable_sort(out.begin(), out.end(), [](const tdInboxItem& a, const tdInboxItem& b) { return a.ts > b.ts; });
    size_t keep = static_cast<size_t>(clampLimit(limit, 12));
    if (out.size() > keep) out.resize(keep);
    return out;
}

std::vector<todoSnip> todoRecent(int64_t userID, int limit) {
    return todoSnips(userID, "ORDER BY updated_at DESC LIMIT ?", {int64_t(clampLimit(limit, 8))});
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
    for (auto& s : todoSnips(userID, "AND todo_status IN ('todo', 'doing') ORDER BY updated_at ASC")) {
        auto t = parseISO(s.UpdatedAt);
        if (t ? *t >= cutoff : s.UpdatedAt >= cutoffText) continue;
        out.push_back(std::move(s));
        if (out.size() == keep) break;
    }
    return out;
}

std::vector<todoDue> todoDueBetween(int64_t userID, std::string_view first, std::string_view last) {
    std::vector<todoDue> out;
    store::Query(
        "SELECT id, title, due_at, todo_status FROM snippets WHERE user_id = ? AND todo_status IN ('todo', 'doing') "
        "AND due_at IS NOT NULL AND due_at <> '' AND due_at >= ? AND due_at <= ? ORDER BY due_at ASC, title ASC",
        {userID, std::string(first), std::string(last)},
        [&](const store::Row& row) { out.push_back({row.Text(0), row.Text(1), row.Text(2), row.Text(3)}); });
    return out;
}

std::vector<todoGroupProgressEntry> todoGroupProgress(int64_t userID) {
    struct grp {
        todoCounts counts;
        std::map<std::string, todoCounts> children;
    };
    std::map<std::string, grp> groups;  // byte order of the names
    store::Query("SELECT group_name, todo_status FROM snippets WHERE user_id = ?", {userID},
                 [&](const store::Row& row) {
                     std::string name = row.Text(0);
                     if (name.empty()) name = "（未分组）";
                     size_t sep = name.find(" / ");
                     grp& g = groups[name.substr(0, sep)];
                     if (sep == std::string::npos) g.counts.add(row.Text(1));
                     else g.children[name.substr(sep + 3)].add(row.Text(1));
                 });
    std::vector<todoGroupProgressEntry> out;
    for (auto& [name, g] : groups) {
        todoGroupProgressEntry e{name, g.counts, {}};
        for (auto& [child, counts] : g.children) e.Children.push_back({child, counts});
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace pages
