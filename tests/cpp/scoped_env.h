#pragma once
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace testutil {

// Sets (or, with nothing, unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// TZ for the life of the object; the C library reads TZ again only on tzset().
class ScopedTZ {
public:
    explicit ScopedTZ(const std::string& zone) : env_(std::in_place, "TZ", zone) { tzset(); }
    ~ScopedTZ() {
        env_.reset();
        tzset();
    }

private:
    std::optional<ScopedEnv> env_;
};

}  // namespace testutil
