#pragma once
#include <string>

namespace testutil {

// A fresh temporary directory, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A small tmpfs mounted on a fresh directory for the life of the object, for tests of
// a full disk; ok() is false where nothing may be mounted (such tests then skip).
class SmallDisk {
public:
    explicit SmallDisk(size_t bytes);
    ~SmallDisk();
    bool ok() const { return mounted_; }
    const std::string& path() const { return dir_.path(); }
    // Fills the disk with a file of its own, leaving spare bytes free; Empty removes it.
    void Fill(size_t spare = 0);
    void Empty();
    // Mounts the disk again read-only, which refuses writes even to root; false when
    // that fails (a file still open for writing there).
    bool MakeReadOnly();
    // Mounts it again for writing.
    bool MakeWritable();

private:
    TempDir dir_;
    bool mounted_ = false;
};

// Every row of the content tables and every file of the upload directory with its
// size: what a write that fails must leave as it was.
std::string StoredContent();
// Every row of every table (the sessions, the full-text mirror and a staged set's side
// tables too) and every file under the upload directory: all that a request may write.
std::string StoredState();

// Opens the store on a fresh data directory for each test that holds one.
class FreshStore {
public:
    FreshStore();
    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
};

}  // namespace testutil
