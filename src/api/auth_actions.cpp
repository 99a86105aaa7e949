#include "api/auth_actions.h"

#include <crypt.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <re2/re2.h>

#include "api/util.h"
#include "platform/fsutil.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/utf8.h"
#include "store/objects.h"
#include "store/settings.h"
#include "store/snippets.h"
#include "store/staged.h"
#include "store/users.h"

namespace api {

const std::string kDummyHash = "$2y$10$tarnwickDummySaltValue.LxQvq9ZmRrB7wJcYp0sNf3uHdKe5TgAo2iWl";

namespace {

// The name pattern ^[\p{L}\p{N}_.\-]{2,32}$, its length counted apart: spelled out
// as one pattern, the repeat of the Unicode classes outgrows the matcher's memory.
const RE2 kUserNameChars("[\\p{L}\\p{N}_.\\-]+");
constexpr std::string_view kNameRule = "用户名需为 2-32 位（字母、数字、下划线、点、减号）";
constexpr std::string_view kNulInPassword = "密码不能包含空字符";
constexpr std::string_view kSessionNotSaved = "会话保存失败，请稍后重试";

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool validUserName(const std::string& name) {
    size_t n = utf8::RuneCount(name);
    return n >= 2 && n <= 32 && RE2::FullMatch(name, kUserNameChars);
}

struct Credentials {
    std::string name;   // trimmed
    std::string error;  // empty when valid
};

Credentials validateCredentials(std::string_view rawName, std::string_view password) {
    Credentials c{std::string(utf8::TrimSpace(rawName)), {}};
    if (!validUserName(c.name)) c.error = kNameRule;
    else if (password.size() < 6 || password.size() > 72) c.error = "密码至少 6 位";
    else if (password.find('\0') != std::string_view::npos) c.error = kNulInPassword;
    return c;
}

enum class Signup { Install, Register };

// Whether this kind of signup is open with the accounts present; answers the refusal
// itself. admin: the new account is the first one.
bool signupOpen(http::Response& res, Signup kind, bool& admin) {
    auto users = store::CountUsers();
    // Unknown, the count must not make anyone the first account, an administrator.
    if (!users.ok()) {
        ReplyError(res, 500, "创建失败");
        return false;
    }
    bool first = users.value < 1;
    if (kind == Signup::Install && !first) {
        ReplyError(res, 409, "系统已安装");
        return false;
    }
    if (kind == Signup::Register && !first && !store::AllowReg()) {
        ReplyError(res, 403, "注册未开放");
        return false;
    }
    admin = first;
    return true;
}

struct Account {
    int64_t id;
    std::string username;
};

// The new account, logged in by logIn in the same commit (the account is kept only when
// that works); nothing after answering the refusal.
std::optional<Account> createUser(http::Response& res, std::string_view rawName, const std::string& password,
                                  Signup kind, const std::function<bool(int64_t id)>& logIn) {
    auto cred = validateCredentials(rawName, password);
    if (!cred.error.empty()) {
        ReplyError(res, 400, cred.error);
        return std::nullopt;
    }
    auto taken = store::UserNameTaken(cred.name);
    if (!taken.ok() || taken.value) {
        ReplyError(res, taken.ok() ? 409 : 500, taken.ok() ? "用户名已存在" : "创建失败");
        return std::nullopt;
    }
    auto hash = hashPassword(password);
    // The first-account test and the inserts are one step under the store's lock, so
    // of two overlapping first signups only one becomes the administrator; the account,
    // its settings row and its session are one commit.
    store::Transaction signing;
    bool admin = false;
    if (signing && !signupOpen(res, kind, admin)) return std::nullopt;
    store::Result r;
    if (signing && hash) r = store::AddUser(cred.name, *hash, admin, store::Now());
    if (!signing || !hash || !r || !store::AddSettings(r.lastInsertID) || !logIn(r.lastInsertID) ||
        !signing.Commit()) {
        // The browser keeps the session it came with: one set since is rolled back.
        res.headers.Del("Set-Cookie");
        ReplyError(res, 500, "创建失败");
        return std::nullopt;
    }
    return Account{r.lastInsertID, cred.name};
}

// Accounts are made only by a page opened through the machine's own name, never by one
// whose name a foreign site rebound to this machine; answers the refusal itself.
bool machineNamed(Call& c, Signup kind) {
    if (c.req.NamesLoopback()) return true;
    ReplyError(c.res, 403, std::string("只能通过本机地址（127.0.0.1 或 localhost）") +
                               (kind == Signup::Install ? "创建管理员账号" : "注册账号"));
    return false;
}

void signup(Call& c, Signup kind) {
    bool admin = false;
    if (!machineNamed(c, kind) || !signupOpen(c.res, kind, admin)) return;
    Json body = JSONIn(c.req);
    std::optional<std::string> token;
    auto u = createUser(c.res, jsonx::Str(body, "username"), jsonx::Str(body, "password"), kind, [&](int64_t id) {
        token = sess::Login(c.res, c.req, id);
        return token.has_value();
    });
    if (!u) return;
    Json user = {{"id", u->id}, {"username", u->username}};
    if (kind == Signup::Install) user["isAdmin"] = true;
    // The login gave the session a new token: a client that keeps its token needs it.
    ReplyOK(c.res, {{"user", user}, {"csrf", *token}});
}

// A change of the caller's own row; false after answering 500 when it failed or
// matched no row, so a lost change is never reported as saved.
bool updatedOwnRow(http::Response& res, const store::Result& r) {
    if (r && r.changes > 0) return true;
    ReplyError(res, 500, "更新失败");
    return false;
}

// "03-05 07:08" in UTC.
std::string nowShort() {
    std::string now = store::Now();
    return now.substr(5, 5) + " " + now.substr(11, 5);
}

std::vector<std::string> quickTags(const Json* tags) {
    if (tags && tags->is_string()) return KeepTags(str::Split(tags->get<std::string>(), ","), false);
    if (tags && tags->is_array()) return KeepTags(ArrayTexts(*tags), true);
    return {};
}

// The owner of a capture token, or nothing after answering 401 (or the failure when
// the token could not be looked up).
std::optional<int64_t> tokenOwner(Call& c, const Json& body) {
    std::string token(utf8::TrimSpace(c.req.headers.Get("X-Quick-Token")));
    if (token.empty()) token = TrimmedStr(body, "token");
    if (token.empty()) {
        ReplyError(c.res, 401, "缺少采集令牌");
        return std::nullopt;
    }
    auto id = store::TokenOwner(token);
    if (id.status.NotFound()) ReplyError(c.res, 401, "采集令牌无效");
    else if (!id) replyReadFailed(c.res, id.status);
    return id.row;
}

}  // namespace

std::optional<std::string> hashPassword(std::string_view password) {
    if (password.find('\0') != std::string_view::npos) return std::nullopt;
    std::string salt = rnd::Bytes(16);
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2b$", 10, salt.data(), static_cast<int>(salt.size()), setting, sizeof setting))
        return std::nullopt;
    auto data = std::make_unique<crypt_data>();
    const char* h = crypt_r(std::string(password).c_str(), setting, data.get());
    if (!h || h[0] == '*') return std::nullopt;
    return std::string(h);
}

bool passwordMatches(std::string_view password, const std::string& hash) {
    bool bcrypt = hash.size() > 4 && hash.starts_with("$2") && hash[3] == '$' &&
                  std::string_view("aby").find(hash[2]) != std::string_view::npos;
    if (!bcrypt || password.find('\0') != std::string_view::npos) return false;
    auto data = std::make_unique<crypt_data>();
    const char* h = crypt_r(std::string(password).c_str(), hash.c_str(), data.get());
    return h && h[0] != '*' && str::ConstantTimeEqual(h, hash);
}

std::string localZoneName(const std::string& etcDir) {
    std::string localtime = etcDir + "/localtime";
    std::error_code ec;
    // Without a readable zone file the C library keeps UTC, whatever etc/timezone says.
    if (!std::filesystem::exists(localtime, ec)) return "UTC";
    std::string target = std::filesystem::read_symlink(localtime, ec).string();
    if (size_t pos = target.find("zoneinfo/"); !ec && pos != std::string::npos) return target.substr(pos + 9);
    if (auto f = fsutil::ReadFile(etcDir + "/timezone")) return std::string(str::TrimASCII(*f));
    return {};
}

std::string serverTZ() {
    if (std::string tz = env("TZ"); !tz.empty()) return tz;
    if (std::string tz = env("TARNWICK_TZ"); !tz.empty()) return tz;
    std::string local = localZoneName();
    return local == "Local" ? std::string() : local;
}

void actMeta(Call& c) {
    Json user = nullptr;
    if (auto u = sess::CurrentUser(c.req))
        user = {{"id", u->id}, {"username", u->username}, {"isAdmin", u->is_admin == 1}};
    auto users = store::CountUsers();
    if (!users.ok()) return ReplyError(c.res, 500, "查询失败");
    Json out = {{"installed", users.value > 0}, {"tz", serverTZ()},   {"now", LocalNow()},
                {"allowRegistration", store::AllowReg()}, {"user", user}};
    auto token = sess::StoredCSRF(c.res, c.req);
    if (!token) return ReplyError(c.res, 500, kSessionNotSaved);
    out["csrf"] = *token;
    ReplyOK(c.res, out);
}

void actInstall(Call& c) { signup(c, Signup::Install); }
void actRegister(Call& c) { signup(c, Signup::Register); }

bool LoginThrottle::Closed(const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = failures_.find(name);
    if (it == failures_.end()) return false;
    auto cutoff = now_() - kWindow;
    while (!it->second.empty() && it->second.front() <= cutoff) it->second.pop_front();
    return it->second.size() >= kFailures;
}

void LoginThrottle::Failed(const std::string& name) {
    std::lock_guard lock(mu_);
    auto now = now_();
    if (failures_.size() >= kNames && !failures_.count(name)) forgetOld(now);
    auto& times = failures_[name];
    times.push_back(now);
    if (times.size() > kFailures) times.pop_front();
}

void LoginThrottle::Succeeded(const std::string& name) {
    std::lock_guard lock(mu_);
    failures_.erase(name);
}

// Names whose failures all lie outside the window go; if that frees nothing, the name
// with the fewest failures (the oldest among them), so that a run of made-up names
// cannot free a name that is closed or nearly so.
void LoginThrottle::forgetOld(Clock::time_point now) {
    auto cutoff = now - kWindow;
    std::erase_if(failures_, [&](const auto& entry) { return entry.second.back() <= cutoff; });
    if (failures_.size() < kNames) return;
    auto least = std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
        if (a.second.size() != b.second.size()) return a.second.size() < b.second.size();
        return a.second.back() < b.second.back();
    });
    failures_.erase(least);
}

namespace {

LoginThrottle gLogins;

}  // namespace

void actLogin(Call& c) {
    Json body = JSONIn(c.req);
    std::string name = TrimmedStr(body, "username");
    // Closed before the hash is computed, so a guessing run costs no hashing either.
    if (gLogins.Closed(name)) return ReplyError(c.res, 429, "登录尝试过多，请稍后再试");
    auto found = store::FindLogin(name);
    bool matches = passwordMatches(jsonx::Str(body, "password"), found ? found->PasswordHash : kDummyHash);
    // An account that could not be read is not a wrong password, nor a guess to count.
    if (!found && !found.status.NotFound()) return ReplyError(c.res, 500, "登录失败，请稍后重试");
    if (!found || !matches) {
        gLogins.Failed(name);
        ReplyError(c.res, 401, "用户名或密码错误");
        return;
    }
    gLogins.Succeeded(name);
    auto token = sess::Login(c.res, c.req, found->ID);
    if (!token) return ReplyError(c.res, 500, kSessionNotSaved);
    Json user = {{"id", found->ID}, {"username", found->Username}};
    ReplyOK(c.res, {{"user", user}, {"csrf", *token}});
}

void actLogout(Call& c) {
    if (!sess::Logout(c.res, c.req)) return ReplyError(c.res, 500, "退出失败");
    ReplyOK(c.res);
}

void actChangeName(Call& c) {
    std::string name = TrimmedStr(JSONIn(c.req), "username");
    if (!validUserName(name)) {
        ReplyError(c.res, 400, kNameRule);
        return;
    }
    auto taken = store::UserNameTakenByOther(name, c.user->id);
    if (!taken.ok()) return ReplyError(c.res, 500, "更新失败");
    if (taken.value) return ReplyError(c.res, 409, "该用户名已被占用");
    if (!updatedOwnRow(c.res, store::SetUserName(c.user->id, name))) return;
    ReplyOK(c.res, {{"username", name}});
}

void actChangePwd(Call& c) {
    Json body = JSONIn(c.req);
    std::string oldPwd = jsonx::Str(body, "old");
    std::string newPwd = jsonx::Str(body, "new");
    auto read = store::PasswordHashOf(c.user->id);
    // A hash that cannot be read is no wrong password.
    if (!read && !read.status.NotFound()) return ReplyError(c.res, 500, "更新失败");
    std::string stored = read.value_or("");
    if (stored.empty() || !passwordMatches(oldPwd, stored)) {
        ReplyError(c.res, 403, "当前密码不正确");
        return;
    }
    std::string_view problem;
    if (newPwd.size() < 6) problem = "新密码至少 6 位";
    else if (newPwd.size() > 72) problem = "新密码过长";
    else if (newPwd == oldPwd) problem = "新密码不能与当前密码相同";
    else if (newPwd.find('\0') != std::string::npos) problem = kNulInPassword;
    if (!problem.empty()) {
        ReplyError(c.res, 400, problem);
        return;
    }
    auto hash = hashPassword(newPwd);
    // Whoever holds another session (a stolen cookie, a forgotten browser) is out
    // when the new password counts, in the same commit; the caller's session and token
    // stay.
    store::Transaction changing;
    if (!hash || !changing || !sess::EndOtherSessions(c.req, c.user->id)) {
        ReplyError(c.res, 500, "更新失败");
        return;
    }
    if (!updatedOwnRow(c.res, store::SetPasswordHash(c.user->id, *hash))) return;
    if (!changing.Commit()) return ReplyError(c.res, 500, "更新失败");
    ReplyOK(c.res);
}

void actTokenGet(Call& c) {
    auto read = store::APITokenOf(c.user->id);
    // Unread, the token is not "none": the user would make a new one and lose the old.
    if (!read && !read.status.NotFound()) return replyReadFailed(c.res, read.status);
    std::string token = read.value_or("");
    ReplyOK(c.res, {{"token", token.empty() ? Json(nullptr) : Json(token)}});
}

void actTokenNew(Call& c) {
    std::string token = store::NewID() + store::NewID();
    if (!updatedOwnRow(c.res, store::SetAPIToken(c.user->id, token))) return;
    ReplyOK(c.res, {{"token", token}});
}

void actQuickAdd(Call& c) {
    Json body = JSONIn(c.req);
    auto owner = tokenOwner(c, body);
    if (!owner) return;
    // A capture lands after a replace import of the account, not in the rows it replaces.
    store::AwaitAccount(*owner, store::Access::Writes);
    std::string content = jsonx::Str(body, "content");
    if (content.empty()) content = jsonx::Str(body, "text");
    if (content.size() > kMaxContentBytes) {
        ReplyError(c.res, 400, "内容过大（上限 5MB）");
        return;
    }
    std::string title = TrimmedStr(body, "title");
    if (title.empty()) title = "快速采集 " + nowShort();
    std::string group = TrimmedStr(body, "group");
    if (group.empty()) group = "快速采集";
    store::NewSnippet s;
    s.title = utf8::CutRunes(title, 200);
    s.group = utf8::CutRunes(group, 200);
    s.lang = NormLang(jsonx::Str(body, "lang"));
    s.tags = TagsJSON(quickTags(jsonx::Field(body, "tags")));
    s.content = std::move(content);
    s.note = TrimCut(jsonx::Str(body, "note"), 2000);
    auto inserted = store::InsertSnippet(*owner, s, store::Now());
    const std::string& id = inserted.id;
    auto item = inserted.result ? store::FindSnippet(id, *owner) : store::Found<store::Snip>{};
    if (!item) {
        ReplyError(c.res, 500, "创建失败");
        return;
    }
    ReplyOK(c.res, {{"id", id}, {"item", store::SnipToJSON(std::move(*item))}});
}

Json acceptedGroups(const Json& groups) {
    Json kept = Json::object();
    for (const auto& [name, color] : groups.items())
        if (color.is_string() && IsColor(color.get<std::string>()) && utf8::RuneCount(name) <= 200)
            kept[name] = color;
    return kept;
}

namespace {

// A fault of a settings body, answered once nothing of it is written but what stays.
struct Refusal {
    int status;
    std::string message;
};

// The site settings a body carries, checked, into site; the first fault.
std::optional<Refusal> acceptSiteSettings(const Call& c, const Json& body, Json& site) {
    bool admin = c.user->is_admin == 1;
    for (const auto& k : store::kSiteKeys) {
        std::string_view key = k.key;
        const Json* v = jsonx::Field(body, key);
        if (!v) continue;
        if (!v->is_string()) return Refusal{400, std::string(key) + " 必须是字符串"};
        if (!admin) return Refusal{403, "需要管理员权限"};
        if (utf8::RuneCount(v->get<std::string>()) > k.limit)
            return Refusal{400, fmt::format("{} 超过 {} 字符上限", key, k.limit)};
        site[std::string(key)] = *v;
    }
    if (const Json* on = jsonx::Field(body, "ad_notice_on")) {
        if (!admin) return Refusal{403, "需要管理员权限"};
        bool set = (on->is_boolean() && on->get<bool>()) || (on->is_string() && !on->get<std::string>().empty());
        site["ad_notice_on"] = set ? "1" : "";
    }
    return std::nullopt;
}

}  // namespace

void actSettings(Call& c) {
    Json body = JSONIn(c.req);
    const Json* sent = jsonx::Field(body, "groups");
    bool colours = sent && sent->is_object();
    Json groups = colours ? acceptedGroups(*sent) : Json::object();
    Json site = Json::object();
    auto refused = acceptSiteSettings(c, body, site);
    bool siteWrite = !refused && !site.empty();
    if (colours || siteWrite) {
        // The colours and the site settings are one commit; the colours are kept also
        // when the site settings are refused.
        store::Transaction saving;
        auto owner = siteWrite && saving ? store::SiteOwnerID() : store::Known<int64_t>{};
        if (siteWrite && saving && owner.ok() && owner.value == 0) refused = Refusal{500, "找不到管理员账号"};
        bool saved = saving && owner.ok() &&
                     (!colours || store::SettingUpdate(c.user->id, [&](Json& s) {
                          s["groups"] = groups;
                          return true;
                      })) &&
                     (!siteWrite || owner.value == 0 || store::SettingUpdate(owner.value, [&](Json& s) {
                          s.update(site);
                          return true;
                      })) &&
                     saving.Commit();
        if (!saved) return ReplyError(c.res, 500, "保存失败");
    }
    if (refused) return ReplyError(c.res, refused->status, refused->message);
    ReplyOK(c.res, {{"groups", groups}, {"site", site}});
}

}  // namespace api
