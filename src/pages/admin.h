#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "platform/confined.h"

// "/admin.php": the administrator's export console. It runs an outside export script
// as a child process in the project root, shows what it did and offers the output
// directory as a zip.
namespace pages {

// TARNWICK_ROOT, else the working directory ("." when that cannot be read).
std::string adminRoot();
// The first value of a query parameter, or def when it is missing or empty.
std::string adminGetOr(const http::Request& req, std::string_view name, std::string_view def);
// Backslashes as "/", trailing "/" removed.
std::string adNorm(std::string_view path);
// The requested output directory resolved against the root and cleaned; empty when
// it is blank, holds a control character or lies outside the root.
std::string adOutDir(std::string_view root, std::string_view requested);
// A directory from adOutDir with every link along it followed, the root's too, so that
// what is checked is what is then used; empty when it ends outside the root (like a
// request with "..") or a link cannot be read.
std::string adRealDir(std::string_view root, const std::string& dir);
// Whether dir is, lies inside or contains the data directory or the upload
// directory: such a directory is never written to nor zipped, since it would hand
// out the database with its password hashes and sessions.
bool adTouchesData(const std::string& dir);
// A directory from adRealDir opened from the root name by name, no link followed (with
// create, missing folders made); none when it is not, or no longer, a folder inside it.
fsutil::Fd adOpenOutDir(std::string_view root, const std::string& dir, bool create);
bool adIsDir(const std::string& path);

struct adStats {
    int64_t files = 0;
    uint64_t bytes = 0;
};
// Regular files below dir, all levels; links are not followed.
adStats adDirStats(const std::string& dir);
// "1023 B", "1.5 KB", "1 MB".
std::string adSize(uint64_t bytes);
// Fixed-point text with trailing zeros (and a bare point) removed.
std::string adNum(int decimals, double value);
std::string adPHPBinary();

// Every regular file below the open folder dir as "top/<relative path>", deflated, as one
// archive written to the system's temporary directory: its open file, whose name is
// already gone, so nothing is left behind however the reply ends; nullptr when it cannot
// be built. Files and folders are reached from dir without following links; a file of
// more than one name, the database's files and the uploads are left out, and a file
// replaced while the archive is written fails it.
std::shared_ptr<http::OpenFile> adZipFile(int dir, const std::string& top);
// Query escaping with "%20" for a blank.
std::string adRawURLEncode(std::string_view text);
// dir without the root, for showing; "dist" when nothing is left.
std::string adminRelOut(std::string_view root, std::string_view dir);

void AdminPage(http::Response& res, http::Request& req);

}  // namespace pages
