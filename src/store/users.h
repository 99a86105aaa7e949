#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "store/store.h"

// The users table: the accounts.
namespace store {

// The account as a session sees it. Nullable texts read as empty text.
struct User {
    int64_t ID = 0;
    std::string Username;
    std::string DisplayName;
    int64_t IsAdmin = 0;
    std::string CreatedAt;
};

// What a login checks.
struct Credentials {
    int64_t ID = 0;
    std::string Username;
    std::string PasswordHash;
};

Known<int64_t> CountUsers();
// Whether an account has the name; with otherThan, another account than that one.
Known<bool> UserNameTaken(const std::string& name);
Known<bool> UserNameTakenByOther(const std::string& name, int64_t otherThan);
// A new account; its identifier is the result's lastInsertID.
Result AddUser(const std::string& name, const std::string& passwordHash, bool admin, const std::string& createdAt);

// The account a login names.
Found<Credentials> FindLogin(const std::string& name);
Found<User> FindUser(int64_t id);
Found<std::string> PasswordHashOf(int64_t id);
// The capture token; empty text when none is set.
Found<std::string> APITokenOf(int64_t id);
// The account holding a capture token.
Found<int64_t> TokenOwner(const std::string& token);
// The user name shown as a post's author.
Found<std::string> UserNameOf(int64_t id);

// Changes of one account's own row.
Result SetUserName(int64_t id, const std::string& name);
Result SetPasswordHash(int64_t id, const std::string& hash);
Result SetAPIToken(int64_t id, const std::string& token);

// The administrator with the lowest identifier, whose settings hold the site
// settings; 0 when there is none.
Known<int64_t> SiteOwnerID();

}  // namespace store
