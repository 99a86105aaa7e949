#pragma once
#include <string>

#include "api_client.h"
#include "rows.h"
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
        rows::Snippet row;
        row.id = std::move(id);
        row.user = owner;
        row.title = title;
        row.content = content;
        row.created = store::Now();
        return rows::AddSnippet(row);
    }

    FreshStore db;
    ScopedEnv allowReg{"TARNWICK_ALLOW_REG", std::nullopt};
    ApiClient root;
    ApiClient bob;
};

inline Json ErrorBody(const std::string& message) { return {{"ok", false}, {"error", message}}; }

}  // namespace testutil
