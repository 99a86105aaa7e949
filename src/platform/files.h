#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

// The calls by which files get their bytes and names, are read back and removed: the
// system's own, or a test's that fails them the way a full or failing disk does. The
// helpers of fsutil (WriteFile, TempFile, ReadFile, ReadAt, Remove) go through the
// calls in use; uploads, imports, exports and the console's zip use those helpers.
namespace fsutil {

class Files {
public:
    virtual ~Files() = default;
    // An open file (read and write) in dir with no name; where the file system has no
    // unnamed files, one under a fresh hidden name, which name then holds. -1 with
    // errno when dir takes no new file.
    virtual int CreateTemp(const std::string& dir, unsigned mode, std::string& name);
    // Creates or truncates path for writing; -1 with errno.
    virtual int Create(const std::string& path, unsigned mode);
    // Like pwrite(2): the number of bytes written, fewer when the disk fills up; -1 with errno.
    virtual ssize_t Write(int fd, uint64_t offset, std::string_view data);
    // Like pread(2).
    virtual ssize_t Read(int fd, uint64_t offset, char* buf, size_t n);
    // Gives the open file fd, unnamed or under the hidden name temp, the name path,
    // which must not exist yet; false with errno.
    virtual bool Rename(int fd, const std::string& temp, const std::string& path);
    // Removes the file path; false with errno.
    virtual bool Remove(const std::string& path);
    // Gives the file from the name to (replacing a file of that name) in the same file
    // system; false with errno.
    virtual bool Move(const std::string& from, const std::string& to);
};

// The calls in use: the system's unless a test has put its own in.
Files& UsedFiles();
// Puts files in (nullptr: the system's again) and gives back the one it replaces.
Files* UseFiles(Files* files);

}  // namespace fsutil
