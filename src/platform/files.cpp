/*
 * Passes file operations to the system and keeps the process-wide pointer to the object that
 * serves them. CreateTemp and Rename belong together: the name left by the first, empty or not,
 * tells the second how to publish the file. Short counts and EINTR go back to the caller
 * unhandled.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace fsutil {

namespace {

Files gSystem;
std::atomic<Files*> gUsed{&gSystem};

}  // namespace

int Files::CreateTemp(const std::string& dir, unsigned mode, std::string& name) {
    name.clear();
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    // These errors mean unnamed files are not supported here; others go back with errno.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
    std::string tmpl = dir;
    if (!tmpl.empty() && tmpl.back() != '/') tmpl += '/';
    tmpl += ".incoming-XXXXXX";
    fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    ::fchmod(fd, mode);
    name = std::move(tmpl);
    return fd;
}

int Files::Create(const std::string& path, unsigned mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
}

ssize_t Files::Write(int fd, uint64_t offset, std::string_view data) {
    return ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
}

ssize_t Files::Read(int fd, uint64_t offset, char* buf, size_t n) {
    return ::pread(fd, buf, n, static_cast<off_t>(offset));
}

bool Files::Rename(int fd, const std::string& temp, const std::string& path) {
    if (temp.empty()) {
        // Following the /proc link gives the open file itself a name, not the link.
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    // Unlike rename, link fails when path exists, so no file is replaced.
    if (::link(temp.c_str(), path.c_str()) != 0) return false;
    ::unlink(temp.c_str());
    return true;
}

bool Files::Remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool Files::Move(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

Files& UsedFiles() { return *gUsed.load(std::memory_order_acquire); }

// The pointer is not owned: files must outlive its use.
Files* UseFiles(Files* files) { return gUsed.exchange(files ? files : &gSystem, std::memory_order_acq_rel); }

}  // namespace fsutil
