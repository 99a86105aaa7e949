#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "store/store.h"

// The user_settings table: one JSON settings object per user, holding the group
// colours and, for the site owner, the site settings.
namespace store {

// A user's settings object; the empty object for a missing row, unreadable text or
// anything but an object.
Known<Json> SettingGet(int64_t userID);
// Writes the object as compact JSON with "<", ">" and "&" escaped.
Result SettingSave(int64_t userID, const Json& settings);
// Reads, changes and writes the user's settings object as one step under the store's
// lock, so overlapping changes of one object do not undo each other. change returns
// whether the object is to be written back; false when the read or the write failed.
[[nodiscard]] bool SettingUpdate(int64_t userID, const std::function<bool(Json&)>& change);
// The empty object as a new account's row.
Result AddSettings(int64_t userID);
// Every user's object emptied.
Result ClearSettings();

// The site owner's settings object (see SiteOwnerID); the empty object when there is
// no site owner.
Known<Json> SiteOwnerSettings();

// The site settings that hold text, with their limits in characters and the names the
// workspace uses for them; "ad_notice_on" is apart ("1" or empty text).
struct SiteKey {
    std::string_view key;
    size_t limit;
    std::string_view listKey;
};
extern const std::array<SiteKey, 14> kSiteKeys;

}  // namespace store
