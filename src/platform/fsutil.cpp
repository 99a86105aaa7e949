/*
 * Builds whole-file reads and writes, temporary files and read-only mappings on the calls
 * UsedFiles() supplies. The loops track their own offsets, carry on after short counts and retry
 * on EINTR. A TempFile is created, written and then either kept under a path or dropped by its
 * destructor.
 */
#include "platform/fsutil.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace fsutil {

namespace {

// False when the disk takes not all of data (a full disk writes some of it first).
bool writeAll(int fd, uint64_t offset, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = UsedFiles().Write(fd, offset + done, data.substr(done));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes taken means no progress, so it counts as failure instead of looping for ever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool MkdirAll(const std::string& dir, unsigned mode, std::string* err) {
    if (IsDir(dir)) return true;
    std::string partial;
    size_t i = 0;
    // Creates one prefix at a time, parents first: "/a/b" gives "", which is skipped, then "/a",
    // then "/a/b".
    while (i <= dir.size()) {
        size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        partial = dir.substr(0, j);
        i = j + 1;
        if (partial.empty() || IsDir(partial)) continue;
        // Another process may create the directory after the IsDir check, so EEXIST is no failure.
        // If a plain file has the name, a later mkdir or the last check reports it.
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            if (err) *err = "mkdir " + partial + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!IsDir(dir)) {
        if (err) *err = "mkdir " + dir + ": not a directory";
        return false;
    }
    return true;
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::string out;
    // The comma expression appends and then yields true, so reading goes on to the end.
    if (!ReadStretches(path, 65536, [&](std::string_view s) { return out.append(s), true; })) return std::nullopt;
    return out;
}

bool ReadStretches(const std::string& path, size_t n, const std::function<bool(std::string_view)>& take) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string buf(n, '\0');
    bool ok = true;
    for (uint64_t at = 0; ok;) {
        ssize_t got = UsedFiles().Read(fd, at, buf.data(), n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Zero is the end of the file and a success; an empty file thus returns true without a
            // call to take.
            ok = got == 0;
            break;
        }
        at += static_cast<uint64_t>(got);
        // The view points into buf, which the next read overwrites, so take must copy what it
        // wants to keep.
        ok = take(std::string_view(buf.data(), static_cast<size_t>(got)));
    }
    ::close(fd);
    return ok;
}

std::string ReadAt(int fd, uint64_t offset, size_t n) {
    std::string buf(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = UsedFiles().Read(fd, offset + got, buf.data() + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    buf.resize(got);
    return buf;
}

bool WriteFile(const std::string& path, std::string_view data, unsigned mode, std::string* err) {
    int fd = UsedFiles().Create(path, mode);
    if (fd < 0) {
        if (err) *err = "open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!writeAll(fd, 0, data)) {
        // The message is made before close, which may change errno.
        if (err) *err = "write " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) {
        if (err) *err = "close " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool Remove(const std::string& path) { return UsedFiles().Remove(path); }

bool Move(const std::string& from, const std::string& to) { return UsedFiles().Move(from, to); }

bool IsRegularFile(const std::string& path) {
    struct stat st;
    // Devices and sockets pass as well. stat follows symbolic links, so a dangling one gives
    // false.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out(a);
    // Exactly one slash is put between the parts: "a" and "/b" give "a/b".
    if (out.back() != '/') out += '/';
    while (!b.empty() && b.front() == '/') b.remove_prefix(1);
    out += b;
    return out;
}

std::string Base(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    // "/a/b/" gives "b"; "/" alone gives an empty string.
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void RaiseOpenFileLimit() {
    rlimit lim;
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
}

std::unique_ptr<TempFile> TempFile::Create(const std::string& dir, unsigned mode) {
    std::string name;
    int fd = UsedFiles().CreateTemp(dir, mode, name);
    if (fd < 0) return nullptr;
    return std::unique_ptr<TempFile>(new TempFile(fd, std::move(name)));
}

TempFile::~TempFile() {
    ::close(fd_);
    // An unnamed file vanishes when its descriptor closes; only a hidden name needs removing.
    if (!kept_ && !name_.empty()) UsedFiles().Remove(name_);
}

bool TempFile::Write(std::string_view data) { return WriteAt(size_, data); }

bool TempFile::WriteAt(uint64_t offset, std::string_view data) {
    if (!writeAll(fd_, offset, data)) return false;
    // The size is the furthest end written, so filling in 8 bytes at offset 0 of a 100-byte file
    // leaves it at 100 and Write still appends there. A failed write leaves it unchanged.
    size_ = std::max(size_, offset + data.size());
    return true;
}

bool TempFile::Keep(const std::string& path) {
    if (kept_) return false;
    // After a failure kept_ stays false, so another path can be tried and the destructor still
    // cleans up.
    kept_ = UsedFiles().Rename(fd_, name_, path);
    return kept_;
}

Mapping::Mapping(int fd, uint64_t size) {
    // mmap refuses a length of zero, so an empty file simply keeps the empty view.
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return;
    addr_ = p;
    size_ = size;
}

Mapping::~Mapping() {
    if (addr_) ::munmap(addr_, size_);
}

void Mapping::Forget(std::string_view part) const {
    auto base = reinterpret_cast<uintptr_t>(addr_);
    // Clamps part to the mapping, so that no foreign memory is let go.
    auto from = std::max(reinterpret_cast<uintptr_t>(part.data()), base);
    auto to = std::min(reinterpret_cast<uintptr_t>(part.data()) + part.size(), base + size_);
    if (!addr_ || from >= to) return;
    // The whole pages around it: the mapping is private and never written, so a page let
    // go of holds nothing but the file's bytes.
    auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, offsets 5000 to 9000 widen to 4096 to 12288. The mapping starts on a
    // page boundary, so rounding down cannot leave it.
    from &= ~(page - 1);
    to = (to + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace fsutil
