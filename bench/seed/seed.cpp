// Fills a fresh data directory directly on SQLite, with the server's own schema,
// full-text mirror and triggers, so that page and browser benchmarks start from a
// large workspace without saving every row through the server. Deterministic: the
// same options give the same rows (but for the identifiers and the password salt).
//
// Usage: bench_seed --dir DIR [options]   (bench_seed --help lists them)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/auth_actions.h"
#include "platform/json.h"
#include "platform/timeutil.h"
#include "store/store.h"

namespace {

// The long fields are filled through kFlags, the two texts, the directory and the random seed by
// name in parse. A count left at 0 writes no rows of that kind.
struct Options {
    std::string dir;
    std::string user = "bench";
    std::string password = "bench-pass-1";
    long snippets = 1000;
    long parents = 10;       // top-level groups
    long groups = 40;        // child groups, spread over the parents
    // Content stops at the first block that reaches this, so a text may run over by part of a
    // block.
    long size = 4096;        // approximate content bytes
    long published = 0;      // published snippets, the newest first
    // Counted from the newest snippet, so a number above published pins no more than the published
    // ones.
    long pinned = 0;         // of the published
    // Taken from the snippets just older than the published ones, so the two groups never overlap.
    long todos = 0;          // snippets with a todo state and mostly a due date
    long starred = 0;
    long annotations = 0;    // of which about a fifth are replies
    long comments = 0;       // on published snippets, in every state
    long revisions = 0;      // spread over the snippets
    long days = 365;         // creation times spread over this many days before now
    long forks = 0;          // snippets that are copies of an older one
    long links = 0;          // snippets whose content links to another one
    unsigned long seed = 20240305;
};

// The pointer to member lets one table serve both the parser and the help text.
struct Flag {
    const char* name;
    long Options::*field;
    const char* help;
};

// A new numeric option needs a field in Options and a row here. The defaults in the help texts are
// written by hand and have to follow the ones in Options.
const Flag kFlags[] = {
    {"snippets", &Options::snippets, "number of snippets (1000)"},
    {"parents", &Options::parents, "top-level groups (10)"},
    {"groups", &Options::groups, "child groups, spread over the parents (40); 0 puts every snippet in a top-level group"},
    {"size", &Options::size, "approximate content size in bytes (4096)"},
    {"published", &Options::published, "published snippets (0)"},
    {"pinned", &Options::pinned, "pinned among the published (0)"},
    {"todos", &Options::todos, "snippets with a todo state, most with a due date near today (0)"},
    {"starred", &Options::starred, "starred snippets, in the six colours (0)"},
    {"annotations", &Options::annotations, "annotations: line notes, quotes and a fifth replies (0)"},
    {"comments", &Options::comments, "comments on published snippets: pending, approved, rejected, some answered (0)"},
    {"revisions", &Options::revisions, "stored revisions (0)"},
    {"days", &Options::days, "creation times spread over this many days before now (365)"},
    {"forks", &Options::forks, "snippets that are copies (fork_of) of an older one (0)"},
    {"links", &Options::links, "snippets whose content ends with a link to another one, as the editor writes it (0)"},
};

void usage() {
    std::cout << "Usage: bench_seed --dir DIR [--user NAME] [--password PW] [--seed N]";
    for (const auto& f : kFlags) std::cout << " [--" << f.name << " N]";
    std::cout << "\n\nFills DIR (created, must not hold app.sqlite yet) with one administrator account\n"
                 "(default bench / bench-pass-1) owning everything written.\n\n";
    for (const auto& f : kFlags) std::cout << "  --" << f.name << "\t" << f.help << "\n";
}

// Every option but help takes the next argument as its value. Wrong use ends the program here with
// status 2, so main only sees options with a directory set.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage();
            std::exit(0);
        }
        // The second test catches an option at the very end with no value, which keeps argv[++i]
        // below in range.
        if (!a.starts_with("--") || i + 1 >= argc) {
            usage();
            std::exit(2);
        }
        // "--size 2048" gives the name "size" and the value "2048"; ++i steps over the value so
        // that it is not read as an option.
        std::string name = a.substr(2), value = argv[++i];
        if (name == "dir") o.dir = value;
        else if (name == "user") o.user = value;
        else if (name == "password") o.password = value;
        else if (name == "seed") o.seed = std::stoul(value);
        else {
            auto f = std::find_if(std::begin(kFlags), std::end(kFlags), [&](const Flag& f) { return name == f.name; });
            if (f == std::end(kFlags)) {
                std::cerr << "unknown option --" << name << "\n";
                std::exit(2);
            }
            o.*(f->field) = std::stol(value);
        }
    }
    if (o.dir.empty()) {
        usage();
        std::exit(2);
    }
    return o;
}

// ---- text ----

const std::vector<std::string> kEnglish = {
    "server", "request", "response", "handler", "buffer", "thread", "queue", "index", "query", "table",
    "column", "cache", "module", "function", "variable", "pointer", "string", "vector", "template", "compile",
    "deploy", "config", "network", "socket", "stream", "parser", "token", "session", "cookie", "header",
    "schema", "migrate", "commit", "branch", "merge", "review", "release", "version", "build", "latency",
    "memory", "disk", "file", "upload", "markdown", "editor", "render", "layout", "style", "theme",
};
// Length and order of these lists shape the output, because Pick turns a random number into an
// index: one more word changes the rows a given seed produces.
const std::vector<std::string> kChinese = {
    "数据", "系统", "函数", "变量", "接口", "服务", "配置", "网络", "文件", "用户", "页面", "请求", "缓存",
    "索引", "查询", "线程", "进程", "内存", "模块", "测试", "部署", "日志", "错误", "版本", "分支", "提交",
    "合并", "算法", "结构", "对象", "类型", "参数", "返回", "调用", "异步", "同步", "事件", "消息", "队列",
    "存储", "备份", "恢复", "权限", "安全", "性能", "优化", "设计", "模式", "框架", "组件", "样式", "布局",
};
// Parents beyond these ten reuse the names with a number added, see parentName.
const std::vector<std::string> kParentNames = {"工作", "学习", "项目", "笔记", "Notes", "Ops", "前端", "后端",
                                               "数据库", "读书"};
const std::vector<std::string> kTags = {"go", "sql", "设计", "笔记", "todo", "性能", "linux", "前端", "js", "运维"};
// Repeating an entry is how it gets its weight: markdown fills four of the nine places, so it
// comes up about four times in nine.
const std::vector<std::string> kLangs = {"markdown", "markdown", "markdown", "markdown", "go", "js", "python",
                                         "sql", "bash"};
const std::vector<std::string> kColors = {"gold", "red", "green", "blue", "purple", "cyan"};

// One generator feeds the whole run and each draw moves it on, so the order of calls decides the
// data. A draw added in the middle changes everything generated after it.
class Gen {
public:
    explicit Gen(unsigned long seed) : rng_(seed) {}
    // Gives 0 to n - 1. For n of 0 or less it gives 0 without drawing. Plain modulo is used
    // instead of a standard distribution, whose results differ between libraries.
    long Below(long n) { return n <= 0 ? 0 : long(rng_() % static_cast<unsigned long>(n)); }
    // True about once in n calls, and always for n of 1 or less.
    bool OneIn(long n) { return Below(n) == 0; }
    // The list must not be empty: Below(0) is 0, and there would be no element 0 to return.
    template <class T>
    const T& Pick(const std::vector<T>& v) { return v[size_t(Below(long(v.size())))]; }

    std::string Words(int n) {
        std::string out;
        bool chinese = OneIn(2);
        for (int i = 0; i < n; ++i) {
            // Each word has a one in four chance of switching language, which gives short runs of
            // both instead of single mixed words.
            if (OneIn(4)) chinese = !chinese;
            // Only English words get a space before them, so Chinese words join up: 数据, cache,
            // index, 查询 becomes "数据 cache index查询".
            if (!out.empty() && !chinese) out += ' ';
            out += chinese ? Pick(kChinese) : Pick(kEnglish);
        }
        return out;
    }

    // Markdown of about size bytes: headings, paragraphs, lists, code, now and then a table.
    std::string Content(const std::string& title, long size) {
        // The title and one paragraph are written whatever the size, so even size 0 gives a text
        // that is not empty.
        std::string out = "# " + title + "\n\n" + Words(30) + "。\n\n";
        // The size is in bytes, not characters; a Chinese character here takes three bytes in
        // UTF-8.
        while (long(out.size()) < size) {
            // Cases 0 to 3 come up once in eight each, and plain paragraphs take the other half.
            switch (Below(8)) {
                case 0: out += "## " + Words(4) + "\n\n"; break;
                case 1:
                    for (int i = 0; i < 4; ++i) out += "- " + Words(6) + "\n";
                    // The blank line ends the list, so the next block is not read as part of its
                    // last item.
                    out += "\n";
                    break;
                case 2:
                    out += "```js\nconst " + Pick(kEnglish) + " = await " + Pick(kEnglish) + "(\"" + Words(3) +
                           "\");\nconsole.log(" + Pick(kEnglish) + ");\n```\n\n";
                    break;
                case 3:
                    out += "| " + Pick(kEnglish) + " | " + Pick(kChinese) + " |\n|---|---|\n| " + Words(2) + " | " +
                           Words(2) + " |\n\n";
                    break;
                default: out += Words(40) + "。\n\n";
            }
        }
        return out;
    }

private:
    std::mt19937_64 rng_;
};

// ---- SQLite ----

class Db {
public:
    explicit Db(const std::string& dir) {
        if (sqlite3_open((dir + "/app.sqlite").c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
        // Comes before BEGIN, because SQLite does not switch between WAL and a rollback journal
        // inside a transaction.
        Exec("PRAGMA journal_mode = TRUNCATE");
        // The whole fill is one transaction; without it each INSERT would commit, and wait for the
        // disk, on its own.
        Exec("BEGIN");
    }
    // The rows are committed here, when db leaves its scope, also on the early return for zero
    // snippets. Statements declared after db are destroyed before it, so they are finalized by the
    // time the connection closes.
    ~Db() {
        Exec("COMMIT");
        sqlite3_close(db_);
    }
    void Exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            // The message is copied first, since it belongs to SQLite and is freed before the
            // throw.
            std::string e = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(std::string(sql) + ": " + e);
        }
    }

    // One prepared INSERT, bound by position: texts, integers, or NULL for an empty optional text.
    class Insert {
    public:
        Insert(sqlite3* db, const std::string& sql) : db_(db) {
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
                throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
        }
        ~Insert() { sqlite3_finalize(st_); }
        // Parameters count from 1 and n_ moves on with each call, so a chain must follow the order
        // of the question marks. SQLITE_TRANSIENT makes SQLite copy the bytes, which lets callers
        // pass temporaries.
        Insert& Text(const std::string& v) {
            sqlite3_bind_text(st_, ++n_, v.data(), int(v.size()), SQLITE_TRANSIENT);
            return *this;
        }
        // Use this where a missing value is NULL; Text stores an empty string as an empty string.
        Insert& OptText(const std::string& v) {
            if (v.empty()) sqlite3_bind_null(st_, ++n_);
            else Text(v);
            return *this;
        }
        Insert& Int(int64_t v) {
            sqlite3_bind_int64(st_, ++n_, v);
            return *this;
        }
        void Run() {
            if (sqlite3_step(st_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
            // The reset makes the statement ready for the next row but keeps the old values bound,
            // so each chain has to bind every parameter again.
            sqlite3_reset(st_);
            n_ = 0;
        }

    private:
        sqlite3* db_;
        sqlite3_stmt* st_ = nullptr;
        int n_ = 0;
    };

    // The result is built directly in the caller's variable. An Insert must not be copied, as both
    // copies would finalize the same statement.
    Insert Prepare(const std::string& sql) { return Insert(db_, sql); }

private:
    sqlite3* db_ = nullptr;
};

using timeutil::Time;

std::string stamp(Time t) { return timeutil::StampUTC(t); }

// The calendar date in UTC, such as 2024-03-05.
std::string ymd(Time t) {
    auto c = timeutil::UTC(t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buf;
}

// What later rows need to know of a snippet already written. The times satisfy created <= updated
// <= now, which the random times of comments and revisions build on.
struct Snip {
    std::string id;
    Time created, updated;
    bool published = false;
};

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    namespace fs = std::filesystem;
    fs::create_directories(o.dir);
    // An existing database is refused, not added to: the account below is always inserted with id
    // 1.
    if (fs::exists(o.dir + "/app.sqlite")) {
        std::cerr << o.dir << "/app.sqlite exists already\n";
        return 1;
    }
    try {
        // Runs before Db opens the file, because the INSERTs below need the tables and nothing
        // here creates them.
        if (auto err = store::OpenAt(o.dir)) throw std::runtime_error(*err);
        auto hash = api::hashPassword(o.password);
        if (!hash) throw std::runtime_error("cannot hash the password");

        Gen g(o.seed);
        // Read once, so that all ages count back from the same moment.
        Time now = timeutil::Now();
        auto secondsAgo = [&](long s) { return now - std::chrono::seconds(s); };
        // In seconds: 365 days are 31,536,000. At least one day is used, so the divisions of time
        // below have something to spread.
        const long span = std::max(1L, o.days) * 86400;

        Db db(o.dir);
        // The other INSERTs write user id 1 as a literal. The account is dated a day before the
        // earliest possible snippet.
        db.Prepare("INSERT INTO users (id, username, password_hash, display_name, is_admin, created_at) "
                   "VALUES (1, ?, ?, ?, 1, ?)")
            .Text(o.user).Text(*hash).Text("基准用户").Text(stamp(secondsAgo(span + 86400)))
            .Run();

        std::vector<std::string> groups;
        // Held between 1 and 1000, which is ten names with up to a hundred variants each.
        long parents = std::max(1L, std::min(o.parents, long(kParentNames.size()) * 100));
        // The first ten parents have plain names and later ones a number: 0 is "工作", 10 is "工作 1"
        // and 23 is "笔记 2".
        auto parentName = [&](long p) {
            return kParentNames[size_t(p) % kParentNames.size()] +
                   (p >= long(kParentNames.size()) ? " " + std::to_string(p / long(kParentNames.size())) : "");
        };
        if (o.groups <= 0) {
            for (long p = 0; p < parents; ++p) groups.push_back(parentName(p));
        } else {
            // Children go round the parents in turn, and the running number keeps two with the
            // same words apart.
            for (long c = 0; c < o.groups; ++c)
                groups.push_back(parentName(c % parents) + " / " + g.Pick(kChinese) + g.Pick(kEnglish) + " " +
                                 std::to_string(c));
        }

        auto snipInsert = db.Prepare(
            "INSERT INTO snippets (id, user_id, title, group_name, lang, tags, content, starred, star_color, note, "
            "created_at, updated_at, is_public, pub_slug, published_at, pinned, todo_status, due_at) "
            "VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        std::vector<Snip> snips;
        snips.reserve(size_t(o.snippets));
        // The newest snippets come last; the published ones are the newest.
        for (long i = 0; i < o.snippets; ++i) {
            Snip s;
            s.id = store::NewID();
            // The age falls evenly from span towards zero, less up to an hour of jitter. With
            // 10,000 snippets over 365 days the last one gets 3154 s minus up to 3599 s, which can
            // be negative, hence the clamp to 0 in the next line.
            long age = span - (span * i) / std::max(1L, o.snippets) - g.Below(3600);
            s.created = secondsAgo(std::max(0L, age));
            s.updated = s.created + std::chrono::seconds(g.Below(std::max(1L, age)));
            // 0 for the last snippet written. With 10 snippets and 3 published, those with i of 7,
            // 8 and 9 are public.
            long fromNewest = o.snippets - 1 - i;
            s.published = fromNewest < o.published;
            std::string title = g.Words(3) + " " + std::to_string(i);
            Json tags = Json::array();
            // Draws up to three tags and skips repeats, so a snippet may end up with fewer than
            // were drawn.
            for (long k = g.Below(4); k > 0; --k) {
                std::string t = g.Pick(kTags);
                if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
            }
            // Stars every k-th snippet, k being snippets / starred: 1000 and 50 give k = 20 and 50
            // stars, while 1000 and 300 round k down to 3 and give 334. The last test is needed
            // because i = 0 would match even with no stars asked for.
            bool star = i % std::max(1L, o.snippets / std::max(1L, o.starred)) == 0 && o.starred > 0;
            std::string todo, due;
            if (fromNewest >= o.published && fromNewest < o.published + o.todos) {
                static const std::vector<std::string> states = {"todo", "todo", "doing", "done"};
                todo = g.Pick(states);
                // Four in five get a due date, from 10 days ago to 19 days ahead, so some are
                // overdue.
                if (!g.OneIn(5)) due = ymd(now + std::chrono::hours(24 * (g.Below(30) - 10)));
            }
            snipInsert.Text(s.id).Text(title).Text(g.Pick(groups)).Text(g.Pick(kLangs)).Text(jsonx::Encode(tags))
                .Text(g.Content(title, o.size)).Int(star ? 1 : 0).OptText(star ? g.Pick(kColors) : "")
                .Text(g.OneIn(4) ? g.Words(12) : "").Text(stamp(s.created)).Text(stamp(s.updated))
                .Int(s.published ? 1 : 0).OptText(s.published ? "post-" + std::to_string(i) : "")
                .OptText(s.published ? stamp(s.updated) : "").Int(s.published && fromNewest < o.pinned ? 1 : 0)
                .Text(todo).OptText(due)
                .Run();
            snips.push_back(std::move(s));
        }
        // Everything below picks from the snippets, so with none there is only the account to
        // keep.
        if (snips.empty()) return 0;

        auto annoInsert = db.Prepare(
            "INSERT INTO annotations (id, user_id, snippet_id, kind, block_index, line_no, offset_start, offset_end, "
            "quote_text, note, color, parent_id, created_at) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Top-level annotations that replies can attach to, each with its snippet. The pointers
        // stay valid because snips no longer grows after the loop above.
        std::vector<std::pair<std::string, const Snip*>> tops;
        for (long i = 0; i < o.annotations; ++i) {
            const Snip& s = snips[size_t(g.Below(long(snips.size())))];
            // A moment between the snippet's creation and now; the 1 covers a snippet created at
            // this very moment.
            Time at = s.created + std::chrono::seconds(g.Below(std::max<long>(1, std::chrono::duration_cast<
                std::chrono::seconds>(now - s.created).count())));
            std::string id = store::NewID();
            // Indexes 4, 9, 14 and so on become replies, so 10 annotations hold 2 of them.
            if (!tops.empty() && i % 5 == 4) {
                const auto& [parent, ps] = tops[size_t(g.Below(long(tops.size())))];
                // A reply goes on its parent's snippet, not on the one drawn above, and has no
                // colour or position of its own.
                annoInsert.Text(id).Text(ps->id).Text("reply").Int(0).Int(0).Int(0).Int(0).Text("")
                    .Text(g.Words(8)).OptText("").Text(parent).Text(stamp(at)).Run();
                continue;
            }
            bool line = g.OneIn(2);
            std::string quote = line ? "" : g.Words(3);
            annoInsert.Text(id).Text(s.id).Text(line ? "line" : "quote").Int(line ? 0 : -1)
                .Int(line ? 1 + g.Below(2) : 0).Int(line ? 0 : 10).Int(line ? 0 : 10 + long(quote.size()))
                .Text(quote).Text(g.Words(10)).Text(g.Pick(kColors)).OptText("").Text(stamp(at)).Run();
            tops.emplace_back(id, &s);
        }

        std::vector<const Snip*> pub;
        for (const auto& s : snips)
            if (s.published) pub.push_back(&s);
        auto commentInsert = db.Prepare(
            "INSERT INTO comments (id, snippet_id, user_id, author_name, author_email, content, status, ip_hash, "
            "created_at, reviewed_at, reply, replied_at) VALUES (?, ?, 1, ?, ?, ?, ?, '', ?, ?, ?, ?)");
        static const std::vector<std::string> statuses = {"pending", "approved", "approved", "rejected"};
        // Without published snippets no comments are written, whatever number was asked for.
        for (long i = 0; i < o.comments && !pub.empty(); ++i) {
            const Snip& s = *pub[size_t(g.Below(long(pub.size())))];
            // Counted from updated, which is also the publishing time stored above, so no comment
            // is older than its post.
            Time at = s.updated + std::chrono::seconds(g.Below(std::max<long>(1, std::chrono::duration_cast<
                std::chrono::seconds>(now - s.updated).count())));
            std::string status = g.Pick(statuses);
            // Only approved comments can have an answer, and about a third do.
            bool answered = status == "approved" && g.OneIn(3);
            // Review and answer share one time, ten minutes after the comment. A pending comment
            // has no review time.
            std::string later = stamp(at + std::chrono::seconds(600));
            commentInsert.Text(store::NewID()).Text(s.id).Text("访客" + std::to_string(i))
                .Text(g.OneIn(2) ? "v" + std::to_string(i) + "@example.com" : "").Text(g.Words(15)).Text(status)
                .Text(stamp(at)).OptText(status == "pending" ? "" : later).Text(answered ? g.Words(6) : "")
                .OptText(answered ? later : "").Run();
        }

        auto revInsert = db.Prepare(
            "INSERT INTO revisions (id, snippet_id, user_id, title, lang, content, created_at) "
            "VALUES (?, ?, 1, ?, 'markdown', ?, ?)");
        for (long i = 0; i < o.revisions; ++i) {
            const Snip& s = snips[size_t(g.Below(long(snips.size())))];
            std::string title = g.Words(3);
            // Revisions are half the configured size and dated midway between the snippet's
            // creation and its last update.
            revInsert.Text(store::NewID()).Text(s.id).Text(title).Text(g.Content(title, o.size / 2))
                .Text(stamp(s.created + (s.updated - s.created) / 2)).Run();
        }

        // Last, so that asking for forks and links leaves every row above as it was.
        auto forkUpdate = db.Prepare("UPDATE snippets SET fork_of = ? WHERE id = ?");
        for (long i = 0; i < o.forks && snips.size() > 1; ++i) {
            // The copy is never index 0, and its original comes from a lower index, so no snippet
            // is its own source and no circle can form: copy 3 picks from 0 to 2. A snippet drawn
            // twice keeps the later source.
            size_t copy = 1 + size_t(g.Below(long(snips.size()) - 1));
            forkUpdate.Text(snips[size_t(g.Below(long(copy)))].id).Text(snips[copy].id).Run();
        }
        auto linkUpdate = db.Prepare("UPDATE snippets SET content = content || ? WHERE id = ?");
        for (long i = 0; i < o.links && snips.size() > 1; ++i) {
            const Snip& from = snips[size_t(g.Below(long(snips.size())))];
            const Snip& to = snips[size_t(g.Below(long(snips.size())))];
            // A snippet does not link to itself; the round is skipped, so there may be fewer links
            // than asked for.
            if (&from == &to) continue;
            linkUpdate.Text("\n\n相关：[" + g.Words(2) + "](/index.php#" + to.id + ")").Text(from.id).Run();
        }
    } catch (const std::exception& e) {
        std::cerr << "bench_seed: " << e.what() << "\n";
        return 1;
    }
    // Stands after the try block, so db has been destroyed and its transaction ended before
    // success is reported.
    std::cout << "filled " << o.dir << ": " << o.snippets << " snippets; log in as " << o.user << " / "
              << o.password << "\n";
    return 0;
}
