/*
 * Tests the mind map page from two sides: the whole page as served to a client, and the text
 * helpers behind it called directly. For the page, snippets are saved through the fixture and then
 * adjusted by SQL; serve fetches the HTML, and constText and constJSON cut the embedded data out
 * of it for comparison. The helper tests need no page and pin down how links, groups, white space
 * and escapes are read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pages/dashboard.h"
#include "pages/mindmap.h"
#include "snippet_fixture.h"
#include "store/sql.h"

namespace {

using testutil::ApiClient;

class MindmapPage : public testutil::SnippetFixture {
protected:
    // The client holds only the cookie's value, so its name is put in front here. A client with an
    // empty cookie sends no header and counts as a visitor.
    http::Response serve(ApiClient& who, const std::string& target) {
        auto req = http::Request::Make("GET", target);
        if (!who.cookie.empty()) req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + who.cookie);
        http::Response res;
        pages::MindmapPage(res, req);
        return res;
    }

    // The text a constant of the page script is set to, as written; the node records
    // come in a JSON data element.
    static std::string constText(const std::string& page, const std::string& name) {
        // For "BASE" the value runs from after "const BASE = " to the next semicolon and line
        // break; the node records run to the closing script tag. A title that put a raw closing
        // tag into the data would cut the records short and make the parse fail.
        bool data = name == "NODES";
        std::string start = data ? "<script type=\"application/json\" id=\"mm-nodes\">" : "const " + name + " = ";
        size_t at = page.find(start);
        // This marker is not valid JSON, so a constant missing from the page makes constJSON throw
        // and the test fail.
        if (at == std::string::npos) return "<missing>";
        at += start.size();
        return page.substr(at, page.find(data ? "</script>" : ";\n", at) - at);
    }
    // The ordered type keeps keys as the page wrote them, which the check of the key order relies
    // on.
    static nlohmann::ordered_json constJSON(const std::string& page, const std::string& name) {
        return nlohmann::ordered_json::parse(constText(page, name));
    }

    // Saves a snippet of root's and sets further columns straight in the table.
    std::string add(const Json& body, const std::string& set = "", const store::Args& args = {}) {
        // The fixture's save sets the ordinary fields; set then holds column assignments for the
        // rest, such as a fixed created_at, with a "?" for each value in args.
        std::string id = savedID(body);
        if (!set.empty()) {
            store::Args all = args;
            // The id goes last because its placeholder, in the WHERE clause, follows those of the
            // SET list.
            all.push_back(id);
            EXPECT_TRUE(store::Exec("UPDATE snippets SET " + set + " WHERE id = ?", all));
        }
        return id;
    }
};

TEST_F(MindmapPage, VisitorsAreSentToTheIndex) {
    ApiClient visitor;
    auto res = serve(visitor, "/mindmap.php");
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(res.headers.Get("Location"), "/index.php");
}

TEST_F(MindmapPage, NodeRecordsHoldTheSnippetsNewestFirst) {
    std::string longContent;
    for (int i = 0; i < 40; ++i) longContent += "汉字\t\n ";  // 5 code points a round
    // The creation dates run opposite to the expected order: a is January, b February, c March, so
    // the page must list c, b, a. The 40 rounds of content come to 200 code points, well past the
    // excerpt's 120.
    std::string a = add({{"title", "A"}, {"group", "编程"}, {"lang", "go"}, {"tags", {"x", "y"}}, {"content", longContent}},
                        "created_at = '2024-01-01T00:00:00.000Z', is_public = 1, pub_slug = 'a-slug', starred = 1, "
                        "todo_status = 'doing', due_at = '2024-05-01'");
    std::string b = add({{"title", "B"}, {"group", "A / B / C"}, {"content", "  see  me "}},
                        "created_at = '2024-02-01T00:00:00.000Z', note = '   ', fork_of = ?, due_at = 'soon'", {a});
    std::string c = add({{"title", "C"}, {"group", "编程"}, {"content", "text"}},
                        "created_at = '2024-03-01T00:00:00.000Z', note = ' 备注\n 第二行 ', pub_slug = ''");
    // Another user's snippet, which must not add a fourth node.
    savedID(bob, {{"title", "bob's"}, {"content", "x"}});

    auto res = serve(root, "/mindmap.php");
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
    auto nodes = constJSON(res.body, "NODES");
    ASSERT_EQ(nodes.size(), 3u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : nodes[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "parent", "child", "lang", "tags", "pub", "slug", "starred",
                                              "forkOf", "todo", "due", "linksTo", "excerpt"}));

    EXPECT_EQ(nodes[0]["id"], c);
    // A note takes the place of the content in the excerpt, with its white space collapsed and its
    // ends trimmed.
    EXPECT_EQ(nodes[0]["excerpt"], "备注 第二行");
    EXPECT_EQ(nodes[0]["slug"], "");
    // The group has no " / ", so there is no child part; that is null, not an empty string.
    EXPECT_EQ(nodes[0]["child"], nullptr);

    EXPECT_EQ(nodes[1]["id"], b);
    EXPECT_EQ(nodes[1]["parent"], "A");
    // Only the first " / " splits the group; the rest stays in the child.
    EXPECT_EQ(nodes[1]["child"], "B / C");
    EXPECT_EQ(nodes[1]["forkOf"], a);
    EXPECT_EQ(nodes[1]["excerpt"], "");  // a note of blanks hides the content
    EXPECT_EQ(nodes[1]["due"], "");      // not a date
    EXPECT_EQ(nodes[1]["tags"], nlohmann::ordered_json::array());
    EXPECT_EQ(nodes[1]["pub"], false);

    const auto& first = nodes[2];
    EXPECT_EQ(first["id"], a);
    EXPECT_EQ(first["parent"], "编程");
    EXPECT_EQ(first["lang"], "go");
    EXPECT_EQ(first["tags"], nlohmann::ordered_json::array({"x", "y"}));
    EXPECT_EQ(first["pub"], true);
    EXPECT_EQ(first["slug"], "a-slug");
    EXPECT_EQ(first["starred"], true);
    EXPECT_EQ(first["forkOf"], nullptr);
    EXPECT_EQ(first["todo"], "doing");
    EXPECT_EQ(first["due"], "2024-05-01");
    EXPECT_EQ(first["linksTo"], nlohmann::ordered_json::array());
    // The first 120 code points of the content (24 rounds), white space runs as one blank.
    std::string want;
    // The cut comes before the collapse: 120 code points are 24 rounds, which shrink to 24 words
    // and 23 blanks. Collapsed first, all 40 rounds would be 119 code points and fit.
    for (int i = 0; i < 24; ++i) want += std::string(i ? " " : "") + "汉字";
    EXPECT_EQ(first["excerpt"], want);
}

TEST_F(MindmapPage, LinksFollowTheSlugsAndAnchorsOfOwnSnippets) {
    const std::string own = "0123456789abcd", other = "aaaaaaaaaaaaaa", post = "fedcba98765432";
    // The slug map turns a post link into a snippet id; the id set decides which anchors count as
    // the user's own.
    const pages::mmSlugs slugs = {{"my-post", post}, {"中文", other}};
    const pages::mmIDs ids = {own, other, post};
    struct Case {
        std::string content;
        std::vector<std::string> want;
    };
    // Slugs are matched after HTML entities and percent escapes are decoded; anchors take 14 hex
    // digits in either case and come out in lower case. A snippet named twice is listed once. A
    // link in brackets precedes a bare anchor in the result even when the anchor comes first in
    // the text, hence {post, own}.
    std::vector<Case> cases = {
        {"[p](/post.php?slug=my%2Dpost)", {post}},
        {"[p](/post.php?slug=%E4%B8%AD%E6%96%87)", {other}},
        {"[p](/post.php?slug=nobody)", {}},
        {"[p](/post.php?slug=my%zzpost)", {}},  // malformed escape: taken as written
        {"[p](/blog.php?x=1&amp;slug=my-post \"title\")", {post}},
        {"[w](/index.php#0123456789ABCD) and again [w2](index.php#0123456789abcd)", {own}},
        {"bare index.php#AAAAAAAAAAAAAA in text", {other}},
        {"index.php#0123456789abc is 13 digits", {}},
        {"[x](/index.php#ffffffffffffff) names no snippet of this user", {}},
        {"first index.php#" + own + ", then [p](/post.php?slug=my-post)", {post, own}},
        {"[a](/index.php&#35;" + other + ") decoded, then index.php#" + own, {other, own}},
        {"[not a link] (/post.php?slug=my-post)", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pages::mmLinksOf(c.content, slugs, ids), c.want) << c.content;

    // In the page: a snippet's own anchor stays, another user's snippet is no link.
    std::string theirs = savedID(bob, {{"title", "bob's"}, {"content", "x"}});
    std::string target = add({{"title", "T"}, {"content", "x"}},
                             "is_public = 1, pub_slug = 'tee', created_at = '2024-01-01T00:00:00.000Z'");
    std::string self = add({{"title", "S"}, {"content", "x"}}, "created_at = '2024-02-01T00:00:00.000Z'");
    // The content names the snippet's own id, which is known only after the save, so it is written
    // afterwards.
    EXPECT_TRUE(store::Exec("UPDATE snippets SET content = ? WHERE id = ?",
                {"[t](/post.php?slug=tee) [t2](/post.php?slug=tee) index.php#" + self + " index.php#" + theirs, self}));
    auto nodes = constJSON(serve(root, "/mindmap.php").body, "NODES");
    ASSERT_EQ(nodes.size(), 2u);
    // The later date puts the linking snippet first. Its two links to the same post make one
    // entry.
    EXPECT_EQ(nodes[0]["linksTo"], nlohmann::ordered_json::array({target, self}));
}

TEST_F(MindmapPage, PlaceholdersAreFilledOnceAndSafely) {
    EXPECT_TRUE(store::Exec("UPDATE users SET display_name = ? WHERE id = 1", {std::string("<b>O'Neil & co</b>")}));
    // The title attacks the page in two ways: it tries to close the script element, and it holds a
    // placeholder that a second pass of replacement would fill with the real token.
    add({{"title", "</script><script>alert(1)</script> @@CSRF@@"}, {"content", "x"}});
    std::string focus80(80, 'f'), focus81(81, 'f');
    struct Case {
        std::string query;
        std::string focus, id;
    };
    // In a query a plus is a blank. A focus of 80 characters is kept as given, blanks included,
    // and one of 81 is dropped; the first of two wins. An id of 40 characters passes, while 41, a
    // mere 5, or one with a blank inside give an empty value.
    std::vector<Case> cases = {
        {"", "", ""},
        {"?focus=%E7%BC%96%E7%A8%8B+%2F+js&id=ab12CD-_34", "编程 / js", "ab12CD-_34"},
        {"?focus=" + focus80 + "&id=abcde", focus80, ""},
        {"?focus=" + focus81 + "&id=" + std::string(41, 'a'), "", ""},
        {"?focus=%20A%20&focus=B&id=abc%20def", " A ", ""},
        {"?id=" + std::string(40, 'a'), "", std::string(40, 'a')},
    };
    for (const auto& c : cases) {
        std::string page = serve(root, "/mindmap.php" + c.query).body;
        EXPECT_EQ(constJSON(page, "FOCUS0"), c.focus) << c.query;
        EXPECT_EQ(constJSON(page, "FOCUSID"), c.id) << c.query;
    }

    std::string page = serve(root, "/mindmap.php").body;
    EXPECT_EQ(constJSON(page, "BASE"), "");
    EXPECT_EQ(constJSON(page, "SEP"), " / ");
    EXPECT_EQ(constJSON(page, "CSRF"), root.csrf);
    EXPECT_EQ(page.find("@@"), page.find("@@CSRF@@"));  // only inside the title, never replaced there
    EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
    // Parsing gives the title back unchanged, so the page escaped it inside the JSON and lost
    // nothing.
    EXPECT_EQ(constJSON(page, "NODES")[0]["title"], "</script><script>alert(1)</script> @@CSRF@@");
    const std::string who = "&lt;b&gt;O&#039;Neil &amp; co&lt;/b&gt;";
    EXPECT_NE(page.find("title=\"" + who + "\">" + who + "<"), std::string::npos);
    EXPECT_NE(page.find("<script src=\"/assets/mindmap-core.js\"></script>"), std::string::npos);

    // Today and three days on, in local dates, as of the request (which may straddle midnight).
    auto before = timeutil::Now();
    page = serve(root, "/mindmap.php").body;
    auto after = timeutil::Now();
    auto dates = std::make_pair(constJSON(page, "TODAY"), constJSON(page, "DUE_LIMIT"));
    // Gives the pair of dates the page should hold for a moment: 30 May would go with 2 June.
    auto at = [](timeutil::Time t) {
        std::string today = pages::localDate(t);
        return std::make_pair(nlohmann::ordered_json(today), nlohmann::ordered_json(pages::addDays(today, 3)));
    };
    // The pair is compared as a whole, so a page that took its two dates from different days would
    // fail.
    EXPECT_TRUE(dates == at(before) || dates == at(after)) << dates.first << " " << dates.second;
}

TEST_F(MindmapPage, AFailedReadGivesAnEmptyMap) {
    add({{"title", "A"}, {"content", "x"}});
    // With its table renamed, the snippet query fails while the session still works. The name is
    // put back before the checks, so a failed check cannot leave it changed.
    EXPECT_TRUE(store::Exec("ALTER TABLE snippets RENAME TO snippets_gone"));
    auto res = serve(root, "/mindmap.php");
    EXPECT_TRUE(store::Exec("ALTER TABLE snippets_gone RENAME TO snippets"));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(constText(res.body, "NODES"), "[]");
}

TEST(MindmapText, GroupPartsSpacesAndEscapes) {
    struct Group {
        const char* path;
        const char* parent;
        std::optional<std::string> child;
    };
    // The separator is exactly blank, slash, blank. "A/B" has none and stays whole; in " A  /  B "
    // one blank on either side belongs to the separator and the others stay in the parts.
    Group groups[] = {
        {"A", "A", std::nullopt},
        {"A / B / C", "A", "B / C"},
        {"A/B", "A/B", std::nullopt},
        {" A  /  B ", " A ", " B "},
        {"", "", std::nullopt},
    };
    for (const auto& g : groups) {
        auto parts = pages::mmGroupParts(g.path);
        EXPECT_EQ(parts.parent, g.parent) << g.path;
        EXPECT_EQ(parts.child, g.child) << g.path;
    }
    // The ideographic space and the no-break space count as white space too.
    EXPECT_EQ(pages::mmCollapseSpace("\u3000 a\t\n b\u00a0c  "), "a b c");
    EXPECT_EQ(pages::mmCollapseSpace("   "), "");
    // Unlike in a query, a plus stays a plus here, and a percent sign without two hex digits after
    // it is kept.
    EXPECT_EQ(pages::mmRawURLDecode("a+b%20c"), "a+b c");
    EXPECT_EQ(pages::mmRawURLDecode("100%"), "100%");
}

}  // namespace
