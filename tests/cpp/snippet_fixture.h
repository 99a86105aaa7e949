/*
 * Gives API tests a store with two users and a client for each, plus short helpers to save a
 * snippet through the API and read the stored row by SQL. The helpers without a client act as
 * root.
 */
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_client.h"
#include "rows.h"
#include "sess/sess.h"
#include "store/snippets.h"
#include "store/sql.h"
#include "store/store.h"
#include "test_util.h"

namespace testutil {

// Two accounts on a fresh store, each with a logged-in browser: root (id 1, the
// administrator) and bob (id 2).
class SnippetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the ids 1 and 2 used below come from it.
        rows::AddUser({"root", true});
        rows::AddUser({"bob"});
        logIn(root, 1);
        logIn(bob, 2);
    }

    static void logIn(ApiClient& c, int64_t userID) {
        // Must come first, as the cookie whose row is bound next comes from it.
        c.Start();
        EXPECT_TRUE(store::Exec("UPDATE sessions SET user_id = ? WHERE id = ?", {userID, sess::StorageKey(c.cookie)}));
    }

    // A save that must succeed; its item.
    Json saved(ApiClient& c, const Json& body) {
        auto r = c.Post("save", body);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json["item"];
    }
    Json saved(const Json& body) { return saved(root, body); }
    std::string savedID(ApiClient& c, const Json& body) { return saved(c, body).value("id", ""); }
    std::string savedID(const Json& body) { return savedID(root, body); }

    std::string column(const std::string& id, const std::string& col) {
        return store::QueryText("SELECT " + col + " FROM snippets WHERE id = ?", {id}).value_or("<none>");
    }
    int64_t count(const std::string& sql, const store::Args& args = {}) {
        return store::QueryInt(sql, args).value_or(-1);
    }

    // Declared before the clients, so it is built first and destroyed last.
    FreshStore db;
    ApiClient root, bob;
};

}  // namespace testutil
