#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/timeutil.h"
#include "store/snippets.h"

// The read-only helpers behind the today page and the activity timeline: stored
// times turned into local days and age words, and the queries over one user's rows.
// Every day boundary is a local one: stored times are UTC stamps, so they are
// converted to the local day before they are compared or grouped. A failed query
// gives an empty result; nothing here writes or reports errors.
namespace pages {

using timeutil::Time;

// ---- time helpers ----

// A stored time in the first form that fits: the system's stamp, RFC 3339 with or
// without a fraction.
std::optional<Time> parseISO(std::string_view stamp);
std::optional<int64_t> isoUnix(std::string_view stamp);
// "YYYY-MM-DD" of an instant in the local zone.
std::string localDate(Time t);
// The local date of a stored time; empty when it does not parse.
std::string dayOfISO(std::string_view stamp);
// A date "YYYY-MM-DD" moved by n calendar days; empty when it is no date.
std::string addDays(std::string_view date, int n);
// The instant of local midnight starting the day of t.
Time localMidnight(Time t);
// t moved back by n calendar days of the local zone, at the same wall-clock time.
Time localDaysBefore(Time t, int n);
// Words split at white space and joined by single blanks, cut to n code points with "…".
std::string tdSnip(std::string_view text, size_t n);
// "刚刚", "5 分钟前", ... up to 29 days; after that the local date.
std::string tdSince(std::string_view stamp, Time now);
// Changed more than two whole seconds after creation: the save that follows creating
// a snippet is no change of its own.
bool changedAfterCreation(std::string_view created, std::string_view updated);

// ---- rows ----

// A snippet as the todo views see it.
struct todoSnip {
    std::string ID, Title, Group;
    std::vector<std::string> Tags;
    std::string CreatedAt, UpdatedAt;
    bool IsPublic = false;
    std::string PubSlug, PublishedAt;
    std::string TodoStatus;  // "", "todo", "doing" or "done"
    std::string DueAt;       // "YYYY-MM-DD" or empty
};

// The user's snippets as todoSnip, without their content.
std::vector<todoSnip> todoSnips(int64_t userID);

// One action of a day.
struct todoAct {
    std::string TS, Icon, Text, ID;
};

struct tdInboxItem {
    std::string kind;  // "reply", "mention" or "comment"
    std::string icon, text, extra, id, ts;
};

struct todoDue {
    std::string ID, Title, Due, Status;
};

struct todoCounts {
    int todo = 0, doing = 0, done = 0, none = 0;
    void add(std::string_view status);
    int marked() const { return todo + doing + done; }
};

struct todoGroupChild {
    std::string Name;
    todoCounts Counts;
};

struct todoGroupProgressEntry {
    std::string Name;
    todoCounts Counts;  // the snippets directly in the top-level group
    std::vector<todoGroupChild> Children;
};

struct TodoBoard {
    std::vector<todoSnip> items;           // board order
    std::map<std::string, int> counts;     // "todo", "doing", "done"
    std::map<std::string, std::string> overdue, soon;  // id to due date
};

// ---- queries ----

TodoBoard todoBoard(int64_t userID, int daysAhead, Time now);
// The actions of one local day, newest first.
std::vector<todoAct> todoActivityOn(int64_t userID, std::string_view day);
// What others addressed to the user, newest first.
std::vector<tdInboxItem> tdInbox(int64_t userID, std::string_view name, int limit);
std::vector<todoSnip> todoRecent(int64_t userID, int limit);
// Open todos not changed for the last days (local calendar days), oldest first.
std::vector<todoSnip> todoStale(int64_t userID, int days, int limit, Time now);
std::vector<todoDue> todoDueBetween(int64_t userID, std::string_view first, std::string_view last);
std::vector<todoGroupProgressEntry> todoGroupProgress(int64_t userID);

}  // namespace pages
