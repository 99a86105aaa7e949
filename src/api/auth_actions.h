#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "api/base.h"
#include "store/store.h"

namespace api {

void actMeta(Call& c);
void actInstall(Call& c);
void actRegister(Call& c);
void actLogin(Call& c);
void actLogout(Call& c);
void actChangeName(Call& c);
void actChangePwd(Call& c);
void actTokenGet(Call& c);
void actTokenNew(Call& c);
void actQuickAdd(Call& c);
void actSettings(Call& c);

// The zone name reported to front-ends: TZ, else TARNWICK_TZ, else the machine's zone.
std::string serverTZ();
// The name of the zone that local times use when TZ is unset, read below etcDir.
std::string localZoneName(const std::string& etcDir = "/etc");

// A bcrypt hash of cost 10; nothing when the password cannot be hashed faithfully
// (a NUL byte would cut it short).
std::optional<std::string> hashPassword(std::string_view password);
// Whether password matches a bcrypt hash ($2a$, $2b$ or $2y$).
bool passwordMatches(std::string_view password, const std::string& hash);
// Compared with when a login names no user, so that costs a full hashing too.
extern const std::string kDummyHash;

// Failed passwords per user name: ten within ten minutes close the name to further
// attempts until the oldest of them is ten minutes old; a success clears its count.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kFailures = 10;
    static constexpr auto kWindow = std::chrono::minutes(10);
    static constexpr size_t kNames = 10000;  // names remembered at most

    explicit LoginThrottle(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}
    bool Closed(const std::string& name);
    void Failed(const std::string& name);
    void Succeeded(const std::string& name);

private:
    void forgetOld(Clock::time_point now);

    std::function<Clock::time_point()> now_;
    std::mutex mu_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> failures_;
};

// The group colours of an object that name a colour key, names of at most 200 characters.
Json acceptedGroups(const Json& groups);

}  // namespace api
