/*
 * Resolves paths with one openat per element, because O_NOFOLLOW guards just the last element of a
 * path. OpenFolderBelow does this walk, OpenFolder starts it at the root or the working folder,
 * and OpenSeenFile uses it for the folder part of a file's path. WalkFiles passes each regular
 * file through OpenSeenFile before the callback gets it.
 */
#include "platform/confined.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace fsutil {

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder name in dir, no link; made first when missing and asked to.
Fd openFolderIn(int dir, const std::string& name, bool create, unsigned mode) {
    int fd = ::openat(dir, name.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST means someone else made the name in between; the open that follows still refuses
        // it if it is a link or no folder.
        if (::mkdirat(dir, name.c_str(), mode) != 0 && errno != EEXIST) return Fd();
        fd = ::openat(dir, name.c_str(), kFolderFlags);
    }
    return Fd(fd);
}

// rel split at its last "/": the folder part and the name.
std::pair<std::string_view, std::string_view> splitLast(std::string_view rel) {
    size_t slash = rel.rfind('/');
    if (slash == std::string_view::npos) return {{}, rel};
    return {rel.substr(0, slash), rel.substr(slash + 1)};
}

}  // namespace

Fd OpenFolderBelow(int base, std::string_view rel, bool create, unsigned mode) {
    Fd cur(::openat(base, ".", kFolderFlags));
    while (cur && !rel.empty()) {
        size_t slash = rel.find('/');
        std::string name(rel.substr(0, slash));
        rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
        // So "a//b/" opens a and then b, and OpenFolder can hand over an absolute path with its
        // leading slash.
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            errno = EPERM;
            return Fd();
        }
        // The child is opened before the assignment closes its parent; a failure leaves cur empty
        // and ends the loop.
        cur = openFolderIn(cur.get(), name, create, mode);
    }
    return cur;
}

Fd OpenFolder(const std::string& path, bool create, unsigned mode) {
    Fd start(::open(path.starts_with('/') ? "/" : ".", kFolderFlags));
    return start ? OpenFolderBelow(start.get(), path, create, mode) : Fd();
}

Fd OpenSeenFile(int base, std::string_view rel, const struct stat& seen) {
    auto [folder, name] = splitLast(rel);
    Fd dir;
    if (!folder.empty()) {
        dir = OpenFolderBelow(base, folder);
        if (!dir) return Fd();
        base = dir.get();
    }
    // Not blocking: a pipe put in the file's place must not hold the open up.
    Fd file(::openat(base, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    // The checks read the opened descriptor, not the path, so a later rename cannot change what
    // they judged.
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !SameNode(st, seen) || st.st_nlink != 1)
        return Fd();
    return file;
}

void WalkFiles(int top, const std::function<void(const std::string&, const struct stat&)>& file) {
    struct Level {
        std::unique_ptr<DIR, int (*)(DIR*)> listing;
        std::string prefix;
    };
    // A list of its own (a loop, not recursion), so that a deep tree cannot exhaust the stack.
    std::vector<Level> stack;
    // Opens the folder anew because the listing takes over its descriptor and closes it, while the
    // caller keeps its own. If fdopendir fails, the descriptor is still ours to close.
    auto descend = [&](int folder, std::string prefix) {
        int fd = ::openat(folder, ".", kFolderFlags);
        DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!d) {
            if (fd >= 0) ::close(fd);
            return;
        }
        stack.push_back({{d, ::closedir}, std::move(prefix)});
    };
    descend(top, "");
    while (!stack.empty()) {
        // descend may grow the stack and leave this reference dangling, so nothing may use level
        // after that call in the same round.
        Level& level = stack.back();
        const dirent* e = ::readdir(level.listing.get());
        if (!e) {
            stack.pop_back();
            continue;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        int dir = ::dirfd(level.listing.get());
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string rel = level.prefix + name;
        if (S_ISDIR(st.st_mode)) {
            Fd sub = openFolderIn(dir, name, false, 0);
            struct stat now;
            // Compared again after opening, since the name may have come to mean another folder
            // since fstatat.
            if (sub && ::fstat(sub.get(), &now) == 0 && SameNode(now, st)) descend(sub.get(), rel + "/");
        } else if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
            Fd f = OpenSeenFile(dir, name, st);
            // The callback gets the status read from the opened file, not the earlier one by name.
            if (f && ::fstat(f.get(), &st) == 0) file(rel, st);
        }
    }
}

}  // namespace fsutil
