// The topic pages and the featured collections, in-process.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "pages/collection.h"
#include "pages/topic.h"
#include "pub_fixture.h"
#include "store/sql.h"

namespace {

using testutil::PostRow;

using testutil::has;
using testutil::ldObjects;

// The link texts of the cards, in order.
std::vector<std::string> cardTitles(const std::string& page) {
    // Compiled once and kept. The optional group skips the pin mark that may stand before the
    // heading, and the capture ends at the next tag, so a title comes out as written in the HTML,
    // entities included.
    static const RE2 title(R"re(<a class="card" href="[^"]*">(?:<span class="pin"[^>]*>[^<]*</span>)?<h3>([^<]*)</h3>)re");
    std::vector<std::string> out;
    // A view into page that each match shortens from the front. That is what moves the loop on and
    // keeps the titles in page order.
    re2::StringPiece rest(page);
    std::string t;
    while (RE2::FindAndConsume(&rest, title, &t)) out.push_back(t);
    return out;
}


// Posts in three levels of one group, a sibling whose name begins alike, and languages
// and tags in mixed cases.
class Topics : public testutil::PublicSite {
protected:
    void SetUp() override {
        PublicSite::SetUp();
        // The dates fall by one day from post to post, so the order of these lines is the order
        // the topic pages are expected to show.
        addPost({"g1", "a", "甲", "后端", "PHP", R"(["缓存","性能"])", "2024-01-06T00:00:00.000Z"});
        addPost({"g2", "b", "乙", "后端 / Go", "go", R"(["性能"])", "2024-01-05T00:00:00.000Z"});
        addPost({"g3", "c", "丙", "后端 / Go / 并发", "php", R"(["缓存"])", "2024-01-04T00:00:00.000Z"});
        // The group name starts with the same characters as 后端 but has no " / " after them, so it
        // must stay out of that group's page.
        addPost({"g4", "d", "丁", "后端框架", "Php", R"(["缓存"])", "2024-01-03T00:00:00.000Z"});
        // No group, language or tag: this post belongs to no topic and mustn't raise a count.
        addPost({"g5", "e", "戊", "", "", "[]", "2024-01-02T00:00:00.000Z"});
        // The last argument makes this one a draft. It sits in 后端 / Go and is the only post in
        // sql, so a page that let drafts in would show it in its counts.
        addPost({"g6", "f", "己", "后端 / Go", "sql", "[]", "2024-01-01T00:00:00.000Z", false, "正文", "2024-01-01T00:00:00.000Z",
                 false});
    }
    // The query brings its own question mark, or is empty for the index of all topics.
    static http::Response topic(const std::string& query) { return get(pages::TopicPage, "/topic.php" + query); }
};

TEST_F(Topics, GroupPageHoldsTheGroupAndEverythingBelowIt) {
    auto res = topic("?g=%E5%90%8E%E7%AB%AF");  // 后端
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(cardTitles(res.body), (std::vector<std::string>{"甲", "乙", "丙"}));
    EXPECT_TRUE(has(res.body, "<title>合集：后端 · tarnwick/local</title>"));
    EXPECT_TRUE(has(res.body, "<div class=\"coll-head\"><h1>后端</h1><div class=\"coll-sub\">3 篇（含子分组）</div></div>"));
    EXPECT_TRUE(has(res.body, "<meta name=\"description\" content=\"tarnwick/local 上「后端」合集，共 3 篇：甲、乙、丙\" />"));
    EXPECT_TRUE(has(res.body, "<link rel=\"canonical\" href=\"http://blog.test/topic.php?g=%E5%90%8E%E7%AB%AF\" />"));
    // Only the next level is offered: Go appears with 2, for 乙 and 丙 below it, while 并发 has to be
    // reached through Go. The draft isn't counted.
    EXPECT_TRUE(has(res.body, "<div class=\"coll-block\"><div class=\"coll-label\">子分组</div><div class=\"chips\">"
                              "<a class=\"chip link\" href=\"/topic.php?g=%E5%90%8E%E7%AB%AF+%2F+Go\">Go<b>2</b></a>"
                              "</div></div>"));
    // Counted within the group: 缓存 has 2 from 甲 and 丙, although 丁 outside the group carries it
    // too.
    EXPECT_TRUE(has(res.body, "<div class=\"coll-label\">相关标签</div><div class=\"chips\">"
                              "<a class=\"chip link\" href=\"/topic.php?tag=%E6%80%A7%E8%83%BD\">#性能<b>2</b></a>"
                              "<a class=\"chip link\" href=\"/topic.php?tag=%E7%BC%93%E5%AD%98\">#缓存<b>2</b></a>"));
    EXPECT_TRUE(has(res.body, "· 合集按 分组 / 标签 / 语言 自动聚合</footer>"));

    auto ld = ldObjects(res.body);
    // Stops before the indexing below if an object is missing. The second one describes the
    // crumbs, three here: 广场, 合集 and 后端.
    ASSERT_EQ(ld.size(), 2u);
    EXPECT_EQ(ld[0]["@type"], "CollectionPage");
    EXPECT_EQ(ld[0]["mainEntity"]["numberOfItems"], 3);
    EXPECT_EQ(ld[0]["isPartOf"]["url"], "http://blog.test/");
    EXPECT_EQ(ld[1]["itemListElement"].size(), 3u);

    auto deep = topic("?g=%E5%90%8E%E7%AB%AF+%2F+Go");  // 后端 / Go
    EXPECT_EQ(cardTitles(deep.body), (std::vector<std::string>{"乙", "丙"}));
    // The group name is split at " / ", and each level above the last links to its own full path.
    // The last one is plain text, being the page shown.
    EXPECT_TRUE(has(deep.body, "<nav class=\"crumbs\"><a href=\"/index.php?p=pub\">广场</a><span class=\"sep\">/</span>"
                               "<a href=\"/topic.php\">合集</a><span class=\"sep\">/</span>"
                               "<a href=\"/topic.php?g=%E5%90%8E%E7%AB%AF\">后端</a><span class=\"sep\">/</span>"
                               "<span class=\"here\">Go</span></nav>"));
}

TEST_F(Topics, LanguageAndTagPages) {
    // Decodes to " PHP ", which is trimmed and put in lower case. The posts written as PHP, php
    // and Php all match, and the canonical address uses the small form, so the spellings share one
    // page.
    auto lang = topic("?lang=+PHP+");
    ASSERT_EQ(lang.status, 200);
    EXPECT_EQ(cardTitles(lang.body), (std::vector<std::string>{"甲", "丙", "丁"}));
    EXPECT_TRUE(has(lang.body, "<title>语言：php · tarnwick/local</title>"));
    EXPECT_TRUE(has(lang.body, "<h1>php</h1><div class=\"coll-sub\">3 篇</div>"));
    EXPECT_TRUE(has(lang.body, "<span class=\"here\">php</span>"));
    EXPECT_TRUE(has(lang.body, "href=\"http://blog.test/topic.php?lang=php\""));
    EXPECT_FALSE(has(lang.body, "子分组"));

    auto tag = topic("?tag=%E7%BC%93%E5%AD%98");  // 缓存
    // A tag reaches across groups, so 丁 is included here although the page of 后端 leaves it out.
    EXPECT_EQ(cardTitles(tag.body), (std::vector<std::string>{"甲", "丙", "丁"}));
    EXPECT_TRUE(has(tag.body, "<h1>#缓存</h1>"));
    EXPECT_TRUE(has(tag.body, "<meta name=\"description\" content=\"被标记为 #缓存 的文章，共 3 篇：甲、丙、丁\" />"));
    EXPECT_TRUE(has(tag.body, "#缓存<b>3</b>"));  // the tag itself is in its cloud
}

TEST_F(Topics, NotFoundCases) {
    struct Case {
        const char* query;
        const char* message;
    };
    // Two parameters are refused even where one alone would find posts. The sql row has only a
    // draft behind it, and the last row is 后, the first character of 后端, which shows that a group
    // must match by whole levels.
    for (const auto& c : {Case{"?g=%E5%90%8E%E7%AB%AF&tag=x", "一次只能查看一个合集（分组 / 标签 / 语言 三选一）"},
                          Case{"?tag=a&lang=go&g=b", "一次只能查看一个合集（分组 / 标签 / 语言 三选一）"},
                          Case{"?g=nothing", "这个合集不存在，或它下面还没有已发布的文章"},
                          Case{"?lang=sql", "这个合集不存在，或它下面还没有已发布的文章"},
                          Case{"?g=%E5%90%8E", "这个合集不存在，或它下面还没有已发布的文章"}}) {
        auto res = topic(c.query);
        EXPECT_EQ(res.status, 404) << c.query;
        EXPECT_TRUE(has(res.body, std::string("<h1>") + c.message + "</h1>")) << c.query;
        EXPECT_TRUE(has(res.body, "<a href=\"/topic.php\">← 看看全部合集</a> · <a href=\"/blog.php\">回到博客</a>"))
            << c.query;
    }
    // A blank parameter counts as absent.
    EXPECT_EQ(topic("?g=++&tag=%E7%BC%93%E5%AD%98").status, 200);
}

TEST_F(Topics, DescriptionNamesFiveTitlesThenEtc) {
    // Called directly, with only the titles filled in, as the description is built from nothing
    // else.
    pub::Posts posts;
    for (const char* t : {"一", "二", "三", "四", "五"}) posts.push_back({.Title = t});
    EXPECT_EQ(pages::topicDesc("基", posts), "基，共 5 篇：一、二、三、四、五");
    // The number goes on counting while the list stops at five, and the closing word appears from
    // the sixth title on. With no post the colon is left out too.
    posts.push_back({.Title = "六"});
    EXPECT_EQ(pages::topicDesc("基", posts), "基，共 6 篇：一、二、三、四、五 等");
    EXPECT_EQ(pages::topicDesc("基", {}), "基，共 0 篇");
}

TEST_F(Topics, IndexListsGroupsTagsLanguagesAndLiveCollections) {
    // One collection to a line, a name and its posts divided by a bar. The first has one post that
    // exists, the second has none and is left out, and the third is a comment although it has a
    // bar.
    setSite({{"manual_colls", "精选 A|c, nothing\n空的|nothing\n# 注释|a"}});
    auto res = topic("");
    ASSERT_EQ(res.status, 200);
    EXPECT_TRUE(has(res.body, "<title>合集 · tarnwick/local</title>"));
    // The levels of a group count one by one: 后端, 后端 / Go, 后端 / Go / 并发 and 后端框架 make four. The
    // languages count as written here: PHP, go, php and Php.
    EXPECT_TRUE(has(res.body, "content=\"tarnwick/local 上的全部合集：4 个分组、2 个标签、4 种语言。\""));
    EXPECT_TRUE(has(res.body, "<div class=\"coll-sub\">按 分组 / 标签 / 语言 浏览全部公开内容</div>"));
    EXPECT_TRUE(has(res.body, "<div class=\"coll-label\">精选合集</div><div class=\"chips\"><a class=\"chip link\" "
                              "href=\"/collection.php?c=%E7%B2%BE%E9%80%89+A\">精选 A<b>1</b></a></div>"));
    EXPECT_FALSE(has(res.body, "空的"));
    // The larger count comes first: 缓存 has 甲, 丙 and 丁, and 性能 has 甲 and 乙.
    EXPECT_TRUE(has(res.body, "<section class=\"topic-col\"><h2>标签 <span>2</span></h2><ul class=\"topic-list\">"
                              "<li><a href=\"/topic.php?tag=%E7%BC%93%E5%AD%98\"><span>#缓存</span><b>3</b></a></li>"
                              "<li><a href=\"/topic.php?tag=%E6%80%A7%E8%83%BD\"><span>#性能</span><b>2</b></a></li>"
                              "</ul></section>"));
    EXPECT_FALSE(has(res.body, "mainEntity"));
    // Both crumbs stay linked.
    EXPECT_TRUE(has(res.body, "<nav class=\"crumbs\"><a href=\"/index.php?p=pub\">广场</a><span class=\"sep\">/</span>"
                              "<a href=\"/topic.php\">合集</a></nav>"));

    // The collections stay in the settings, but none has a post to show any more, so their whole
    // block must go along with the three lists.
    EXPECT_TRUE(store::Exec("DELETE FROM snippets"));
    auto empty = topic("");
    for (const char* text : {"还没有公开内容", "还没有标签", "还没有内容"})
        EXPECT_TRUE(has(empty.body, std::string("<div class=\"coll-empty\">") + text + "</div>")) << text;
    EXPECT_FALSE(has(empty.body, "精选合集"));
}

TEST_F(Topics, CollectionShowsItsPostsInTheWrittenOrder) {
    // Names are divided by a full-width comma, by single or by double blanks. The second line
    // repeats the name of the first, and its post 乙 isn't added. The third collection exists but
    // has only a draft and an unknown name.
    setSite({{"manual_colls", "读书 & 笔记|c，g1  a f\n读书 & 笔记|b\n空合集|f nothing"}});
    auto res = get(pages::CollectionPage, "/collection.php?c=%E8%AF%BB%E4%B9%A6+%26+%E7%AC%94%E8%AE%B0");
    ASSERT_EQ(res.status, 200);
    // By slug, by identifier, then the same post by slug again; the draft is skipped.
    EXPECT_EQ(cardTitles(res.body), (std::vector<std::string>{"丙", "甲", "甲"}));
    EXPECT_TRUE(has(res.body, "<title>精选：读书 &amp; 笔记 · tarnwick/local</title>"));
    EXPECT_TRUE(has(res.body, "<meta name=\"description\" content=\"精选合集「读书 &amp; 笔记」，共 3 篇文章。\" />"));
    EXPECT_TRUE(has(res.body, "href=\"http://blog.test/collection.php?c=%E8%AF%BB%E4%B9%A6+%26+%E7%AC%94%E8%AE%B0\""));
    EXPECT_TRUE(has(res.body, "<h1>读书 &amp; 笔记</h1><div class=\"coll-sub\">精选合集 · 共 3 篇</div>"));
    EXPECT_TRUE(has(res.body, "<a href=\"/topic.php\">精选</a><span class=\"sep\">/</span>"
                              "<span class=\"here\">读书 &amp; 笔记</span></nav>"));
    EXPECT_TRUE(has(res.body, " · 精选合集由站长手动编排</footer>"));
    auto ld = ldObjects(res.body);
    ASSERT_EQ(ld.size(), 2u);
    // The parsed value holds the plain ampersand, while title, description and heading above have
    // it escaped for HTML.
    EXPECT_EQ(ld[0]["name"], "读书 & 笔记");
    EXPECT_EQ(ld[0]["mainEntity"]["numberOfItems"], 3);
    EXPECT_EQ(ld[1]["itemListElement"].size(), 3u);

    struct Case {
        const char* query;
        const char* message;
    };
    // A blank name is treated like a missing one. The last row is a collection that does exist, so
    // it gets a message of its own, but still with 404.
    for (const auto& c : {Case{"", "这个精选合集不存在"}, Case{"?c=+", "这个精选合集不存在"},
                          Case{"?c=nothing", "这个精选合集不存在"},
                          Case{"?c=%E7%A9%BA%E5%90%88%E9%9B%86", "这个合集还是空的（里面的文章可能都已下线）"}}) {
        auto nf = get(pages::CollectionPage, std::string("/collection.php") + c.query);
        EXPECT_EQ(nf.status, 404) << c.query;
        EXPECT_TRUE(has(nf.body, std::string("<h1>") + c.message + "</h1>")) << c.query;
        EXPECT_TRUE(has(nf.body, "<a href=\"/blog.php\">← 回到博客首页</a> · <a href=\"/topic.php\">看看全部合集</a>"));
    }
}

}  // namespace
