// Saving, listing and searching snippets over loopback against the real server, each
// figure beside its floor: the same statements run directly on SQLite from C++ and the
// same rows written as JSON. The data directory is filled directly on SQLite before the
// server starts (saving every row through the server is slow at large N); only
// a sample of saves goes over loopback.
//
// Usage: snippets_bench [N ...]   (default: 1000 10000 100000)
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/json.h"
#include "store/store.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }


// ---- the corpus: mixed Chinese and English Markdown of 1 to 20 KB ----

const std::vector<std::string> kEnglish = {
    "server", "request", "response", "handler", "buffer", "thread", "queue", "index", "query", "table",
    "column", "cache", "module", "function", "variable", "pointer", "string", "vector", "template", "compile",
    "deploy", "config", "network", "socket", "stream", "parser", "token", "session", "cookie", "header",
    "payload", "schema", "migrate", "commit", "branch", "merge", "review", "release", "version", "build",
    "test", "bench", "latency", "memory", "disk", "file", "folder", "upload", "image", "video",
    "markdown", "editor", "render", "layout", "style", "theme", "script", "browser", "window", "event",
    "callback", "promise", "async", "await", "closure", "scope", "binding", "struct", "class", "method",
    "object", "array", "map", "set", "list", "tree", "graph", "node", "edge", "path",
    "search", "filter", "sort", "limit", "offset", "page", "cursor", "batch", "retry", "timeout",
    "error", "warning", "debug", "trace", "log", "metric", "alert", "backup", "restore", "export",
};
// Two-character words; none holds the characters of the rare term below.
const std::vector<std::string> kChinese = {
    "数据", "系统", "函数", "变量", "接口", "服务", "配置", "网络", "文件", "用户", "页面", "请求", "缓存",
    "索引", "查询", "线程", "进程", "内存", "模块", "测试", "部署", "日志", "错误", "版本", "分支", "提交",
    "合并", "算法", "结构", "对象", "类型", "参数", "返回", "调用", "异步", "同步", "事件", "消息", "队列",
    "存储", "备份", "恢复", "权限", "安全", "性能", "优化", "设计", "模式", "框架", "组件", "样式", "布局",
    "脚本", "命令", "终端", "编辑", "笔记", "项目", "计划", "任务", "会议", "总结", "学习", "阅读", "思考",
    "记录", "想法", "问题", "方案", "步骤", "结果", "分析", "报告", "文档", "示例", "代码", "片段", "目录",
};
const std::vector<std::string> kGroups = {"工作 / 项目", "工作 / 会议", "学习 / 算法", "Notes / Go", "未分组"};
const std::vector<std::string> kTags = {"go", "sql", "设计", "笔记", "todo", "性能", "linux", "前端"};
const std::vector<std::string> kLangs = {"markdown", "markdown", "markdown", "go", "js", "python"};

// The searched terms: each in about one snippet of fifty.
constexpr const char* kRareWord = "kubernetes";
constexpr const char* kRareChinese = "量子";

struct Doc {
    std::string title, group, lang, content;
    std::vector<std::string> tags;
};

class Corpus {
public:
    Doc Make(size_t index) {
        Doc d;
        d.title = words(3) + " " + std::to_string(index);
        d.group = pick(kGroups);
        d.lang = pick(kLangs);
        for (int k = int(rng_() % 4); k > 0; --k) {
            std::string t = pick(kTags);
            if (std::find(d.tags.begin(), d.tags.end(), t) == d.tags.end()) d.tags.push_back(t);
        }
        size_t target = 1024 + rng_() % (20 * 1024 - 1024 + 1);
        d.content = "# " + d.title + "\n\n";
        if (rng_() % 50 == 0) d.content += "部署到 " + std::string(kRareWord) + " 集群。\n\n";
        if (rng_() % 50 == 0) d.content += "关于" + std::string(kRareChinese) + "计算的笔记。\n\n";
        while (d.content.size() < target) block(d.content);
        return d;
    }

private:
    const std::string& pick(const std::vector<std::string>& v) { return v[rng_() % v.size()]; }
    std::string words(int n) {
        std::string out;
        bool chinese = rng_() % 2;
        for (int i = 0; i < n; ++i) {
            if (rng_() % 4 == 0) chinese = !chinese;
            if (!out.empty() && !chinese) out += ' ';
            out += chinese ? pick(kChinese) : pick(kEnglish);
        }
        return out;
    }
    void block(std::string& out) {
        switch (rng_() % 6) {
            case 0: out += "## " + words(4) + "\n\n"; break;
            case 1:
                for (int i = 0; i < 4; ++i) out += "- " + words(6) + "\n";
                out += "\n";
                break;
            case 2:
                out += "```js\nconst " + pick(kEnglish) + " = await " + pick(kEnglish) + "(\"" + words(3) +
                       "\");\nconsole.log(" + pick(kEnglish) + ");\n```\n\n";
                break;
            default: out += words(40) + "。\n\n";
        }
    }
    std::mt19937_64 rng_{20240305};
};

Json saveBody(const Doc& d) {
    return {{"title", d.title}, {"group", d.group}, {"lang", d.lang}, {"tags", d.tags}, {"content", d.content}};
}

// ---- the real server over one keep-alive connection ----

class Server {
public:
    Server(const std::string& dataDir, int port) {
        pid_ = fork();
        if (pid_ == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            setenv("TARNWICK_DATA_DIR", dataDir.c_str(), 1);
            std::string p = std::to_string(port);
            execl(TARNWICK_BIN, TARNWICK_BIN, "-port", p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Server() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

class Client {
public:
    explicit Client(int port) : port_(port) {
        for (int i = 0; i < 200; ++i) {
            beast::error_code ec;
            sock_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
            if (!ec) break;
            sock_.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        sock_.set_option(tcp::no_delay(true));
    }

    // The body stays valid until the next request.
    struct Reply {
        int status = 0;
        std::string_view body;
    };

    Reply Get(const std::string& query) { return send(bhttp::verb::get, query, ""); }
    Reply Post(const std::string& query, const std::string& body) { return send(bhttp::verb::post, query, body); }

    std::string csrf;

private:
    Reply send(bhttp::verb verb, const std::string& query, const std::string& body) {
        bhttp::request<bhttp::string_body> req{verb, "/api.php?action=" + query, 11};
        req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port_));
        if (!cookie_.empty()) req.set(bhttp::field::cookie, "TARNSESSID=" + cookie_);
        if (verb == bhttp::verb::post) {
            req.set("X-CSRF-Token", csrf);
            req.set(bhttp::field::content_type, "application/json");
            req.body() = body;
        }
        req.prepare_payload();
        bhttp::write(sock_, req);

        // The body goes into one buffer kept across replies, so a large reply costs
        // the client a copy and no fresh memory.
        bhttp::response_parser<bhttp::buffer_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        bhttp::read_header(sock_, buf_, parser);
        size_t length = parser.content_length().value_or(0);
        if (body_.size() < length) body_.resize(length);
        size_t got = 0;
        while (!parser.is_done()) {
            parser.get().body().data = body_.data() + got;
            parser.get().body().size = body_.size() - got;
            beast::error_code ec;
            bhttp::read(sock_, buf_, parser, ec);
            if (ec == bhttp::error::need_buffer) ec = {};
            if (ec) throw beast::system_error(ec);
            got = body_.size() - parser.get().body().size;
        }
        const auto& res = parser.get();
        for (const auto& f : res) {
            if (f.name() != bhttp::field::set_cookie) continue;
            std::string v(f.value());
            if (!v.starts_with("TARNSESSID=")) continue;
            cookie_ = v.substr(11, v.find(';') - 11);
        }
        return {int(res.result_int()), std::string_view(body_.data(), got)};
    }

    asio::io_context io_;
    tcp::socket sock_{io_};
    beast::flat_buffer buf_;
    std::string body_;
    int port_;
    std::string cookie_;
};

int freePort() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// ---- the data directory and the floor: the same statements straight on SQLite ----

constexpr const char* kSnipColumns =
    "id, user_id, title, group_name, lang, tags, content, starred, star_color, note, fork_of, created_at, "
    "updated_at, is_public, pub_slug, published_at, pinned, todo_status, due_at, content_format, meta_desc, "
    "meta_keywords";

// The account that the server's install makes first owns every row written here.
constexpr int64_t kOwner = 1;

class Db {
public:
    // A fresh data directory gets the server's own schema, full-text mirror and triggers.
    static void Create(const std::string& dir) {
        if (auto err = store::OpenAt(dir)) throw std::runtime_error(*err);
    }

    explicit Db(const std::string& dir) {
        if (sqlite3_open((dir + "/app.sqlite").c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
        exec("PRAGMA journal_mode = TRUNCATE");
        exec("PRAGMA foreign_keys = ON");
        // The columns that the server's save writes for a new snippet.
        insert_ = prepare(
            "INSERT INTO snippets (id, user_id, title, group_name, lang, tags, content, starred, star_color, note, "
            "fork_of, created_at, updated_at) VALUES (?, " + std::to_string(kOwner) +
            ", ?, ?, ?, ?, ?, 0, NULL, '', NULL, ?, ?)");
    }
    ~Db() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }

    // The bulk of the rows, a thousand to a transaction: a fill, not a measurement.
    void Fill(Corpus& corpus, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            if ((i - from) % 1000 == 0) exec("BEGIN");
            insert(corpus.Make(i));
            if ((i - from) % 1000 == 999 || i + 1 == to) exec("COMMIT");
        }
    }

    // One insert committed by itself, as the server's are; its time in ms.
    double TimedInsert(const Doc& d) {
        auto t = Clock::now();
        insert(d);
        return msSince(t);
    }

    int64_t Count() {
        sqlite3_stmt* st = prepare("SELECT COUNT(*) FROM snippets");
        int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    }

    // The snapshot's rows, read and written as JSON.
    size_t List() {
        return rowsJSON(selectFrom() + "WHERE user_id = " + std::to_string(kOwner) + " ORDER BY created_at DESC", {});
    }

    size_t SearchFts(const std::string& term) {
        std::vector<std::string> ids;
        sqlite3_stmt* st = prepare("SELECT snippet_id FROM snippets_fts WHERE snippets_fts MATCH ?");
        bind(st, {"\"" + term + "\""});
        while (sqlite3_step(st) == SQLITE_ROW) ids.emplace_back(text(st, 0));
        sqlite3_finalize(st);
        std::string marks;
        for (size_t i = 0; i < ids.size(); ++i) marks += i ? ",?" : "?";
        return rowsJSON(selectFrom() + "WHERE +user_id = " + std::to_string(kOwner) + " AND id IN (" + marks +
                            ") ORDER BY updated_at DESC LIMIT 200",
                        ids);
    }

    size_t SearchLike(const std::string& term) {
        std::string p = "%" + term + "%";
        return rowsJSON(selectFrom() + "WHERE user_id = " + std::to_string(kOwner) +
                            " AND (title LIKE ?1 ESCAPE '\\' OR group_name LIKE ?1 "
                            "ESCAPE '\\' OR tags LIKE ?1 ESCAPE '\\' OR note LIKE ?1 ESCAPE '\\' OR content LIKE ?1 "
                            "ESCAPE '\\') ORDER BY updated_at DESC LIMIT 200",
                        {p});
    }

private:
    void insert(const Doc& d) {
        std::string id = store::NewID(), now = store::Now();
        std::string tags = jsonx::Encode(Json(d.tags), true);
        bind(insert_, {id, d.title, d.group, d.lang, tags, d.content, now, now});
        if (sqlite3_step(insert_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_reset(insert_);
    }
    static std::string selectFrom() { return std::string("SELECT ") + kSnipColumns + " FROM snippets "; }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        return st;
    }
    static void bind(sqlite3_stmt* st, const std::vector<std::string>& args) {
        for (size_t i = 0; i < args.size(); ++i)
            sqlite3_bind_text(st, int(i + 1), args[i].data(), int(args[i].size()), SQLITE_TRANSIENT);
    }
    static std::string_view text(sqlite3_stmt* st, int i) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        return p ? std::string_view(p, size_t(sqlite3_column_bytes(st, i))) : std::string_view();
    }

    // The rows of a query as the reply's array of snippet objects; the reply's size.
    size_t rowsJSON(const std::string& sql, const std::vector<std::string>& args) {
        sqlite3_stmt* st = prepare(sql);
        bind(st, args);
        // One buffer for every run, as the client keeps one: the floor pays no fresh memory.
        std::string& out = out_;
        out = "{\"items\":[";
        bool first = true;
        auto str = [&](const char* key, int col, bool nullWhenEmpty) {
            out += key;
            std::string_view v = text(st, col);
            if (nullWhenEmpty && v.empty()) out += "null";
            else jsonx::AppendString(out, v);
        };
        auto flag = [&](const char* key, int col) {
            out += key;
            out += sqlite3_column_int64(st, col) == 1 ? "true" : "false";
        };
        while (sqlite3_step(st) == SQLITE_ROW) {
            out += first ? "{" : ",{";
            first = false;
            str("\"content\":", 6, false);
            str(",\"contentFormat\":", 19, false);
            str(",\"createdAt\":", 11, false);
            str(",\"dueAt\":", 18, true);
            str(",\"forkOf\":", 10, true);
            str(",\"group\":", 3, false);
            str(",\"id\":", 0, false);
            flag(",\"isPublic\":", 13);
            str(",\"lang\":", 4, false);
            str(",\"metaDesc\":", 20, false);
            str(",\"metaKeywords\":", 21, false);
            str(",\"note\":", 9, false);
            flag(",\"pinned\":", 16);
            str(",\"pubSlug\":", 14, true);
            str(",\"publishedAt\":", 15, true);
            str(",\"starColor\":", 8, true);
            flag(",\"starred\":", 7);
            out += ",\"tags\":";
            out += text(st, 5);  // already JSON
            str(",\"title\":", 2, false);
            str(",\"todoStatus\":", 17, false);
            str(",\"updatedAt\":", 12, false);
            out += "}";
        }
        sqlite3_finalize(st);
        out += "],\"ok\":true}\n";
        return out.size();
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    std::string out_;
};

// ---- one run ----

struct Row {
    std::string figure;
    size_t n;
    double ours, floor;
    bool rate;  // per second: higher is better
};

std::string tempDir(const char* what) {
    auto name = std::string("tarnwick-bench-") + what + "-XXXXXX";
    std::string tmpl = (std::filesystem::temp_directory_path() / name).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
}

// The best time of runs calls in ms: the machine may be busy with other work.
double timed(int runs, const std::function<void()>& f) {
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        f();
        best = std::min(best, msSince(start));
    }
    return best;
}

// The search's best time; the reply (read after the timing) must come from the engine.
double searchTime(Client& c, int runs, const std::string& q, const char* engine) {
    Client::Reply last;
    double ms = timed(runs, [&] { last = c.Get("search&q=" + q); });
    auto v = jsonx::Parse(last.body);
    if (last.status != 200 || !v || v->value("engine", "") != engine)
        std::cerr << "unexpected search reply (" << last.status << "): " << last.body.substr(0, 200) << "\n";
    return ms;
}

// The measured saves, and as many floor inserts: at most a thousand, a fifth of N at most.
size_t sampleOf(size_t n) { return std::max<size_t>(1, std::min<size_t>(1000, n / 5)); }

void runN(size_t n, std::vector<Row>& rows, std::vector<std::string>& notes) {
    std::string dir = tempDir("data");
    int port = freePort();
    size_t sample = sampleOf(n);
    if (n < 2 * sample) throw std::runtime_error("N is too small for a sample");
    // Rows 0 .. n-2s fill the directory, the next s are the floor's inserts and the
    // last s the server's saves, so list and search see N rows of one corpus.
    Corpus corpus;
    size_t filled = n - 2 * sample;
    double insertMs = 0, saveMs = 0, listMs, listFloor, ftsMs, ftsFloor, likeMs, likeFloor;
    size_t listBytes = 0, floorBytes = 0;
    auto fillStart = Clock::now();
    Db::Create(dir);
    {
        Db db(dir);
        db.Fill(corpus, 0, filled);
        for (size_t i = filled; i < filled + sample; ++i) insertMs += db.TimedInsert(corpus.Make(i));
    }
    double fillSeconds = msSince(fillStart) / 1000;
    std::vector<Doc> saves;
    for (size_t i = filled + sample; i < n; ++i) saves.push_back(corpus.Make(i));

    // The allocator settles after a few large replies, so the snapshot gets several runs.
    int listRuns = n >= 100000 ? 3 : 10, searchRuns = 15;
    {
        Server server(dir, port);
        Client c(port);
        c.csrf = jsonx::Parse(c.Get("meta").body).value_or(Json::object()).value("csrf", "");
        auto installed = c.Post("install", R"({"username":"bench","password":"bench-password"})");
        auto account = jsonx::Parse(installed.body).value_or(Json::object());
        if (installed.status != 200 || account["user"].value("id", int64_t(0)) != kOwner)
            throw std::runtime_error("install: " + std::string(installed.body));

        for (const auto& d : saves) {
            std::string body = jsonx::Encode(saveBody(d));
            auto t = Clock::now();
            auto r = c.Post("save", body);
            saveMs += msSince(t);
            if (r.status != 200) throw std::runtime_error("save: " + std::string(r.body.substr(0, 200)));
        }
        listMs = timed(listRuns, [&] { listBytes = c.Get("list").body.size(); });
        ftsMs = searchTime(c, searchRuns, kRareWord, "fts");
        likeMs = searchTime(c, searchRuns, "%E9%87%8F%E5%AD%90", "like");  // the rare term, escaped
    }
    {
        Db db(dir);
        if (db.Count() != int64_t(n)) throw std::runtime_error("the directory does not hold N rows");
        listFloor = timed(listRuns, [&] { floorBytes = db.List(); });
        ftsFloor = timed(searchRuns, [&] { db.SearchFts(kRareWord); });
        likeFloor = timed(searchRuns, [&] { db.SearchLike(kRareChinese); });
    }
    std::filesystem::remove_all(dir);

    rows.push_back({fmt::format("save, new snippets, {} sampled (requests/s)", sample), n, sample / (saveMs / 1000),
                    sample / (insertMs / 1000), true});
    rows.push_back({"list snapshot (ms)", n, listMs, listFloor, false});
    rows.push_back({"search, 3+ characters, fts (ms)", n, ftsMs, ftsFloor, false});
    rows.push_back({"search, 2 Chinese characters, substring (ms)", n, likeMs, likeFloor, false});
    notes.push_back(fmt::format("N={}: filled directly in {:.1f} s; list reply {:.1f} MB, floor JSON {:.1f} MB", n,
                                fillSeconds, listBytes / 1e6, floorBytes / 1e6));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000, 100000};
    std::vector<Row> rows;
    std::vector<std::string> notes;
    for (size_t n : sizes) runN(n, rows, notes);

    // ratio: how many times the floor's cost ours is.
    std::cout << fmt::format("{:<52} {:>7} {:>12} {:>12} {:>7}\n", "figure", "N", "ours", "floor", "ratio");
    for (const auto& r : rows)
        std::cout << fmt::format("{:<52} {:>7} {:>12.2f} {:>12.2f} {:>7.2f}\n", r.figure, r.n, r.ours, r.floor,
                                 r.rate ? r.floor / r.ours : r.ours / r.floor);
    for (const auto& note : notes) std::cout << note << "\n";
    std::cout << "times: best of several runs; ratio: ours over the floor's cost (1 = at the floor)\n";
}
