#include "store/staged.h"

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/fsutil.h"
#include "store/attachments.h"
#include "store/content.h"
#include "store/settings.h"
#include "store/sql.h"

namespace store {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the side tables of a set say: which user, how far its swap has come, and the
// settings it writes. Each content table's progress is a row of staged_progress: the
// last row of the user's that the swap moves aside (threshold), and the last staged row
// copied in (cursor). staged_shown names the snippets the public site shows of either
// set, whose rows change over in the swap's last commit.
constexpr std::string_view kImportTable = "staged_import";
constexpr std::string_view kProgressTable = "staged_progress";
constexpr std::string_view kShownTable = "staged_shown";
// The states of a set: being written; its swap moving the old rows aside, then copying
// the new ones in; being undone; swapped in; given up. Only the swap's last commit, which
// marks it done, puts the new set in: whatever stops a swap before it (a fault, a crash,
// the server told to end), the swap is undone. Once it is swapped in or given up, only
// the side tables are left to drop. The copying begins only once every old row that
// moves in slices is aside: until then the user's rows up to the threshold are all old
// ones, and after it none of those is.
enum class State { Staging, Swapping, Copying, Undoing, Done, Dropping };
// The names they are stored by, which a set left by an earlier build has too.
constexpr std::array<std::string_view, 6> kStateNames = {"staging", "swapping", "copying",
                                                         "undoing", "done",     "dropping"};

std::string stateName(State state) { return std::string(kStateNames[size_t(state)]); }

// A name no build writes reads as given up: only its tables are left to drop.
State stateNamed(std::string_view name) {
    for (size_t i = 0; i < kStateNames.size(); ++i)
        if (kStateNames[i] == name) return State(i);
    return State::Dropping;
}

// Whether a set may go from one state to another. A set begins as staging; once done,
// only its side tables are dropped, without another state.
bool mayMove(State from, State to) {
    switch (to) {
        case State::Staging: return false;
        case State::Swapping: return from == State::Staging;
        case State::Copying: return from == State::Swapping;
        case State::Done: return from == State::Copying;
        case State::Undoing: return from == State::Swapping || from == State::Copying || from == State::Undoing;
        case State::Dropping: return from != State::Done;
    }
    return false;
}

// Children before the snippets they hang on: moved aside in this order, and copied in
// the other way round.
constexpr std::array<Table, 6> kTables = {Table::Attachments, Table::Annotations, Table::Comments,
                                          Table::Revisions,   Table::ActivityEvents, Table::Snippets};

constexpr int64_t kSliceRows = 100;
// How long a slice may keep the connection while others wait, and at the most.
constexpr auto kHold = milliseconds(20);
constexpr auto kLongestHold = milliseconds(200);

// ---- the account an import keeps ----

enum class Phase { Free, Writing, Swapping, Settling };

std::mutex gAccountMu;
std::condition_variable gAccountChanged;
// Written under the lock, read without it by the triggers, which run on whichever
// thread writes.
std::atomic<int64_t> gKept{0};
Phase gPhase = Phase::Free;
std::atomic<int64_t> gImportWaitMs{kImportWait.count()};
// The thread that writes the kept account's rows: the import's, or the one settling it.
thread_local bool tImporter = false;

void keepAccount(int64_t userID, Phase phase) {
    {
        std::lock_guard lock(gAccountMu);
        gKept = phase == Phase::Free ? 0 : userID;
        gPhase = phase;
    }
    gAccountChanged.notify_all();
}
void freeAccount() { keepAccount(0, Phase::Free); }

// This thread writes the kept account while it lives.
class AsImporter {
public:
    AsImporter() : was_(tImporter) { tImporter = true; }
    ~AsImporter() { tImporter = was_; }
    AsImporter(const AsImporter&) = delete;
    AsImporter& operator=(const AsImporter&) = delete;

private:
    bool was_;
};

// What a request of the kept account meets in each phase of its import; the one place
// that says which requests wait for what.
enum class Meets { Passes, Waits, Refused };
Meets meets(Phase phase, Access access) {
    bool writes = access == Access::Writes;
    switch (phase) {
        case Phase::Free: return Meets::Passes;
        // The new rows go to tables of their own: reads see the old ones, and a write
        // would be taken away by the swap.
        case Phase::Writing: return writes ? Meets::Waits : Meets::Passes;
        // The rows are part old and part new until the swap is through.
        case Phase::Swapping: return Meets::Waits;
        // Likewise, until a broken-off swap is undone; a write now could be taken away
        // by the undo, and is refused.
        case Phase::Settling: return writes ? Meets::Refused : Meets::Waits;
    }
    return Meets::Passes;
}

// Why a request that waited for the kept account gives up; under the lock.
const char* busyText() {
    switch (gPhase) {
        case Phase::Writing: return kImportRunningText;
        case Phase::Settling: return kUndoingText;
        default: return kSwapRunningText;
    }
}

// Waits under the lock until free() holds, ImportWait at most.
template <class Free>
void waitUntil(std::unique_lock<std::mutex>& lock, Free&& free) {
    if (!gAccountChanged.wait_for(lock, milliseconds(gImportWaitMs.load()), free)) throw AccountBusy(busyText());
}

// The guard triggers' test: a write to a row of the kept account, from another thread
// than the import's.
void refusesWrite(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int64_t kept = gKept.load();
    sqlite3_result_int(ctx, kept != 0 && !tImporter && sqlite3_value_int64(argv[0]) == kept);
}

// ---- the side tables ----

std::string retiredName(Table t) { return "retired_" + std::string(TableName(t)); }
std::string stagedName(Table t) { return TableIn(TableName(t), Rows::Staged); }

Known<bool> tableExists(std::string_view name) {
    return QueryExists("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(name)});
}

// The table's columns in their order, joined by commas.
std::string columnsOf(Table t) {
    std::string cols;
    Result read = Query("PRAGMA table_info(" + std::string(TableName(t)) + ")", {},
                        [&](const Row& r) { cols += (cols.empty() ? "" : ", ") + r.Text(1); });
    // Without its columns every statement of the table fails, and the swap with it.
    return read ? cols : std::string();
}

// Which rows of a table a step moves: those the public site never shows, in slices, or
// those it shows (the published snippets of either set, and their comments and
// attachments), all in one commit.
enum class Part { Hidden, Shown };

// The condition (to follow an AND) that picks a part's rows of a table; nothing when
// the part has none of them. A set without staged_shown (left by an older build) moves
// everything in slices.
std::optional<std::string> partOf(Table t, Part part, bool split) {
    std::string_view column;
    if (t == Table::Snippets) column = "id";
    else if (t == Table::Comments || t == Table::Attachments) column = "snippet_id";
    if (column.empty() || !split) {
        if (part == Part::Shown) return std::nullopt;
        return std::string();
    }
    return fmt::format(" AND {} {}IN (SELECT id FROM {})", column, part == Part::Hidden ? "NOT " : "", kShownTable);
}

bool splits() { return tableExists(kShownTable).value_or(false); }

// Statements in slices, each committed: a slice ends once others have waited for the
// connection for a moment, or it has held the connection for long.
class Slices {
public:
    Slices() : txn_(Transaction::Kind::Batches) {}
    bool Begun() const { return txn_.Begun(); }
    // Between two statements; false when the commit or the next begin failed.
    bool Next() {
        auto held = Clock::now() - since_;
        if (held < kLongestHold && !(held >= kHold && OthersWaiting())) return true;
        if (!txn_.Breathe()) return false;
        since_ = Clock::now();
        return true;
    }
    bool Commit() { return txn_.Commit(); }

private:
    Transaction txn_;
    Clock::time_point since_ = Clock::now();
};

// The statements of one slice, all or none of them: the slice's transaction goes on
// after the last one, when it may commit and let others in; false when one failed.
bool slice(Slices& s, std::initializer_list<std::pair<std::string, Args>> statements) {
    for (const auto& [sql, args] : statements)
        if (!Exec(sql, args)) return false;
    return s.Next();
}

// The last row of the next slice of a table after the row number after: at most
// kSliceRows rows that match where (with its arguments after the row number).
std::optional<int64_t> sliceEnd(const std::string& table, std::string_view where, Args args, int64_t after,
                                bool& failed) {
    std::optional<int64_t> last;
    args.insert(args.begin(), after);
    args.push_back(kSliceRows);
    Result r = Query("SELECT rowid FROM " + table + " WHERE rowid > ?" + std::string(where) + " ORDER BY rowid LIMIT ?",
                     args, [&](const Row& row) { last = row.Int(0); });
    failed = !r;
    return failed ? std::nullopt : last;
}

// Runs step for each slice of table's rows that match where, from the row number
// after on; false when a read or a step failed.
template <class Step>
bool eachSlice(const std::string& table, std::string_view where, const Args& args, Step&& step, int64_t after = 0) {
    bool failed = false;
    for (;;) {
        auto last = sliceEnd(table, where, args, after, failed);
        if (!last) return !failed;
        if (!step(after, *last)) return false;
        after = *last;
    }
}

// The set's owner and state; NotFound when there is no set.
struct SetState {
    int64_t userID = 0;
    State state = State::Staging;
};
Found<SetState> readState() {
    auto there = tableExists(kImportTable);
    if (!there.ok()) return {std::nullopt, there.status};
    if (!there.value) return {std::nullopt, Status::Missing()};
    return QueryOne<SetState>("SELECT user_id, state FROM " + std::string(kImportTable), {},
                              [](const Row& r) { return SetState{r.Int(0), stateNamed(r.View(1))}; });
}

std::optional<int64_t> progress(Table t, std::string_view column) {
    return QueryInt("SELECT " + std::string(column) + " FROM " + std::string(kProgressTable) + " WHERE name = ?",
                    {std::string(TableName(t))});
}

// A copy of the live table's definition under another name, with its primary key.
Status copyDefinition(Table t, const std::string& name) {
    std::string live(TableName(t));
    auto sql = QueryText("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {live});
    std::string head = "CREATE TABLE " + live;
    if (!sql || !sql->starts_with(head)) return {Code::Failed, "no definition of " + live};
    return Exec("CREATE TABLE " + name + sql->substr(head.size()));
}

// ---- moving rows ----

// The statements that move the user's live rows of a table matching where (after the
// user and the threshold) aside, keeping their row numbers.
std::array<std::string, 2> retiring(Table t, const std::string& cols, const std::string& where) {
    std::string live(TableName(t)), match = " WHERE user_id = ? AND rowid <= ?" + where;
    return {"INSERT INTO " + retiredName(t) + " (rowid, " + cols + ") SELECT rowid, " + cols + " FROM " + live + match,
            "DELETE FROM " + live + match};
}

// Moves the user's live rows of a table's part up to its threshold aside, in slices.
bool retire(Slices& s, Table t, int64_t userID, const std::string& cols, const std::string& part) {
    auto threshold = progress(t, "threshold");
    if (!threshold) return false;
    std::string live(TableName(t));
    return eachSlice(live, " AND user_id = ? AND rowid <= ?" + part, {userID, *threshold},
                     [&](int64_t after, int64_t last) {
                         auto [copy, remove] = retiring(t, cols, " AND rowid > ? AND rowid <= ?" + part);
                         Args rows = {userID, *threshold, after, last};
                         return slice(s, {{copy, rows}, {remove, rows}});
                     });
}

// What a staged snippet's column becomes as it is copied in: a slug that another user
// has taken meanwhile is given up, and the snippet is no longer published.
std::string snippetColumnIn(std::string_view col) {
    constexpr std::string_view kTaken =
        "(pub_slug IS NOT NULL AND EXISTS (SELECT 1 FROM snippets l WHERE l.pub_slug = s.pub_slug))";
    if (col == "is_public") return "CASE WHEN " + std::string(kTaken) + " THEN 0 ELSE is_public END";
    if (col == "pub_slug" || col == "published_at")
        return "CASE WHEN " + std::string(kTaken) + " THEN NULL ELSE " + std::string(col) + " END";
    return std::string(col);
}

std::string selectedIn(Table t, const std::string& cols) {
    if (t != Table::Snippets) return cols;
    std::string out;
    for (size_t at = 0; at <= cols.size();) {
        size_t end = cols.find(", ", at);
        if (end == std::string::npos) end = cols.size();
        out += (out.empty() ? "" : ", ") + snippetColumnIn(std::string_view(cols).substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// The statement that copies the staged rows of a table matching where in, in their order.
std::string copyingIn(Table t, const std::string& cols, const std::string& where) {
    return "INSERT INTO " + std::string(TableName(t)) + " (" + cols + ") SELECT " + selectedIn(t, cols) + " FROM " +
           stagedName(t) + " s WHERE 1" + where + " ORDER BY rowid";
}

// Copies the staged rows of a table's part in after the last one copied, in slices.
bool bringIn(Slices& s, Table t, const std::string& cols, const std::string& part) {
    auto cursor = progress(t, "cursor");
    if (!cursor) return false;
    return eachSlice(
        stagedName(t), part, {},
        [&](int64_t after, int64_t last) {
            return slice(s, {{copyingIn(t, cols, " AND rowid > ? AND rowid <= ?" + part), {after, last}},
                             {"UPDATE " + std::string(kProgressTable) + " SET cursor = ? WHERE name = ?",
                              {last, std::string(TableName(t))}}});
        },
        *cursor);
}

// The search mirror's entries of the old rows that the change-over takes out: taken out
// beforehand in slices (put = false), so that the one commit visitors may wait for is
// short, and put back by an undo (put = true). Nobody meets the gap: the owner's own
// reads wait for the swap, and the owner alone searches these rows.
bool mirrorOldShown(Slices& s, int64_t userID, bool split, bool put) {
    auto mirror = tableExists("snippets_fts");
    if (!mirror.ok()) return false;
    if (!split || !mirror.value) return true;
    auto threshold = progress(Table::Snippets, "threshold");
    if (!threshold) return false;
    std::string old = " AND user_id = ? AND rowid <= ?" + *partOf(Table::Snippets, Part::Shown, split);
    std::string rows = " WHERE rowid > ? AND rowid <= ?" + old;
    std::string sql = put ? "INSERT INTO snippets_fts(rowid, snippet_id, title, group_name, tags, note, content) "
                            "SELECT rowid, id, title, group_name, tags, note, content FROM snippets s" +
                                rows + " AND NOT EXISTS (SELECT 1 FROM snippets_fts f WHERE f.rowid = s.rowid)"
                          : "DELETE FROM snippets_fts WHERE rowid IN (SELECT rowid FROM snippets" + rows + ")";
    return eachSlice("snippets", old, {userID, *threshold}, [&](int64_t after, int64_t last) {
        return slice(s, {{sql, {after, last, userID, *threshold}}});
    });
}

// Takes the rows copied in out again, then puts the rows moved aside back. Once the
// copies are out the cursor goes back to none, so that an undo broken off and taken up
// again never takes out an old row put back under the same identifier.
bool putBack(Slices& s, Table t, int64_t userID, const std::string& cols, const std::string& part) {
    auto cursor = progress(t, "cursor");
    if (!cursor) return false;
    std::string live(TableName(t)), staged = stagedName(t), aside = retiredName(t);
    return eachSlice(staged, " AND rowid <= ?" + part, {*cursor},
                     [&](int64_t after, int64_t last) {
                         return slice(s, {{"DELETE FROM " + live + " WHERE user_id = ? AND id IN (SELECT id FROM " +
                                               staged + " WHERE rowid > ? AND rowid <= ?" + part + ")",
                                           {userID, after, last}}});
                     }) &&
           Exec("UPDATE " + std::string(kProgressTable) + " SET cursor = 0 WHERE name = ?",
                {std::string(TableName(t))}) &&
           eachSlice(aside, "", {}, [&](int64_t after, int64_t last) {
               Args rows = {after, last};
               // Under new row numbers: rows written since they were moved aside (another
               // user's) may have taken their old ones.
               return slice(s, {{"INSERT INTO " + live + " (" + cols + ") SELECT " + cols + " FROM " + aside +
                                     " WHERE rowid > ? AND rowid <= ? ORDER BY rowid",
                                 rows},
                                {"DELETE FROM " + aside + " WHERE rowid > ? AND rowid <= ?", rows}});
           });
}

// The one way a set goes from state to state: false when the write failed, or when the
// stored state is not one it may come from.
bool moveTo(State to) {
    // The stored names it may come from, or (as a name no build writes reads as
    // Dropping) those it may not.
    bool fromUnknown = mayMove(State::Dropping, to);
    Args args = {stateName(to)};
    std::string names;
    for (size_t i = 0; i < kStateNames.size(); ++i) {
        if (mayMove(State(i), to) == fromUnknown) continue;
        names += names.empty() ? "?" : ", ?";
        args.push_back(std::string(kStateNames[i]));
    }
    Result r = Exec("UPDATE " + std::string(kImportTable) + " SET state = ? WHERE state " +
                        (fromUnknown ? "NOT IN (" : "IN (") + names + ")",
                    args);
    return r && r.changes == 1;
}

// ---- files ----

// Files of the set already named for good: removed again when it is undone.
void removeNamedFiles(const std::vector<std::string>& names) {
    for (const auto& name : names) fsutil::Remove(fsutil::Join(UploadDir(), name));
}

// The pending files named for good, beside the uploads; false when one cannot be (and
// those named go).
bool namePendingFiles() {
    std::string pending = PendingDir(), uploads = UploadDir();
    std::vector<std::string> named;
    std::error_code ec;
    if (!fs::exists(pending, ec)) return true;
    bool all = true;
    for (fs::directory_iterator it(pending, ec), end; all && !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        all = fsutil::Move(it->path().string(), fsutil::Join(uploads, name));
        if (all) named.push_back(std::move(name));
    }
    if (!all || ec) {
        removeNamedFiles(named);
        return false;
    }
    fs::remove(pending, ec);
    return true;
}

void removePendingFiles() {
    std::string pending = PendingDir();
    std::error_code ec;
    if (!fs::exists(pending, ec)) return;
    for (fs::directory_iterator it(pending, ec), end; !ec && it != end; it.increment(ec))
        fsutil::Remove(it->path().string());
    fs::remove(pending, ec);
}

// The files the set brought, under the names its rows give them (its own identifier and
// extension; a record restored by an older file's name brought none), wherever they are
// by now: still pending, or named for good before a swap that is being undone.
bool removeBroughtFiles() {
    std::vector<std::string> names;
    Result read = Query("SELECT path FROM " + stagedName(Table::Attachments) + " WHERE path = id || '.' || ext", {},
                        [&](const Row& r) { names.push_back(storedName(r.View(0))); });
    if (!read) return false;
    for (const auto& name : names) {
        if (name.empty()) continue;
        fsutil::Remove(fsutil::Join(UploadDir(), name));
        fsutil::Remove(fsutil::Join(PendingDir(), name));
    }
    return true;
}

// Whether the set takes the old rows' files away once it is in place; a set of an
// older build has no say in it, and keeps them.
// Nothing when that cannot be read.
std::optional<bool> removesOldFiles() {
    if (!hasColumn(std::string(kImportTable), "remove_old_files")) return false;
    auto flag = QueryInt("SELECT remove_old_files FROM " + std::string(kImportTable));
    if (!flag) return std::nullopt;
    return *flag != 0;
}

// The old rows' files that no row names any more, once the set is in place; false when
// that could not be told for each, so that it is tried again.
bool removeOldFiles() {
    // The old rows go with the side tables, once their files are seen to.
    auto aside = tableExists(retiredName(Table::Attachments));
    if (!aside.ok()) return false;
    if (!aside.value) return true;
    auto removes = removesOldFiles();
    if (!removes) return false;
    if (!*removes) return true;
    std::vector<std::string> paths;
    Result read = Query("SELECT path FROM " + retiredName(Table::Attachments), {},
                        [&](const Row& r) { paths.push_back(r.Text(0)); });
    return read && RemoveUnnamedFiles(paths);
}

// ---- the steps of a swap ----

// Writes the settings the set brings.
bool writeSettings(int64_t userID) {
    std::optional<std::string> groups, site;
    int64_t owner = 0;
    Result read = Query("SELECT groups, site, site_owner FROM " + std::string(kImportTable), {}, [&](const Row& r) {
        groups = r.OptText(0);
        site = r.OptText(1);
        owner = r.Int(2);
    });
    if (!read) return false;
    auto parsed = [](const std::optional<std::string>& text) {
        return text ? jsonx::ParseBounded(*text).value_or(Json()) : Json();
    };
    Json g = parsed(groups), siteJson = parsed(site);
    bool ok = SettingUpdate(userID, [&](Json& s) {
        s["groups"] = g.is_object() ? g : Json::object();
        return true;
    });
    if (ok && owner != 0 && siteJson.is_object() && !siteJson.empty())
        ok = SettingUpdate(owner, [&](Json& s) {
            s.update(siteJson);
            return true;
        });
    return ok;
}

// Empties the side tables and drops them, the state table last; false when that failed
// (the next start goes on with it). Each statement commits by itself: once the set is
// swapped in or given up, a slice of this is never undone.
bool dropSideTables() {
    constexpr int64_t kDropRows = 500;
    std::vector<std::string> names = {std::string(kProgressTable), std::string(kShownTable)};
    for (Table t : kTables) {
        names.push_back(stagedName(t));
        names.push_back(retiredName(t));
    }
    names.push_back(std::string(kImportTable));
    for (const auto& name : names) {
        auto there = tableExists(name);
        if (!there.ok()) return false;
        if (!there.value) continue;
        // The state table has its one row; the others may hold a whole account.
        for (bool more = name != kImportTable; more; GiveWay()) {
            Result r = Exec("DELETE FROM " + name + " WHERE rowid IN (SELECT rowid FROM " + name + " LIMIT ?)",
                            {kDropRows});
            if (!r) return false;
            more = r.changes == kDropRows;
        }
        if (!Exec("DROP TABLE " + name)) return false;
    }
    return true;
}

// The swap's last commit: the rows the public site shows change over together, with
// the settings and the mark that the swap is done.
bool changeOver(int64_t userID, bool split) {
    Transaction t;
    bool ok = bool(t);
    for (Table table : kTables) {
        auto part = partOf(table, Part::Shown, split);
        if (!ok || !part) continue;
        auto threshold = progress(table, "threshold");
        auto [copy, remove] = retiring(table, columnsOf(table), *part);
        Args rows = {userID, threshold.value_or(0)};
        // Past this commit nothing is undone: of these old rows only the files are
        // looked at again.
        bool keep = table == Table::Attachments;
        ok = threshold && (!keep || Exec(copy, rows)) && Exec(remove, rows);
    }
    for (auto it = kTables.rbegin(); ok && it != kTables.rend(); ++it)
        if (auto part = partOf(*it, Part::Shown, split)) ok = bool(Exec(copyingIn(*it, columnsOf(*it), *part)));
    return ok && writeSettings(userID) && moveTo(State::Done) && t.Commit();
}

// Takes a swap from its mark to its last commit: the old rows that move in slices aside,
// the new ones in, the files named, then the change-over. The set's side tables are left
// to tidyDone.
bool finish(int64_t userID) {
    bool split = splits();
    {
        std::optional<UnshownWrites> unshown;
        if (split) unshown.emplace();
        Slices s;
        if (!s.Begun()) return false;
        for (Table t : kTables)
            if (!retire(s, t, userID, columnsOf(t), *partOf(t, Part::Hidden, split))) return false;
        if (!moveTo(State::Copying)) return false;
        for (auto it = kTables.rbegin(); it != kTables.rend(); ++it)
            if (!bringIn(s, *it, columnsOf(*it), *partOf(*it, Part::Hidden, split))) return false;
        if (!mirrorOldShown(s, userID, split, false) || !s.Commit()) return false;
    }
    // Before the rows that show them: a visitor never meets a row without its file.
    return namePendingFiles() && changeOver(userID, split);
}

// A swapped-in set: the old rows' files that no row names go, then its side tables;
// false when something is left for another try.
bool tidyDone() {
    if (!removeOldFiles() || !dropSideTables()) return false;
    removePendingFiles();
    return true;
}

// Gives the set up: from here on only its side tables and files are left to remove;
// false when its state could not be written. What cannot be dropped now is left to the
// next settling (setGone tells); the files are of no use any more.
bool giveUp() {
    if (!moveTo(State::Dropping)) return false;
    dropSideTables();
    removePendingFiles();
    return true;
}

// Undoes a swap from where it stands, then gives the set up; false when that failed.
bool undo(int64_t userID) {
    if (!moveTo(State::Undoing)) return false;
    bool split = splits();
    {
        std::optional<UnshownWrites> unshown;
        if (split) unshown.emplace();
        Slices s;
        if (!s.Begun()) return false;
        for (Table t : kTables)
            if (!putBack(s, t, userID, columnsOf(t), *partOf(t, Part::Hidden, split))) return false;
        if (!mirrorOldShown(s, userID, split, true) || !s.Commit()) return false;
    }
    return removeBroughtFiles() && giveUp();
}

bool setGone() { return !tableExists(kImportTable).value_or(true); }

// One try at bringing the set that is there to an end: a swap that is not done undone,
// one done or given up tidied; true once nothing of it is left. While its rows are part
// old and part new the account is kept.
bool settleOnce() {
    auto set = readState();
    if (!set) {
        if (!set.status.NotFound()) return false;
        // Side tables without their state, which nothing reads, or files of a set whose
        // tables went before its files did.
        if (tableExists(kImportTable).value_or(true) && !dropSideTables()) return false;
        removePendingFiles();
        return true;
    }
    int64_t userID = set->userID;
    State state = set->state;
    if (state == State::Swapping || state == State::Copying || state == State::Undoing) {
        keepAccount(userID, Phase::Settling);
        if (!undo(userID)) return false;
        freeAccount();
        return setGone();
    }
    freeAccount();
    if (state == State::Done) return tidyDone();
    return giveUp() && setGone();
}

// ---- settling in the background ----

// What a request could not settle in time is tried again here, ever more slowly,
// until it goes through.
class Settler {
public:
    ~Settler() { Stop(); }
    bool Running() const { return running_; }
    void Start() {
        std::lock_guard lock(mu_);
        if (running_) return;
        if (thread_.joinable()) thread_.join();  // one that has ended
        stop_ = false;
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    void Stop() {
        std::thread ending;
        {
            std::lock_guard lock(mu_);
            stop_ = true;
            ending = std::move(thread_);
        }
        wake_.notify_all();
        if (ending.joinable()) ending.join();
    }

private:
    void run() {
        AsImporter importer;
        for (auto pause = milliseconds(100);; pause = std::min(pause * 2, milliseconds(2000))) {
            {
                std::unique_lock lock(mu_);
                if (wake_.wait_for(lock, pause, [this] { return stop_; })) break;
            }
            if (settleOnce()) break;
        }
        running_ = false;
    }

    std::mutex mu_;
    std::condition_variable wake_;
    std::thread thread_;
    bool stop_ = false;
    std::atomic<bool> running_{false};
};

// Made on first use, after the connection's own statics: so at the process's end it
// is stopped before they go.
Settler& settler() {
    static Settler s;
    return s;
}

// Undoes the swap that failed, as long as the request may wait; false when it could not
// in that time.
bool undoInTime(int64_t userID) {
    auto until = Clock::now() + milliseconds(gImportWaitMs.load());
    for (auto pause = milliseconds(20);; pause = std::min(pause * 2, milliseconds(1000))) {
        if (undo(userID)) return true;
        if (Clock::now() + pause >= until) return false;
        std::this_thread::sleep_for(pause);
    }
}

// The moment the set counts: where each table's old rows end, which snippets the public
// site shows of either set, and the settings; from here on a crash leaves a swap to undo.
bool markSwapping(int64_t userID, const StagedSettings& settings) {
    Transaction mark;
    bool ok = bool(mark);
    for (Table t : kTables) {
        if (!ok) break;
        auto last = QueryInt("SELECT COALESCE(MAX(rowid), 0) FROM " + std::string(TableName(t)));
        ok = last && Exec("INSERT INTO " + std::string(kProgressTable) + " (name, threshold) VALUES (?, ?)",
                          {std::string(TableName(t)), *last});
    }
    std::string shown = "INSERT OR IGNORE INTO " + std::string(kShownTable) + " (id) SELECT id FROM ";
    ok = ok && Exec(shown + "snippets WHERE user_id = ? AND is_public = 1", {userID}) &&
         Exec(shown + stagedName(Table::Snippets) + " WHERE is_public = 1");
    std::optional<std::string> site;
    if (settings.site.is_object()) site = jsonx::Encode(settings.site);
    ok = ok &&
         Exec("UPDATE " + std::string(kImportTable) + " SET groups = ?, site = ?, site_owner = ?, remove_old_files = ?",
              {jsonx::Encode(settings.groups), OptArg(site), settings.siteOwner, int64_t(settings.removeOldFiles)}) &&
         moveTo(State::Swapping) && mark.Commit();
    if (!ok) mark.Rollback();
    return ok;
}

SwapOutcome swapIn(const StagedSettings& settings) {
    auto set = readState();
    if (!set || set->state != State::Staging) {
        freeAccount();
        return SwapOutcome::NothingChanged;
    }
    int64_t userID = set->userID;
    keepAccount(userID, Phase::Swapping);
    if (!markSwapping(userID, settings)) {
        // Undone first: dropped inside the mark, the set would come back with its rollback.
        DiscardStaged();
        return SwapOutcome::NothingChanged;
    }
    if (finish(userID)) {
        freeAccount();
        if (!tidyDone()) settler().Start();
        return SwapOutcome::Swapped;
    }
    // The answer will say that nothing changed: undone here while that goes through in
    // time, else in the background, and the account is kept until then.
    keepAccount(userID, Phase::Settling);
    if (undoInTime(userID)) {
        freeAccount();
        if (!setGone()) settler().Start();
        return SwapOutcome::NothingChanged;
    }
    settler().Start();
    return SwapOutcome::BeingUndone;
}

}  // namespace

std::string TableIn(std::string_view table, Rows rows) {
    return rows == Rows::Staged ? "staged_" + std::string(table) : std::string(table);
}

std::string PendingDir() { return fsutil::Join(UploadDir(), ".pending"); }

Status BeginStaged(int64_t userID) {
    if (settler().Running()) return {Code::Busy, "an earlier staged set is being settled"};
    // A set that a failure left behind is settled first.
    if (tableExists(kImportTable).value_or(true)) {
        AsImporter importer;
        if (!settleOnce()) {
            settler().Start();
            return {Code::Busy, "an earlier staged set is being settled"};
        }
    }
    if (tableExists(kImportTable).value_or(true)) return {Code::Failed, "an earlier staged set is still there"};
    Transaction begin;
    if (!begin) return {Code::Busy, "no transaction"};
    auto exec = [](const std::string& sql, const Args& args = {}) { return Status(Exec(sql, args)); };
    Status st = exec("CREATE TABLE " + std::string(kImportTable) +
                     " (user_id INTEGER NOT NULL, state TEXT NOT NULL, groups TEXT, site TEXT, site_owner INTEGER, "
                     "remove_old_files INTEGER NOT NULL DEFAULT 0)");
    if (st) st = exec("CREATE TABLE " + std::string(kProgressTable) +
                      " (name TEXT PRIMARY KEY, threshold INTEGER NOT NULL DEFAULT 0, cursor INTEGER NOT NULL DEFAULT 0)");
    if (st) st = exec("CREATE TABLE " + std::string(kShownTable) + " (id TEXT PRIMARY KEY)");
    for (Table t : kTables) {
        if (st) st = copyDefinition(t, stagedName(t));
        if (st) st = copyDefinition(t, retiredName(t));
    }
    // The look-ups of an import among its own rows: titles per group and slugs.
    if (st) st = exec("CREATE INDEX staged_snippets_title ON staged_snippets(user_id, group_name, LOWER(TRIM(title)))");
    if (st) st = exec("CREATE INDEX staged_snippets_pub ON staged_snippets(pub_slug)");
    if (st) st = exec("INSERT INTO " + std::string(kImportTable) + " (user_id, state) VALUES (?, ?)",
                      {userID, stateName(State::Staging)});
    if (st && !begin.Commit()) st = {Code::Failed, "commit"};
    if (!st) return st;
    removePendingFiles();
    keepAccount(userID, Phase::Writing);
    tImporter = true;
    return {};
}

SwapOutcome SwapStaged(const StagedSettings& settings) {
    SwapOutcome out = swapIn(settings);
    tImporter = false;
    return out;
}

void DiscardStaged() {
    auto there = tableExists(kImportTable);
    bool givenUp = there.ok() && (!there.value || giveUp());
    if (!givenUp) removePendingFiles();
    // What could not be dropped now is dropped in the background once the store lets it,
    // rather than left to the next start.
    if (!givenUp || !setGone()) settler().Start();
    freeAccount();
    tImporter = false;
}

void RecoverStaged() {
    AsImporter importer;
    if (!settleOnce()) settler().Start();
}

void StopSettling() {
    settler().Stop();
    freeAccount();
}

void SetImportWait(std::chrono::milliseconds wait) { gImportWaitMs = wait.count(); }

void AwaitAccount(int64_t userID, Access access) {
    if (tImporter || gKept.load() != userID) return;
    std::unique_lock lock(gAccountMu);
    auto now = [&] { return gKept.load() == userID ? meets(gPhase, access) : Meets::Passes; };
    waitUntil(lock, [&] { return now() != Meets::Waits; });
    if (now() == Meets::Refused) throw AccountBusy(kUndoingText);
}

void AwaitSwaps() {
    if (tImporter) return;
    std::unique_lock lock(gAccountMu);
    // As a reader of the kept account: only the rows that are part old and part new matter.
    waitUntil(lock, [] { return meets(gPhase, Access::Reads) != Meets::Waits; });
}

std::optional<std::string> GuardImportedAccounts() {
    Conn c;
    sqlite3* db = Handle(c).getHandle();
    if (sqlite3_create_function_v2(db, "tarnwick_import_refuses", 1, SQLITE_UTF8, nullptr, refusesWrite, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
        return std::string("import guard: ") + sqlite3_errmsg(db);
    constexpr std::array<std::pair<const char*, const char*>, 3> kWhen = {{
        {"INSERT", "tarnwick_import_refuses(NEW.user_id)"},
        {"UPDATE", "tarnwick_import_refuses(OLD.user_id) OR tarnwick_import_refuses(NEW.user_id)"},
        {"DELETE", "tarnwick_import_refuses(OLD.user_id)"},
    }};
    for (Table t : kTables) {
        for (const auto& [event, when] : kWhen) {
            auto r = Exec(fmt::format("CREATE TEMP TRIGGER IF NOT EXISTS import_guard_{0}_{1} BEFORE {1} ON {0} "
                                      "WHEN {2} BEGIN SELECT RAISE(ABORT, 'the account is kept by an import'); END",
                                      TableName(t), event, when));
            if (!r) return "import guard: " + r.error;
        }
    }
    return std::nullopt;
}

}  // namespace store
