/*
 * Spawns a child with both of its output streams on one pipe, reads that pipe to its end, then
 * collects the exit status, blocking the caller throughout. The order matters: reading comes
 * before waiting, because a child that fills the pipe would stall while the parent waited for it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace proc {

RunResult Run(const std::vector<std::string>& args, const std::string& dir, const std::vector<std::string>& env) {
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    RunResult r;
    // Stands for every early return below, and for a failed waitpid, which also leaves output
    // empty.
    r.code = 2;
    int out[2];
    if (args.empty() || ::pipe2(out, O_CLOEXEC) != 0) {
        r.seconds = elapsed();
        return r;
    }
    // The actions run in the order added: the pipe is copied onto 1 and 2 before everything from 3
    // up is closed. The directory changes before the program is loaded, so a relative args[0] with
    // a slash is resolved inside dir.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // nothing of the server's reaches the child

    // Both arrays borrow the strings of args and env and must end in a null pointer.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char** childEnv = env.empty() ? environ : envp.data();

    pid_t pid = -1;
    bool searchPath = args[0].find('/') == std::string::npos;
    // The server ignores SIGPIPE; the tool gets the default back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    int rc = searchPath ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), childEnv)
                        : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), childEnv);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        r.seconds = elapsed();
        return r;
    }
    std::string output;
    char buf[65536];
    for (;;) {
        // End of input comes only once every copy of the write end is closed, so the parent's own
        // copy had to go first.
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(out[0]);
    int status = 0;
    pid_t w;
    do w = ::waitpid(pid, &status, 0);
    while (w < 0 && errno == EINTR);
    r.seconds = elapsed();
    if (w < 0) return r;
    r.output = std::move(output);
    // A child ended by a signal has no exit status and gives -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace proc
