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
#include <vector>

#include <fmt/format.h>

#include "platform/fsutil.h"
#include "store/content.h"
#include "store/settings.h"
#include "store/sql.h"

namespace store {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the side tables of a set say: which user, how far its swap has come, and the
// settings it writes. Each content table's progress is a row of staged_progress: the
// last row of the user's that the swap moves aside (threshold), and the last staged row
// copied in (cursor).
constexpr std::string_view kImportTable = "staged_import";
constexpr std::string_view kProgressTable = "staged_progress";
// The states of a set: being written; its swap moving the old rows aside, then copying
// the new ones in (a crash finishes it); being undone (a crash goes on undoing it);
// swapped in; given up. In the last two only the side tables are left to drop. The
// copying begins only once every old row is aside: until then the user's rows up to
// the threshold are all old ones, and after it none is.
constexpr const char* kStaging = "staging";
constexpr const char* kSwapping = "swapping";
constexpr const char* kCopying = "copying";
constexpr const char* kUndoing = "undoing";
constexpr const char* kDone = "done";
constexpr const char* kDropping = "dropping";

// Children before the snippets they hang on: moved aside in this order, and copied in
// the other way round.
constexpr std::array<Table, 6> kTables = {Table::Attachments, Table::Annotations, Table::Comments,
                                          Table::Revisions,   Table::ActivityEvents, Table::Snippets};

constexpr int64_t kSliceRows = 100;
// How long a slice may keep the connection while others wait, and at the most.
constexpr auto kHold = std::chrono::milliseconds(20);
constexpr auto kLongestHold = std::chrono::milliseconds(200);

// The account a replace import keeps, whether its swap runs, and whether the public site
// shows any of the rows it swaps.
std::mutex gAccountMu;
std::condition_variable gAccountFreed;
// Written under the lock, read without it by the triggers, which run on whichever
// thread writes.
std::atomic<int64_t> gKept{0};
bool gSwapping = false;
bool gSwapShown = false;
thread_local bool tImporter = false;

void keepAccount(int64_t userID, bool swapping, bool shown = false) {
    std::lock_guard lock(gAccountMu);
    gKept = userID;
    gSwapping = swapping;
    gSwapShown = swapping && shown;
    tImporter = userID != 0;
    if (userID == 0 || !swapping) gAccountFreed.notify_all();
}

// The swap's stretch of an import, or of a swap taken up again; then the account is kept
// as after says.
class Swapping {
public:
    Swapping(int64_t userID, int64_t after, bool shown) : after_(after) { keepAccount(userID, true, shown); }
    ~Swapping() { keepAccount(after_, false); }
    Swapping(const Swapping&) = delete;
    Swapping& operator=(const Swapping&) = delete;

private:
    int64_t after_;
};

// The guard triggers' test: a write to a row of the kept account, from another thread
// than the import's.
void refusesWrite(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int64_t kept = gKept.load();
    sqlite3_result_int(ctx, kept != 0 && !tImporter && sqlite3_value_int64(argv[0]) == kept);
}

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
    std::string state;
};
Found<SetState> readState() {
    auto there = tableExists(kImportTable);
    if (!there.ok()) return {std::nullopt, there.status};
    if (!there.value) return {std::nullopt, Status::Missing()};
    return QueryOne<SetState>("SELECT user_id, state FROM " + std::string(kImportTable), {},
                              [](const Row& r) { return SetState{r.Int(0), r.Text(1)}; });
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

// Moves the user's live rows of a table up to its threshold aside, keeping their row
// numbers.
bool retire(Slices& s, Table t, int64_t userID, const std::string& cols) {
    auto threshold = progress(t, "threshold");
    if (!threshold) return false;
    std::string live(TableName(t)), aside = retiredName(t);
    return eachSlice(live, " AND user_id = ? AND rowid <= ?", {userID, *threshold}, [&](int64_t after, int64_t last) {
        Args rows = {userID, after, last};
        return slice(s, {{"INSERT INTO " + aside + " (rowid, " + cols + ") SELECT rowid, " + cols + " FROM " + live +
                              " WHERE user_id = ? AND rowid > ? AND rowid <= ?",
                          rows},
                         {"DELETE FROM " + live + " WHERE user_id = ? AND rowid > ? AND rowid <= ?", rows}});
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

// Copies the staged rows of a table in after the last one copied, in their order.
bool bringIn(Slices& s, Table t, const std::string& cols) {
    auto cursor = progress(t, "cursor");
    if (!cursor) return false;
    std::string live(TableName(t)), staged = stagedName(t);
    return eachSlice(
        staged, "", {},
        [&](int64_t after, int64_t last) {
            return slice(s, {{"INSERT INTO " + live + " (" + cols + ") SELECT " + selectedIn(t, cols) + " FROM " +
                                  staged + " s WHERE rowid > ? AND rowid <= ? ORDER BY rowid",
                              {after, last}},
                             {"UPDATE " + std::string(kProgressTable) + " SET cursor = ? WHERE name = ?",
                              {last, std::string(TableName(t))}}});
        },
        *cursor);
}

// Takes the rows copied in out again, then puts the rows moved aside back. Once the
// copies are out the cursor goes back to none, so that an undo broken off and taken up
// again never takes out an old row put back under the same identifier.
bool putBack(Slices& s, Table t, int64_t userID, const std::string& cols) {
    auto cursor = progress(t, "cursor");
    if (!cursor) return false;
    std::string live(TableName(t)), staged = stagedName(t), aside = retiredName(t);
    return eachSlice(staged, " AND rowid <= ?", {*cursor},
                     [&](int64_t after, int64_t last) {
                         return slice(s, {{"DELETE FROM " + live + " WHERE user_id = ? AND id IN (SELECT id FROM " +
                                               staged + " WHERE rowid > ? AND rowid <= ?)",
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

bool setState(const char* state) {
    return bool(Exec("UPDATE " + std::string(kImportTable) + " SET state = ?", {std::string(state)}));
}

// Files of the set already named for good, when the swap fails after all: no row names
// them once it is undone.
void removeNamedFiles(const std::vector<std::string>& names) {
    for (const auto& name : names) fsutil::Remove(fsutil::Join(UploadDir(), name));
}

// The pending files named for good, beside the uploads: their names; nothing when one
// cannot be (and those named go).
std::optional<std::vector<std::string>> namePendingFiles() {
    std::string pending = PendingDir(), uploads = UploadDir();
    std::vector<std::string> named;
    std::error_code ec;
    if (!fs::exists(pending, ec)) return named;
    bool all = true;
    for (fs::directory_iterator it(pending, ec), end; all && !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        all = fsutil::Move(it->path().string(), fsutil::Join(uploads, name));
        if (all) named.push_back(std::move(name));
    }
    if (!all || ec) {
        removeNamedFiles(named);
        return std::nullopt;
    }
    fs::remove(pending, ec);
    return named;
}

void removePendingFiles() {
    std::string pending = PendingDir();
    std::error_code ec;
    if (!fs::exists(pending, ec)) return;
    for (fs::directory_iterator it(pending, ec), end; !ec && it != end; it.increment(ec))
        fsutil::Remove(it->path().string());
    fs::remove(pending, ec);
}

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
    std::vector<std::string> names = {std::string(kProgressTable)};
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

// Finishes a swap from where it stands: the rest of the old rows aside, the rest of the
// new ones in, the files and the settings, then the side tables go.
bool finish(int64_t userID, const std::string& state) {
    {
        Slices s;
        if (!s.Begun()) return false;
        if (state == kSwapping) {
            for (Table t : kTables)
                if (!retire(s, t, userID, columnsOf(t))) return false;
            if (!setState(kCopying)) return false;
        }
        for (auto it = kTables.rbegin(); it != kTables.rend(); ++it)
            if (!bringIn(s, *it, columnsOf(*it))) return false;
        if (!s.Commit()) return false;
    }
    auto named = namePendingFiles();
    if (!named) return false;
    {
        Transaction done;
        if (!done || !writeSettings(userID) || !setState(kDone) || !done.Commit()) {
            removeNamedFiles(*named);
            return false;
        }
    }
    dropSideTables();
    return true;
}

// Gives the set up: from here on only its side tables and files are left to remove.
bool giveUp() {
    if (!setState(kDropping)) return false;
    // What cannot be dropped now goes at the next start; the files are of no use any more.
    dropSideTables();
    removePendingFiles();
    return true;
}

// Undoes a swap from where it stands, then gives the set up; false when that failed.
bool undo(int64_t userID) {
    if (!setState(kUndoing)) return false;
    {
        Slices s;
        if (!s.Begun()) return false;
        for (Table t : kTables)
            if (!putBack(s, t, userID, columnsOf(t))) return false;
        if (!s.Commit()) return false;
    }
    return giveUp();
}

}  // namespace

std::string TableIn(std::string_view table, Rows rows) {
    return rows == Rows::Staged ? "staged_" + std::string(table) : std::string(table);
}

std::string PendingDir() { return fsutil::Join(UploadDir(), ".pending"); }

Status BeginStaged(int64_t userID) {
    // A set that a failure left behind is finished or undone first.
    if (tableExists(kImportTable).value_or(true)) RecoverStaged();
    if (tableExists(kImportTable).value_or(true)) return {Code::Failed, "an earlier staged set is still there"};
    Transaction begin;
    if (!begin) return {Code::Busy, "no transaction"};
    auto exec = [](const std::string& sql, const Args& args = {}) { return Status(Exec(sql, args)); };
    Status st = exec("CREATE TABLE " + std::string(kImportTable) +
                     " (user_id INTEGER NOT NULL, state TEXT NOT NULL, groups TEXT, site TEXT, site_owner INTEGER)");
    if (st) st = exec("CREATE TABLE " + std::string(kProgressTable) +
                      " (name TEXT PRIMARY KEY, threshold INTEGER NOT NULL DEFAULT 0, cursor INTEGER NOT NULL DEFAULT 0)");
    for (Table t : kTables) {
        if (st) st = copyDefinition(t, stagedName(t));
        if (st) st = copyDefinition(t, retiredName(t));
    }
    // The look-ups of an import among its own rows: titles per group and slugs.
    if (st) st = exec("CREATE INDEX staged_snippets_title ON staged_snippets(user_id, group_name, LOWER(TRIM(title)))");
    if (st) st = exec("CREATE INDEX staged_snippets_pub ON staged_snippets(pub_slug)");
    if (st) st = exec("INSERT INTO " + std::string(kImportTable) + " (user_id, state) VALUES (?, ?)",
                      {userID, std::string(kStaging)});
    if (st && !begin.Commit()) st = {Code::Failed, "commit"};
    if (!st) return st;
    removePendingFiles();
    keepAccount(userID, false);
    return {};
}

namespace {

// Whether the account's old rows or its staged ones hold a published snippet; a read
// that fails counts as yes.
bool publishes(int64_t userID) {
    for (const std::string& table : {std::string(TableName(Table::Snippets)), stagedName(Table::Snippets)}) {
        if (QueryExists("SELECT 1 FROM " + table + " WHERE user_id = ? AND is_public = 1 LIMIT 1", {userID}).value_or(true))
            return true;
    }
    return false;
}

Status swapIn(const StagedSettings& settings) {
    auto set = readState();
    if (!set || set->state != kStaging) return {Code::Failed, "no staged set"};
    // The import ends with its swap.
    Swapping swapping(set->userID, 0, publishes(set->userID));
    {
        // The moment the set counts: from here on a crash finishes the swap.
        Transaction mark;
        bool ok = bool(mark);
        for (Table t : kTables) {
            if (!ok) break;
            auto last = QueryInt("SELECT COALESCE(MAX(rowid), 0) FROM " + std::string(TableName(t)));
            ok = last && Exec("INSERT INTO " + std::string(kProgressTable) + " (name, threshold) VALUES (?, ?)",
                              {std::string(TableName(t)), *last});
        }
        std::optional<std::string> site;
        if (settings.site.is_object()) site = jsonx::Encode(settings.site);
        ok = ok &&
             Exec("UPDATE " + std::string(kImportTable) + " SET state = ?, groups = ?, site = ?, site_owner = ?",
                  {std::string(kSwapping), jsonx::Encode(settings.groups), OptArg(site), settings.siteOwner}) &&
             mark.Commit();
        if (!ok) {
            // Undone first: dropped inside the mark, the set would come back with its rollback.
            mark.Rollback();
            DiscardStaged();
            return {Code::Failed, "the swap could not begin"};
        }
    }
    if (finish(set->userID, kSwapping)) return {};
    // An undo that fails too is taken up again at the next start.
    undo(set->userID);
    return {Code::Failed, "the swap failed and was undone"};
}

}  // namespace

Status SwapStaged(const StagedSettings& settings) {
    Status st = swapIn(settings);
    keepAccount(0, false);
    return st;
}

void DiscardStaged() {
    auto there = tableExists(kImportTable);
    if (there.ok() && (!there.value || !giveUp())) removePendingFiles();
    keepAccount(0, false);
}

void RecoverStaged() {
    auto set = readState();
    // A set whose state cannot be read now waits for the next start.
    if (!set && !set.status.NotFound()) return;
    if (!set) {
        // Files of a set whose tables went before its files did; or side tables without
        // their state, which nothing reads.
        if (tableExists(kImportTable).value_or(false) && !dropSideTables()) return;
        removePendingFiles();
        return;
    }
    if (set->state == kSwapping || set->state == kCopying) {
        Swapping swapping(set->userID, gKept.load(), true);
        if (finish(set->userID, set->state)) return;
        undo(set->userID);
    } else if (set->state == kUndoing) {
        Swapping swapping(set->userID, gKept.load(), true);
        undo(set->userID);
    } else if (set->state == kDone) {
        dropSideTables();
    } else {
        giveUp();
    }
}

void AwaitAccount(int64_t userID, bool writes) {
    if (tImporter) return;
    std::unique_lock lock(gAccountMu);
    gAccountFreed.wait(lock, [&] { return gKept != userID || (!writes && !gSwapping); });
}

void AwaitSwaps() {
    if (tImporter) return;
    std::unique_lock lock(gAccountMu);
    gAccountFreed.wait(lock, [] { return !gSwapping; });
}

void AwaitPublicSwaps() {
    if (tImporter) return;
    std::unique_lock lock(gAccountMu);
    gAccountFreed.wait(lock, [] { return !gSwapShown; });
}

std::optional<std::string> GuardImportedAccounts() {
    // A new connection: no import keeps an account.
    keepAccount(0, false);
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
