// "/today.php" and "/summary.php" for a user with N snippets, 2,000 annotations and a
// year of activity (the shared seeder), each figure beside its floor: the statements
// the page runs, with the values it bound, stepped to the end straight on SQLite.
//
// Usage: dashboards_bench [N] [seconds]   (default 10000 snippets, 5 seconds per wrk run)
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "http/request.h"
#include "http/response.h"
#include "pages/summary.h"
#include "pages/today.h"
#include "sess/sess.h"
#include "store/sql.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Gives back what the command printed on stdout; the exit status is dropped, so callers judge
// success by the text. A failed popen looks like a command that printed nothing.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

// Calls fn repeatedly for about a second; calls per second.
template <typename F>
double perSecond(F fn) {
    // This call is not counted, so one-time costs such as filling caches stay out of the rate.
    fn();  // warm
    int n = 0;
    auto start = Clock::now();
    std::chrono::duration<double> spent{};
    // The clock is read after each whole call, so at least one is counted: a single call of 2.5 s
    // gives 1 / 2.5 = 0.4.
    while (spent.count() < 1.0) {
        fn();
        ++n;
        spent = Clock::now() - start;
    }
    return n / spent.count();
}

// The statements one call of a page runs, with their bound values written in.
std::vector<std::string> statementsOf(const std::function<void()>& page) {
    std::vector<std::string> seen;
    // The lambda captures nothing, so it converts to the plain C function pointer SQLite wants;
    // the vector travels through ctx instead.
    auto trace = [](unsigned, void* ctx, void* stmt, void*) {
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
        if (sql) static_cast<std::vector<std::string>*>(ctx)->push_back(sql);
        // The expanded text is allocated by SQLite and must go back through sqlite3_free, which
        // accepts null too.
        sqlite3_free(sql);
        return 0;
    };
    {
        // The block ends this Conn before page() runs, while the trace stays set on the SQLite
        // handle and records what runs on it.
        store::Conn c;
        sqlite3_trace_v2(store::Handle(c).getHandle(), SQLITE_TRACE_STMT, trace, &seen);
    }
    page();
    store::Conn c;
    // Turns tracing off before returning, because the callback holds a pointer to this function's
    // vector. It also keeps the later timed calls free of tracing.
    sqlite3_trace_v2(store::Handle(c).getHandle(), 0, nullptr, nullptr);
    return seen;
}

struct Floor {
    double rate;        // runs per second
    size_t bytes = 0;  // column bytes one run reads
};

// The floor: the same statements prepared once and stepped to the end, every column read.
Floor floorOf(const std::string& dbFile, const std::vector<std::string>& statements) {
    sqlite3* db = nullptr;
    // A read-only connection of its own, apart from the one the store uses for the page.
    sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<sqlite3_stmt*> prepared;
    for (const auto& sql : statements) {
        sqlite3_stmt* st = nullptr;
        // A text that does not compile, or holds only a comment and so yields no statement, is
        // left out of the floor.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && st) prepared.push_back(st);
    }
    size_t bytes = 0, runs = 0;
    double rate = perSecond([&] {
        // Counts perSecond's warm call as well, since that call adds to bytes too: 10 timed runs
        // make 11 here, and bytes / runs stays the figure for one run.
        ++runs;
        for (auto* st : prepared) {
            while (sqlite3_step(st) == SQLITE_ROW)
                for (int i = 0, n = sqlite3_column_count(st); i < n; ++i) {
                    // The text is asked for first, so that sqlite3_column_bytes gives the length
                    // of the UTF-8 form: the integer 365 counts as 3 bytes.
                    sqlite3_column_text(st, i);
                    bytes += static_cast<size_t>(sqlite3_column_bytes(st, i));
                }
            // Rewinds the statement for the next run. Nothing has to be bound again, as the values
            // are written into the SQL.
            sqlite3_reset(st);
        }
    });
    // Statements go before the connection, because sqlite3_close refuses to close while one is
    // still open.
    for (auto* st : prepared) sqlite3_finalize(st);
    sqlite3_close(db);
    return {rate, runs ? bytes / runs : 0};
}

// Binding to port 0 lets the kernel choose a free port, which is released again when python exits
// so the server can take it. Without python3 the output is empty and a fixed port is used.
int freePort() {
    std::string out = run("python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\",0)); "
                          "print(s.getsockname()[1])' 2>/dev/null");
    return out.empty() ? 18391 : std::stoi(out);
}

// wrk wants at least one connection per thread, hence the min: 1 connection runs on 1 thread, 8
// run on 4.
double wrkRate(const std::string& url, const std::string& cookie, int connections, int seconds) {
    std::string out = run(fmt::format("wrk -t {} -c {} -d {}s --timeout 60s -H 'Cookie: {}' '{}' 2>&1", std::min(connections, 4),
                                      connections, seconds, cookie, url));
    size_t at = out.find("Requests/sec:");
    if (at == std::string::npos) {
        std::cerr << out;
        return 0;
    }
    // 13 is the length of "Requests/sec:"; stod skips the blanks after it and stops at the line's
    // end.
    return std::stod(out.substr(at + 13));
}

}  // namespace

int main(int argc, char** argv) {
    long snippets = argc > 1 ? std::stol(argv[1]) : 10000;
    int seconds = argc > 2 ? std::stoi(argv[2]) : 5;
    // Checked before seeding, which takes far longer than this test.
    if (run("command -v wrk").empty()) {
        std::cerr << "wrk is missing (apt-get install wrk)\n";
        return 1;
    }
    fs::path dir = fs::temp_directory_path() / fmt::format("tarnwick-dash-bench-{}", getpid());
    std::string seed = fmt::format("{} --dir {} --snippets {} --annotations 2000 --todos 400 --published 800 "
                                   "--comments 1200 --revisions 3000 --days 365 --size 2048 >/dev/null",
                                   SEED_BIN, dir.string(), snippets);
    if (std::system(seed.c_str()) != 0) return 1;

    if (auto err = store::OpenAt(dir.string())) {
        std::cerr << *err << "\n";
        return 1;
    }
    auto loginReq = http::Request::Make("GET", "/");
    http::Response loginRes;
    // User 1 is the id the seeder gives its one account.
    if (!sess::Login(loginRes, loginReq, 1)) {
        std::cerr << "no session for the seeded user\n";
        return 1;
    }
    std::string_view set = loginRes.headers.Values("Set-Cookie").back();
    // Keeps the name=value pair and drops the attributes: "a=b; Path=/" becomes "a=b".
    std::string cookie(set.substr(0, set.find(';')));

    struct Page {
        const char* path;
        void (*handler)(http::Response&, http::Request&);
    };
    const Page pageList[] = {{"/today.php", pages::TodayPage}, {"/summary.php", pages::SummaryPage}};

    struct Row {
        std::string path;
        double inProcess;
        Floor floor;
        double one, many;
        size_t bytes, statements;
    };
    std::vector<Row> rows;
    for (const auto& p : pageList) {
        auto render = [&] {
            auto req = http::Request::Make("GET", p.path);
            req.headers.Set("Cookie", cookie);
            http::Response res;
            p.handler(res, req);
            return res.body.size();
        };
        size_t bytes = 0;
        // One traced run collects both the statements and the page size, before any timing starts.
        auto statements = statementsOf([&] { bytes = render(); });
        // The two zeros are the wrk rates, filled in once the server runs. The in-process figures
        // are taken first, so that the server does not compete with them.
        rows.push_back({p.path, perSecond(render), floorOf((dir / "app.sqlite").string(), statements), 0, 0, bytes,
                        statements.size()});
    }

    int port = freePort();
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        setenv("TARNWICK_DATA_DIR", dir.c_str(), 1);
        std::string ps = std::to_string(port);
        execl(TARNWICK_BIN, TARNWICK_BIN, "-port", ps.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit keeps the child from carrying on with the parent's
        // code.
        _exit(127);
    }
    std::string base = fmt::format("http://127.0.0.1:{}", port);
    // Waits for the redirect that "/" gives without a cookie, trying up to 100 times with 100 ms
    // between tries.
    for (int i = 0; i < 100 && run("curl -s -o /dev/null -w '%{http_code}' " + base + "/") != "302"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto& r : rows) {
        // The braces are doubled for fmt::format, so curl still receives %{http_code}.
        std::string status = run(fmt::format("curl -s -o /dev/null -w '%{{http_code}}' -H 'Cookie: {}' {}{}", cookie,
                                             base, r.path));
        if (status != "200") std::cerr << r.path << " answered " << status << "\n";
        r.one = wrkRate(base + r.path, cookie, 1, seconds);
        r.many = wrkRate(base + r.path, cookie, 8, seconds);
    }
    kill(pid, SIGTERM);
    // Waits until the server has ended before its data directory is deleted.
    waitpid(pid, nullptr, 0);
    fs::remove_all(dir);

    std::cout << fmt::format("{} snippets, 2000 annotations, a year of events\n\n", snippets);
    std::cout << fmt::format("{:<14}{:>9}{:>8}{:>9}{:>15}{:>16}{:>14}{:>15}{:>8}\n", "page", "page KiB", "stmts",
                             "SQL KiB", "HTTP 1 conn/s", "HTTP 8 conns/s", "in-process/s", "floor (SQL)/s", "ratio");
    // The ratio divides requests per second by floor runs per second: 400 against 500 prints 0.80,
    // and 1 would mean the page costs no more than its SQL.
    for (const auto& r : rows)
        std::cout << fmt::format("{:<14}{:>9.0f}{:>8}{:>9.0f}{:>15.1f}{:>16.1f}{:>14.1f}{:>15.1f}{:>8.2f}\n", r.path,
                                 r.bytes / 1024.0, r.statements, r.floor.bytes / 1024.0, r.one, r.many, r.inProcess,
                                 r.floor.rate, r.one / r.floor.rate);
    std::cout << "\nratio = HTTP 1 conn / floor: the floor steps the page's own statements (the values it bound) to\n"
                 "the end on SQLite, every column read, with nothing rendered or sent.\n";
    return 0;
}
