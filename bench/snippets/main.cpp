// The snippet store at size, measured against the real server over loopback, each
// figure beside its physical floor on the same data in the same run: SQLite's own
// statement with the best index and the same commit settings, and one copy of the
// reply's bytes. The data directory is filled directly on SQLite before the server
// starts (saving every row through the server is slow at large N); only samples of
// saves go over loopback.
//
// Usage: snippets_bench [--server PATH] [--prepare SQL] [--cache DIR] [N ...]   (N: 1000 10000 100000)
//   --server   the server to measure (default: the one built with this benchmark)
//   --prepare  statements run on the data directory before the server starts, for an
//              older server (the floors still run on the current schema)
//   --cache    keeps each filled directory there and copies it for every run
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "platform/json.h"
#include "store/store.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace fs = std::filesystem;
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
// Two-character words; none holds the characters of the searched terms below.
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

// The searched terms: the first two each in about one snippet of fifty, the last in none.
constexpr const char* kRareWord = "kubernetes";
constexpr const char* kRareChinese = "量子";
constexpr const char* kAbsentChinese = "鲸鱼";
// A word of the corpus, in most snippets: the match is the larger part of its search.
constexpr const char* kCommonWord = "server";

struct Doc {
    std::string title, group, lang, content;
    std::vector<std::string> tags;
};

// Snippet i of the corpus, the same in every run whatever was made before it.
Doc makeDoc(size_t index) {
    std::mt19937_64 rng(20240305 ^ (index * 0x9E3779B97F4A7C15ull));
    auto pick = [&](const std::vector<std::string>& v) -> const std::string& { return v[rng() % v.size()]; };
    auto words = [&](int n) {
        std::string out;
        bool chinese = rng() % 2;
        for (int i = 0; i < n; ++i) {
            if (rng() % 4 == 0) chinese = !chinese;
            if (!out.empty() && !chinese) out += ' ';
            out += chinese ? pick(kChinese) : pick(kEnglish);
        }
        return out;
    };
    Doc d;
    d.title = words(3) + " " + std::to_string(index);
    d.group = pick(kGroups);
    d.lang = pick(kLangs);
    for (int k = int(rng() % 4); k > 0; --k) {
        std::string t = pick(kTags);
        if (std::find(d.tags.begin(), d.tags.end(), t) == d.tags.end()) d.tags.push_back(t);
    }
    size_t target = 1024 + rng() % (20 * 1024 - 1024 + 1);
    d.content = "# " + d.title + "\n\n";
    if (rng() % 50 == 0) d.content += "部署到 " + std::string(kRareWord) + " 集群。\n\n";
    if (rng() % 50 == 0) d.content += "关于" + std::string(kRareChinese) + "计算的笔记。\n\n";
    while (d.content.size() < target) {
        switch (rng() % 6) {
            case 0: d.content += "## " + words(4) + "\n\n"; break;
            case 1:
                for (int i = 0; i < 4; ++i) d.content += "- " + words(6) + "\n";
                d.content += "\n";
                break;
            case 2:
                d.content += "```js\nconst " + pick(kEnglish) + " = await " + pick(kEnglish) + "(\"" + words(3) +
                             "\");\nconsole.log(" + pick(kEnglish) + ");\n```\n\n";
                break;
            default: d.content += words(40) + "。\n\n";
        }
    }
    return d;
}

std::string tagsJSON(const Doc& d) { return jsonx::Encode(Json(d.tags), true); }

Json saveBody(const Doc& d) {
    return {{"title", d.title}, {"group", d.group}, {"lang", d.lang}, {"tags", d.tags}, {"content", d.content}};
}

// ---- the real server ----

class Server {
public:
    // Starts the server and waits for its first answer; startMs is that wait.
    Server(const std::string& bin, const std::string& dataDir, int port) : port_(port) {
        auto start = Clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            setenv("TARNWICK_DATA_DIR", dataDir.c_str(), 1);
            std::string p = std::to_string(port);
            execl(bin.c_str(), bin.c_str(), "-port", p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (;;) {
            asio::io_context io;
            tcp::socket s(io);
            beast::error_code ec;
            s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
            if (!ec) {
                bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/robots.txt", 11};
                req.set(bhttp::field::host, "127.0.0.1");
                bhttp::write(s, req, ec);
                beast::flat_buffer b;
                bhttp::response<bhttp::string_body> res;
                if (!ec) bhttp::read(s, b, res, ec);
                if (!ec) break;
            }
            if (msSince(start) > 600000) throw std::runtime_error("the server did not answer");
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        startMs = msSince(start);
    }
    ~Server() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // Resident memory of the server in MB, now and at its peak.
    std::pair<double, double> RSS() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        double now = 0, peak = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmRSS:")) now = std::stod(line.substr(6)) / 1024;
            if (line.starts_with("VmHWM:")) peak = std::stod(line.substr(6)) / 1024;
        }
        return {now, peak};
    }
    int port() const { return port_; }
    double startMs = 0;

private:
    pid_t pid_ = -1;
    int port_;
};

// One keep-alive connection, read by hand: the reply's bytes come into one buffer kept
// across replies, and a chunked body is taken out of its frames in that buffer, so a
// large reply costs the client one read and one move of its bytes, and no fresh memory.
class Client {
public:
    explicit Client(int port) : port_(port) {
        sock_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        sock_.set_option(tcp::no_delay(true));
    }

    // The body stays valid until the next request.
    struct Reply {
        int status = 0;
        std::string_view body;
        std::string etag;
    };

    Reply Api(const std::string& query) { return Send(bhttp::verb::get, "/api.php?action=" + query); }
    Reply Post(const std::string& query, const std::string& body) {
        return Send(bhttp::verb::post, "/api.php?action=" + query, body);
    }
    Reply Send(bhttp::verb verb, const std::string& target, const std::string& body = "",
               const std::vector<std::pair<std::string, std::string>>& headers = {}, bool withCookie = true) {
        bhttp::request<bhttp::string_body> req{verb, target, 11};
        req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port_));
        if (withCookie && !cookie_.empty()) req.set(bhttp::field::cookie, "TARNSESSID=" + cookie_);
        for (const auto& [k, v] : headers) req.set(k, v);
        if (verb == bhttp::verb::post) {
            req.set("X-CSRF-Token", csrf);
            req.set(bhttp::field::content_type, "application/json");
            req.body() = body;
        }
        req.prepare_payload();
        bhttp::write(sock_, req);
        return readReply(withCookie);
    }

    std::string csrf;

private:
    // More bytes after the end of what the buffer holds; throws when the peer is gone.
    void fill() {
        if (buf_.size() - end_ < (1 << 20)) buf_.resize(std::max(buf_.size() * 2, end_ + (4 << 20)));
        end_ += sock_.read_some(asio::buffer(buf_.data() + end_, buf_.size() - end_));
    }
    // The offset of the first CR LF at or after from, reading as needed.
    size_t lineEnd(size_t from) {
        for (;;) {
            auto view = std::string_view(buf_.data(), end_);
            if (size_t at = view.find("\r\n", from); at != std::string_view::npos) return at;
            fill();
        }
    }

    Reply readReply(bool withCookie) {
        // What the last reply left after its end starts this one.
        std::memmove(buf_.data(), buf_.data() + next_, end_ - next_);
        end_ -= next_;
        Reply r;
        size_t at = 0, length = 0;
        bool chunked = false;
        for (size_t line = 0;; ++line) {
            size_t eol = lineEnd(at);
            std::string_view h(buf_.data() + at, eol - at);
            at = eol + 2;
            if (h.empty()) break;
            if (line == 0) {
                r.status = std::stoi(std::string(h.substr(9, 3)));
                continue;
            }
            size_t colon = h.find(':');
            std::string name(h.substr(0, colon));
            std::transform(name.begin(), name.end(), name.begin(), [](char c) { return char(std::tolower(c)); });
            std::string value(h.substr(h.find_first_not_of(' ', colon + 1)));
            if (name == "content-length") length = std::stoull(value);
            if (name == "transfer-encoding") chunked = value == "chunked";
            if (name == "etag") r.etag = value;
            if (name == "set-cookie" && withCookie && value.starts_with("TARNSESSID="))
                cookie_ = value.substr(11, value.find(';') - 11);
        }
        size_t body = at, out = at;  // the body is decoded in place, from out on
        if (!chunked) {
            while (end_ < at + length) fill();
            out = at + length;
            next_ = out;
        } else {
            for (;;) {
                size_t eol = lineEnd(at);
                size_t size = std::stoull(std::string(buf_.data() + at, eol - at), nullptr, 16);
                at = eol + 2;
                while (end_ < at + size + 2) fill();
                std::memmove(buf_.data() + out, buf_.data() + at, size);
                out += size;
                at += size + 2;
                if (size == 0) break;
            }
            next_ = at;
        }
        r.body = std::string_view(buf_.data() + body, out - body);
        return r;
    }

    asio::io_context io_;
    tcp::socket sock_{io_};
    std::string buf_;
    size_t end_ = 0, next_ = 0;
    int port_;
    std::string cookie_;
};

int freePort() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// ---- the data directory and the floors, straight on SQLite ----

// The account that the server's install makes first owns every row written here.
constexpr int64_t kOwner = 1;
const std::string kOwnerText = std::to_string(kOwner);
// The columns of a snippet that its reader reads.
const std::string kAllColumns =
    "SELECT id, user_id, title, group_name, lang, tags, content, starred, star_color, note, fork_of, created_at, "
    "updated_at, is_public, pub_slug, published_at, pinned, todo_status, due_at, content_format, meta_desc, "
    "meta_keywords";

class Db {
public:
    // The server's own schema, full-text mirror, triggers and indexes; an older
    // directory gains what it lacks.
    static void Migrate(const std::string& dir) {
        if (auto err = store::OpenAt(dir)) throw std::runtime_error(*err);
    }

    explicit Db(const std::string& dir) {
        if (sqlite3_open((dir + "/app.sqlite").c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
        Exec("PRAGMA journal_mode = TRUNCATE");
        Exec("PRAGMA foreign_keys = ON");
    }
    ~Db() { sqlite3_close(db_); }

    void Exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string e = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(sql.substr(0, 80) + ": " + e);
        }
    }

    // The bulk of the rows, a thousand to a transaction: a fill, not a measurement.
    void Fill(size_t from, size_t to) {
        Statement insert(*this, insertSQL());
        for (size_t i = from; i < to; ++i) {
            if ((i - from) % 1000 == 0) Exec("BEGIN");
            bindInsert(insert, makeDoc(i));
            insert.Run();
            if ((i - from) % 1000 == 999 || i + 1 == to) Exec("COMMIT");
        }
    }

    // The floor of a save of a new snippet: the INSERT that the save makes, with its
    // full-text trigger, committed by itself. Its time in ms.
    double TimedInsert(const Doc& d) {
        Statement insert(*this, insertSQL());
        bindInsert(insert, d);
        auto t = Clock::now();
        insert.Run();
        return msSince(t);
    }

    // The floor of an edit and of a star: the UPDATE of every column that a save writes,
    // with its full-text trigger, committed by itself. Its time in ms.
    double TimedUpdate(const std::string& id, const Doc& d, bool starred) {
        Statement update(*this,
                         "UPDATE snippets SET title = ?, group_name = ?, lang = ?, tags = ?, content = ?, starred = ?, "
                         "star_color = NULL, note = '', updated_at = ? WHERE id = ? AND user_id = " + kOwnerText);
        update.Bind({d.title, d.group, d.lang, tagsJSON(d), d.content, starred ? "1" : "0", store::Now(), id});
        auto t = Clock::now();
        update.Run();
        return msSince(t);
    }

    std::vector<std::string> NewestIDs(size_t n) {
        Statement st(*this, "SELECT id FROM snippets ORDER BY rowid DESC LIMIT " + std::to_string(n));
        std::vector<std::string> ids;
        while (st.Step()) ids.emplace_back(st.Text(0));
        return ids;
    }

    int64_t Count() {
        Statement st(*this, "SELECT COUNT(*) FROM snippets");
        return st.Step() ? sqlite3_column_int64(st.st, 0) : -1;
    }

    // The snapshot's floor: the indexed SELECT of the same rows, every column read, and
    // one copy of as many bytes as the reply has.
    void ListFloor(size_t replyBytes) {
        Statement st(*this, kAllColumns + " FROM snippets INDEXED BY idx_snippets_created WHERE user_id = " +
                                kOwnerText + " ORDER BY created_at DESC");
        size_t bytes = 0;
        while (st.Step()) bytes += st.AllText();
        if (bytes == 0) throw std::runtime_error("no rows");
        copy_.resize(replyBytes);
        source_.resize(replyBytes, 'x');
        std::memcpy(copy_.data(), source_.data(), replyBytes);
    }

    // The full-text floor: the match alone.
    size_t Match(const std::string& term) {
        Statement st(*this, "SELECT rowid FROM snippets_fts WHERE snippets_fts MATCH ?");
        st.Bind({"\"" + term + "\""});
        size_t n = 0;
        while (st.Step()) ++n;
        return n;
    }

    // The rows a full-text search keeps: the 200 newest updated of the matches. Found untimed.
    std::vector<int64_t> MatchKept(const std::string& term) {
        Statement st(*this, "SELECT rowid FROM snippets WHERE rowid IN (SELECT rowid FROM snippets_fts WHERE "
                            "snippets_fts MATCH ?) ORDER BY updated_at DESC LIMIT 200");
        st.Bind({"\"" + term + "\""});
        std::vector<int64_t> kept;
        while (st.Step()) kept.push_back(sqlite3_column_int64(st.st, 0));
        return kept;
    }

    // The full-text floor with what the reply carries: the match, the kept rows read
    // whole by rowid, and one copy of as many bytes as the reply has.
    size_t MatchWithRows(const std::string& term, const std::vector<int64_t>& kept, size_t replyBytes) {
        size_t bytes = Match(term);
        bytes += readRows(kept);
        copy_.resize(replyBytes);
        source_.resize(replyBytes, 'x');
        std::memcpy(copy_.data(), source_.data(), replyBytes);
        return bytes;
    }

    // Where a substring search of term stops: the rows newest updated first that it
    // reads to find the first 200 holding the term, and those rows. Found untimed.
    struct SubstringHits {
        size_t read = 0;
        std::vector<int64_t> kept;
    };
    SubstringHits FindSubstring(const std::string& term) {
        Statement walk(*this, newestTexts());
        SubstringHits hits;
        while (hits.kept.size() < 200 && walk.Step()) {
            ++hits.read;
            for (int c = 1; c <= 5; ++c) {
                auto text = walk.Text(c);
                if (!memmem(text.data(), text.size(), term.data(), term.size())) continue;
                hits.kept.push_back(sqlite3_column_int64(walk.st, 0));
                break;
            }
        }
        return hits;
    }

    // The substring floor: the searched texts of as many rows, newest updated first
    // through the index, read once, then the kept rows read whole.
    size_t ReadSubstringHits(const SubstringHits& hits) {
        Statement walk(*this, newestTexts());
        size_t bytes = 0;
        for (size_t i = 0; i < hits.read && walk.Step(); ++i) bytes += walk.AllText();
        return bytes + readRows(hits.kept);
    }

    // A search that finds nothing reads every text once: that alone.
    size_t ReadAllText() {
        Statement st(*this, "SELECT title, group_name, tags, note, content FROM snippets WHERE user_id = " +
                                kOwnerText);
        size_t bytes = 0;
        while (st.Step())
            for (int c = 0; c < 5; ++c) bytes += st.Text(c).size();
        return bytes;
    }

    // The login page's floor: the one session row a visitor's first page writes.
    double TimedSessionInsert() {
        Statement st(*this, "INSERT INTO sessions (id, user_id, csrf, created_at, expires_at) VALUES (?, NULL, ?, ?, ?)");
        st.Bind({store::NewID() + store::NewID(), store::NewID(), store::Now(), "2999-01-01T00:00:00Z"});
        auto t = Clock::now();
        st.Run();
        return msSince(t);
    }

private:
    struct Statement {
        Statement(Db& db, const std::string& sql) : db(db) {
            if (sqlite3_prepare_v2(db.db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
                throw std::runtime_error(sqlite3_errmsg(db.db_));
        }
        ~Statement() { sqlite3_finalize(st); }
        void Bind(const std::vector<std::string>& args) {
            sqlite3_reset(st);
            for (size_t i = 0; i < args.size(); ++i)
                sqlite3_bind_text(st, int(i + 1), args[i].data(), int(args[i].size()), SQLITE_TRANSIENT);
        }
        bool Step() {
            int rc = sqlite3_step(st);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.db_));
            return rc == SQLITE_ROW;
        }
        void Run() {
            while (Step()) {
            }
            sqlite3_reset(st);
        }
        std::string_view Text(int i) const {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return p ? std::string_view(p, size_t(sqlite3_column_bytes(st, i))) : std::string_view();
        }
        // Every column read as text; their bytes.
        size_t AllText() const {
            size_t bytes = 0;
            for (int c = 0; c < sqlite3_column_count(st); ++c) bytes += Text(c).size();
            return bytes;
        }
        Db& db;
        sqlite3_stmt* st = nullptr;
    };

    // The searched texts of the owner's rows, newest updated first through the index.
    static std::string newestTexts() {
        return "SELECT rowid, title, group_name, tags, note, content FROM snippets INDEXED BY idx_snippets_updated "
               "WHERE user_id = " + kOwnerText + " ORDER BY updated_at DESC";
    }

    // The given rows read whole by rowid; their bytes.
    size_t readRows(const std::vector<int64_t>& rowids) {
        Statement row(*this, kAllColumns + " FROM snippets WHERE rowid = ?");
        size_t bytes = 0;
        for (int64_t id : rowids) {
            sqlite3_reset(row.st);
            sqlite3_bind_int64(row.st, 1, id);
            if (row.Step()) bytes += row.AllText();
        }
        return bytes;
    }

    // The columns that the server's save writes for a new snippet.
    static std::string insertSQL() {
        return "INSERT INTO snippets (id, user_id, title, group_name, lang, tags, content, starred, star_color, note, "
               "fork_of, created_at, updated_at) VALUES (?, " + kOwnerText + ", ?, ?, ?, ?, ?, 0, NULL, '', NULL, ?, ?)";
    }
    static void bindInsert(Statement& insert, const Doc& d) {
        std::string now = store::Now();
        insert.Bind({store::NewID(), d.title, d.group, d.lang, tagsJSON(d), d.content, now, now});
    }

    sqlite3* db_ = nullptr;
    std::string copy_, source_;
};

// ---- one run ----

struct Figure {
    std::string name;
    size_t n;
    double ours, floor;
    bool rate;  // per second: higher is better
};

struct Options {
    std::string server = TARNWICK_BIN;
    std::string prepare;
    std::string cache;
    std::vector<size_t> sizes;
};

std::string tempDir(const char* what) {
    auto name = std::string("tarnwick-bench-") + what + "-XXXXXX";
    std::string tmpl = (fs::temp_directory_path() / name).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
}

// The best time of runs calls in ms: the machine may be busy with other work.
double best(int runs, const std::function<void()>& f) {
    double t = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        f();
        t = std::min(t, msSince(start));
    }
    return t;
}

// The search's best time; the reply (read after the timing) must come from the engine.
double searchTime(Client& c, int runs, const std::string& q, const char* engine, size_t* replyBytes = nullptr) {
    Client::Reply last;
    double ms = best(runs, [&] { last = c.Api("search&q=" + q); });
    auto v = jsonx::Parse(last.body);
    if (last.status != 200 || !v || v->value("engine", "") != engine)
        std::cerr << "unexpected search reply (" << last.status << "): " << last.body.substr(0, 200) << "\n";
    if (replyBytes) *replyBytes = last.body.size();
    return ms;
}

// The sampled saves, and as many floor writes of each kind: a fifth of N, at most 200.
size_t sampleOf(size_t n) { return std::max<size_t>(1, std::min<size_t>(200, n / 5)); }

// Rows 0 .. N-2s of the corpus, filled once and copied for every run when cached.
std::string filledDir(size_t n, const Options& o) {
    size_t rows = n - 2 * sampleOf(n);
    auto fill = [&](const std::string& dir) {
        Db::Migrate(dir);
        Db(dir).Fill(0, rows);
    };
    std::string dir = tempDir("data");
    if (o.cache.empty()) {
        fill(dir);
        return dir;
    }
    fs::path cached = fs::path(o.cache) / ("snippets-" + std::to_string(n));
    if (!fs::exists(cached / "app.sqlite")) {
        fs::create_directories(cached);
        fill(cached.string());
        fs::remove(cached / "app.sqlite-journal");
    }
    fs::copy_file(cached / "app.sqlite", fs::path(dir) / "app.sqlite");
    return dir;
}

double perSecond(size_t count, double ms) { return count / (ms / 1000); }

void runN(size_t n, const Options& o, std::vector<Figure>& figures, std::vector<std::string>& notes) {
    size_t sample = sampleOf(n);
    if (n < 4 * sample) throw std::runtime_error("N is too small for a sample");
    auto fillStart = Clock::now();
    std::string dir = filledDir(n, o);
    double fillSeconds = msSince(fillStart) / 1000;
    Db::Migrate(dir);

    // Rows N-2s .. N-s are the floor's inserts, the last s the server's saves, so list
    // and search see N rows of one corpus. The floor's updates edit the rows it inserted.
    double insertMs = 0, updateMs = 0, starMs = 0, sessionMs = 0;
    size_t filled = n - 2 * sample;
    {
        Db db(dir);
        for (size_t i = filled; i < filled + sample; ++i) insertMs += db.TimedInsert(makeDoc(i));
        auto ids = db.NewestIDs(sample);
        for (size_t k = 0; k < ids.size(); ++k) {
            Doc d = makeDoc(filled + k);
            d.content += "\n编辑 edited\n";
            updateMs += db.TimedUpdate(ids[k], d, false);
            starMs += db.TimedUpdate(ids[k], d, true);
        }
        for (size_t k = 0; k < sample; ++k) sessionMs += db.TimedSessionInsert();
        db.Exec("DELETE FROM sessions");
        if (!o.prepare.empty()) db.Exec(o.prepare);
    }

    double saveMs = 0, editMs = 0, starSaveMs = 0, loginMs = 0, listMs, ftsMs, commonMs, likeMs, absentMs, waitMs = 0;
    size_t listBytes = 0, ftsBytes = 0, assetBytes = 0, revalidatedBytes = 0;
    int revalidatedStatus = 0;
    double startMs, rssAfter, rssPeak;
    int listRuns = n >= 100000 ? 3 : 10, searchRuns = 15;
    {
        Server server(o.server, dir, freePort());
        startMs = server.startMs;
        Client c(server.port());
        c.csrf = jsonx::Parse(c.Api("meta").body).value_or(Json::object()).value("csrf", "");
        auto installed = c.Post("install", R"({"username":"bench","password":"bench-password"})");
        auto account = jsonx::Parse(installed.body).value_or(Json::object());
        if (installed.status != 200 || account["user"].value("id", int64_t(0)) != kOwner)
            throw std::runtime_error("install: " + std::string(installed.body));
        // The logged-in session has a new token, which the next page shows.
        c.csrf = jsonx::Parse(c.Api("meta").body).value_or(Json::object()).value("csrf", "");

        auto timedSave = [&](const Json& body) {
            std::string text = jsonx::Encode(body);
            auto t = Clock::now();
            auto r = c.Post("save", text);
            double ms = msSince(t);
            if (r.status != 200) throw std::runtime_error("save: " + std::string(r.body.substr(0, 200)));
            return std::make_pair(ms, jsonx::Parse(r.body).value_or(Json::object())["item"]);
        };
        std::vector<Json> items;
        for (size_t i = filled + sample; i < n; ++i) {
            auto [ms, item] = timedSave(saveBody(makeDoc(i)));
            saveMs += ms;
            items.push_back(item);
        }
        for (auto& item : items) {
            Json body = {{"id", item["id"]},          {"title", item["title"]}, {"group", item["group"]},
                         {"lang", item["lang"]},      {"tags", item["tags"]},
                         {"content", std::string(item["content"]) + "\n编辑 edited\n"}};
            editMs += timedSave(body).first;
            body["starred"] = true;
            starSaveMs += timedSave(body).first;
        }

        // The snapshot, and how long another request waits while one is being sent.
        listMs = best(listRuns, [&] { listBytes = c.Api("list").body.size(); });
        {
            Client other(server.port());
            auto during = std::async(std::launch::async, [&] { return c.Api("list").body.size(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int>(200, int(listMs / 4))));
            auto t = Clock::now();
            other.Api("meta");
            waitMs = msSince(t);
            during.get();
        }
        std::tie(rssAfter, rssPeak) = server.RSS();

        ftsMs = searchTime(c, searchRuns, kRareWord, "fts", &ftsBytes);
        commonMs = searchTime(c, searchRuns, kCommonWord, "fts");
        likeMs = searchTime(c, searchRuns, "%E9%87%8F%E5%AD%90", "like");    // the rare term, escaped
        absentMs = searchTime(c, 3, "%E9%B2%B8%E9%B1%BC", "like");         // the absent one

        // A visitor's first page: the login page with its new session.
        for (size_t k = 0; k < sample; ++k) {
            auto t = Clock::now();
            auto r = c.Send(bhttp::verb::get, "/index.php", "", {}, false);
            loginMs += msSince(t);
            if (r.status != 200) throw std::runtime_error("login page");
        }
        auto asset = c.Send(bhttp::verb::get, "/assets/app.js");
        assetBytes = asset.body.size();
        std::string etag = asset.etag;
        auto again = c.Send(bhttp::verb::get, "/assets/app.js", "", {{"If-None-Match", etag}});
        revalidatedStatus = again.status;
        revalidatedBytes = again.body.size();
    }

    double startFloor, listFloor, ftsFloor, ftsRowsFloor, commonFloor, likeFloor, absentFloor;
    if (!o.prepare.empty()) Db::Migrate(dir);  // the floors on the current schema
    {
        // The floor of a start: this executable started and ended at once, and the
        // database opened with its schema read.
        startFloor = best(3, [&] {
            pid_t pid = fork();
            if (pid == 0) {
                freopen("/dev/null", "w", stdout);
                freopen("/dev/null", "w", stderr);
                execl(o.server.c_str(), o.server.c_str(), "-help", static_cast<char*>(nullptr));
                _exit(127);
            }
            waitpid(pid, nullptr, 0);
            Db db(dir);
            db.Exec("SELECT COUNT(*) FROM sqlite_master");
        });
        Db db(dir);
        if (db.Count() != int64_t(n)) throw std::runtime_error("the directory does not hold N rows");
        listFloor = best(listRuns, [&] { db.ListFloor(listBytes); });
        ftsFloor = best(searchRuns, [&] { db.Match(kRareWord); });
        auto ftsKept = db.MatchKept(kRareWord);
        ftsRowsFloor = best(searchRuns, [&] { db.MatchWithRows(kRareWord, ftsKept, ftsBytes); });
        commonFloor = best(searchRuns, [&] { db.Match(kCommonWord); });
        auto hits = db.FindSubstring(kRareChinese);
        likeFloor = best(searchRuns, [&] { db.ReadSubstringHits(hits); });
        absentFloor = best(3, [&] { db.ReadAllText(); });
    }
    fs::remove_all(dir);

    figures.push_back({"save, new snippet (requests/s)", n, perSecond(sample, saveMs), perSecond(sample, insertMs), true});
    figures.push_back({"save, edit with a revision (requests/s)", n, perSecond(sample, editMs),
                       perSecond(sample, updateMs), true});
    figures.push_back({"save, star only (requests/s)", n, perSecond(sample, starSaveMs), perSecond(sample, starMs),
                       true});
    figures.push_back({"list snapshot (ms)", n, listMs, listFloor, false});
    figures.push_back({"search, 3+ characters, fts (ms)", n, ftsMs, ftsFloor, false});
    figures.push_back({"  the same against match, rows and reply (ms)", n, ftsMs, ftsRowsFloor, false});
    figures.push_back({"search, a word in most rows, fts (ms)", n, commonMs, commonFloor, false});
    figures.push_back({"search, 2 Chinese characters, 2% of rows (ms)", n, likeMs, likeFloor, false});
    figures.push_back({"search, 2 Chinese characters, no hit (ms)", n, absentMs, absentFloor, false});
    figures.push_back({"start-up to the first answer (ms)", n, startMs, startFloor, false});
    figures.push_back({"login page, new visitor (requests/s)", n, perSecond(sample, loginMs),
                       perSecond(sample, sessionMs), true});
    notes.push_back(fmt::format(
        "N={}: directory ready in {:.1f} s; list reply {:.1f} MB; server RSS after the snapshots {:.0f} MB (peak "
        "{:.0f} MB); a request during a snapshot waited {:.1f} ms; app.js {} bytes, again with its ETag: {} and {} "
        "bytes",
        n, fillSeconds, listBytes / 1e6, rssAfter, rssPeak, waitMs, assetBytes, revalidatedStatus, revalidatedBytes));
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--server") o.server = value();
        else if (a == "--prepare") o.prepare = value();
        else if (a == "--cache") o.cache = value();
        else o.sizes.push_back(std::stoul(a));
    }
    if (o.sizes.empty()) o.sizes = {1000, 10000, 100000};
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    std::vector<Figure> figures;
    std::vector<std::string> notes;
    for (size_t n : o.sizes) runN(n, o, figures, notes);

    std::cout << fmt::format("{:<48} {:>7} {:>12} {:>12} {:>7}\n", "figure", "N", "ours", "floor", "ratio");
    for (const auto& f : figures)
        std::cout << fmt::format("{:<48} {:>7} {:>12.2f} {:>12.2f} {:>7.2f}\n", f.name, f.n, f.ours, f.floor,
                                 f.rate ? f.ours / f.floor : f.floor / f.ours);
    for (const auto& note : notes) std::cout << note << "\n";
    std::cout << "times: best of several runs; ratio: our speed over the floor's (1 = at the floor, 0.5 = twice "
                 "its cost)\n";
}
