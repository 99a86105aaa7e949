#pragma once
#include <time.h>

#include <optional>
#include <string>

#include "scoped_env.h"

namespace testutil {

// Local times in the given zone for the life of the object; the C library reads TZ
// again only on tzset().
class LocalZone {
public:
    explicit LocalZone(const std::string& zone = "Asia/Shanghai") : tz_(std::in_place, "TZ", zone) { tzset(); }
    ~LocalZone() {
        tz_.reset();
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::optional<ScopedEnv> tz_;
};

}  // namespace testutil
