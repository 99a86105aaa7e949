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

// Opens the store on a fresh data directory for each test that holds one.
class FreshStore {
public:
    FreshStore();
    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
};

}  // namespace testutil
