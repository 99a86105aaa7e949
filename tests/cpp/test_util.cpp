/*
 * Gives tests throwaway directories, a tiny disk that can be filled up, and text snapshots of
 * stored data. FreshStore and SmallDisk each own a TempDir, so their files go when the object
 * does. The snapshot functions take no handle: they read the currently open store and its upload
 * directory into one string. Rows and file names are put in a fixed order so that two snapshots of
 * unchanged data compare equal.
 */
#include "test_util.h"

#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "store/sql.h"
#include "store/store.h"

namespace testutil {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, so tmpl must be writable; the returned
    // pointer points into tmpl, and path_ keeps a copy.
    char* p = mkdtemp(tmpl.data());
    if (!p) throw std::runtime_error("mkdtemp failed");
    path_ = p;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

SmallDisk::SmallDisk(size_t bytes) {
    // In a mount namespace of this test's own, so that not even a crash leaves the
    // mount behind; where there is none to be had nothing is mounted.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// This body runs before dir_ is destroyed, so the mount is already gone when TempDir removes the
// directory.
SmallDisk::~SmallDisk() {
    // Detached at once even while the store still has its file open there.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

void SmallDisk::Fill(size_t spare) {
    std::string filler = dir_.path() + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string block(4096, 'f');
    // A short write still counts as progress; only zero or an error ends the loop. With O_APPEND a
    // second call extends the filler left by the first.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    off_t size = ::lseek(fd, 0, SEEK_END);
    // Cutting the tail off frees the spare bytes: a filler of 65536 with spare 8192 shrinks to
    // 57344, and a spare at or above its size leaves 0.
    if (::ftruncate(fd, size > off_t(spare) ? size - off_t(spare) : 0) != 0) {
    }
    ::close(fd);
}

void SmallDisk::Empty() { ::unlink((dir_.path() + "/filler").c_str()); }

bool SmallDisk::MakeReadOnly() {
    return mounted_ && ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool SmallDisk::MakeWritable() {
    return mounted_ && ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT, nullptr) == 0;
}

namespace {

void appendRows(std::string& out, const std::string& table, const std::string& sql) {
    // A failing query fails the test here; otherwise two snapshots could match merely because both
    // came out empty.
    EXPECT_TRUE(store::Query(sql, {}, [&](const store::Row& r) {
        out += table;
        for (int i = 0; i < r.Count(); ++i) out += "|" + r.Text(i);
        out += "\n";
    }));
}

void appendRows(std::string& out, std::initializer_list<const char*> tables) {
    for (auto table : tables) appendRows(out, table, std::string("SELECT * FROM ") + table + " ORDER BY rowid");
}

}  // namespace

std::string StoredState() {
    std::string out;
    std::vector<std::string> tables;
    // The mirror's own tables are read through it; the engine's statistics are no rows.
    EXPECT_TRUE(store::Query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT GLOB 'snippets_fts*' "
                             "AND name NOT GLOB 'sqlite_stat*' ORDER BY name",
                             {}, [&](const store::Row& r) { tables.push_back(r.Text(0)); }));
    for (const auto& table : tables) appendRows(out, table, "SELECT * FROM \"" + table + "\" ORDER BY rowid");
    if (store::FtsUsable()) appendRows(out, "snippets_fts", "SELECT rowid, * FROM snippets_fts ORDER BY rowid");
    std::vector<std::string> files;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(store::UploadDir(), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = std::filesystem::relative(it->path(), store::UploadDir()).string();
        std::error_code st;
        // Directories appear as "name/" and files as "name size", so even an empty directory left
        // behind changes the result.
        files.push_back(it->is_directory(st) ? name + "/" : name + " " + std::to_string(it->file_size(st)));
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) out += f + "\n";
    return out;
}

std::string StoredContent() {
    std::string out;
    appendRows(out, {"snippets", "annotations", "attachments", "comments", "revisions", "activity_events"});
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(store::UploadDir(), ec))
        files.push_back(e.path().filename().string() + " " + std::to_string(e.file_size()));
    std::sort(files.begin(), files.end());
    for (const auto& f : files) out += f + "\n";
    return out;
}

FreshStore::FreshStore() {
    auto err = store::OpenAt(dir_.path());
    // Throwing keeps a test from running without a store; dir_ is already built by then, so it is
    // still removed.
    if (err) throw std::runtime_error("open store: " + *err);
    store::ProbeFTS();
}

}  // namespace testutil
