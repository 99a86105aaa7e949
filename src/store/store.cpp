#include "store/store.h"
#include "store/sql.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <sqlite3.h>

#include "platform/fsutil.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/timeutil.h"
#include "platform/utf8.h"
#include "store/staged.h"

namespace store {

namespace fs = std::filesystem;

namespace {

std::recursive_mutex gMutex;
std::atomic<int> gWaiting{0};  // threads waiting for the connection
std::atomic<uint64_t> gTakes{0};  // times the connection was taken, to tell it is in use

std::unique_ptr<SQLite::Database> gDB;
std::atomic<Writes*> gWrites{nullptr};
std::string gDataDir;
std::atomic<bool> gFtsUsable{false};
std::string gWriteRefusal;
// A connection that cannot write: SQLite opens the file read-only where the folder or the
// file refuses writing, and keeps it so once the folder lets it again; a write refused as
// read-only tells the same. Opened anew at a write, once a second at most.
std::atomic<bool> gCannotWrite{false};
std::atomic<int64_t> gReopenTried{0};  // steady-clock milliseconds
constexpr int64_t kReopenEveryMs = 1000;
// Rows of content tables changed through this process's connections.
std::atomic<uint64_t> gContentChanges{0};
// The database file opened once more, read-only, for the change counter in its header
// (bytes 24 to 27), which every commit of any connection moves in rollback-journal
// mode. It stays open with the connection: closing a descriptor of the file would
// drop the connection's locks. -1 in WAL mode, where the counter does not move.
std::atomic<int> gHeaderFd{-1};
std::atomic<int64_t> gSeenHeader{-1};
std::atomic<int64_t> gExternalVersion{0};

// Waiting for another process's lock on the file. Statements queued behind the one
// that met the lock share its wait rather than each waiting it whole again, and once
// the wait gave up, statements fail at once until a whole wait has passed or the lock
// is seen gone, so no request waits much longer than kLockWait while the lock stays.
std::atomic<int64_t> gLockWaitMs{kLockWait.count()};
std::atomic<int64_t> gLongestTurnMs{kLongestTurn.count()};
std::atomic<int64_t> gLockGivesUp{0};  // steady-clock milliseconds; 0 while nothing waits
thread_local bool tMetLock = false;

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The engine's busy handler: whether to try once more, after a short sleep.
int waitForLock(void*, int tries) {
    int64_t now = steadyMs(), wait = gLockWaitMs.load();
    int64_t until = gLockGivesUp.load();
    if (tries == 0) {
        tMetLock = true;
        if (until == 0 || now >= until + wait) gLockGivesUp = until = now + wait;
    }
    if (now >= until) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(until - now, tries < 3 ? 1 << tries : 10)));
    return 1;
}

// After each statement: one that met the lock and then got through, or that wrote,
// saw the lock gone.
void afterStatement(bool ok, bool wrote) {
    if (ok && (tMetLock || wrote)) gLockGivesUp = 0;
    tMetLock = false;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string resolveDataDir() {
    std::string d = env("TARNWICK_DATA_DIR");
    if (!d.empty()) return d;
    std::string exe = ExecutableDir();
    return exe.empty() ? "data" : (fs::path(exe) / "data").string();
}

// The database is opened as a file: URI, so the path is percent-escaped; a
// directory named with "?", "#" or "%" still names the one file.
std::string fileURI(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "file:";
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void bindArgs(SQLite::Statement& st, const Args& args) {
    int i = 1;
    for (const auto& a : args) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>) st.bind(i);
                else st.bind(i, v);
            },
            a);
        ++i;
    }
}

const char* const kCreate[] = {
    R"(CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  display_name TEXT,
  is_admin INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  api_token TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS snippets (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  title TEXT NOT NULL,
  group_name TEXT NOT NULL DEFAULT '未分组',
  lang TEXT NOT NULL DEFAULT 'plaintext',
  tags TEXT NOT NULL DEFAULT '[]',
  content TEXT NOT NULL DEFAULT '',
  starred INTEGER NOT NULL DEFAULT 0,
  star_color TEXT,
  note TEXT NOT NULL DEFAULT '',
  fork_of TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  is_public INTEGER NOT NULL DEFAULT 0,
  pub_slug TEXT,
  published_at TEXT,
  pinned INTEGER NOT NULL DEFAULT 0,
  todo_status TEXT NOT NULL DEFAULT '',
  due_at TEXT,
  content_format TEXT NOT NULL DEFAULT 'md',
  meta_desc TEXT NOT NULL DEFAULT '',
  meta_keywords TEXT NOT NULL DEFAULT ''
))",
    "CREATE INDEX IF NOT EXISTS idx_snippets_user ON snippets(user_id)",
    "CREATE INDEX IF NOT EXISTS idx_snippets_todo ON snippets(user_id, todo_status)",
    "CREATE INDEX IF NOT EXISTS idx_snippets_pub ON snippets(pub_slug)",
    R"(CREATE TABLE IF NOT EXISTS annotations (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  snippet_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  block_index INTEGER NOT NULL DEFAULT 0,
  line_no INTEGER NOT NULL DEFAULT 0,
  offset_start INTEGER NOT NULL DEFAULT 0,
  offset_end INTEGER NOT NULL DEFAULT 0,
  quote_text TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  color TEXT,
  parent_id TEXT,
  created_at TEXT NOT NULL
))",
    "CREATE INDEX IF NOT EXISTS idx_annotations_snip ON annotations(user_id, snippet_id)",
    R"(CREATE TABLE IF NOT EXISTS attachments (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  snippet_id TEXT NOT NULL,
  filename TEXT NOT NULL,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  ext TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL,
  created_at TEXT NOT NULL
))",
    "CREATE INDEX IF NOT EXISTS idx_attachments_snip ON attachments(user_id, snippet_id)",
    R"(CREATE TABLE IF NOT EXISTS user_settings (
  user_id INTEGER PRIMARY KEY,
  data TEXT NOT NULL DEFAULT '{}'
))",
    R"(CREATE TABLE IF NOT EXISTS comments (
  id TEXT PRIMARY KEY,
  snippet_id TEXT NOT NULL,
  user_id INTEGER NOT NULL,
  author_name TEXT NOT NULL,
  author_email TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  ip_hash TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  reviewed_at TEXT,
  reply TEXT NOT NULL DEFAULT '',
  replied_at TEXT
))",
    "CREATE INDEX IF NOT EXISTS idx_comments_snip ON comments(snippet_id, status)",
    "CREATE INDEX IF NOT EXISTS idx_comments_user ON comments(user_id, status)",
    R"(CREATE TABLE IF NOT EXISTS revisions (
  id TEXT PRIMARY KEY,
  snippet_id TEXT NOT NULL,
  user_id INTEGER NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  lang TEXT NOT NULL DEFAULT 'plaintext',
  content TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
))",
    "CREATE INDEX IF NOT EXISTS idx_revisions_snip ON revisions(snippet_id, created_at)",
    R"(CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id INTEGER,
  csrf TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  expires_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS activity_events (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  snippet_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
))",
    "CREATE INDEX IF NOT EXISTS idx_events_user_day ON activity_events(user_id, created_at)",
};

struct AddedColumn {
    const char* table;
    const char* column;
    const char* declaration;
};

const AddedColumn kAddedColumns[] = {
    {"snippets", "content_format", "TEXT NOT NULL DEFAULT 'md'"},
    {"snippets", "meta_desc", "TEXT NOT NULL DEFAULT ''"},
    {"snippets", "meta_keywords", "TEXT NOT NULL DEFAULT ''"},
    {"comments", "reply", "TEXT NOT NULL DEFAULT ''"},
    {"comments", "replied_at", "TEXT"},
};

// Indexes for the lookups that would otherwise walk every row of a user: the title
// check of a save, the workspace snapshot (newest created first) and the search
// (newest updated first). The DESC columns make ties come in row order, as they did
// when these orders were sorted.
// The sessions by expiry, for the sweep of expired ones, and apart those whose expiry
// is in another form than the one written here, which do not order as text.
const std::string kLookupIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_snippets_title ON snippets(user_id, group_name, LOWER(TRIM(title)))",
    "CREATE INDEX IF NOT EXISTS idx_snippets_created ON snippets(user_id, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_snippets_updated ON snippets(user_id, updated_at DESC)",
    // The public list in its order: read anew whenever content changes, it would walk
    // every user's snippets each time.
    "CREATE INDEX IF NOT EXISTS idx_snippets_public ON snippets(pinned DESC, published_at DESC, id DESC) "
    "WHERE is_public = 1",
    "CREATE INDEX IF NOT EXISTS idx_sessions_expires ON sessions(expires_at)",
    fmt::format("CREATE INDEX IF NOT EXISTS idx_sessions_other_expiry ON sessions(expires_at) "
                "WHERE expires_at NOT GLOB '{}'",
                kSessionExpiryForm),
};

const char* const kTriggers[] = {
    R"(CREATE TRIGGER IF NOT EXISTS snippets_fts_ai AFTER INSERT ON snippets BEGIN
  INSERT INTO snippets_fts(rowid, snippet_id, title, group_name, tags, note, content)
  VALUES (new.rowid, new.id, new.title, new.group_name, new.tags, new.note, new.content);
END)",
    R"(CREATE TRIGGER IF NOT EXISTS snippets_fts_ad AFTER DELETE ON snippets BEGIN
  DELETE FROM snippets_fts WHERE rowid = old.rowid;
END)",
    R"(CREATE TRIGGER IF NOT EXISTS snippets_fts_au AFTER UPDATE ON snippets BEGIN
  DELETE FROM snippets_fts WHERE rowid = old.rowid;
  INSERT INTO snippets_fts(rowid, snippet_id, title, group_name, tags, note, content)
  VALUES (new.rowid, new.id, new.title, new.group_name, new.tags, new.note, new.content);
END)",
};

// A connection to the database file of the data directory; throws what the engine says.
std::unique_ptr<SQLite::Database> openFile(const std::string& dataDir) {
    std::string file = (fs::path(dataDir) / "app.sqlite").string();
    auto db = std::make_unique<SQLite::Database>(
        fileURI(file), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
    sqlite3_busy_handler(db->getHandle(), waitForLock, nullptr);
    return db;
}

bool readOnly(SQLite::Database& db) { return sqlite3_db_readonly(db.getHandle(), "main") == 1; }

// The pragmas of a connection just opened.
std::optional<std::string> setPragmas() {
    // A database that cannot be written keeps the journal it has, and is still read.
    std::ignore = Exec("PRAGMA journal_mode = TRUNCATE");
    if (auto r = Exec("PRAGMA foreign_keys = ON"); !r) return r.error;
    return std::nullopt;
}

std::string openHandle(const std::string& dataDir) {
    std::string err;
    if (!fsutil::MkdirAll(dataDir, 0775, &err)) return err;
    try {
        auto db = openFile(dataDir);
        std::lock_guard lock(gMutex);
        gCannotWrite = readOnly(*db);
        gReopenTried = 0;
        gDB = std::move(db);
        gDataDir = dataDir;
        gLockGivesUp = 0;
    } catch (const std::exception& e) {
        return e.what();
    }
    return setPragmas().value_or("");
}

}  // namespace

std::string ExecutableDir() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p.parent_path().string();
}

std::string DataDir() {
    std::lock_guard lock(gMutex);
    return gDataDir;
}

std::string UploadDir() {
    std::string d = env("TARNWICK_UPLOAD_DIR");
    if (!d.empty()) return d;
    return (fs::path(DataDir()) / "uploads").string();
}

std::string SiteRoot() {
    std::string d = env("TARNWICK_SITE_ROOT");
    if (!d.empty()) return d;
    std::string exe = ExecutableDir();
    if (!exe.empty()) return exe;
    return fs::path(DataDir()).parent_path().string();
}

bool AllowReg() {
    std::string v = str::ToLowerASCII(utf8::TrimSpace(env("TARNWICK_ALLOW_REG")));
    return !(v == "0" || v == "false" || v == "no" || v == "off");
}

std::optional<std::string> Open() { return OpenAt(resolveDataDir()); }

namespace {

// Every table but sessions, which change with every new visitor and nothing shown
// depends on them.
constexpr const char* kContentTables[] = {"users",       "snippets",      "revisions", "annotations",
                                          "attachments", "user_settings", "comments",  "activity_events"};

// The triggers run on the thread that writes.
thread_local bool tUnshown = false;

void countContentChange(sqlite3_context* ctx, int, sqlite3_value**) {
    if (!tUnshown) gContentChanges.fetch_add(1, std::memory_order_relaxed);
    sqlite3_result_null(ctx);
}

// The file's change counter, or -1 when it cannot be read.
int64_t headerChangeCounter() {
    int fd = gHeaderFd.load(std::memory_order_acquire);
    unsigned char b[4];
    if (fd < 0 || ::pread(fd, b, sizeof b, 24) != sizeof b) return -1;
    return int64_t(b[0]) << 24 | int64_t(b[1]) << 16 | int64_t(b[2]) << 8 | int64_t(b[3]);
}

void watchHeader(const std::string& file) {
    int fd = -1;
    if (str::ToLowerASCII(QueryText("PRAGMA journal_mode").value_or("")) != "wal")
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // The connection the old descriptor served is closed already.
    if (int old = gHeaderFd.exchange(fd); old >= 0) ::close(old);
    gSeenHeader = -1;
}

// Counts every changed row of the content tables through the open connection.
std::optional<std::string> watchContent() {
    Conn c;
    // Whatever was read before came from another connection.
    gContentChanges.fetch_add(1, std::memory_order_relaxed);
    if (sqlite3_create_function_v2(Handle(c).getHandle(), "tarnwick_content_changed", 0, SQLITE_UTF8, nullptr,
                                   countContentChange, nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::string("content watch: ") + sqlite3_errmsg(Handle(c).getHandle());
    // TEMP triggers live with the connection only; the database file stays as it is.
    for (const char* table : kContentTables) {
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            auto r = Exec(fmt::format("CREATE TEMP TRIGGER IF NOT EXISTS content_{0}_{1} AFTER {1} ON {0} "
                                      "BEGIN SELECT tarnwick_content_changed(); END",
                                      table, event));
            if (!r) return "content watch: " + r.error;
        }
    }
    return std::nullopt;
}

// Tried rather than read from the permission bits: root writes where the bits say
// no, while a read-only mount or an immutable file refuses even root.
std::string writeRefusal(const std::string& dataDir) {
    errno = 0;
    if (!fsutil::TempFile::Create(dataDir)) return errno ? std::strerror(errno) : "无法新建文件";
    Conn c;
    if (sqlite3_db_readonly(Handle(c).getHandle(), "main") == 1) return "app.sqlite 只读";
    return {};
}

}  // namespace

std::optional<std::string> OpenAt(const std::string& dataDir) {
    // What settled the set of the store open so far must not act on the new one.
    StopSettling();
    std::string err = openHandle(dataDir);
    if (!err.empty()) return err;
    gWriteRefusal = writeRefusal(dataDir);
    if (auto failed = migrate()) return failed;
    watchHeader((fs::path(dataDir) / "app.sqlite").string());
    auto watching = watchContent();
    if (!watching) watching = GuardImportedAccounts();
    // A replace import that a crash broke off is undone (or tidied, once done) before anything is read.
    if (!watching) RecoverStaged();
    return watching;
}

namespace {

bool readsOnly(SQLite::Database& db, std::string_view sql);

// Whether a statement of the connection is being stepped through (the engine keeps
// statements of its own prepared, which are not).
bool stepping(sqlite3* db) {
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st))
        if (sqlite3_stmt_busy(st)) return true;
    return false;
}

// Opens the connection anew, under its lock, before a write (sql, or a transaction's
// begin) when it cannot write and the folder now lets it: only while no transaction is
// open and no statement being stepped, which would still need the old one. Reads never
// reopen it, so nothing a reader set on the connection (a deadline) is lost.
void reopenToWrite(std::optional<std::string_view> sql = std::nullopt) {
    static bool reopening = false;
    if (!gCannotWrite.load(std::memory_order_relaxed) || reopening || !gDB) return;
    int64_t now = steadyMs();
    if (now - gReopenTried.load() < kReopenEveryMs) return;
    sqlite3* old = gDB->getHandle();
    if (!sqlite3_get_autocommit(old) || stepping(old) || (sql && readsOnly(*gDB, *sql))) return;
    gReopenTried = now;
    std::unique_ptr<SQLite::Database> fresh;
    try {
        fresh = openFile(gDataDir);
    } catch (const std::exception&) {
        return;
    }
    if (readOnly(*fresh)) return;
    reopening = true;
    bool openedReadOnly = readOnly(*gDB);
    std::swap(gDB, fresh);
    gCannotWrite = false;
    auto failed = setPragmas();
    if (!failed) failed = watchContent();
    if (!failed) failed = GuardImportedAccounts();
    if (failed) {
        // Without its watch and its guard it may not serve: the old one goes on until the next try.
        std::swap(gDB, fresh);
        gCannotWrite = true;
        reopening = false;
        return;
    }
    fresh.reset();
    gWriteRefusal.clear();
    // What a start on a folder that it could not write left undone.
    if (openedReadOnly) {
        std::ignore = migrate();
        ProbeFTS();
    }
    reopening = false;
}

bool refusedAsReadOnly(const std::exception& e) {
    auto* engine = dynamic_cast<const SQLite::Exception*>(&e);
    return engine && (engine->getErrorCode() & 0xff) == SQLITE_READONLY;
}

}  // namespace

UnshownWrites::UnshownWrites() : was_(tUnshown) { tUnshown = true; }
UnshownWrites::~UnshownWrites() { tUnshown = was_; }

ContentVersion CurrentContentVersion() {
    ContentVersion v;
    v.local = gContentChanges.load(std::memory_order_relaxed);
    // Without a commit since the last look, no other connection can have changed anything.
    int64_t header = headerChangeCounter();
    if (header >= 0 && header == gSeenHeader.load(std::memory_order_acquire)) {
        v.external = gExternalVersion.load(std::memory_order_relaxed);
        return v;
    }
    Conn c;
    auto version = QueryInt("PRAGMA data_version");  // moves with other connections' commits only
    if (!version) {
        v.known = false;
        return v;
    }
    gExternalVersion = v.external = *version;
    gSeenHeader.store(header, std::memory_order_release);
    return v;
}

bool hasColumn(const std::string& table, const std::string& column) {
    bool found = false;
    // Unreadable, it counts as missing: adding the column then fails and says why.
    auto read = Query("PRAGMA table_info(" + table + ")", {}, [&](const Row& r) {
        if (r.Text(1) == column) found = true;
    });
    return read && found;
}

std::optional<std::string> migrate() {
    Conn c;
    for (const char* sql : kCreate) {
        auto r = Exec(sql);
        if (!r) return "migrate: " + r.error;
    }
    for (const auto& col : kAddedColumns) {
        if (hasColumn(col.table, col.column)) continue;
        auto r = Exec(std::string("ALTER TABLE ") + col.table + " ADD COLUMN " + col.column + " " + col.declaration);
        if (!r) return std::string("migrate add column ") + col.table + "." + col.column + ": " + r.error;
    }
    for (const auto& sql : kLookupIndexes) {
        auto r = Exec(sql);
        // They only make lookups fast: a database that cannot be written is still read.
        if (!r && gWriteRefusal.empty()) return "migrate: " + r.error;
    }
    const char* fts =
        "CREATE VIRTUAL TABLE IF NOT EXISTS snippets_fts USING fts5(snippet_id UNINDEXED, title, group_name, tags, "
        "note, content, tokenize='{}')";
    // Without either tokenizer there is no mirror (the check below), and searches walk the rows.
    if (!Exec(str::ReplaceAll(fts, "{}", "trigram"))) std::ignore = Exec(str::ReplaceAll(fts, "{}", "unicode61"));
    if (!QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'snippets_fts'").value_or(0))
        return std::nullopt;
    for (const char* sql : kTriggers) {
        auto r = Exec(sql);
        if (!r) return "fts trigger: " + r.error;
    }
    // The mirror's own size table counts its rows without reading their texts.
    auto mirrored = QueryInt("SELECT COUNT(*) FROM snippets_fts_docsize");
    if (!mirrored) mirrored = QueryInt("SELECT COUNT(*) FROM snippets_fts");
    auto stored = QueryInt("SELECT COUNT(*) FROM snippets");
    if (mirrored == stored) return std::nullopt;
    for (const char* sql : {"INSERT INTO snippets_fts(rowid, snippet_id, title, group_name, tags, note, content) "
                            "SELECT rowid, id, title, group_name, tags, note, content FROM snippets "
                            "WHERE rowid NOT IN (SELECT rowid FROM snippets_fts)",
                            "DELETE FROM snippets_fts WHERE snippet_id NOT IN (SELECT id FROM snippets)"}) {
        auto r = Exec(sql);
        // A mirror out of step finds the wrong snippets; only a database that cannot be
        // written starts with it as it is.
        if (!r && gWriteRefusal.empty()) return "fts mirror: " + r.error;
    }
    return std::nullopt;
}

void ProbeFTS() {
    // A write that is rolled back proves the mirror writable without a commit, and
    // leaves no probe row to find again among all the others.
    Transaction probe;
    gFtsUsable = probe && Exec(
                              "INSERT INTO snippets_fts(snippet_id, title, group_name, tags, note, content) "
                              "VALUES ('__probe__', 'abc', '', '[]', '', '')");
}

bool FtsUsable() { return gFtsUsable; }

std::string WriteRefusal() {
    std::lock_guard lock(gMutex);
    return gWriteRefusal;
}

void SetLockWait(std::chrono::milliseconds wait) { gLockWaitMs = wait.count(); }

void SetLongestTurn(std::chrono::milliseconds turn) { gLongestTurnMs = turn.count(); }

std::string NewID() { return rnd::Hex(7); }

std::string Now() { return timeutil::StampUTC(timeutil::Now()); }

namespace {

std::unique_lock<std::recursive_mutex> takeLock() {
    std::unique_lock lock(gMutex, std::try_to_lock);
    if (!lock) {
        ++gWaiting;
        lock.lock();
        --gWaiting;
    }
    gTakes.fetch_add(1, std::memory_order_relaxed);
    return lock;
}

// Whether no other thread holds the connection or waits for it, nor took it within the
// last moment.
bool leftAlone(std::chrono::microseconds moment) {
    uint64_t takes = gTakes.load(std::memory_order_relaxed);
    std::this_thread::sleep_for(moment);
    if (gWaiting.load() > 0 || gTakes.load(std::memory_order_relaxed) != takes) return false;
    std::unique_lock free(gMutex, std::try_to_lock);
    return free.owns_lock();
}

}  // namespace

Conn::Conn() : lock_(takeLock()) {}

Transaction::Transaction(Kind kind) : kind_(kind), conn_(std::in_place) { open_ = begin(); }

Transaction::~Transaction() { Rollback(); }

bool Transaction::begin() {
    // Reads inside a transaction that is already open simply join it.
    if (kind_ == Kind::Read) return sqlite3_get_autocommit(Handle(*conn_).getHandle()) && Exec("BEGIN");
    reopenToWrite();
    return bool(Exec("BEGIN IMMEDIATE"));
}

void GiveWay() {
    for (int i = 0; i < 20 && gWaiting.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool OthersWaiting() { return gWaiting.load() > 0; }

// Lets go of the connection until the requests waiting for it have had their turn. A
// request takes it anew for each of its statements, so the turn lasts until the
// connection is left alone for a moment, and a few tens of milliseconds at most.
void Transaction::letOthersIn() {
    conn_.reset();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(gLongestTurnMs.load());
    while (!leftAlone(std::chrono::milliseconds(1)) && std::chrono::steady_clock::now() < end) {
    }
    conn_.emplace();
}

bool Transaction::Breathe() {
    if (!Commit()) return false;
    letOthersIn();
    open_ = begin();
    return open_;
}

bool Transaction::Commit() {
    if (!open_) return false;
    bool ok = bool(Exec("COMMIT"));
    if (!ok) rolledBack();
    open_ = false;
    return ok;
}

namespace {

// A ROLLBACK that fails finds the transaction ended already: the engine ends it itself
// when a failure leaves it nothing to go on with.
void rollBack() { std::ignore = Exec("ROLLBACK"); }

}  // namespace

void Transaction::rolledBack() {
    rollBack();
    // Pages built from rows read between batches showed what is now gone.
    gContentChanges.fetch_add(1, std::memory_order_relaxed);
}

void Transaction::Rollback() {
    if (!open_) return;
    if (kind_ == Kind::Read)
        rollBack();  // nothing was written
    else
        rolledBack();
    open_ = false;
}

Deadline::Deadline(std::chrono::milliseconds limit) : end_(std::chrono::steady_clock::now() + limit) {
    // Checked every hundred steps of the engine: a step can be one function call over a
    // whole long text, so checking seldom would let the time run far past.
    sqlite3_progress_handler(Handle(conn_).getHandle(), 100, &Deadline::check, this);
}

Deadline::~Deadline() { sqlite3_progress_handler(Handle(conn_).getHandle(), 0, nullptr, nullptr); }

int Deadline::check(void* self) {
    auto* d = static_cast<Deadline*>(self);
    if (std::chrono::steady_clock::now() < d->end_) return 0;
    d->passed_ = true;
    return 1;
}

SQLite::Database& Handle(Conn&) {
    if (!gDB) throw std::runtime_error("database not open");
    return *gDB;
}

std::string Row::Text(int i) const { return std::string(View(i)); }

std::optional<std::string> Row::OptText(int i) const {
    if (IsNull(i)) return std::nullopt;
    return Text(i);
}

std::string_view Row::View(int i) const {
    auto col = st_.getColumn(i);
    const char* text = col.getText(nullptr);
    return text ? std::string_view(text, static_cast<size_t>(col.getBytes())) : std::string_view();
}

int64_t Row::Int(int i) const { return st_.getColumn(i).getInt64(); }
bool Row::IsNull(int i) const { return st_.getColumn(i).isNull(); }
int Row::Count() const { return st_.getColumnCount(); }

Status Status::Of(const std::exception& e) {
    auto* engine = dynamic_cast<const SQLite::Exception*>(&e);
    if (!engine) return {Code::Failed, e.what()};
    switch (engine->getErrorCode()) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return {Code::Busy, e.what()};
        case SQLITE_FULL: return {Code::Full, e.what()};
        case SQLITE_IOERR: return {Code::IO, e.what()};
        case SQLITE_CONSTRAINT: return {Code::Constraint, e.what()};
        default: return {Code::Failed, e.what()};
    }
}

Writes* UseWrites(Writes* writes) {
    // Under the connection's lock, which every statement asks under: once this returns,
    // no statement (of the background settling either) still holds the one replaced.
    std::lock_guard lock(gMutex);
    return gWrites.exchange(writes);
}

namespace {

bool readsOnly(SQLite::Database& db, std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    bool ro = sqlite3_prepare_v2(db.getHandle(), sql.data(), static_cast<int>(sql.size()), &st, nullptr) == SQLITE_OK &&
              st && sqlite3_stmt_readonly(st);
    sqlite3_finalize(st);
    return ro;
}

// Whether a test's writes fail the statement; throws the engine's error when they do.
void askWrites(SQLite::Database& db, std::string_view sql) {
    Writes* w = gWrites.load(std::memory_order_relaxed);
    if (!w) return;
    bool writes = !readsOnly(db, sql) || sql.starts_with("BEGIN IMMEDIATE") || sql.starts_with("COMMIT");
    if (int code = writes ? w->Before(sql) : 0) throw SQLite::Exception(sqlite3_errstr(code), code);
}

void askReads(std::string_view sql) {
    Writes* w = gWrites.load(std::memory_order_relaxed);
    if (int code = w ? w->BeforeRead(sql) : 0) throw SQLite::Exception(sqlite3_errstr(code), code);
}

}  // namespace

Result Exec(std::string_view sql, const Args& args) {
    Result res;
    bool wrote = false;
    try {
        Conn c;
        reopenToWrite(sql);
        auto before = sqlite3_total_changes64(Handle(c).getHandle());
        askWrites(Handle(c), sql);
        SQLite::Statement st(Handle(c), std::string(sql));
        bindArgs(st, args);
        while (st.executeStep()) {
        }
        res.changes = Handle(c).getChanges();
        res.lastInsertID = Handle(c).getLastInsertRowid();
        wrote = sqlite3_total_changes64(Handle(c).getHandle()) != before;
    } catch (const std::exception& e) {
        static_cast<Status&>(res) = Status::Of(e);
        if (refusedAsReadOnly(e)) gCannotWrite = true;
    }
    afterStatement(bool(res), wrote);
    return res;
}

Result Query(std::string_view sql, const Args& args, const std::function<void(const Row&)>& fn) {
    return QueryWhile(sql, args, [&](const Row& r) {
        fn(r);
        return true;
    });
}

Result QueryWhile(std::string_view sql, const Args& args, const std::function<bool(const Row&)>& fn) {
    Result res;
    try {
        Conn c;
        askReads(sql);
        SQLite::Statement st(Handle(c), std::string(sql));
        bindArgs(st, args);
        Row row(st);
        while (st.executeStep() && fn(row)) {
        }
    } catch (const rnd::RandomFailure&) {
        throw;
    } catch (const std::exception& e) {
        static_cast<Status&>(res) = Status::Of(e);
    }
    afterStatement(bool(res), false);
    return res;
}

std::optional<int64_t> QueryInt(std::string_view sql, const Args& args) {
    std::optional<int64_t> out;
    auto read = Query(sql, args, [&](const Row& r) {
        if (!out) out = r.Int(0);
    });
    return read ? out : std::nullopt;
}

std::optional<std::string> QueryText(std::string_view sql, const Args& args) {
    std::optional<std::string> out;
    auto read = Query(sql, args, [&](const Row& r) {
        if (!out) out = r.Text(0);
    });
    return read ? out : std::nullopt;
}

Known<int64_t> QueryNumber(std::string_view sql, const Args& args) {
    Known<int64_t> n;
    n.status = QueryWhile(sql, args, [&](const Row& r) {
        n.value = r.Int(0);
        return false;
    });
    return n;
}

Known<bool> QueryExists(std::string_view sql, const Args& args) {
    Known<bool> found;
    found.status = QueryWhile(sql, args, [&](const Row&) {
        found.value = true;
        return false;
    });
    return found;
}

}  // namespace store
