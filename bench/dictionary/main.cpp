// The dictionary page with N seeded snippets (default 10000): how long the handler
// takes to write "/dictionary.php" and its searches, and the workspace's search
// action for the same text, each beside its floor on the same data in the same run:
// the rows read straight from SQLite (every snippet column of the user's snippets
// newest first, the annotations and the comments the page embeds, the full-text
// match where the page uses it, one pass over the texts for a substring scan) plus
// one copy of the page's bytes. Handlers run in-process, so the figures are the
// server's work without the socket.
//
// Usage: dictionary_bench [N]
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/api.h"
#include "http/url.h"
#include "pages/dictionary.h"
#include "sess/sess.h"
#include "store/store.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The best of runs calls in ms: the machine may be busy with other work.
double timed(int runs, const std::function<void()>& f) {
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        f();
        best = std::min(best, msSince(start));
    }
    return best;
}

void seed(const std::string& dir, long n) {
    std::vector<std::string> args = {TARNWICK_SEED_BIN, "--dir", dir, "--snippets", std::to_string(n),
                                     "--annotations", std::to_string(n / 5), "--published", std::to_string(n / 10),
                                     "--comments", "800", "--starred", std::to_string(n / 20)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("bench_seed failed");
}

// The floor: the page's reads straight on SQLite, each column's bytes touched.
class Floor {
public:
    explicit Floor(const std::string& dir) {
        if (sqlite3_open((dir + "/app.sqlite").c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
    }
    ~Floor() { sqlite3_close(db_); }

    // Rows and bytes of every snippet, annotation and comment the page reads; with a
    // substring, one pass over the snippet texts looking for it.
    size_t Reads(const std::string& substring = {}) {
        size_t bytes = 0;
        bytes += rows("SELECT id, user_id, title, group_name, lang, tags, content, starred, star_color, note, fork_of, "
                      "created_at, updated_at, is_public, pub_slug, published_at, pinned, todo_status, due_at, "
                      "content_format, meta_desc, meta_keywords FROM snippets WHERE user_id = 1 ORDER BY created_at DESC",
                      {}, substring);
        bytes += rows("SELECT a.*, u.display_name, u.username FROM annotations a JOIN snippets s ON s.id = a.snippet_id "
                      "AND s.user_id = 1 LEFT JOIN users u ON u.id = a.user_id ORDER BY a.created_at ASC",
                      {}, {});
        bytes += rows("SELECT c.*, s.title, s.pub_slug FROM comments c LEFT JOIN snippets s ON s.id = c.snippet_id "
                      "ORDER BY c.created_at DESC LIMIT 500",
                      {}, {});
        return bytes;
    }
    size_t Fts(const std::string& term) {
        return rows("SELECT snippet_id FROM snippets_fts WHERE snippets_fts MATCH ?", {"\"" + term + "\""}, {});
    }

    size_t hits = 0;

private:
    size_t rows(const std::string& sql, const std::vector<std::string>& args, const std::string& substring) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
        for (size_t i = 0; i < args.size(); ++i)
            sqlite3_bind_text(st, int(i + 1), args[i].data(), int(args[i].size()), SQLITE_TRANSIENT);
        size_t bytes = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) {
                auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                size_t len = size_t(sqlite3_column_bytes(st, c));
                bytes += len;
                if (p && !substring.empty() && memmem(p, len, substring.data(), substring.size())) ++hits;
            }
        }
        sqlite3_finalize(st);
        return bytes;
    }
    sqlite3* db_ = nullptr;
};

struct Figure {
    std::string name;
    double ours, floor;
    size_t bytes;
};

}  // namespace

int main(int argc, char** argv) {
    long n = argc > 1 ? std::stol(argv[1]) : 10000;
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / ("tarnwick-bench-dict-" + std::to_string(getpid()))).string();
    fs::remove_all(dir);
    auto fillStart = Clock::now();
    seed(dir, n);
    double fillSeconds = msSince(fillStart) / 1000;
    if (auto err = store::OpenAt(dir)) {
        std::cerr << *err << "\n";
        return 1;
    }
    store::ProbeFTS();

    // A session of the seeded administrator, as a browser that logged in holds it.
    std::string cookie;
    {
        auto req = http::Request::Make("GET", "/dictionary.php");
        http::Response res;
        if (!sess::Login(res, req, 1)) {
            std::cerr << "no session for the seeded user\n";
            return 1;
        }
        std::string_view set = res.headers.Values("Set-Cookie").back();
        cookie = std::string(set.substr(0, set.find(';')));
    }
    auto get = [&](void (*handler)(http::Response&, http::Request&), const std::string& target) {
        auto req = http::Request::Make("GET", target);
        req.headers.Set("Cookie", cookie);
        http::Response res;
        handler(res, req);
        if (res.status != 200) throw std::runtime_error(target + ": status " + std::to_string(res.status));
        return std::move(res.body);  // as the server sends it, without a copy
    };

    struct Query {
        const char* label;
        std::string q;
        bool fts;
    };
    const std::vector<Query> queries = {
        {"rare title number, full-text prefilter", std::to_string(n - 1), true},
        {"common English word, full-text prefilter", "latency", true},
        {"two Chinese characters, substring scan", "缓存", false},
    };
    const int runs = 5;
    std::vector<Figure> figures;
    Floor floor(dir);
    std::string copy;
    auto copyOf = [&](const std::string& page) {
        copy.assign(page.size(), '\0');
        std::memcpy(copy.data(), page.data(), page.size());
    };

    std::string page;
    double ours = timed(runs, [&] { page = get(pages::DictionaryPage, "/dictionary.php"); });
    double base = timed(runs, [&] {
        floor.Reads();
        copyOf(page);
    });
    figures.push_back({"/dictionary.php (ms)", ours, base, page.size()});
    for (const auto& q : queries) {
        std::string target = "/dictionary.php?q=" + http::QueryEscape(q.q);
        ours = timed(runs, [&] { page = get(pages::DictionaryPage, target); });
        base = timed(runs, [&] {
            floor.Reads(q.q);
            if (q.fts) floor.Fts(q.q);
            copyOf(page);
        });
        figures.push_back({fmt::format("/dictionary.php?q=, {} (ms)", q.label), ours, base, page.size()});
        std::string reply;
        double search = timed(runs, [&] { reply = get(api::Handler, "/api.php?action=search&q=" + http::QueryEscape(q.q)); });
        figures.push_back({fmt::format("  workspace search action, same text (ms)"), search, base, reply.size()});
    }
    fs::remove_all(dir);

    std::cout << fmt::format("dictionary page, N={} snippets ({} annotations, 800 comments), seeded in {:.1f} s\n", n,
                             n / 5, fillSeconds);
    std::cout << fmt::format("{:<66} {:>10} {:>10} {:>7} {:>10}\n", "figure", "ours", "floor", "ratio", "reply MB");
    for (const auto& f : figures)
        std::cout << fmt::format("{:<66} {:>10.1f} {:>10.1f} {:>7.2f} {:>10.2f}\n", f.name, f.ours, f.floor,
                                 f.ours / f.floor, f.bytes / 1e6);
    std::cout << "times: best of " << runs << " runs; ratio: ours over the floor (1 = at the floor). The search\n"
                 "action's floor is the page's: it reads less and replies at most 200 rows.\n";
}
