/*
 * Drives the quick-capture and password-reset pages in process: a request goes straight to the
 * page function, and the tests check the status, the HTML and the rows left in the snippets table.
 * The fixture base supplies the session cookie, its form token and the time. From these post()
 * builds a URL-encoded submission, and rows() reads back what was stored. Saving tests post first
 * and then compare rows(), because a status of 200 alone does not prove a save: an oversized text
 * also answers 200, with the form.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dash_fixture.h"
#include "http/url.h"
#include "pages/quick.h"
#include "platform/json.h"
#include "store/sql.h"

namespace {

using testutil::DashFixture;

using Fields = std::vector<std::pair<std::string, std::string>>;

class QuickTest : public DashFixture {
protected:
    // Keeps the order of the fields and any repeated names, since Fields is a list and not a map.
    // {{"a", "1"}, {"b", "2"}} gives "a=1&b=2"; the "&" is added only once the body has text.
    static std::string encode(const Fields& fields) {
        std::string body;
        for (const auto& [k, v] : fields) body += (body.empty() ? "" : "&") + http::QueryEscape(k) + "=" + http::QueryEscape(v);
        return body;
    }
    // Both lists are taken by value, so the token and the content type can be appended without
    // changing the caller's. Pass withToken = false to send no token, or to send a csrf field of
    // the test's own. The request goes through QuickPageAt with the fixture's `now`, which makes
    // default titles and timestamps predictable.
    http::Response post(Fields fields, bool withToken = true, std::vector<std::pair<std::string, std::string>> headers = {}) {
        if (withToken) fields.emplace_back("csrf", tokenOf(cookie));
        headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        return serve([this](http::Response& r, http::Request& q) { pages::QuickPageAt(r, q, now); }, "/quick.php", {},
                     "POST", encode(fields), headers);
    }
    // The members stand in the order of the SELECT in rows(), which fills them by position. All
    // are strings, so swapping two of them would still compile.
    struct Row {
        std::string title, group, lang, tags, content, note, created, updated;
    };
    static std::vector<Row> rows() {
        std::vector<Row> out;
        // Rowid order puts the newest snippet last, which the table test below relies on when it
        // takes rows().back(). A failed query is recorded as a test failure, and the function
        // still returns.
        EXPECT_TRUE(store::Query("SELECT title, group_name, lang, tags, content, note, created_at, updated_at FROM snippets "
                     "WHERE user_id = 1 ORDER BY rowid",
                     {}, [&](const store::Row& r) {
                         out.push_back({r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Text(5), r.Text(6),
                                        r.Text(7)});
                     }));
        return out;
    }
};

TEST_F(QuickTest, VisitorsTakeTheFragmentThroughTheLogin) {
    auto res = serve(pages::QuickPage, "/quick.php", "");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(res.body.find("<title>跳转登录…</title>"), std::string::npos);
    EXPECT_NE(res.body.find("<a id=\"go\" href=\"index.php\">没有自动跳转？点这里</a>"), std::string::npos);
    // Browsers do not send the fragment to the server, so only a script in the page can carry
    // location.hash on to the login.
    EXPECT_NE(res.body.find("encodeURIComponent(\"quick.php\" + location.hash)"), std::string::npos);
    EXPECT_NE(res.body.find("location.replace(target)"), std::string::npos);
    EXPECT_EQ(rows().size(), 0u);
}

TEST_F(QuickTest, TheFormCarriesTheTokenAndTheLanguages) {
    auto res = serve(pages::QuickPage, "/quick.php");
    EXPECT_EQ(res.status, 200);
    const std::string& html = res.body;
    EXPECT_NE(html.find("<title>快速采集 · 新片段</title>"), std::string::npos);
    EXPECT_NE(html.find("<input type=\"hidden\" name=\"csrf\" value=\"" + tokenOf(cookie) + "\" />"), std::string::npos);
    EXPECT_NE(html.find("<option value=\"plaintext\" selected>自动/纯文本</option><option value=\"php\">PHP</option>"),
              std::string::npos);
    EXPECT_NE(html.find("<option value=\"json\">JSON</option><option value=\"markdown\">Markdown</option></select>"),
              std::string::npos);
    EXPECT_NE(html.find("<div class=\"hint\" id=\"src\">（本页手动粘贴）</div>"), std::string::npos);
    EXPECT_EQ(rows().size(), 0u) << "showing the form saves nothing";
}

TEST_F(QuickTest, ASubmissionSavesOneSnippetByTheFieldRules) {
    // The spaces around the text must survive, while those around the URL are trimmed before it
    // goes into the note.
    auto res = post({{"save", "1"}, {"text", "  keep\n  as sent  "}, {"url", " https://example.com/a?b=1 "}});
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find("已保存到片段库（分组「快速采集»）"), std::string::npos);
    EXPECT_NE(res.body.find("window.close()"), std::string::npos);
    auto saved = rows();
    ASSERT_EQ(saved.size(), 1u);
    // The default title shows a clock eight hours ahead of the stored UTC stamp: 01:05Z is written
    // as 09:05.
    EXPECT_EQ(saved[0].title, "快速采集 03-07 09:05");
    EXPECT_EQ(saved[0].group, "快速采集");
    EXPECT_EQ(saved[0].lang, "plaintext");
    EXPECT_EQ(saved[0].tags, "[]");
    EXPECT_EQ(saved[0].content, "  keep\n  as sent  ");
    EXPECT_EQ(saved[0].note, "来自：https://example.com/a?b=1");
    EXPECT_EQ(saved[0].created, "2024-03-07T01:05:00.000Z");
    EXPECT_EQ(saved[0].updated, saved[0].created);

    struct Case {
        Fields fields;
        std::string title, group, lang, tags, note;
    };
    std::string forty;
    // `forty` is form input, "t0," to "t39,"; `thirty` is the JSON expected from it, holding t0 to
    // t29 because later tags are cut off.
    for (int i = 0; i < 40; ++i) forty += "t" + std::to_string(i) + ",";
    std::string thirty = "[";
    for (int i = 0; i < 30; ++i) thirty += std::string(i ? "," : "") + "\"t" + std::to_string(i) + "\"";
    thirty += "]";
    // The first case trims, lowers the language and drops empty and repeated tags. The second cuts
    // a title of 201 characters to 200, turns an unknown language into plaintext and puts the
    // source on a line after the note. The third drops a 33-character tag whole, escapes angle
    // brackets in the JSON and cuts the note from 2100 to 2000.
    std::vector<Case> cases = {
        {{{"title", " 标题 "}, {"group", " 前端 / CSS "}, {"lang", " PHP "}, {"tags", "a, b ,a,,c"}},
         "标题", "前端 / CSS", "php", R"(["a","b","c"])", ""},
        {{{"title", std::string(201, 'x')}, {"lang", "cobol"}, {"tags", forty}, {"note", " x "}, {"url", "u"}},
         std::string(200, 'x'), "快速采集", "plaintext", thirty, "x\n来自：u"},
        {{{"tags", std::string(33, 'y') + ",<b>"}, {"note", std::string(2100, 'n')}},
         "快速采集 03-07 09:05", "快速采集", "plaintext", R"(["\u003cb\u003e"])", std::string(2000, 'n')},
    };
    for (const auto& c : cases) {
        Fields f = c.fields;
        f.emplace_back("save", "1");
        EXPECT_EQ(post(f).status, 200);
        auto last = rows().back();
        SCOPED_TRACE(last.title);
        EXPECT_EQ(last.title, c.title);
        EXPECT_EQ(last.group, c.group);
        EXPECT_EQ(last.lang, c.lang);
        EXPECT_EQ(last.tags, c.tags);
        EXPECT_EQ(last.note, c.note);
        // No case sends a text field, so a missing text is saved as empty content and is not
        // refused.
        EXPECT_EQ(last.content, "");
    }
}

TEST_F(QuickTest, TheTokenGuardsTheSave) {
    EXPECT_EQ(post({{"save", "1"}, {"text", "x"}}, false).status, 419);
    // With withToken = false, the wrong value is the only csrf field in the body.
    EXPECT_EQ(post({{"save", "1"}, {"text", "x"}, {"csrf", "wrong"}}, false).status, 419);
    EXPECT_EQ(rows().size(), 0u);
    // The token is accepted from the header when the body has none.
    EXPECT_EQ(post({{"save", "1"}, {"text", "x"}}, false, {{"X-CSRF-Token", tokenOf(cookie)}}).status, 200);
    EXPECT_EQ(rows().size(), 1u);
    // Without save=1 the post only shows the form again.
    auto res = post({{"save", "0"}, {"title", "<留着>"}, {"text", "\nfirst line"}});
    EXPECT_NE(res.body.find("value=\"&lt;留着&gt;\""), std::string::npos);
    // HTML parsers drop one newline directly after the textarea tag, so the page writes an extra
    // one to keep the user's own.
    EXPECT_NE(res.body.find("name=\"text\">\n\nfirst line</textarea>"), std::string::npos);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(QuickTest, TooLargeATextIsRefusedAndKeptInTheForm) {
    // One byte over the limit: 5 * 1024 * 1024 is 5242880.
    std::string text(5242881, 'a');
    auto res = post({{"save", "1"}, {"title", "大的"}, {"text", text}, {"url", "https://example.com/"},
                     {"group", "改过"}});
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find("<div class=\"err\">内容过大（上限 5MB）</div>"), std::string::npos);
    EXPECT_NE(res.body.find("<title>快速采集 · 大的</title>"), std::string::npos);
    EXPECT_NE(res.body.find("来自网页：https://example.com/"), std::string::npos);
    EXPECT_NE(res.body.find(text + "</textarea>"), std::string::npos);
    // The posted group is not kept: the form comes back with the default one, unlike the title,
    // the text and the source.
    EXPECT_NE(res.body.find("name=\"group\" value=\"快速采集\""), std::string::npos);
    EXPECT_EQ(rows().size(), 0u);

    EXPECT_EQ(post({{"save", "1"}, {"text", std::string(5242880, 'a')}}).status, 200);
    EXPECT_EQ(rows().size(), 1u) << "exactly 5 MiB is kept";
}

TEST_F(QuickTest, AMultipartFormSavesToo) {
    std::string token = tokenOf(cookie);
    std::string body = "--b\r\nContent-Disposition: form-data; name=\"save\"\r\n\r\n1\r\n"
                       "--b\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\n" + token + "\r\n"
                       "--b\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n多部分\r\n--b--\r\n";
    // post() can only send URL-encoded bodies, so this body is written by hand with its token
    // inside. The title is given, so the result does not depend on the clock.
    auto res = serve(pages::QuickPage, "/quick.php", {}, "POST", body,
                     {{"Content-Type", "multipart/form-data; boundary=b"}});
    EXPECT_EQ(res.status, 200);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].title, "多部分");
}

TEST_F(QuickTest, ResetPasswordAlwaysRefuses) {
    for (const char* method : {"GET", "POST"}) {
        // An empty string stands for a visitor without a session; the answer must be the same with
        // and without one.
        for (const std::string& who : {cookie, std::string()}) {
            auto res = serve(pages::ResetPasswordPage, "/reset_password.php", who, method, "user=alice");
            EXPECT_EQ(res.status, 403);
            EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(res.body, "403 Forbidden：本脚本只能在服务器命令行运行。\n");
            // The length is in bytes: 14 ASCII characters, newline included, and 16 characters of
            // three UTF-8 bytes each make 14 + 48 = 62.
            EXPECT_EQ(res.body.size(), 62u);
        }
    }
}

}  // namespace
