// Preloaded into the server (LD_PRELOAD), it logs every SQLite step and exec, every
// fsync and fdatasync and every password hash that takes STEPCLOCK_MS milliseconds or more
// (default 20) into STEPCLOCK_LOG, one line each:
//   <wall-clock ms> <thread> <step|exec|fsync|fdatasync|crypt> <ms> <statement or file>
// and each run of statements of one thread, less than a millisecond apart, that lasts as
// long (many short statements hold the connection as one long one does):
//   <wall-clock ms> <thread> run <ms> <statements> <ms of the longest> <the longest>
// where the longest leaves out BEGIN, COMMIT and ROLLBACK.
// so that the soak's slow saves can be laid beside what the server did meanwhile. The
// server's code is not changed: its calls into the shared libraries are timed.
#define _GNU_SOURCE
#include <crypt.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static FILE* out;
static double threshold = 20;
static pthread_mutex_t outLock = PTHREAD_MUTEX_INITIALIZER;

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (double)t.tv_sec * 1000 + (double)t.tv_nsec / 1e6;
}

static void logged(const char* kind, double t0, const char* what) {
    double ms = nowMs() - t0;
    if (ms < threshold || !out) return;
    pthread_mutex_lock(&outLock);
    // The statement on one line, cut: its start tells which one it is.
    fprintf(out, "%.1f %ld %s %.1f ", t0, (long)syscall(SYS_gettid), kind, ms);
    for (int i = 0; what && what[i] && i < 160; ++i) fputc(what[i] == '\n' || what[i] == '\r' ? ' ' : what[i], out);
    fputc('\n', out);
    pthread_mutex_unlock(&outLock);
}

// The library's own function of that name, found once.
// The run of statements a thread is in.
struct Run {
    double start, end, longestMs;
    long statements;
    char longest[161];
};
static __thread struct Run run;
static pthread_key_t runKey;

static void flushRun(void) {
    if (!run.statements || run.end - run.start < threshold || !out) return;
    pthread_mutex_lock(&outLock);
    fprintf(out, "%.1f %ld run %.1f %ld %.1f ", run.start, (long)syscall(SYS_gettid), run.end - run.start, run.statements,
            run.longestMs);
    fprintf(out, "%s\n", run.longest);
    pthread_mutex_unlock(&outLock);
}

// A thread that ends leaves its last run behind.
static void threadEnds(void* unused) {
    (void)unused;
    flushRun();
}

// A statement of the thread from t0 to now: it joins the run, or ends it and begins the next.
static void ran(double t0, const char* sql) {
    double t1 = nowMs();
    if (!run.statements || t0 - run.end > 1) {
        flushRun();
        run.start = t0;
        run.statements = 0;
        run.longestMs = 0;
        strcpy(run.longest, "(only BEGIN, COMMIT, ROLLBACK)");
        pthread_setspecific(runKey, &run);
    }
    run.end = t1;
    run.statements++;
    // The longest statement names the run; the bare ends of a transaction do not.
    bool bare = !sql || !strncmp(sql, "COMMIT", 6) || !strncmp(sql, "BEGIN", 5) || !strncmp(sql, "ROLLBACK", 8);
    if (!bare && t1 - t0 >= run.longestMs) {
        run.longestMs = t1 - t0;
        // On one line: its start tells which statement it is.
        size_t i = 0;
        for (; sql && sql[i] && i < sizeof run.longest - 1; ++i) run.longest[i] = sql[i] == '\n' || sql[i] == '\r' ? ' ' : sql[i];
        run.longest[i] = 0;
    }
}

__attribute__((constructor)) static void start(void) {
    const char* path = getenv("STEPCLOCK_LOG");
    const char* ms = getenv("STEPCLOCK_MS");
    if (ms) threshold = atof(ms);
    out = fopen(path ? path : "stepclock.log", "a");
    if (out) setvbuf(out, NULL, _IOLBF, 0);
    pthread_key_create(&runKey, threadEnds);
}

#define REAL(name)                  \
    static __typeof__(name)* real;  \
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, #name)

int sqlite3_step(sqlite3_stmt* stmt) {
    REAL(sqlite3_step);
    double t0 = nowMs();
    int rc = real(stmt);
    logged("step", t0, sqlite3_sql(stmt));
    ran(t0, sqlite3_sql(stmt));
    return rc;
}

int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg, char** err) {
    REAL(sqlite3_exec);
    double t0 = nowMs();
    int rc = real(db, sql, callback, arg, err);
    logged("exec", t0, sql);
    ran(t0, sql);
    return rc;
}

// The file a descriptor names, for the log.
static void fileOf(int fd, char* path, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, size - 1);
    path[n > 0 ? n : 0] = 0;
}

static void synced(const char* kind, double t0, int fd) {
    char path[512];
    fileOf(fd, path, sizeof path);
    logged(kind, t0, path);
}

int fsync(int fd) {
    REAL(fsync);
    double t0 = nowMs();
    int rc = real(fd);
    synced("fsync", t0, fd);
    return rc;
}

int fdatasync(int fd) {
    REAL(fdatasync);
    double t0 = nowMs();
    int rc = real(fd);
    synced("fdatasync", t0, fd);
    return rc;
}

char* crypt_r(const char* phrase, const char* setting, struct crypt_data* data) {
    REAL(crypt_r);
    double t0 = nowMs();
    char* h = real(phrase, setting, data);
    logged("crypt", t0, "");
    return h;
}
