// The dictionary page in-process: the tree, the search with its highlights and
// counts, the constants handed to the page script, the comment feed's scope.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "http/url.h"
#include "pages.h"
#include "pages/common.h"
#include "pages/dictionary.h"
#include "platform/json.h"
#include "platform/strings.h"
#include "pub/html.h"
#include "snippet_fixture.h"
#include "store/sql.h"

namespace {

// Lets the tests request the page without a server and cut pieces out of the returned HTML. serve
// builds the request and calls the page function, and page adds the check for status 200. tree,
// constant and data then find their part by exact markup, so a change to the page's tags or line
// layout has to be followed here. When a part is absent they return a marker text, so that a
// failed comparison shows what was not found.
class DictionaryTest : public testutil::SnippetFixture {
protected:
    // The page as the client's browser gets it.
    http::Response serve(testutil::ApiClient& c, const std::string& target) {
        auto req = http::Request::Make("GET", target);
        // A client without a cookie sends no Cookie header at all, which is how the tests play a
        // visitor.
        if (!c.cookie.empty()) req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + c.cookie);
        http::Response res;
        pages::DictionaryPage(res, req);
        return res;
    }
    std::string page(const std::string& target = "/dictionary.php", testutil::ApiClient* c = nullptr) {
        // Without a client the request is made as root. The status is checked with EXPECT because
        // ASSERT cannot be used in a function that returns a value.
        auto res = serve(c ? *c : root, target);
        EXPECT_EQ(res.status, 200);
        return res.BodyText();
    }

    // The left pane's markup.
    static std::string tree(const std::string& html) {
        const std::string open = "<div class=\"tree\" id=\"tree\">";
        size_t from = html.find(open);
        // The end is the tree's closing tag directly followed by the feed element, since a plain
        // closing tag would match the first nested row. A missing start makes this search fail as
        // well, so both cases reach the same marker.
        size_t to = html.find("</div>\n<div class=\"feed", from);
        if (from == std::string::npos || to == std::string::npos) return "<no tree>";
        return html.substr(from + open.size(), to - from - open.size());
    }
    // The text a constant of the page script is set to, up to the end of its line.
    static std::string constant(const std::string& html, const std::string& name) {
        // The newline in front ties the match to the start of a line, so a longer name with the
        // same ending is not taken. The bare, let and const forms are tried in turn. The result
        // keeps the semicolon, hence expected values such as "1;".
        size_t at = html.find("\n" + name + " = ");
        if (at == std::string::npos) at = html.find("\nlet " + name + " = ");
        if (at == std::string::npos) at = html.find("\nconst " + name + " = ");
        if (at == std::string::npos) return "<none>";
        at = html.find(" = ", at) + 3;
        return html.substr(at, html.find('\n', at) - at);
    }
    // The text of one of the page's JSON data elements.
    static std::string data(const std::string& html, const std::string& id) {
        const std::string open = "<script type=\"application/json\" id=\"" + id + "\">";
        size_t at = html.find(open);
        if (at == std::string::npos) return "<none>";
        at += open.size();
        // Stopping at the first closing script tag works because the data itself must not contain
        // one, which ConstantsCannotEndTheScriptElement checks.
        return html.substr(at, html.find("</script>", at) - at);
    }
    static int count(const std::string& s, const std::string& part) {
        int n = 0;
        // Matches do not overlap. The part must not be empty: the search moves on by its length
        // and would otherwise stay in place forever.
        for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
        return n;
    }
};

TEST_F(DictionaryTest, VisitorsAreSentToTheIndexPage) {
    testutil::ApiClient visitor;
    auto res = serve(visitor, "/dictionary.php");
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(res.headers.Get("Location"), "/index.php");
    EXPECT_EQ(res.BodyText().find("字典"), std::string::npos);
}

TEST_F(DictionaryTest, AUserWithoutSnippetsSeesTheEmptyTree) {
    std::string html = page("/dictionary.php?id=nope");
    EXPECT_EQ(tree(html), "<div class=\"none\">还没有任何片段<br>去主应用里「+ 新建」吧</div>");
    EXPECT_NE(html.find("<span id=\"cnt\">0 项</span>"), std::string::npos);
    EXPECT_EQ(count(html, "<span class=\"n\" id=\"n-note\">0</span>"), 1);
    EXPECT_EQ(data(html, "dict-items"), "[]");
    // An id that matches no snippet is still passed on to the page script as given.
    EXPECT_EQ(constant(html, "SEL"), "\"nope\";");
    EXPECT_EQ(constant(html, "SEARCH_MODE"), "false;");
    EXPECT_NE(html.find("<title>字典总览 · tarnwick/local</title>"), std::string::npos);
}

// Drafts kept in the browser are filed under the page's user: each user gets their own id.
TEST_F(DictionaryTest, ThePageNamesItsUser) {
    EXPECT_EQ(constant(page(), "USER_ID"), "1;");
    EXPECT_EQ(constant(page("/dictionary.php", &bob), "USER_ID"), "2;");
    EXPECT_EQ(constant(page("/dictionary.php?q=x", &bob), "USER_ID"), "2;");
}

TEST_F(DictionaryTest, TheTreeHasTwoLevelsInOrderOfFirstAppearance) {
    // The plaintext row shows no language label, and a star takes the place of the dot. The group
    // is split once, so "A / B / C" sits under A as "B / C", and A's count of 3 includes the two
    // rows below it. The data-s attribute holds the title, the whole group and the tags in lower
    // case.
    savedID({{"title", "叶子"}, {"group", "A"}, {"lang", "plaintext"}});
    savedID({{"title", "深层"}, {"group", "A / B / C"}, {"lang", "go"}, {"starred", true}, {"tags", {"Tag1", "二"}}});
    savedID({{"title", "另一个"}, {"group", "Z"}, {"lang", "sql"}});
    savedID({{"title", "<b>粗</b>"}, {"group", "A / B / C"}, {"lang", "js"}});
    // Newest first: the rows of a group keep that order, leaves come before children.
    std::string want =
        "<div class=\"grp\" data-g=\"A\"><div class=\"grp-h\"><span class=\"caret\">▼</span><span class=\"nm\">A</span>"
        "<span class=\"cnt2\">3</span></div><div class=\"grp-b\">"
        "<div class=\"f\" data-id=\"ID0\" data-s=\"叶子 a \"><span class=\"dot\"></span><span class=\"ttl\" title=\"叶子\">叶子</span></div>"
        "<div class=\"sub\" data-g=\"A / B / C\"><div class=\"sub-h\"><span class=\"caret\">▼</span><span class=\"nm\">B / C</span>"
        "<span class=\"cnt2\">2</span></div><div class=\"sub-b\">"
        "<div class=\"f\" data-id=\"ID1\" data-s=\"深层 a / b / c tag1 二\"><span class=\"st\" title=\"星标\">★</span>"
        "<span class=\"ttl\" title=\"深层\">深层</span><span class=\"lang\">go</span></div>"
        "<div class=\"f\" data-id=\"ID3\" data-s=\"&lt;b&gt;粗&lt;/b&gt; a / b / c \"><span class=\"dot\"></span>"
        "<span class=\"ttl\" title=\"&lt;b&gt;粗&lt;/b&gt;\">&lt;b&gt;粗&lt;/b&gt;</span><span class=\"lang\">js</span></div>"
        "</div></div></div></div>"
        "<div class=\"grp\" data-g=\"Z\"><div class=\"grp-h\"><span class=\"caret\">▼</span><span class=\"nm\">Z</span>"
        "<span class=\"cnt2\">1</span></div><div class=\"grp-b\">"
        "<div class=\"f\" data-id=\"ID2\" data-s=\"另一个 z \"><span class=\"dot\"></span><span class=\"ttl\" title=\"另一个\">另一个</span>"
        "<span class=\"lang\">sql</span></div></div></div>";
    // Creation times decide the order; make them distinct and known.
    std::vector<std::string> ids;
    EXPECT_TRUE(store::Query("SELECT id FROM snippets ORDER BY rowid", {}, [&](const store::Row& r) { ids.push_back(r.Text(0)); }));
    ASSERT_EQ(ids.size(), 4u);
    // Row 0 gets 4 January and row 3 gets 1 January, so newest first equals the order of saving.
    // Row 3 then comes after Z's row yet joins the "A / B / C" block that row 1 opened. The same
    // loop swaps the placeholders ID0 to ID3 for the real ids.
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_TRUE(store::Exec("UPDATE snippets SET created_at = ? WHERE id = ?", {"2024-01-0" + std::to_string(4 - i) + "T00:00:00.000Z", ids[i]}));
        want = str::ReplaceAll(want, "ID" + std::to_string(i), ids[i]);
    }
    EXPECT_EQ(tree(page()), want);
}

TEST_F(DictionaryTest, SearchMarksTheFirstHitAndCountsFilesAndOccurrences) {
    struct Snip {
        std::string title, group, content, note;
        std::vector<std::string> tags;
    };
    std::vector<Snip> snips = {
        {"ABC 入门", "学习", "", "", {}},
        {"Éclair", "甜点", "", "", {}},
        {"笔记", "后端 / 缓存", "first\n缓存一致性\n\n\n缓存穿透\n\n\n\n缓存雪崩\n\n\n缓存击穿", "", {"redis"}},
        {"备忘", "杂项", "", "缓存 A\r缓存 B\r\n缓存 C", {}},
        {"标记", "杂项", "x <b>y</b> z", "", {"<b>"}},
    };
    for (const auto& s : snips)
        savedID({{"title", s.title}, {"group", s.group}, {"content", s.content}, {"note", s.note}, {"tags", s.tags}});
    struct Case {
        std::string q;
        std::string head;                // the head up to the link
        std::vector<std::string> parts;  // markup the pane must hold
    };
    // Letter case is ignored for ASCII, so abc finds ABC, while é does not find É. For 缓存 the
    // total of 5 is made of three listed content lines and two listed note lines, although the
    // stored texts hold the word more often. In the markup case one tag and one content line make
    // 2.
    std::vector<Case> cases = {
        {"abc", "“abc” 命中 <b>1</b> 个文件 · 1 处", {"<span class=\"ttl\"><mark>ABC</mark> 入门</span>", "命中：标题"}},
        {"é", "“é” 命中 <b>0</b> 个文件 · 0 处", {"没有匹配的片段<br>换个关键字，或清除搜索回到目录"}},
        {"缓存", "“缓存” 命中 <b>2</b> 个文件 · 5 处",
         {"命中：备忘", "<span class=\"no\">备忘</span><code><mark>缓存</mark> A</code>",
          "<span class=\"no\">备忘</span><code><mark>缓存</mark> B</code>", "命中：分组 · 正文",
          "<div class=\"hit-p\">后端 › <mark>缓存</mark></div>", "<span class=\"no\">L2</span><code><mark>缓存</mark>一致性</code>",
          "<span class=\"no\">L5</span>", "<span class=\"no\">L9</span>"}},
        {"<b>", "“&lt;b&gt;” 命中 <b>1</b> 个文件 · 2 处",
         {"<span class=\"no\">标签</span><code><mark>&lt;b&gt;</mark></code>",
          "<span class=\"no\">L1</span><code>x <mark>&lt;b&gt;</mark>y&lt;/b&gt; z</code>"}},
        {"zzz-none", "“zzz-none” 命中 <b>0</b> 个文件 · 0 处", {"没有匹配的片段"}},
    };
    for (const auto& c : cases) {
        // The spaces put around the query must be gone from both the heading and the value of the
        // search box.
        std::string html = page("/dictionary.php?q=" + http::QueryEscape(" " + c.q + " "));
        std::string pane = tree(html);
        EXPECT_EQ(pane.substr(0, pane.find("<a class=\"lnk\"")), "<div class=\"sr-head\">" + c.head) << c.q;
        for (const auto& part : c.parts) EXPECT_NE(pane.find(part), std::string::npos) << c.q << " lacks " << part << "\n" << pane;
        EXPECT_EQ(pane.find("<b>y"), std::string::npos) << c.q;
        EXPECT_NE(html.find("value=\"" + pub::H(c.q) + "\""), std::string::npos) << c.q;
        EXPECT_EQ(constant(html, "SEARCH_MODE"), "true;");
    }
    EXPECT_EQ(count(tree(page("/dictionary.php?q=%E7%BC%93%E5%AD%98")), "<span class=\"no\">L"), 3);  // L12 is past the cap
}

TEST_F(DictionaryTest, OccurrencesStartAtOneForRowsWithoutListedLines) {
    for (std::string title : {"Alpha one", "Alpha two"}) savedID({{"title", title}});
    // Both rows match by title alone and list no lines, yet the total reads 1, not 0 or 2.
    EXPECT_NE(page("/dictionary.php?q=alpha").find("命中 <b>2</b> 个文件 · 1 处"), std::string::npos);
    std::string third = savedID({{"title", "Alpha three"}, {"content", "alpha\nALPHA"}});
    EXPECT_TRUE(store::Exec("UPDATE snippets SET created_at = '2099-01-01T00:00:00.000Z' WHERE id = ?", {third}));
    // The newest row comes first and brings its two lines; the title-only rows add nothing.
    EXPECT_NE(page("/dictionary.php?q=alpha").find("命中 <b>3</b> 个文件 · 2 处"), std::string::npos);
}

TEST_F(DictionaryTest, TheFullTextPrefilterNarrowsTheItemsToTheCallersHits) {
    std::string mine = savedID({{"title", "Redis 缓存"}, {"note", "备注一"}});
    savedID({{"title", "别的"}, {"note", "备注二"}});
    // The title of bob's snippet matches the query too, so its absence shows that the items are
    // limited to the caller. It is looked for by 也在这, since Redis stands in root's title as well.
    savedID(bob, {{"title", "Redis 也在这"}});
    std::string html = page("/dictionary.php?q=redis");
    std::string items = data(html, "dict-items");
    EXPECT_NE(items.find(mine), std::string::npos);
    EXPECT_EQ(items.find("别的"), std::string::npos);
    EXPECT_EQ(items.find("也在这"), std::string::npos);
    // The counts: notes of the candidates, every snippet for the toolbar.
    EXPECT_NE(html.find("id=\"n-note\">1<"), std::string::npos);
    EXPECT_NE(html.find("<span id=\"cnt\">2 项</span>"), std::string::npos);
}

TEST_F(DictionaryTest, ConstantsCannotEndTheScriptElement) {
    std::string hostile = "</script><script>alert(1)</script><!-- \u2028";
    std::string id = savedID({{"title", hostile}, {"content", hostile}});
    root.Post("anno_save", {{"snippetId", id}, {"kind", "line"}, {"lineNo", 1}, {"note", hostile}});
    // The first round passes the hostile text as the id, which puts it into SEL; the second opens
    // the snippet, which puts its content into the item data.
    for (const std::string& sel : {hostile, id}) {
        std::string html = page("/dictionary.php?id=" + http::QueryEscape(sel));
        size_t first = html.find("<script type=\"application/json\" id=\"dict-items\">");
        ASSERT_NE(first, std::string::npos);
        // Counting starts at the item data, so scripts earlier on the page do not matter. The
        // comment opener is excluded because it changes how an HTML parser looks for the end of a
        // script element, and U+2028 because older JavaScript treats it as a line end inside a
        // string.
        std::string tail = html.substr(first);
        EXPECT_EQ(count(tail, "</script>"), 4) << "only the ends of three data elements and the script";
        EXPECT_EQ(tail.find("<!--"), std::string::npos);
        EXPECT_EQ(tail.find("\u2028"), std::string::npos);
        for (const char* element : {"dict-items", "dict-annos", "dict-comments"})
            EXPECT_EQ(data(html, element).find('<'), std::string::npos) << element;
        EXPECT_NE(data(html, "dict-annos").find("\\u003cscript\\u003ealert(1)"), std::string::npos);
        EXPECT_EQ(constant(html, "CSRF"), "\"" + root.csrf + "\";");
    }
    EXPECT_NE(constant(page("/dictionary.php?id=" + http::QueryEscape(hostile)), "SEL").find("\\u003c/script\\u003e"),
              std::string::npos);
}

TEST_F(DictionaryTest, ThePageCarriesOnlyTheOpenedItemsContent) {
    std::string opened = savedID({{"title", "打开的"}, {"content", "正文甲"}, {"note", "备注甲"}, {"tags", {"t"}}});
    Json full = saved({{"title", "别的"}, {"content", "正文乙"}, {"note", "备注乙"}, {"starred", true}});
    std::string other = full.value("id", "");
    std::string html = page("/dictionary.php?id=" + opened);
    auto items = jsonx::Parse(data(html, "dict-items"));
    ASSERT_TRUE(items && items->is_array() && items->size() == 2) << data(html, "dict-items");
    std::map<std::string, Json> byID;
    for (const auto& it : *items) byID[it.value("id", "")] = it;
    EXPECT_EQ(byID[opened].value("content", "<none>"), "正文甲");
    EXPECT_FALSE(byID[other].contains("content"));
    // Every other field stays as the workspace's snippet object has it.
    full.erase("content");
    // Whole objects are compared, so a field that is added, lost or changed in the page's item
    // fails here; content was removed first as the one allowed difference.
    EXPECT_EQ(byID[other], full);
    EXPECT_EQ(html.find("正文乙"), std::string::npos);
    // Without an item to open the page holds no content at all; a search still reads it.
    EXPECT_EQ(page().find("正文甲"), std::string::npos);
    EXPECT_NE(tree(page("/dictionary.php?q=" + http::QueryEscape("正文乙"))).find("<mark>正文乙</mark>"), std::string::npos);
}

TEST_F(DictionaryTest, TheContentReplyServesOnlyTheOwnersSnippet) {
    std::string mine = savedID({{"title", "我的"}, {"content", "第一行\n</script>第二行"}});
    std::string bobs = savedID(bob, {{"title", "bob 的"}, {"content", "bob 的正文"}});
    testutil::ApiClient visitor;
    struct Case {
        testutil::ApiClient* client;
        std::string id;
        int status;
        std::string error;
    };
    // root sees every user's comments in the feed, yet cannot read bob's content here. A snippet
    // of another user answers exactly like an id that does not exist, so the reply does not tell
    // the two apart. The id with quotes is taken as plain text that matches nothing, and a visitor
    // gets 401 even for an existing snippet.
    std::vector<Case> cases = {
        {&root, mine, 200, ""},
        {&root, bobs, 404, "片段不存在"},
        {&root, "0123456789abcd", 404, "片段不存在"},
        {&root, "", 404, "片段不存在"},
        {&root, "' OR 1=1 --", 404, "片段不存在"},
        {&visitor, mine, 401, "未登录"},
        {&bob, mine, 404, "片段不存在"},
    };
    for (const auto& c : cases) {
        auto res = serve(*c.client, "/dictionary.php?content=" + http::QueryEscape(c.id));
        EXPECT_EQ(res.status, c.status) << c.id;
        EXPECT_EQ(res.headers.Get("Content-Type"), "application/json; charset=utf-8") << c.id;
        auto reply = jsonx::Parse(res.BodyText());
        ASSERT_TRUE(reply && reply->is_object()) << res.BodyText();
        if (c.status == 200) {
            EXPECT_EQ(*reply, (Json{{"ok", true}, {"id", mine}, {"content", "第一行\n</script>第二行"}}));
        } else {
            EXPECT_EQ(*reply, (Json{{"ok", false}, {"error", c.error}})) << c.id;
            EXPECT_EQ(res.BodyText().find("正文"), std::string::npos) << c.id;
        }
    }
}

TEST_F(DictionaryTest, AnAdministratorsCommentFeedHoldsEveryUsersComments) {
    auto addComment = [](const std::string& snippet, int64_t owner, const std::string& text) {
        // The row is stored directly, with the owner's number given beside the snippet: 1 is root
        // and 2 is bob. Callers have to pass the number that fits the snippet's owner.
        testutil::rows::AddComment({store::NewID(), snippet, owner, "v", text, "pending", store::Now()});
    };
    addComment(savedID({{"title", "root 的"}}), 1, "给 root");
    addComment(savedID(bob, {{"title", "bob 的"}}), 2, "给 bob");
    std::string admin = page();
    EXPECT_NE(admin.find("id=\"n-comment\">2<"), std::string::npos);
    EXPECT_NE(data(admin, "dict-comments").find("\"snippetTitle\":\"bob 的\""), std::string::npos);
    std::string plain = page("/dictionary.php", &bob);
    EXPECT_NE(plain.find("id=\"n-comment\">1<"), std::string::npos);
    EXPECT_EQ(data(plain, "dict-comments").find("给 root"), std::string::npos);
}

TEST_F(DictionaryTest, ThePageScriptIsSafeInsideAnInlineScriptElement) {
    // The page writes in the slimmed form; the served file is checked too.
    for (std::string script : {std::string(pages::inlineFile("dictionary.js")),
                               std::string(web::File("dictionary.js").value_or(""))}) {
        // An empty text would pass the two checks below, so a file that cannot be found has to
        // fail here.
        ASSERT_FALSE(script.empty());
        // A closing script tag ends an inline element even when it stands inside a string or a
        // comment of the script.
        EXPECT_EQ(script.find("</script"), std::string::npos);
        EXPECT_EQ(script.find("<!--"), std::string::npos);
    }
}

}  // namespace

namespace {

// The search has the workspace search's limits: texts it would refuse run no search,
// the kept rows end at 200, and its database work ends after its time.
TEST_F(DictionaryTest, SearchTextsTheWorkspaceRefusesRunNoSearch) {
    savedID({{"title", "abcd"}});
    std::string terms;
    // 33 times "ab " is 99 characters, so just the word limit can refuse it. The runs of one
    // letter used below are a single word each, so they meet the length limit alone.
    for (int i = 0; i < 33; ++i) terms += "ab ";
    struct Case {
        std::string q, head;
    };
    for (const Case& c : {Case{terms, "搜索词过多（最多 32 个词）"}, Case{std::string(501, 'a'), "搜索内容过长（最多 500 个字符）"},
                          Case{std::string(16000, 'a'), "搜索内容过长（最多 500 个字符）"}}) {
        std::string html = page("/dictionary.php?q=" + http::QueryEscape(c.q));
        EXPECT_EQ(tree(html), "<div class=\"sr-head\">" + c.head + "<a class=\"lnk\" href=\"dictionary.php\">清除</a></div>");
        EXPECT_EQ(data(html, "dict-items"), "[]");
        // A refused search empties the items but not the toolbar's count, and the page stays in
        // search mode.
        EXPECT_NE(html.find("<span id=\"cnt\">1 项</span>"), std::string::npos);
        EXPECT_EQ(constant(html, "SEARCH_MODE"), "true;");
    }
    // At the limits the search runs.
    std::string at32;
    // 32 times "abcd " is 160 characters, within both limits. A heading with a count, even zero,
    // shows that the search ran; the saved title "abcd" is no hit for the repeated text.
    for (int i = 0; i < 32; ++i) at32 += "abcd ";
    EXPECT_NE(tree(page("/dictionary.php?q=" + http::QueryEscape(at32))).find("命中 <b>0</b> 个文件"), std::string::npos);
}

TEST_F(DictionaryTest, SearchKeepsTwoHundredRowsAndSaysWhenThereAreMore) {
    {
        // The inner block ends the transaction before the page is requested. Each row is created
        // one second after the one before it, so s000 is the oldest and s200, at 00:03:20, the
        // newest.
        store::Transaction fill;
        for (int i = 0; i < 201; ++i)
            testutil::rows::AddSnippet({.id = fmt::format("s{:03d}", i),
                                        .title = fmt::format("hit {:03d}", i),
                                        .created = fmt::format("2024-01-01T00:{:02d}:{:02d}.000Z", i / 60, i % 60),
                                        .updated = "2024-01-01T00:00:00.000Z"});
        EXPECT_TRUE(fill.Commit());
    }
    std::string html = page("/dictionary.php?q=hit");
    std::string pane = tree(html);
    // The 201st hit turns the numbers into "200+" and "1+". The rows match by title alone, so the
    // total of places stays at 1.
    EXPECT_EQ(pane.substr(0, pane.find("<a class")), "<div class=\"sr-head\">“hit” 命中 <b>200+</b> 个文件 · 1+ 处");
    EXPECT_EQ(count(pane, "<div class=\"hit\""), 200);
    EXPECT_EQ(pane.find("hit 000"), std::string::npos) << "the oldest row is past the limit";
    auto items = jsonx::Parse(data(html, "dict-items"));
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), 200u);
    EXPECT_NE(html.find("<span id=\"cnt\">201 项</span>"), std::string::npos);
    // Exactly 200 hits are all there is.
    EXPECT_TRUE(store::Exec("DELETE FROM snippets WHERE id = 's000'"));
    EXPECT_NE(tree(page("/dictionary.php?q=hit")).find("命中 <b>200</b> 个文件 · 1 处<a"), std::string::npos);
}

TEST_F(DictionaryTest, ASearchOutOfTimeShowsWhatItFound) {
    for (int i = 0; i < 50; ++i) savedID({{"title", "慢 " + std::to_string(i)}, {"content", std::string(20000, 'x')}});
    // The request is built by hand because serve calls DictionaryPage, which is given no time
    // limit. With zero milliseconds the page must still answer 200, with a notice and a partial
    // list.
    auto req = http::Request::Make("GET", "/dictionary.php?q=" + http::QueryEscape("慢"));
    req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + root.cookie);
    http::Response res;
    pages::DictionaryPageWithin(res, req, std::chrono::milliseconds(0));
    EXPECT_EQ(res.status, 200);
    std::string pane = tree(res.BodyText());
    EXPECT_NE(pane.find(" · 搜索超时，只列出已找到的<a class=\"lnk\""), std::string::npos) << pane.substr(0, 300);
    EXPECT_LT(count(pane, "<div class=\"hit\""), 50);
    // With its usual time the same search finds them all.
    EXPECT_EQ(count(tree(page("/dictionary.php?q=" + http::QueryEscape("慢"))), "<div class=\"hit\""), 50);
}

// The list shows a line's start: a long line keeps its start when the first match lies
// in it, else the stretch from a little before the match; the page stays small.
TEST_F(DictionaryTest, LongHitLinesShowTheStretchAroundTheirMatch) {
    std::string lead(3000, 'a'), tail(5000, 'b');
    savedID({{"title", "长行"},
             {"content", "needle " + lead + "\n" + lead + "needle" + tail + "\n" + std::string(996, 'c') + "needle" + tail}});
    std::string pane = tree(page("/dictionary.php?q=needle"));
    // The stretch shown is 1000 characters long. This line matches at its start, so the 7
    // characters of "needle " and 993 letters fill it, and an ellipsis marks the cut.
    EXPECT_NE(pane.find("<span class=\"no\">L1</span><code><mark>needle</mark> " + std::string(993, 'a') + "…</code>"),
              std::string::npos);
    // The match begins after 3000 letters, so the stretch starts 100 before it: 100 + 6 + 894 =
    // 1000, with an ellipsis at both ends. In the third line the match ends at 996 + 6 = 1002, two
    // characters past the first stretch, which is enough to move the start to 896.
    EXPECT_NE(pane.find("<span class=\"no\">L2</span><code>…" + std::string(100, 'a') + "<mark>needle</mark>" +
                        std::string(894, 'b') + "…</code>"),
              std::string::npos);
    // A match that ends past the first stretch moves the window.
    EXPECT_NE(pane.find("<span class=\"no\">L3</span><code>…" + std::string(100, 'c') + "<mark>needle</mark>"),
              std::string::npos);
    // The stored lines hold about 17,000 characters together, while three stretches of 1000 and
    // their markup stay well below this limit.
    EXPECT_LT(pane.size(), 6000u);
}

}  // namespace
