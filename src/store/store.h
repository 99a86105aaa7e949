#pragma once
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The one SQLite database of the process: one connection behind one lock. Every
// statement of every request goes through it, one at a time. Hold a Conn to run
// several statements as one step (check, then write) without another request's
// statements in between. The statements themselves are in store/sql.h, for the table
// modules and the sessions alone.
namespace store {

// Directories and switches from the environment.
std::string DataDir();    // fixed by Open
std::string UploadDir();  // TARNWICK_UPLOAD_DIR, else <data>/uploads; read on every call
std::string SiteRoot();   // TARNWICK_SITE_ROOT, else the executable's directory
bool AllowReg();          // TARNWICK_ALLOW_REG: "0", "false", "no", "off" switch it off
std::string ExecutableDir();  // empty when unknown

// Opens <data>/app.sqlite (the data directory from TARNWICK_DATA_DIR or beside the
// executable), sets the pragmas and migrates. Returns the error text on failure.
[[nodiscard]] std::optional<std::string> Open();
// The same for a given data directory; replaces any open handle (tests).
[[nodiscard]] std::optional<std::string> OpenAt(const std::string& dataDir);
[[nodiscard]] std::optional<std::string> migrate();
bool hasColumn(const std::string& table, const std::string& column);

void ProbeFTS();
bool FtsUsable();

// The form the sessions keep their expiry in (a GLOB pattern): whole seconds in UTC,
// which order as text. Rows in any other form have an index of their own.
constexpr std::string_view kSessionExpiryForm =
    "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z";

// Why the data directory cannot be written, found by trying at Open: the database
// opened read-only, or no file can be made beside it. Empty when it can. A database
// opened read-only is opened anew at a write once the folder lets it (tried once a
// second at most), and the store writes again without another start.
std::string WriteRefusal();

// How long a statement waits for a lock that another process holds on the database
// file (the sqlite3 shell in a transaction, a backup tool reading) before it fails as
// Busy. Tests shorten it.
constexpr std::chrono::milliseconds kLockWait{5000};
void SetLockWait(std::chrono::milliseconds wait);

// The longest turn that a transaction taken up in batches gives the requests waiting for
// the connection between two batches. Tests lengthen it, so that a waiting request gets
// its turn however busy the machine is.
constexpr std::chrono::milliseconds kLongestTurn{20};
void SetLongestTurn(std::chrono::milliseconds turn);

// Moves on whenever content may have changed: a row written through this process or a
// commit by another connection to the file. Equal versions saw the same content, so
// what was computed from it can be used again. Cheap while nothing is committed.
struct ContentVersion {
    uint64_t local = 0;
    int64_t external = 0;
    bool known = true;  // false when the database could not tell; keep nothing read then
    bool operator==(const ContentVersion&) const = default;
};
ContentVersion CurrentContentVersion();
// While it lives, the rows this thread writes are ones no public page shows (the rows a
// replace moves in slices), and leave the version as it is: the pages' cached lists stay
// good meanwhile instead of being read anew on every visit.
class UnshownWrites {
public:
    UnshownWrites();
    ~UnshownWrites();
    UnshownWrites(const UnshownWrites&) = delete;
    UnshownWrites& operator=(const UnshownWrites&) = delete;

private:
    bool was_;
};

std::string NewID();  // 14 lowercase hex characters
std::string Now();    // 2024-03-05T07:08:09.010Z

// Where the rows of a backup go: the live tables, or the staged set of a replace, which
// no reader sees until it is swapped in (store/staged.h).
enum class Rows { Live, Staged };
// The name of a live table's counterpart in that set.
std::string TableIn(std::string_view table, Rows rows);

// A bound parameter.
using Arg = std::variant<std::nullptr_t, int64_t, double, std::string>;
using Args = std::vector<Arg>;
// An optional text as a bound value: NULL when there is none.
inline Arg OptArg(const std::optional<std::string>& v) { return v ? Arg(*v) : Arg(nullptr); }

// Holds the lock for as long as it lives; the lock may be taken again inside.
class Conn {
public:
    Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

private:
    std::unique_lock<std::recursive_mutex> lock_;
};

// Called without the connection: lets the requests waiting for it have their turn
// (a few milliseconds at most), so that a long reader taking it again and again
// does not keep them out.
void GiveWay();
// Whether another request waits for the connection now.
bool OthersWaiting();

// A transaction taken up in batches, so other requests get the connection between
// them. Batches: each batch commits on its own. Read: many small reads see one state
// and lock the file once instead of once a statement; inside a transaction that is
// already open they join it (and Begun is false).
class Transaction {
public:
    enum class Kind { Batches, Read };
    // Takes the connection and begins; Begun tells whether that worked. Without a kind:
    // one batch, committed by Commit.
    Transaction() : Transaction(Kind::Batches) {}
    explicit Transaction(Kind kind);
    // Rolls back what is not committed.
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool Begun() const { return open_; }
    explicit operator bool() const { return open_; }
    // Between batches: commits the batch, lets other requests in for a moment and goes
    // on. False when the commit or the new begin failed.
    [[nodiscard]] bool Breathe();
    // False when it failed; the transaction is then rolled back.
    [[nodiscard]] bool Commit();
    void Rollback();

private:
    bool begin();
    void letOthersIn();
    void rolledBack();

    Kind kind_;
    bool open_ = false;
    std::optional<Conn> conn_;
};

// Statements that run on this thread while one lives end with an error once the time
// is up, so one slow query cannot hold the connection for long. It holds the
// connection while it lives; Passed tells whether the time ran out.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    bool Passed() const { return passed_; }

private:
    static int check(void* self);
    Conn conn_;
    std::chrono::steady_clock::time_point end_;
    bool passed_ = false;
};

// What went wrong in the store, from the engine's extended result code; NotFound is a
// reader's answer for a key that names no row.
enum class Code { OK, NotFound, Busy, Full, IO, Constraint, Failed };

struct [[nodiscard]] Status {
    Code code = Code::OK;
    std::string error;  // the engine's message; empty when all went well
    explicit operator bool() const { return code == Code::OK; }
    bool NotFound() const { return code == Code::NotFound; }
    bool Busy() const { return code == Code::Busy; }
    // The status of a caught exception: the engine's code when it came from the engine.
    static Status Of(const std::exception& e);
    static Status Missing() { return {Code::NotFound, "not found"}; }
};

// What one statement came to.
struct [[nodiscard]] Result : Status {
    int64_t changes = 0;
    int64_t lastInsertID = 0;
};

// A row read by its key: the row, or the status that says why there is none (NotFound
// when the key names no row, another code when the read failed).
template <class T>
struct [[nodiscard]] Found {
    std::optional<T> row;
    Status status;
    explicit operator bool() const { return row.has_value(); }
    T& operator*() { return *row; }
    const T& operator*() const { return *row; }
    T* operator->() { return &*row; }
    const T* operator->() const { return &*row; }
    T value_or(T def) const { return row ? *row : std::move(def); }
};

// The rows a read of many gave, or the status that says why it failed (then no rows:
// a failed read is never taken for an empty list). A caller that can only show an
// empty list asks for OrEmpty, so that the choice is seen where it is made.
template <class T>
struct [[nodiscard]] Listed {
    std::vector<T> rows;
    Status status;
    bool ok() const { return bool(status); }
    std::vector<T> OrEmpty() && { return std::move(rows); }
};

// A value that a read tells (a count, a yes or no, a settings object), or the status
// that says why it could not tell. It has no truth value of its own, so that "the read
// worked" is never taken for "yes": a caller that goes on without the answer names what
// it assumes by value_or.
template <class T>
struct [[nodiscard]] Known {
    T value{};
    Status status;
    bool ok() const { return bool(status); }
    T value_or(T def) const { return ok() ? value : std::move(def); }
};

// The first of the rows a read gave; NotFound when it gave none, the read's status when
// it failed before any.
template <class T>
Found<T> FirstOf(std::vector<T> rows, const Status& read) {
    Found<T> found;
    if (!rows.empty()) found.row = std::move(rows.front());
    else found.status = read ? Status::Missing() : read;
    return found;
}

}  // namespace store
