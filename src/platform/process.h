#pragma once
#include <string>
#include <vector>

// Child processes started without a shell.
namespace proc {

struct RunResult {
    std::string output;  // standard output and error together
    int code = 0;        // 2 when the child could not be started, -1 without an exit status
    double seconds = 0;
};
// Runs args[0] with the rest as its arguments, in dir, with standard input from
// /dev/null and no other descriptor of this process, and waits for it to end. A
// name without "/" is looked up on the search path. A non-empty env is the child's
// whole environment; an empty one hands on this process's.
RunResult Run(const std::vector<std::string>& args, const std::string& dir, const std::vector<std::string>& env);

}  // namespace proc
