#pragma once
#include <string>

#include "api_client.h"
#include "scoped_env.h"
#include "store/store.h"
#include "test_util.h"

namespace testutil {

// A fresh store with two logged-in browsers: root, the administrator (user 1), and
// bob, a plain user (user 2).
class TwoOwners {
public:
    TwoOwners() {
        root.Start();
        bob.Start();
        root.Post("install", {{"username", "root"}, {"password", "secret1"}});
        bob.Post("register", {{"username", "bob"}, {"password", "secret1"}});
    }

    static constexpr int64_t kRoot = 1;
    static constexpr int64_t kBob = 2;

    // A snippet row of the owner, written directly; the identifier, else a fresh one.
    static std::string AddSnippet(int64_t owner, std::string id = store::NewID(), const std::string& title = "t",
                                  const std::string& content = "") {
        std::string now = store::Now();
        store::Exec("INSERT INTO snippets (id, user_id, title, content, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                    {id, owner, title, content, now, now});
        return id;
    }

    FreshStore db;
    ScopedEnv allowReg{"TARNWICK_ALLOW_REG", std::nullopt};
    ApiClient root;
    ApiClient bob;
};

inline Json ErrorBody(const std::string& message) { return {{"ok", false}, {"error", message}}; }

}  // namespace testutil
