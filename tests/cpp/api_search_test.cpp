/*
 * Drives the search action through the test client, and the full-text lookup beneath it directly,
 * against rows saved by two users. A reply names the engine that answered: "fts" for the full-text
 * mirror, "like" for a substring search, "none" for blank text. The full-text lookup returns
 * identifiers of all owners, or nothing when it cannot answer, and the action's reply is then
 * checked for owner, order and the cap of 200. Tests that need substring search for longer terms
 * drop the mirror first.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>
#include <sqlite3.h>

#include "api/snippet_actions.h"
#include "http/url.h"
#include "rows.h"
#include "store/search.h"
#include "store/sql.h"
#include "snippet_fixture.h"

namespace {

namespace rows = testutil::rows;

class Search : public testutil::SnippetFixture {
protected:
    // Titles stay in reply order, so comparing them checks the sorting as well as the hits.
    struct Found {
        std::string engine;
        std::vector<std::string> titles;
    };
    Found search(testutil::ApiClient& who, const std::string& q) {
        auto r = who.Get("search&q=" + http::QueryEscape(q));
        EXPECT_EQ(r.status, 200) << r.body;
        // Written row by row, the reply is still the envelope's encoding, byte for byte.
        EXPECT_EQ(r.body, jsonx::Encode(r.json) + "\n") << q;
        Found f{r.json.value("engine", ""), {}};
        for (const auto& it : r.json["items"]) f.titles.push_back(it["title"]);
        return f;
    }
    Found search(const std::string& q) { return search(root, q); }

    // Without a usable full-text mirror every search is a substring search.
    void dropMirror() {
        // SQLite allows no triggers on a virtual table, so dropping the mirror would not remove
        // these. A trigger that names a missing table makes the statement that fires it fail, and
        // tests insert rows after this.
        for (const char* t : {"snippets_fts_ai", "snippets_fts_ad", "snippets_fts_au"})
            EXPECT_TRUE(store::Exec(std::string("DROP TRIGGER ") + t));
        EXPECT_TRUE(store::Exec("DROP TABLE snippets_fts"));
        store::ProbeFTS();
        // A failed ASSERT leaves only this helper, not the test that called it, and it compiles
        // only in a void function.
        ASSERT_FALSE(store::FtsUsable());
    }
};

using Titles = std::vector<std::string>;

TEST_F(Search, PicksTheEngineByTheSearchText) {
    saved({{"title", "hello world"}, {"content", "中文内容 with \"quoted\" words"}});
    saved({{"title", "plain"}, {"tags", {"greeting"}}, {"note", "a note on quoted"}});
    saved(bob, {{"title", "hello from bob"}, {"content", "中文"}});
    // Fixed times make "plain" the newer row, which is why "quoted" must list it before "hello
    // world".
    EXPECT_TRUE(store::Exec("UPDATE snippets SET updated_at = CASE title WHEN 'plain' THEN '2024-01-02' ELSE '2024-01-01' END"));
    struct Case {
        std::string q, engine;
        Titles titles;
    };
    // A term needs three characters for the full-text engine: "中文内" has them, "中文" does not. One
    // short term sends the whole text to substring search, so "hello 中文" finds nothing, although
    // the first snippet holds both words apart.
    std::vector<Case> cases = {
        {"", "none", {}},
        {" \u3000 ", "none", {}},
        {"hello", "fts", {"hello world"}},
        {"HELLO", "fts", {"hello world"}},
        {"  hello   world ", "fts", {"hello world"}},  // every term, not the phrase
        {"world hello", "fts", {"hello world"}},
        {"greet", "fts", {"plain"}},                      // tags are searched
        {"quoted", "fts", {"plain", "hello world"}},      // note and content
        {"\"quoted\"", "fts", {"hello world"}},           // the quotes themselves are searched
        {"\"quo", "fts", {"hello world"}},
        {"中文内", "fts", {"hello world"}},
        {"bo", "like", {}},                               // a short term falls back; bob's stays his
        {"中文", "like", {"hello world"}},
        {"hello 中文", "like", {}},                       // the whole text as one substring
        {"nothing here", "fts", {}},
        {"bob", "fts", {}},                               // only bob's snippet matches: no fallback
    };
    for (const auto& c : cases) {
        auto f = search(c.q);
        EXPECT_EQ(f.engine, c.engine) << c.q;
        EXPECT_EQ(f.titles, c.titles) << c.q;
    }
    EXPECT_EQ(search(bob, "中文").titles, Titles({"hello from bob"}));
    EXPECT_EQ(search(bob, "hello").titles, Titles({"hello from bob"}));
}

TEST_F(Search, SubstringSearchTakesWildcardsLiterally) {
    // The titles come in pairs that differ where a wildcard would match: taken as a pattern, "50%"
    // would also find "500 items", and "a_b" would also find "axb".
    for (const char* t : {"50% off", "500 items", "a_b", "axb", "back\\slash", "backxslash", "Mixed Case"})
        saved({{"title", t}});
    struct Case {
        std::string q;
        Titles titles;
    };
    std::vector<Case> cases = {
        {"50%", {"50% off"}},
        {"a_b", {"a_b"}},
        {"_b", {"a_b"}},
        {"k\\s", {"back\\slash"}},
        {"mixed case", {"Mixed Case"}},
        {"%", {"50% off"}},
    };
    // "50%" and "a_b" are three characters long and would otherwise go to the full-text engine.
    dropMirror();
    for (const auto& c : cases) {
        auto f = search(c.q);
        EXPECT_EQ(f.engine, "like") << c.q;
        EXPECT_EQ(f.titles, c.titles) << c.q;
    }
    // Without the mirror the result is absent rather than an empty list, which would mean that
    // nothing matched.
    EXPECT_FALSE(store::FtsSearchIDs("hello"));
}

TEST_F(Search, NewestFirstAndAtMostTwoHundred) {
    // Rows of both users; the full-text path answers identifiers of everyone's.
    for (int i = 0; i < 205; ++i)
        rows::AddSnippet({.id = fmt::format("s{:03d}", i),
                          .user = i % 5 == 4 ? 2 : 1,
                          .title = fmt::format("t{:03d}", i),
                          .content = "needle 针",
                          .created = "c",
                          .updated = fmt::format("2024-01-01T00:00:{:02d}.{:03d}Z", i % 60, i)});
    auto ids = store::FtsSearchIDs("needle");
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->size(), 205u);
    for (const std::string q : {"needle", "针"}) {
        auto f = search(q);
        EXPECT_EQ(f.engine, q == "针" ? "like" : "fts");
        ASSERT_EQ(f.titles.size(), 164u) << q;  // root's four in five
        // Newest update first.
        std::vector<std::string> updated;
        // Row i has title "t" and identifier "s" before the same digits, so "t059" leads to
        // "s059".
        for (const auto& t : f.titles) updated.push_back(column("s" + t.substr(1), "updated_at"));
        EXPECT_TRUE(std::is_sorted(updated.rbegin(), updated.rend())) << q;
    }
    // With root's 164 rows these make 224, more than the 200 a search may return.
    for (int i = 0; i < 60; ++i)
        rows::AddSnippet({.id = fmt::format("m{:03d}", i), .title = "more", .content = "needle 针", .created = "c"});
    EXPECT_EQ(search("needle").titles.size(), 200u);
    EXPECT_EQ(search("针").titles.size(), 200u);
}

TEST_F(Search, HitsBeyondTheEnginesArgumentLimitAreAllFound) {
    for (int i = 0; i < 6; ++i) saved({{"title", "needle " + std::to_string(i)}});
    saved(bob, {{"title", "needle of bob"}});
    {
        // Fewer arguments than the owner and the seven identifiers.
        store::Conn c;
        // The limit belongs to the SQLite connection, not to c, and applies to statements prepared
        // on it afterwards.
        sqlite3_limit(store::Handle(c).getHandle(), SQLITE_LIMIT_VARIABLE_NUMBER, 7);
    }
    // Bob's row is among the seven; the search below must drop it and still answer from the
    // full-text engine.
    ASSERT_EQ(store::FtsSearchIDs("needle")->size(), 7u);
    auto f = search("needle");
    EXPECT_EQ(f.engine, "fts");
    EXPECT_EQ(f.titles.size(), 6u);
}

TEST_F(Search, TextsTooLongForTheEngineAreRefusedFirst) {
    saved({{"title", "hello"}});
    auto words = [](size_t n, const std::string& word) {
        std::string q;
        for (size_t i = 0; i < n; ++i) q += (i ? " " : "") + word;
        return q;
    };
    struct Case {
        std::string q;
        int status;
        std::string error;
    };
    // Each refusal trips one limit alone. 33 times "hello" is only 197 characters; 167 times "中文"
    // is exactly 500 characters, though 1168 bytes; 20 words of 30 letters make 619 characters.
    const std::vector<Case> cases = {
        {words(32, "hello"), 200, ""},
        {words(33, "hello"), 400, "搜索词过多（最多 32 个词）"},
        {std::string(500, 'h'), 200, ""},
        {" " + std::string(500, 'h') + " ", 200, ""},  // blanks round it do not count
        {std::string(501, 'h'), 400, "搜索内容过长（最多 500 个字符）"},
        {words(167, "中文"), 400, "搜索词过多（最多 32 个词）"},
        {words(20, std::string(30, 'x')), 400, "搜索内容过长（最多 500 个字符）"},
    };
    for (const auto& c : cases) {
        auto r = root.Get("search&q=" + http::QueryEscape(c.q));
        EXPECT_EQ(r.status, c.status) << c.q.size();
        if (!c.error.empty()) {
            EXPECT_EQ(r.json, Json({{"ok", false}, {"error", c.error}})) << c.q.size();
        }
    }
}

TEST_F(Search, ASearchThatRunsTooLongIsStopped) {
    // A substring search (the short term makes it one) that compares hundreds of
    // characters at every position of 40 MB of text.
    dropMirror();
    {
        // One transaction spares a commit for each of the 2000 rows.
        store::Transaction fill;
        for (int i = 1; i <= 2000; ++i)
            rows::AddSnippet(
                {.id = "big" + std::to_string(i), .title = "long", .content = std::string(20000, 'a'), .created = "c"});
        ASSERT_TRUE(fill.Commit());
    }
    auto start = std::chrono::steady_clock::now();
    // The text is exactly 500 characters, the longest accepted. No row contains a "b", so a
    // comparison can run through 497 equal letters before it fails.
    auto r = root.Get("search&q=" + http::QueryEscape(std::string(497, 'a') + "b a"));
    EXPECT_EQ(r.status, 503) << r.body.substr(0, 200);
    EXPECT_EQ(r.json, Json({{"ok", false}, {"error", "搜索超时，请换用更具体的搜索词"}}));
    // A loose upper bound: it shows that the search was cut short, not when.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The connection is free again for the others.
    EXPECT_EQ(search(bob, "long").engine, "like");
}

TEST_F(Search, TermsBecomeQuotedPhrasesJoinedByAnd) {
    struct Case {
        std::string text;
        std::optional<size_t> hits;  // nothing: the mirror cannot answer
    };
    saved({{"title", "alpha beta"}, {"content", "say \"gamma\" OR delta"}});
    // Quotes, brackets and the asterisk count as text to be found: "alp*" has no hit because the
    // row holds no asterisk, while "gamma" matches with its quotes.
    std::vector<Case> cases = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"alpha be", std::nullopt},
        {"alpha beta", 1},
        {"alpha zzz", 0},
        {"OR delta", std::nullopt},      // "OR" is a short term, not an operator
        {"gamma\" OR", std::nullopt},
        {"\"gamma\" delta", 1},
        {"NEAR(alpha", 0},               // syntax stays inside the phrase
        {"alp*", 0},
    };
    for (const auto& c : cases) {
        auto ids = store::FtsSearchIDs(c.text);
        // Absent and empty are told apart first; sizes are compared only when both sides have a
        // value.
        EXPECT_EQ(ids.has_value(), c.hits.has_value()) << c.text;
        if (ids && c.hits) {
            EXPECT_EQ(ids->size(), *c.hits) << c.text;
        }
    }
}

}  // namespace
