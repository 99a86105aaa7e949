#pragma once
#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

// Folders and files reached from an open folder one name at a time, never through a
// link, and checked after opening to be what was expected: what lies below the folder
// stays below it however others rename and link around it meanwhile.
namespace fsutil {

// An open descriptor, closed with the object; -1 for none.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The same file or folder: device and inode.
inline bool SameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder rel ("a/b"; empty for base itself) below the open folder base, opened name
// by name without following a link; with create, a missing folder is made (mode, less the
// umask). None when a name is "..", a link or no folder, or cannot be opened or made.
Fd OpenFolderBelow(int base, std::string_view rel, bool create = false, unsigned mode = 0777);

// The folder path (resolved already, so that no element is a link) opened from "/" the
// same way.
Fd OpenFolder(const std::string& path, bool create = false, unsigned mode = 0777);

// The regular file rel below the open folder base, opened without following a link, when
// it is still the file seen (SameNode) and has no other name; none otherwise.
Fd OpenSeenFile(int base, std::string_view rel, const struct stat& seen);

// Calls file for every regular file of one name below the open folder top, in the order
// the folders list them: its path relative to top (with "/") and its status. Links are
// never followed; what cannot be opened is passed over.
void WalkFiles(int top, const std::function<void(const std::string&, const struct stat&)>& file);

}  // namespace fsutil
