#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// File-system helpers with explicit permission bits.
namespace fsutil {

// Creates dir and its missing parents with mode (less the umask); true when it exists after.
bool MkdirAll(const std::string& dir, unsigned mode, std::string* err = nullptr);
std::optional<std::string> ReadFile(const std::string& path);
// Up to n bytes of an open file from offset; fewer at its end or on a read error.
std::string ReadAt(int fd, uint64_t offset, size_t n);
// Creates or truncates path with mode (less the umask) and writes data.
bool WriteFile(const std::string& path, std::string_view data, unsigned mode, std::string* err = nullptr);
bool IsRegularFile(const std::string& path);  // exists and is not a directory
bool IsDir(const std::string& path);
std::string Join(std::string_view a, std::string_view b);
std::string Base(std::string_view path);  // last element, trailing slashes ignored

}  // namespace fsutil
