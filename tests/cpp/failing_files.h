#pragma once
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/files.h"

namespace testutil {

// A disk that fails on demand: put in place of the system's file calls for the life of
// the object, it fails those on files in dir (and below it) as told, the way a full
// or broken disk does; every other call goes through.
class FailingFiles : public fsutil::Files {
public:
    enum class Call { CreateTemp, Create, Write, Read, Rename, Remove };

    explicit FailingFiles(const std::string& dir);  // created when missing
    ~FailingFiles() override;
    FailingFiles(const FailingFiles&) = delete;
    FailingFiles& operator=(const FailingFiles&) = delete;

    // Room for so many more bytes: the write that reaches the end writes what fits,
    // every later one fails with err.
    void Room(uint64_t bytes, int err = ENOSPC);
    // The nth call of this kind from now (1: the next) and every later one fail with
    // err; with a name, only calls on the file of that name count.
    void Fail(Call call, int nth, int err, const std::string& name = "");
    // Temporary files get hidden names, as on a file system without unnamed files.
    void NamedTemps(bool named) { named_ = named; }
    // Every failure taken back.
    void Heal();

    int CreateTemp(const std::string& dir, unsigned mode, std::string& name) override;
    int Create(const std::string& path, unsigned mode) override;
    ssize_t Write(int fd, uint64_t offset, std::string_view data) override;
    ssize_t Read(int fd, uint64_t offset, char* buf, size_t n) override;
    bool Rename(int fd, const std::string& temp, const std::string& path) override;
    bool Remove(const std::string& path) override;

private:
    struct Rule {
        int failFrom;  // the count of calls from which on they fail
        int err;
        std::string name;
        int seen = 0;
    };
    // The path of a file, or of a directory for CreateTemp, when it lies in dir; empty otherwise.
    std::string watched(const std::string& path, bool isDir) const;
    std::string watchedFd(int fd) const;
    // Whether the call on the file at path fails; errno is set when it does.
    bool fails(Call call, const std::string& path);

    std::string dir_;
    std::mutex mu_;
    std::optional<uint64_t> room_;
    int roomErr_ = ENOSPC;
    std::map<Call, Rule> rules_;
    bool named_ = false;
    fsutil::Files* previous_;
};

}  // namespace testutil
