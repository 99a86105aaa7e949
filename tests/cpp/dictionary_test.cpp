// The dictionary page in-process: the tree, the search with its highlights and
// counts, the constants handed to the page script, the comment feed's scope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/url.h"
#include "pages.h"
#include "pages/dictionary.h"
#include "platform/strings.h"
#include "pub/html.h"
#include "snippet_fixture.h"

namespace {

class DictionaryTest : public testutil::SnippetFixture {
protected:
    // The page as the client's browser gets it.
    http::Response serve(testutil::ApiClient& c, const std::string& target) {
        auto req = http::Request::Make("GET", target);
        if (!c.cookie.empty()) req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + c.cookie);
        http::Response res;
        pages::DictionaryPage(res, req);
        return res;
    }
    std::string page(const std::string& target = "/dictionary.php", testutil::ApiClient* c = nullptr) {
        auto res = serve(c ? *c : root, target);
        EXPECT_EQ(res.status, 200);
        return res.BodyText();
    }

    // The left pane's markup.
    static std::string tree(const std::string& html) {
        const std::string open = "<div class=\"tree\" id=\"tree\">";
        size_t from = html.find(open);
        size_t to = html.find("</div>\n<div class=\"feed", from);
        if (from == std::string::npos || to == std::string::npos) return "<no tree>";
        return html.substr(from + open.size(), to - from - open.size());
    }
    // The text a constant of the page script is set to, up to the end of its line.
    static std::string constant(const std::string& html, const std::string& name) {
        size_t at = html.find("\n" + name + " = ");
        if (at == std::string::npos) at = html.find("\nlet " + name + " = ");
        if (at == std::string::npos) at = html.find("\nconst " + name + " = ");
        if (at == std::string::npos) return "<none>";
        at = html.find(" = ", at) + 3;
        return html.substr(at, html.find('\n', at) - at);
    }
    static int count(const std::string& s, const std::string& part) {
        int n = 0;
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
    EXPECT_EQ(constant(html, "ITEMS"), "[] || [];");
    EXPECT_EQ(constant(html, "SEL"), "\"nope\";");
    EXPECT_EQ(constant(html, "SEARCH_MODE"), "false;");
    EXPECT_NE(html.find("<title>字典总览 · tarnwick/local</title>"), std::string::npos);
}

TEST_F(DictionaryTest, TheTreeHasTwoLevelsInOrderOfFirstAppearance) {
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
    store::Query("SELECT id FROM snippets ORDER BY rowid", {}, [&](const store::Row& r) { ids.push_back(r.Text(0)); });
    ASSERT_EQ(ids.size(), 4u);
    for (size_t i = 0; i < ids.size(); ++i) {
        store::Exec("UPDATE snippets SET created_at = ? WHERE id = ?", {"2024-01-0" + std::to_string(4 - i) + "T00:00:00.000Z", ids[i]});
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
    EXPECT_NE(page("/dictionary.php?q=alpha").find("命中 <b>2</b> 个文件 · 1 处"), std::string::npos);
    std::string third = savedID({{"title", "Alpha three"}, {"content", "alpha\nALPHA"}});
    store::Exec("UPDATE snippets SET created_at = '2099-01-01T00:00:00.000Z' WHERE id = ?", {third});
    // The newest row comes first and brings its two lines; the title-only rows add nothing.
    EXPECT_NE(page("/dictionary.php?q=alpha").find("命中 <b>3</b> 个文件 · 2 处"), std::string::npos);
}

TEST_F(DictionaryTest, TheFullTextPrefilterNarrowsTheItemsToTheCallersHits) {
    std::string mine = savedID({{"title", "Redis 缓存"}, {"note", "备注一"}});
    savedID({{"title", "别的"}, {"note", "备注二"}});
    savedID(bob, {{"title", "Redis 也在这"}});
    std::string html = page("/dictionary.php?q=redis");
    std::string items = constant(html, "ITEMS");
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
    std::string html = page("/dictionary.php?id=" + http::QueryEscape(hostile));
    size_t script = html.find("<script>\nconst ITEMS");
    ASSERT_NE(script, std::string::npos);
    std::string tail = html.substr(script + 8);
    EXPECT_EQ(count(tail, "</script>"), 1) << "only the element's own end";
    EXPECT_EQ(tail.find("<!--"), std::string::npos);
    EXPECT_EQ(tail.find("\u2028"), std::string::npos);
    EXPECT_NE(constant(html, "SEL").find("\\u003c/script\\u003e"), std::string::npos);
    EXPECT_NE(constant(html, "ANNOS").find("\\u003cscript\\u003ealert(1)"), std::string::npos);
    EXPECT_EQ(constant(html, "CSRF"), "\"" + root.csrf + "\";");
}

TEST_F(DictionaryTest, AnAdministratorsCommentFeedHoldsEveryUsersComments) {
    auto addComment = [](const std::string& snippet, int64_t owner, const std::string& text) {
        store::Exec("INSERT INTO comments (id, snippet_id, user_id, author_name, content, status, created_at) "
                    "VALUES (?, ?, ?, 'v', ?, 'pending', ?)",
                    {store::NewID(), snippet, owner, text, store::Now()});
    };
    addComment(savedID({{"title", "root 的"}}), 1, "给 root");
    addComment(savedID(bob, {{"title", "bob 的"}}), 2, "给 bob");
    std::string admin = page();
    EXPECT_NE(admin.find("id=\"n-comment\">2<"), std::string::npos);
    EXPECT_NE(constant(admin, "COMMENTS").find("\"snippetTitle\":\"bob 的\""), std::string::npos);
    std::string plain = page("/dictionary.php", &bob);
    EXPECT_NE(plain.find("id=\"n-comment\">1<"), std::string::npos);
    EXPECT_EQ(constant(plain, "COMMENTS").find("给 root"), std::string::npos);
}

TEST_F(DictionaryTest, ThePageScriptIsSafeInsideAnInlineScriptElement) {
    std::string script(web::File("dictionary.js").value_or(""));
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(script.find("</script"), std::string::npos);
    EXPECT_EQ(script.find("<!--"), std::string::npos);
}

}  // namespace
