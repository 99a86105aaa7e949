/*
 * Keeps one JSON object per user, read and written as a whole. Changing a single key therefore
 * means read, change and save, which SettingUpdate does under one lock. SettingGet hands back an
 * object even when the read failed, so its status has to be checked before the object is saved
 * again.
 */
#include "store/settings.h"

#include "store/users.h"
#include "store/sql.h"

namespace store {

const std::array<SiteKey, 14> kSiteKeys = {{
    {"head_html", 20000, "headHtml"},
    {"ad_notice", 20000, "adNotice"},
    {"pub_nav", 4000, "pubNav"},
    {"pub_footer", 20000, "pubFooter"},
    {"manual_colls", 20000, "manualColls"},
    {"ad_top", 20000, "adTop"},
    {"ad_middle", 20000, "adMiddle"},
    {"ad_bottom", 20000, "adBottom"},
    {"page_about", 40000, "pageAbout"},
    {"page_privacy", 40000, "pagePrivacy"},
    {"page_contact", 40000, "pageContact"},
    {"og_image", 2000, "ogImage"},
    {"twikoo_env", 500, "twikooEnv"},
    {"ads_txt", 4000, "adsTxt"},
}};

Known<Json> SettingGet(int64_t userID) {
    auto text = QueryOne<std::string>("SELECT data FROM user_settings WHERE user_id = ?", {userID},
                                      [](const Row& r) { return r.Text(0); });
    // A user without a row has the empty object, as one whose row holds none.
    if (!text && !text.status.NotFound()) return {Json::object(), text.status};
    // Unreadable text gives the empty object with a good status, so the next save replaces it.
    auto v = text ? jsonx::Parse(*text) : std::nullopt;
    return {v && v->is_object() ? std::move(*v) : Json::object(), {}};
}

// The upsert relies on user_id being unique in the table. Stored keys that the passed object lacks
// are gone afterwards.
Result SettingSave(int64_t userID, const Json& settings) {
    return Exec("INSERT INTO user_settings (user_id, data) VALUES (?,?) "
                "ON CONFLICT(user_id) DO UPDATE SET data = excluded.data",
                {userID, jsonx::Encode(settings, true)});
}

bool SettingUpdate(int64_t userID, const std::function<bool(Json&)>& change) {
    // Held until the function returns, so that no other change comes between the read and the
    // write.
    Conn lock;
    auto settings = SettingGet(userID);
    // Written back from a failed read, the object would lose every other key.
    if (!settings.ok()) return false;
    // When change asks for no write, nothing is saved and the call still counts as a success.
    return !change(settings.value) || SettingSave(userID, settings.value);
}

Result AddSettings(int64_t userID) { return SettingSave(userID, Json::object()); }

Result ClearSettings() { return Exec("UPDATE user_settings SET data = '{}'"); }

Known<Json> SiteOwnerSettings() {
    auto owner = SiteOwnerID();
    if (!owner.ok()) return {Json::object(), owner.status};
    // An owner number of 0 means there is no site owner, which is not a failure.
    return owner.value ? SettingGet(owner.value) : Known<Json>{Json::object(), {}};
}

}  // namespace store
