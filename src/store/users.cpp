/*
 * Reads and writes single rows of the accounts, one SQL statement a call, with the values bound as
 * parameters. Reads come back as Found or Known, so that a missing row, a failed read and a real
 * answer stay apart, and writes hand on the statement's Result. No call holds the connection
 * across two statements, so a caller that checks a name and then writes it needs a Conn around
 * both.
 */
#include "store/users.h"
#include "store/sql.h"

namespace store {

namespace {

// A found row with empty text differs from NotFound, which means that no account matched.
Found<std::string> firstText(std::string_view sql, const Args& args) {
    return QueryOne<std::string>(sql, args, [](const Row& r) { return r.Text(0); });
}

}  // namespace

Known<int64_t> CountUsers() { return QueryNumber("SELECT COUNT(*) FROM users"); }

Known<bool> UserNameTaken(const std::string& name) {
    return QueryExists("SELECT 1 FROM users WHERE username = ? LIMIT 1", {name});
}

Known<bool> UserNameTakenByOther(const std::string& name, int64_t otherThan) {
    // Leaving out the account itself lets it keep its name: if account 3 is ann, otherThan 3 finds
    // no row and otherThan 5 finds one.
    return QueryExists("SELECT 1 FROM users WHERE username = ? AND id <> ? LIMIT 1", {name, otherThan});
}

Result AddUser(const std::string& name, const std::string& passwordHash, bool admin, const std::string& createdAt) {
    // Arg has no bool, so the flag is bound as 1 or 0; SiteOwnerID looks for the 1.
    return Exec("INSERT INTO users (username, password_hash, is_admin, created_at) VALUES (?, ?, ?, ?)",
                {name, passwordHash, int64_t(admin), createdAt});
}

Found<Credentials> FindLogin(const std::string& name) {
    return QueryOne<Credentials>("SELECT id, username, password_hash FROM users WHERE username = ?", {name},
                                 [](const Row& r) { return Credentials{r.Int(0), r.Text(1), r.Text(2)}; });
}

Found<User> FindUser(int64_t id) {
    return QueryOne<User>("SELECT id, username, display_name, is_admin, created_at FROM users WHERE id = ?", {id},
                          [](const Row& r) {
                              // The numbers are positions in the SELECT above, so both must change
                              // together.
                              User u;
                              u.ID = r.Int(0);
                              u.Username = r.Text(1);
                              u.DisplayName = r.Text(2);
                              u.IsAdmin = r.Int(3);
                              u.CreatedAt = r.Text(4);
                              return u;
                          });
}

Found<std::string> PasswordHashOf(int64_t id) { return firstText("SELECT password_hash FROM users WHERE id = ?", {id}); }

Found<std::string> APITokenOf(int64_t id) { return firstText("SELECT api_token FROM users WHERE id = ?", {id}); }

Found<int64_t> TokenOwner(const std::string& token) {
    return QueryOne<int64_t>("SELECT id FROM users WHERE api_token = ?", {token}, [](const Row& r) { return r.Int(0); });
}

Found<std::string> UserNameOf(int64_t id) { return firstText("SELECT u.username FROM users u WHERE u.id = ?", {id}); }

Result SetUserName(int64_t id, const std::string& name) {
    // An id without a row is no error to SQLite: the UPDATE succeeds and changes nothing.
    return Exec("UPDATE users SET username = ? WHERE id = ?", {name, id});
}

Result SetPasswordHash(int64_t id, const std::string& hash) {
    return Exec("UPDATE users SET password_hash = ? WHERE id = ?", {hash, id});
}

Result SetAPIToken(int64_t id, const std::string& token) {
    return Exec("UPDATE users SET api_token = ? WHERE id = ?", {token, id});
}

Known<int64_t> SiteOwnerID() { return QueryNumber("SELECT id FROM users WHERE is_admin = 1 ORDER BY id ASC LIMIT 1"); }

}  // namespace store
