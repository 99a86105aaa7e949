/*
 * Replaces the process's file calls and makes chosen ones fail within one directory tree. Each
 * override resolves its path or descriptor to a path below dir_, or to an empty string when it
 * lies outside. fails() holds that path against the rule for the call, and what passes goes on to
 * the base class. Write also draws on room_, one budget shared by the whole tree.
 */
#include "failing_files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fsutil.h"

namespace testutil {

namespace {

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// "a" gives ".", "/a" gives "/" and "/d/a" gives "/d".
std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FailingFiles::FailingFiles(const std::string& dir) {
    // The directory must exist first, as realpath gives nothing for a missing one.
    fsutil::MkdirAll(dir, 0755);
    dir_ = realPath(dir);
    previous_ = fsutil::UseFiles(this);
}

// Nested objects must go in reverse order, or a destroyed one would be put back.
FailingFiles::~FailingFiles() { fsutil::UseFiles(previous_); }

void FailingFiles::Room(uint64_t bytes, int err) {
    std::lock_guard lock(mu_);
    room_ = bytes;
    roomErr_ = err;
}

void FailingFiles::Fail(Call call, int nth, int err, const std::string& name) {
    std::lock_guard lock(mu_);
    // Replaces an earlier rule for the same call and counts from zero again.
    rules_[call] = Rule{nth, err, name};
}

void FailingFiles::Heal() {
    std::lock_guard lock(mu_);
    room_.reset();
    rules_.clear();
}

std::string FailingFiles::watched(const std::string& path, bool isDir) const {
    // A file may not exist yet, so its parent is resolved instead.
    std::string dir = realPath(isDir ? path : parentOf(path));
    // The added slash keeps "/d2" from passing as part of "/d".
    if (dir.empty() || (dir != dir_ && !dir.starts_with(dir_ + "/"))) return {};
    return isDir ? dir : dir + "/" + fsutil::Base(path);
}

std::string FailingFiles::watchedFd(int fd) const {
    char buf[PATH_MAX];
    // Linux gives a path in the directory even for an unnamed file.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(self.c_str(), buf, sizeof buf);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    return path.starts_with(dir_ + "/") ? path : std::string();
}

bool FailingFiles::fails(Call call, const std::string& path) {
    if (path.empty()) return false;
    std::lock_guard lock(mu_);
    auto it = rules_.find(call);
    if (it == rules_.end()) return false;
    Rule& r = it->second;
    // Calls on other files return before the count is raised.
    if (!r.name.empty() && fsutil::Base(path) != r.name) return false;
    if (++r.seen < r.failFrom) return false;
    errno = r.err;
    return true;
}

int FailingFiles::CreateTemp(const std::string& dir, unsigned mode, std::string& name) {
    std::string at = watched(dir, true);
    if (fails(Call::CreateTemp, at)) return -1;
    if (at.empty() || !named_) return Files::CreateTemp(dir, mode, name);
    name = at + "/.incoming-XXXXXX";
    // mkostemp fills in the X's in place and creates the file with mode 0600, hence the fchmod.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) name.clear();
    else ::fchmod(fd, mode);
    return fd;
}

int FailingFiles::Create(const std::string& path, unsigned mode) {
    if (fails(Call::Create, watched(path, false))) return -1;
    return Files::Create(path, mode);
}

ssize_t FailingFiles::Write(int fd, uint64_t offset, std::string_view data) {
    std::string path = watchedFd(fd);
    if (fails(Call::Write, path)) return -1;
    if (!path.empty()) {
        std::lock_guard lock(mu_);
        if (room_) {
            if (*room_ == 0) {
                errno = roomErr_;
                return -1;
            }
            // With room for 100000, writes of 65536 pass whole, then cut to 34464, then fail.
            data = data.substr(0, static_cast<size_t>(std::min<uint64_t>(*room_, data.size())));
            ssize_t n = Files::Write(fd, offset, data);
            if (n > 0) *room_ -= static_cast<uint64_t>(n);
            return n;
        }
    }
    return Files::Write(fd, offset, data);
}

ssize_t FailingFiles::Read(int fd, uint64_t offset, char* buf, size_t n) {
    if (fails(Call::Read, watchedFd(fd))) return -1;
    return Files::Read(fd, offset, buf, n);
}

bool FailingFiles::Rename(int fd, const std::string& temp, const std::string& path) {
    if (fails(Call::Rename, watched(path, false))) return false;
    return Files::Rename(fd, temp, path);
}

bool FailingFiles::Remove(const std::string& path) {
    if (fails(Call::Remove, watched(path, false))) return false;
    return Files::Remove(path);
}

}  // namespace testutil
