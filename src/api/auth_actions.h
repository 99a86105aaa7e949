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

// A user's settings object: group colours, and for the site owner the site settings.
// The empty object for a missing row, unreadable text or anything but an object.
Json SettingGet(int64_t userID);
// Writes the object as compact JSON with "<", ">" and "&" escaped.
store::Result SettingSave(int64_t userID, const Json& settings);
// Reads, changes and writes the user's settings object as one step under the store's
// lock, so overlapping changes of one object do not undo each other. change returns
// whether the object is to be written back; false when the write failed.
bool SettingUpdate(int64_t userID, const std::function<bool(Json&)>& change);

// The group colours of an object that name a colour key, names of at most 200 characters.
Json acceptedGroups(const Json& groups);

// The administrator with the lowest identifier, whose settings hold the site
// settings; 0 when there is none.
int64_t SiteOwnerID();
// The site owner's settings object; the empty object when there is no site owner.
Json SiteOwnerSettings();
// A site setting: the text under key in the site owner's settings, else def (also
// when there is no site owner).
std::string SiteSetting(std::string_view key, std::string_view def = {});

// The site settings that hold text, with their limits in characters and the names the
// workspace uses for them; "ad_notice_on" is apart ("1" or empty text).
struct SiteKey {
    std::string_view key;
    size_t limit;
    std::string_view listKey;
};
extern const std::array<SiteKey, 14> kSiteKeys;

}  // namespace api
