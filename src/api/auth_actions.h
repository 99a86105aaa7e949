#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "api/base.h"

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

// The zone name reported to front-ends: TZ, else TARNWICK_TZ, else the machine's zone.
std::string serverTZ();

// A bcrypt hash of cost 10; nothing when the password cannot be hashed faithfully
// (a NUL byte would cut it short).
std::optional<std::string> hashPassword(std::string_view password);
// Whether password matches a bcrypt hash ($2a$, $2b$ or $2y$).
bool passwordMatches(std::string_view password, const std::string& hash);
// Compared with when a login names no user, so that costs a full hashing too.
extern const std::string kDummyHash;

}  // namespace api
