#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// File-system helpers with explicit permission bits. Their writes, names, reads and
// removals go through the file calls in use (platform/files.h).
namespace fsutil {

// Creates dir and its missing parents with mode (less the umask); true when it exists after.
bool MkdirAll(const std::string& dir, unsigned mode, std::string* err = nullptr);
std::optional<std::string> ReadFile(const std::string& path);
// The file from its start to its end in stretches of at most n bytes, each handed to take
// as it is read, so that it is never held whole; false when the file cannot be opened or
// read, or take refuses a stretch.
bool ReadStretches(const std::string& path, size_t n, const std::function<bool(std::string_view)>& take);
// Up to n bytes of an open file from offset; fewer at its end or on a read error.
std::string ReadAt(int fd, uint64_t offset, size_t n);
// Creates or truncates path with mode (less the umask) and writes data.
bool WriteFile(const std::string& path, std::string_view data, unsigned mode, std::string* err = nullptr);
// Removes the file path; false when it cannot.
bool Remove(const std::string& path);
// Gives the file from the name to, in the same file system; false when it cannot.
bool Move(const std::string& from, const std::string& to);
bool IsRegularFile(const std::string& path);  // exists and is not a directory
bool IsDir(const std::string& path);
std::string Join(std::string_view a, std::string_view b);
std::string Base(std::string_view path);  // last element, trailing slashes ignored

// Raises the process's open-file soft limit to its hard limit.
void RaiseOpenFileLimit();

// A file written into a directory without a name there: nobody sees it half-written,
// and it goes with the object (or the process) unless Keep names it. Where the file
// system has no unnamed files it lies under a hidden temporary name meanwhile.
class TempFile {
public:
    // Nothing when the directory takes no new file; mode: the file's permission bits.
    static std::unique_ptr<TempFile> Create(const std::string& dir, unsigned mode = 0644);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // False when not all of data was written (a full disk).
    bool Write(std::string_view data);  // at the end
    bool WriteAt(uint64_t offset, std::string_view data);
    uint64_t Size() const { return size_; }
    int fd() const { return fd_; }
    // Gives the file the name path, in the same file system, which must not exist yet.
    bool Keep(const std::string& path);

private:
    TempFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    int fd_;
    std::string name_;  // the temporary name, when the file has one
    uint64_t size_ = 0;
    bool kept_ = false;
};

// The bytes of an open file, mapped read-only; empty when it cannot be mapped.
class Mapping {
public:
    Mapping(int fd, uint64_t size);
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    std::string_view View() const { return {static_cast<const char*>(addr_), size_}; }
    // Lets go of the pages that hold part of View(), which then no longer count as the
    // process's memory; read again, they come back from the file.
    void Forget(std::string_view part) const;

private:
    void* addr_ = nullptr;
    size_t size_ = 0;
};

}  // namespace fsutil
