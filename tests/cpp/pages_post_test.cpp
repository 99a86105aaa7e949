// The post page, in-process: what a crawler reads, the comment flow, and the parts that
// appear only under their conditions.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "api/auth_actions.h"
#include "api_client.h"
#include "scoped_env.h"
#include "pages/common.h"
#include "pages/post.h"
#include "pub_fixture.h"
#include "store/sql.h"

namespace {

using testutil::PostRow;

using testutil::has;
using testutil::ldObjects;


// Without a closing head tag find gives npos, and the whole page is returned.
std::string headOf(const std::string& page) { return page.substr(0, page.find("</head>")); }

// Six paragraphs under two headings, in a group of two levels, with tags and a note.
const std::string kArticle =
    "## 第一节\n\n一段 **中文** 正文，讲缓存。\n\n## 第二节\n\n二\n\n三\n\n四\n\n五\n";

// Three public posts dated January, February and March 2024 put "main" in the middle, so it has a
// neighbour on either side. The draft must never turn up as one.
class PostPage : public testutil::PublicSite {
protected:
    void SetUp() override {
        // The base setup comes first, because this override replaces it and the posts below build
        // on it.
        PublicSite::SetUp();
        addPost({"n1", "newest", "最新的一篇", "", "go", "[]", "2024-03-01T00:00:00.000Z"});
        // The post most tests read: it has an ampersand to escape, a group of two levels, two
        // tags, and an update time that differs from its publication.
        addPost({"a1", "main", "缓存 & 一致性", "后端 / 数据库", "js", R"(["缓存","db"])",
                 "2024-02-01T08:00:00.000Z", false, kArticle, "2024-02-02T09:30:00.000Z"});
        // Shares the group and the tag 缓存 with "main", which makes it the related post. It has no
        // language, for the checks on a missing badge.
        addPost({"o1", "oldest", "最早的一篇", "后端 / 数据库", "", R"(["缓存"])", "2024-01-01T00:00:00.000Z"});
        addPost({"d1", "draft", "草稿", "", "", "[]", "2024-01-01T00:00:00.000Z", false, "x",
                 "2024-01-01T00:00:00.000Z", false});
        // The note has blanks at both ends and a line break inside: the page trims the ends and
        // keeps the break.
        EXPECT_TRUE(store::Exec("UPDATE snippets SET note = '  读者须知\n第二行  ' WHERE id = 'a1'"));
    }
    // The slug goes into the address as it is, so pass only slugs that need no encoding. Without a
    // cookie the request is that of a new visitor.
    static http::Response page(const std::string& slug, const std::string& cookie = "") {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!cookie.empty()) headers.push_back({"Cookie", std::string(sess::kCookieName) + "=" + cookie});
        return get(pages::PostPage, "/post.php?slug=" + slug, headers);
    }
    // A failed query gives -1, so it cannot pass for a store without sessions.
    static int64_t sessions() { return store::QueryInt("SELECT COUNT(*) FROM sessions").value_or(-1); }

    // Dates shown to readers are local, so the zone is fixed: 08:00 UTC appears as 16:00. The
    // times in the head stay in UTC.
    testutil::ScopedTZ zone{"Asia/Shanghai"};
};

TEST_F(PostPage, HeadCarriesWhatCrawlersAndLinkPreviewsRead) {
    auto res = page("main");
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
    const std::string canonical = "http://blog.test/post.php?slug=main";
    // The description is the article's text with heading and bold marks removed and its blocks
    // joined by single blanks.
    const std::string desc = "第一节 一段 中文 正文，讲缓存。 第二节 二 三 四 五";
    // Everything up to the structured data is compared byte for byte. The post has no picture, so
    // the card type is the plain "summary" and no image tags appear. The section is the post's
    // language, not its group.
    std::string want = std::string(pages::kHeadStart) + "<title>缓存 &amp; 一致性 · tarnwick/local</title>\n" +
                       "<meta name=\"description\" content=\"" + desc + "\" />\n" +
                       "<meta name=\"keywords\" content=\"缓存, db\" />\n" + "<link rel=\"canonical\" href=\"" +
                       canonical + "\" />\n" + "\n<!-- Open Graph / 社交分享 -->\n" +
                       "<meta property=\"og:type\" content=\"article\" />\n"
                       "<meta property=\"og:site_name\" content=\"tarnwick/local\" />\n"
                       "<meta property=\"og:title\" content=\"缓存 &amp; 一致性\" />\n"
                       "<meta property=\"og:description\" content=\"" +
                       desc + "\" />\n" + "<meta property=\"og:url\" content=\"" + canonical + "\" />\n" +
                       "<meta property=\"article:published_time\" content=\"2024-02-01T08:00:00.000Z\" />\n"
                       "<meta property=\"article:modified_time\" content=\"2024-02-02T09:30:00.000Z\" />\n"
                       "<meta property=\"article:author\" content=\"ann\" />\n"
                       "<meta property=\"article:section\" content=\"js\" />\n"
                       "<meta name=\"twitter:card\" content=\"summary\" />\n"
                       "<meta name=\"twitter:title\" content=\"缓存 &amp; 一致性\" />\n"
                       "<meta name=\"twitter:description\" content=\"" +
                       desc + "\" />\n";
    std::string head = headOf(res.body);
    // This must stop the test on a mismatch, since the rest of the head is cut off by the length
    // of the expected text.
    ASSERT_EQ(head.substr(0, want.size()), want);

    std::string rest = head.substr(want.size());
    auto ld = ldObjects(rest);
    ASSERT_EQ(ld.size(), 2u);
    // Comparing parsed JSON leaves key order and spacing free. The description can be pasted into
    // the literal because it holds no quote or backslash. The headline has a bare ampersand here,
    // unlike the HTML above.
    EXPECT_EQ(ld[0], Json::parse(R"({"@context":"https://schema.org","@type":"TechArticle","headline":"缓存 & 一致性",
        "description":")" + desc + R"(","inLanguage":"zh-CN","datePublished":"2024-02-01T08:00:00.000Z",
        "dateModified":"2024-02-02T09:30:00.000Z",
        "author":{"@type":"Person","name":"ann","url":"http://blog.test/blog.php"},
        "publisher":{"@type":"Organization","name":"tarnwick/local","url":"http://blog.test/blog.php"},
        "keywords":"缓存, db","mainEntityOfPage":{"@type":"WebPage","@id":")" + canonical + R"("}})"));
    // Five crumbs: the square, the collections, the two group levels and the post itself.
    EXPECT_EQ(ld[1]["itemListElement"].size(), 5u);
    // Index 3 is position 4, the second group level. It shows only its own name but links to the
    // full path, "后端 / 数据库".
    EXPECT_EQ(ld[1]["itemListElement"][3], Json::parse(R"({"@type":"ListItem","position":4,"name":"数据库",
        "item":"http://blog.test/topic.php?g=%E5%90%8E%E7%AB%AF+%2F+%E6%95%B0%E6%8D%AE%E5%BA%93"})"));
    // The last crumb is the page itself and so has no link.
    EXPECT_FALSE(ld[1]["itemListElement"][4].contains("item"));

    // The inner search finds the first block, and starting one character after it finds the
    // second.
    size_t secondLD = rest.find("application/ld+json", rest.find("application/ld+json") + 1);
    // The 10 is the length of "</script>" with its line break, so the tail begins right after the
    // second block.
    std::string tail = rest.substr(rest.find("</script>\n", secondLD) + 10);
    // The rest of the head in its exact order. The newer neighbour is prefetched before the older
    // one, the same order as the links below the article.
    std::string wantTail = pages::feedLink() + "<link rel=\"prefetch\" href=\"/post.php?slug=newest\" />\n" +
                           "<link rel=\"prefetch\" href=\"/post.php?slug=oldest\" />\n" +
                           pages::headCommon(pub::SiteSettings()) + "<link rel=\"stylesheet\" href=\"" +
                           pages::assetPath("vendor/katex/katex.min.css") + "\" />\n" + "<script src=\"" +
                           pages::assetPath("vendor/katex/katex.min.js") + "\"></script>\n" + "<script src=\"" +
                           pages::assetPath("vendor/mermaid/mermaid.min.js") + "\"></script>\n" + "<script src=\"" +
                           pages::assetPath("richmd.js") + "\"></script>\n";
    EXPECT_EQ(tail, wantTail);
}

TEST_F(PostPage, ArticleShowsItsMetaNoteContentsAndNeighbours) {
    std::string body = page("main").body;
    // Each part is one unbroken stretch of the page, so the order of the elements within it is
    // checked too, while the parts themselves may stand anywhere.
    for (const char* part : {
             "<nav class=\"crumbs\"><a href=\"/index.php?p=pub\">广场</a><span class=\"sep\">/</span>"
             "<a href=\"/topic.php\">合集</a><span class=\"sep\">/</span>"
             "<a href=\"/topic.php?g=%E5%90%8E%E7%AB%AF\">后端</a><span class=\"sep\">/</span>"
             "<a href=\"/topic.php?g=%E5%90%8E%E7%AB%AF+%2F+%E6%95%B0%E6%8D%AE%E5%BA%93\">数据库</a>"
             "<span class=\"sep\">/</span><span class=\"here\">缓存 &amp; 一致性</span></nav>",
             "<article class=\"post\"><div class=\"post-head\"><h1>缓存 &amp; 一致性</h1><div class=\"post-meta\">"
             "<a class=\"badge\" href=\"/topic.php?lang=js\">js</a><span>作者 ann</span>"
             "<span>发布于 2024-02-01 16:00</span>"
             "<a class=\"path\" href=\"/topic.php?g=%E5%90%8E%E7%AB%AF+%2F+%E6%95%B0%E6%8D%AE%E5%BA%93\">后端 / 数据库</a>"
             "<a class=\"chip link\" href=\"/topic.php?tag=%E7%BC%93%E5%AD%98\">#缓存</a>"
             "<a class=\"chip link\" href=\"/topic.php?tag=db\">#db</a></div>",
             "<div class=\"post-note\">读者须知\n第二行</div>",
             "<nav class=\"toc\" id=\"toc\" aria-label=\"文章目录\"><button type=\"button\" class=\"toc-head\" "
             "id=\"toc-toggle\" aria-expanded=\"true\"><span class=\"toc-ico\">☰</span><span>目录</span>"
             "<span class=\"toc-cnt\">2</span><span class=\"toc-caret\">▾</span></button><ol class=\"toc-list\">"
             "<li class=\"toc-lv2\"><a href=\"#h-第一节\">第一节</a></li>",
             "<div class=\"md-body\" id=\"md\"><h2 id=\"h-第一节\">第一节</h2>",
             "<strong>中文</strong>",
             "<nav class=\"post-adj\"><a class=\"pn pn-prev\" href=\"/post.php?slug=newest\">"
             "<span class=\"pn-lbl\">← 上一篇</span><span class=\"pn-t\">最新的一篇</span></a>"
             "<a class=\"pn pn-next\" href=\"/post.php?slug=oldest\"><span class=\"pn-lbl\">下一篇 →</span>"
             "<span class=\"pn-t\">最早的一篇</span></a></nav>",
             // The oldest post shares a tag (3) and the group (2); the newest only the language of none.
             "<section class=\"rel-sec\"><h2>相关文章</h2><div class=\"card-list\"><a class=\"card\" "
             "href=\"/post.php?slug=oldest\">",
             "<section class=\"cmt-sec\" id=\"comments\"><h2>留言 <span>（0）</span></h2><div id=\"cmt-list\">"
             "<div class=\"cmt-empty\">还没有留言，来说两句</div></div><form class=\"cmt-form\" id=\"cf\" "
             "autocomplete=\"off\">",
             "<footer class=\"post-foot\">由 tarnwick/local 托管</footer>",
             "<script src=\"/assets/sandbox.js",
             "var RUN_SNIPPET = {\"content\":\"## 第一节",
             "document.getElementById('toc')",
             "enhanceMermaidDom",
         })
        EXPECT_TRUE(has(body, part)) << part;
    // The draft is as old as the oldest post, so it would be a likely neighbour if drafts were not
    // left out.
    EXPECT_FALSE(has(body, "/post.php?slug=draft"));
    EXPECT_FALSE(has(body, "在编辑器中打开"));

    // The newest post has no previous one, and an empty span takes that place so that the next
    // link remains the second item.
    std::string first = page("newest").body;
    EXPECT_TRUE(has(first, "<nav class=\"post-adj\"><span class=\"pn pn-empty\"></span><a class=\"pn pn-next\" "
                           "href=\"/post.php?slug=main\">"));
    std::string last = page("oldest").body;
    EXPECT_TRUE(has(last, "<nav class=\"post-adj\"><a class=\"pn pn-prev\" href=\"/post.php?slug=main\">"));
    // At the other end there is no next link at all.
    EXPECT_FALSE(has(last, "pn-next"));
    // No language: no badge and no section.
    EXPECT_FALSE(has(last, "class=\"badge\""));
    EXPECT_FALSE(has(last, "article:section"));
}

TEST_F(PostPage, APostBeyondTheFirstFiveHundredHasNoNeighbours) {
    // The fixture's posts now rank 501 to 503. Neighbours are looked for among the first 500 only,
    // so "oldest" is not found there and gets neither links nor prefetch hints.
    addPosts(500);  // all newer than the fixture's posts
    std::string body = page("oldest").body;
    EXPECT_FALSE(has(body, "post-adj"));
    EXPECT_FALSE(has(body, "rel=\"prefetch\""));
}

TEST_F(PostPage, AVisitorsViewWritesNothingAndTheCommentWaitsForApproval) {
    // No cookie is sent, so a session made by merely viewing the page would show in the count and
    // in a Set-Cookie header.
    auto visitor = page("main");
    EXPECT_EQ(sessions(), 0);
    EXPECT_FALSE(visitor.headers.Has("Set-Cookie"));
    EXPECT_TRUE(has(visitor.body, "<script>var TOKEN = \"\", SLUG = \"main\";"));
    // The script then asks for a token (through its client, whose local name is short),
    // which makes the session.
    EXPECT_TRUE(RE2::PartialMatch(visitor.body, R"(if\(!TOKEN\)TOKEN=\(await \w+\('meta'\)\)\.csrf\|\|'')"));

    testutil::ApiClient reader;
    // Starting the client makes the one session counted next, and gives it the cookie and token
    // used below.
    reader.Start();
    ASSERT_EQ(sessions(), 1);
    // A page read with a session carries that session's token at once, and neither renews the
    // cookie nor makes a second session.
    auto again = page("main", reader.cookie);
    EXPECT_TRUE(has(again.body, "<script>var TOKEN = \"" + reader.csrf + "\", SLUG = \"main\";"));
    EXPECT_FALSE(again.headers.Has("Set-Cookie"));
    EXPECT_EQ(sessions(), 1);

    auto sent = reader.Post("public_comment", {{"slug", "main"}, {"name", "路人"}, {"content", "写得好 <b>"}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    // The comment is stored but held back, so the count on the page remains 0.
    EXPECT_EQ(store::QueryText("SELECT status FROM comments"), "pending");
    EXPECT_TRUE(has(page("main").body, "<h2>留言 <span>（0）</span></h2>"));

    // Approval is written straight to the table in place of a moderator's action. The table holds
    // just this one comment.
    EXPECT_TRUE(store::Exec("UPDATE comments SET status = 'approved'"));
    std::string shown = page("main").body;
    EXPECT_TRUE(has(shown, "<h2>留言 <span>（1）</span></h2><div id=\"cmt-list\"><div class=\"cmt-item\">"
                           "<div class=\"who\"><b>路人</b><span>"));
    // The comment's markup is escaped on output and shows as text.
    EXPECT_TRUE(has(shown, "<div class=\"body\">写得好 &lt;b&gt;</div></div></div>"));
}

TEST_F(PostPage, OnlyTheLoggedInOwnerSeesTheEditorLink) {
    testutil::ApiClient owner;
    owner.Start();
    // User 1 is ann, the author of the fixture's posts. She gets a known password here so that the
    // client can log in as her.
    EXPECT_TRUE(store::Exec("UPDATE users SET password_hash = ? WHERE id = 1", {*api::hashPassword("secret-1")}));
    ASSERT_EQ(owner.Post("login", {{"username", "ann"}, {"password", "secret-1"}}).status, 200);
    // The editor link uses the post's id, a1, and not its slug.
    EXPECT_TRUE(has(page("main", owner.cookie).body, "<a href=\"index.php#a1\">在编辑器中打开</a>"
                                                     "<button type=\"button\" class=\"theme-btn\""));
    // Bob is logged in but does not own the post, which shows that a login alone does not bring
    // the link.
    testutil::rows::AddUser({.name = "bob", .passwordHash = *api::hashPassword("secret-2")});
    testutil::ApiClient other;
    other.Start();
    ASSERT_EQ(other.Post("login", {{"username", "bob"}, {"password", "secret-2"}}).status, 200);
    EXPECT_FALSE(has(page("main", other.cookie).body, "在编辑器中打开"));
}

TEST_F(PostPage, PartsThatDependOnTheContent) {
    // Each case adds one post with this language and content under these site settings, then looks
    // for texts that must and must not be on its page.
    struct Case {
        const char* what;
        std::string lang;
        std::string content;
        Json site;
        std::vector<std::string> present, absent;
    };
    // These two differ by a single block and sit on either side of the limit: six blocks take a
    // middle ad, five do not.
    const std::string six = "一\n\n二\n\n三\n\n四\n\n五\n\n六\n";
    const std::string five = "一\n\n二\n\n三\n\n四\n\n五\n";
    const std::string ad = "<div class=\"ad-slot ad-middle\"><b>中</b></div>";
    const std::vector<Case> cases = {
        {"six blocks get the middle ad after the third", "go", six, {{"ad_middle", "<b>中</b>"}},
         {"<p>三</p>\n" + ad + "\n<p>四</p>"}, {"var RUN_SNIPPET"}},
        {"five blocks get none", "go", five, {{"ad_middle", "<b>中</b>"}}, {}, {"ad-middle"}},
        {"top and bottom ads", "go", five, {{"ad_top", "上"}, {"ad_bottom", "下"}},
         {"<div class=\"ad-slot ad-top\">上</div><div class=\"md-body\"", "</div><div class=\"ad-slot ad-bottom\">下</div></article>"},
         {}},
        {"one heading gets its id but no contents", "go", "## 只有一节\n\n正文\n", {},
         {"<h2 id=\"h-只有一节\">只有一节</h2>"}, {"id=\"toc\"", "getElementById('toc')"}},
        {"upper-case HTML runs", "HTML", "<p>hi</p>", {},
         {"id=\"run-top\" hidden>▶ 运行预览</button><span class=\"tool-tip\">在隔离沙箱里执行，读不到本站数据</span>",
          "var RUN_SNIPPET = {\"content\":\"\\u003cp\\u003ehi\\u003c/p\\u003e\",\"lang\":\"HTML\",\"title\":\"样本\"};"},
         {}},
        {"a script in the title stays in its string", "js", "x", {}, {"\\u003c/script\\u003e"}, {"</script><b>"}},
        {"share image from the first picture", "go", "![图](api.php?action=file&id=att1)\n", {},
         {"<meta property=\"og:image\" content=\"http://blog.test/media.php?id=att1\" />",
          "<meta property=\"og:image:alt\" content=\"样本 的配图\" />",
          "<meta name=\"twitter:image\" content=\"http://blog.test/media.php?id=att1\" />",
          "<meta name=\"twitter:card\" content=\"summary_large_image\" />", "<img src=\"/media.php?id=att1\""},
         {}},
        {"notice between line breaks", "go", "x", {{"ad_notice_on", "1"}, {"ad_notice", "通知"}},
         {"</header>\n\n<div class=\"site-notice\">通知</div>\n<main class=\"wrap\">"}, {}},
    };
    // The attachment that the picture case refers to by id has to be there before that page is
    // read.
    addAttachment("att1", "png");
    int n = 0;
    for (const auto& c : cases) {
        // A slug of its own for each case, case0, case1 and so on, which also serves as the id,
        // since all the posts stay in the store until the end.
        std::string slug = "case" + std::to_string(n++);
        // Making one side a std::string compares the text and not two pointers. The words must
        // match the table entry exactly, so change both together.
        bool scriptTitle = c.what == std::string("a script in the title stays in its string");
        addPost({slug, slug, scriptTitle ? "</script><b>" : "样本", "", c.lang, "[]", "2020-01-01T00:00:00.000Z", false,
                 c.content});
        setSite(c.site);
        std::string body = page(slug).body;
        for (const auto& part : c.present) EXPECT_TRUE(has(body, part)) << c.what << ": " << part;
        for (const auto& part : c.absent) EXPECT_FALSE(has(body, part)) << c.what << ": " << part;
    }
}

TEST_F(PostPage, HtmlFormatIsStillRenderedAsMarkdown) {
    addPost({"h1", "html", "网页", "", "", "[]", "2020-01-01T00:00:00.000Z", false, "# 标题\n\n<script>x</script>"});
    // The format is set directly in the table after the post is added.
    EXPECT_TRUE(store::Exec("UPDATE snippets SET content_format = 'html' WHERE id = 'h1'"));
    std::string body = page("html").body;
    // The '#' line becoming a heading proves that the Markdown renderer ran in spite of the stored
    // format, and the next check that it does not pass the script tag through.
    EXPECT_TRUE(has(body, "<div class=\"md-body\" id=\"md\"><h1>标题</h1>"));
    EXPECT_FALSE(has(body, "<script>x</script>"));
}

TEST_F(PostPage, UnknownSlugsGetTheNotFoundPage) {
    // The '+' decodes to a blank, and a blank slug counts as missing. A draft gets the same words
    // as a slug nobody uses, so the answer does not tell that it exists.
    for (const auto& [target, message] : std::vector<std::pair<std::string, std::string>>{
             {"/post.php", "缺少 slug 参数"},
             {"/post.php?slug=+", "缺少 slug 参数"},
             {"/post.php?slug=nothing", "内容不存在或尚未公开"},
             {"/post.php?slug=draft", "内容不存在或尚未公开"}}) {
        auto res = get(pages::PostPage, target);
        EXPECT_EQ(res.status, 404) << target;
        EXPECT_TRUE(has(res.body, "<h1>" + message + "</h1><p><a href=\"/blog.php\">← 回到博客</a></p>")) << target;
        // The error page asks crawlers not to index it.
        EXPECT_TRUE(has(res.body, "<meta name=\"robots\" content=\"noindex\" />")) << target;
    }
    EXPECT_EQ(sessions(), 0);
}

TEST(PostRunnable, LanguagesTheSandboxShows) {
    // Case and surrounding blanks are ignored, as "HTML" and " htm " show.
    for (const char* yes : {"js", "javascript", "HTML", " htm ", "css", "svg", "XML"})
        EXPECT_TRUE(pages::postRunnable(yes)) << yes;
    // The whole name has to match: jsx starts with js and is still refused.
    for (const char* no : {"", "ts", "go", "markdown", "jsx"}) EXPECT_FALSE(pages::postRunnable(no)) << no;
}

TEST(PostPersonLD, PersonOrSiteLinkedToTheAboutPage) {
    // One site without settings and one with text for its about page, which decides where the link
    // goes.
    pub::SiteSettings none, about(Json{{"page_about", "# 关于"}});
    // The author's name is trimmed. Without an about page the link falls back to the blog.
    EXPECT_EQ(pages::postPersonLD("https://h", "  ann ", none),
              Json::parse(R"({"@type":"Person","name":"ann","url":"https://h/blog.php"})"));
    // A name of only blanks counts as no author, so the site itself stands in as an organization,
    // here linked to its about page.
    EXPECT_EQ(pages::postPersonLD("https://h", " ", about),
              Json::parse(R"({"@type":"Organization","name":"tarnwick/local","url":"https://h/page.php?p=about"})"));
}

}  // namespace
