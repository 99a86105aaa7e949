// Every action that writes, with its writes failing one by one: the first, then the
// second, and so on until the action runs through. Each failure is answered as an
// error, never as a success, and leaves every stored row and file as it was. Every
// action and page that reads, with its reads failing the same way: a read that failed
// is answered as a failure, never as a row that is not there.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sqlite3.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/base.h"
#include "api_client.h"
#include "failing_store.h"
#include "http/request.h"
#include "pages/common.h"
#include "pages/dictionary.h"
#include "pages/media.h"
#include "pages/post.h"
#include "pages/quick.h"
#include "platform/fsutil.h"
#include "platform/json.h"
#include "scoped_env.h"
#include "store/sql.h"
#include "store/store.h"
#include "test_util.h"
#include "upload_form.h"

namespace {

using testutil::ApiClient;
using Reply = ApiClient::Reply;

// A full disk, a broken one, a lock held elsewhere: taken in turn.
constexpr int kCodes[] = {SQLITE_FULL, SQLITE_IOERR, SQLITE_BUSY};

// A workspace with something of every kind: root (the administrator) with a published,
// annotated, commented snippet that has a revision and an attachment, a second snippet
// naming a file whose row is lost, a capture token and a group colour; bob, a plain
// user; a visitor of the public site. Without accounts: an empty store and a visitor.
struct Workspace {
    explicit Workspace(bool accounts) {
        visitor.Start();
        if (!accounts) return;
        root.Start();
        bob.Start();
        EXPECT_EQ(root.Post("install", {{"username", "root"}, {"password", "secret1"}}).status, 200);
        EXPECT_EQ(bob.Post("register", {{"username", "bob"}, {"password", "secret1"}}).status, 200);
        snippet = ok(root.Post("save", {{"title", "s"}, {"group", "G"}, {"content", "v1"}}))["item"]["id"];
        ok(root.Post("save", {{"id", snippet}, {"title", "s"}, {"group", "G"}, {"content", "v2"}}));
        revision = ok(root.Get("revisions&id=" + snippet))["items"][0]["id"];
        other = ok(root.Post("save", {{"title", "o"}, {"content", "![](api.php?action=file&id=lost0000000001)"}}))
                    ["item"]["id"];
        EXPECT_TRUE(fsutil::MkdirAll(store::UploadDir(), 0775));
        EXPECT_TRUE(fsutil::WriteFile(fsutil::Join(store::UploadDir(), "lost0000000001.png"), "png", 0644));
        slug = ok(root.Post("publish", {{"id", snippet}}))["item"]["pubSlug"];
        annotation = ok(root.Post("anno_save", {{"snippetId", snippet}, {"lineNo", 1}, {"note", "n"}}))["item"]["id"];
        comment = ok(visitor.Post("public_comment", {{"slug", slug}, {"name", "v"}, {"content", "hello"}}))["item"]["id"];
        attachment = ok(upload())["item"]["id"];
        token = ok(root.Post("token_new"))["token"];
        ok(root.Post("settings", {{"groups", {{"G", "red"}}}}));
        backup = jsonx::Parse(root.Get("export").body).value_or(Json::object());
        backupWithFiles = jsonx::Parse(root.Get("export&media=1").body).value_or(Json::object());
        EXPECT_TRUE(backupWithFiles["attachments"][0].contains("data")) << "the backup carries no bytes";
    }

    static Json ok(const Reply& r) {
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json;
    }
    Reply upload() {
        auto req = testutil::uploadRequest(testutil::formBody(
            {{"csrf", root.csrf, std::nullopt}, {"snippetId", snippet, std::nullopt}, {"file", "bytes", "f.txt"}}));
        return root.Run(req);
    }
    // Quick capture's form, posted by root. The page answers 200 either way, so what it
    // shows tells: the saved view counts as 200, the form with its failure as 500.
    Reply capture() {
        auto req = http::Request::Make("POST", "/quick.php", "save=1&csrf=" + root.csrf + "&text=captured");
        req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
        req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + root.cookie);
        Reply r;
        pages::QuickPage(r.res, req);
        r.body = r.res.BodyText();
        r.status = r.res.status;
        if (r.status == 200 && r.body.find("已保存到片段库") != std::string::npos) return r;
        if (r.body.find("保存失败，内容还在下面，请稍后再试。") != std::string::npos) r.status = 500;
        return r;
    }

    // A page as the real routes serve it, asked by a browser with as's cookie.
    static Reply page(const http::Handler& handler, const std::string& target, const ApiClient& as) {
        auto req = http::Request::Make("GET", target);
        if (!as.cookie.empty()) req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + as.cookie);
        Reply r;
        pages::WithReadableSessions(handler)(r.res, req);
        r.status = r.res.status;
        r.body = r.res.BodyText();
        if (auto v = jsonx::Parse(r.body)) r.json = *v;
        return r;
    }

    testutil::FreshStore db;
    testutil::ScopedEnv allowReg{"TARNWICK_ALLOW_REG", std::nullopt};
    testutil::ScopedEnv uploads{"TARNWICK_UPLOAD_DIR", std::nullopt};
    ApiClient visitor, root, bob;
    std::string snippet, revision, other, slug, annotation, comment, attachment, token;
    Json backup, backupWithFiles;
};

struct Case {
    const char* name;
    std::function<Reply(Workspace&)> run;
    bool accounts = true;
    // A merge import keeps what it wrote before a failure, and says so.
    bool keepsWhatItWrote = false;
    // Statements after the action has taken effect, which only tidy up: their failure
    // leaves the action done (and the rest to the next start).
    std::string tidying;
};

Json imported(const Workspace& w, const char* mode, bool files = false) {
    Json body = files ? w.backupWithFiles : w.backup;
    body["mode"] = mode;
    body["items"][0]["title"] = "changed";
    return body;
}

const std::vector<Case> kCases = {
    {"meta, a first visit", [](Workspace&) { return ApiClient().Get("meta"); }},
    {"install", [](Workspace& w) { return w.visitor.Post("install", {{"username", "root"}, {"password", "secret1"}}); },
     false},
    {"register", [](Workspace& w) { return w.visitor.Post("register", {{"username", "carol"}, {"password", "secret1"}}); }},
    {"login", [](Workspace& w) { return w.visitor.Post("login", {{"username", "bob"}, {"password", "secret1"}}); }},
    {"logout", [](Workspace& w) { return w.bob.Post("logout"); }},
    {"change_name", [](Workspace& w) { return w.bob.Post("change_name", {{"username", "bobby"}}); }},
    {"change_pwd", [](Workspace& w) { return w.bob.Post("change_pwd", {{"old", "secret1"}, {"new", "secret2"}}); }},
    {"token_new", [](Workspace& w) { return w.root.Post("token_new"); }},
    {"quick_add", [](Workspace& w) { return w.visitor.Post("quick_add", {{"token", w.token}, {"content", "q"}}); }},
    {"quick.php, save", [](Workspace& w) { return w.capture(); }},
    {"save, new", [](Workspace& w) { return w.root.Post("save", {{"title", "new"}, {"content", "n"}}); }},
    {"save, edit with a revision",
     [](Workspace& w) { return w.root.Post("save", {{"id", w.snippet}, {"title", "s"}, {"group", "G"}, {"content", "v3"}}); }},
    {"delete", [](Workspace& w) { return w.root.Post("delete", {{"id", w.snippet}}); }},
    {"note", [](Workspace& w) { return w.root.Post("note", {{"id", w.snippet}, {"note", "a note"}}); }},
    {"fork", [](Workspace& w) { return w.root.Post("fork", {{"id", w.snippet}}); }},
    {"revision_restore", [](Workspace& w) { return w.root.Post("revision_restore", {{"id", w.revision}}); }},
    {"publish", [](Workspace& w) { return w.root.Post("publish", {{"id", w.other}}); }},
    {"unpublish", [](Workspace& w) { return w.root.Post("unpublish", {{"id", w.snippet}}); }},
    {"pin", [](Workspace& w) { return w.root.Post("pin", {{"id", w.snippet}, {"pinned", true}}); }},
    {"admin_unpublish", [](Workspace& w) { return w.root.Post("admin_unpublish", {{"slug", w.slug}}); }},
    {"public_comment",
     [](Workspace& w) { return w.visitor.Post("public_comment", {{"slug", w.slug}, {"name", "v"}, {"content", "again"}}); }},
    {"comment_review, approve",
     [](Workspace& w) { return w.root.Post("comment_review", {{"id", w.comment}, {"act", "approve"}}); }},
    {"comment_review, delete",
     [](Workspace& w) { return w.root.Post("comment_review", {{"id", w.comment}, {"act", "delete"}}); }},
    {"comment_reply", [](Workspace& w) { return w.root.Post("comment_reply", {{"id", w.comment}, {"text", "thanks"}}); }},
    {"comment_reply, taken back",
     [](Workspace& w) { return w.root.Post("comment_reply", {{"id", w.comment}, {"text", ""}}); }},
    {"anno_save, new",
     [](Workspace& w) { return w.root.Post("anno_save", {{"snippetId", w.snippet}, {"lineNo", 2}, {"note", "m"}}); }},
    {"anno_save, edit",
     [](Workspace& w) { return w.root.Post("anno_save", {{"id", w.annotation}, {"lineNo", 3}, {"note", "e"}}); }},
    {"anno_save, reply",
     [](Workspace& w) {
         return w.root.Post("anno_save", {{"kind", "reply"}, {"parentId", w.annotation}, {"note", "r"}});
     }},
    {"anno_del", [](Workspace& w) { return w.root.Post("anno_del", {{"id", w.annotation}}); }},
    {"upload_file", [](Workspace& w) { return w.upload(); }},
    {"att_del", [](Workspace& w) { return w.root.Post("att_del", {{"id", w.attachment}}); }},
    {"att_repair", [](Workspace& w) { return w.root.Post("att_repair"); }},
    {"todo_set", [](Workspace& w) { return w.root.Post("todo_set", {{"id", w.snippet}, {"status", "todo"}}); }},
    {"settings",
     [](Workspace& w) { return w.root.Post("settings", {{"groups", {{"G", "blue"}}}, {"pub_nav", "nav"}}); }},
    {"group_rename", [](Workspace& w) { return w.root.Post("group_rename", {{"from", "G"}, {"to", "H"}}); }},
    {"clear_data", [](Workspace& w) { return w.root.Post("clear_data", {{"purgeFiles", true}}); }},
    {"import, replace", [](Workspace& w) { return w.root.Post("import", imported(w, "replace")); }, true, false,
     "^(DELETE FROM|DROP TABLE) (staged|retired)_"},
    {"import, merge", [](Workspace& w) { return w.root.Post("import", imported(w, "merge")); }, true, true},
    {"import, replace, with files", [](Workspace& w) { return w.root.Post("import", imported(w, "replace", true)); },
     true, false, "^(DELETE FROM|DROP TABLE) (staged|retired)_"},
    {"import, merge, with files", [](Workspace& w) { return w.root.Post("import", imported(w, "merge", true)); }, true,
     true},
};

TEST(FailingStore, EveryWritingActionFailsWholeAtEachOfItsWrites) {
    for (const auto& c : kCases) {
        // A failure leaves the workspace as it was, so the next write is failed on the same one.
        auto w = std::make_unique<Workspace>(c.accounts);
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(c.name) + ", write " + std::to_string(n));
            std::string before = testutil::StoredState();
            Reply r;
            std::string failed;
            {
                testutil::FailingStore writes;
                writes.Fail(n, kCodes[(n - 1) % 3]);
                r = c.run(*w);
                failed = writes.Failed();
            }
            if (!c.tidying.empty() && RE2::PartialMatch(failed, c.tidying)) {
                // Done, with its staged set left to drop: the next start drops it.
                EXPECT_EQ(r.status, 200) << failed << "\n" << r.body;
                ASSERT_FALSE(store::OpenAt(w->db.dir()));
                EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE name GLOB 'staged_*' OR "
                                          "name GLOB 'retired_*'"),
                          0)
                    << failed;
                w.reset();
                w = std::make_unique<Workspace>(c.accounts);
                continue;
            }
            if (failed.empty()) {
                // Fewer writes than n: the action ran through.
                EXPECT_EQ(r.status, 200) << r.body;
                EXPECT_GT(n, 1) << "it wrote nothing";
                break;
            }
            EXPECT_NE(r.status, 200) << failed << "\n" << r.body;
            EXPECT_FALSE(r.json.is_object() && r.json.value("ok", false)) << failed << "\n" << r.body;
            bool same = testutil::StoredState() == before;
            if (!c.keepsWhatItWrote) {
                EXPECT_TRUE(same) << failed;
            }
            if (!same) {
                w.reset();
                w = std::make_unique<Workspace>(c.accounts);
            }
        }
    }
}

// ---- reads ----

struct ReadCase {
    const char* name;  // the action or page first
    std::function<Reply(Workspace&)> run;
    // What a reply that succeeds shows of the row it reads by key; nothing for a list,
    // which a failed read may show shorter (the snapshot's parts, a post's comments).
    std::function<std::string(const Reply&)> shows;
    // The statements of its reads by key (patterns), each met first where it is read:
    // its failure is answered 503 for a lock, else 500. (A read back after a write meets
    // one again later, and answers 500 for either.)
    std::vector<std::string> keyed = {};
};

std::function<std::string(const Reply&)> field(const char* pointer) {
    return [ptr = Json::json_pointer(pointer)](const Reply& r) {
        return r.json.is_object() && r.json.contains(ptr) ? r.json.at(ptr).dump() : std::string();
    };
}

std::string body(const Reply& r) { return r.body; }

// The post's title and author.
std::string postHead(const Reply& r) {
    std::string title, author;
    RE2::PartialMatch(r.body, R"(<div class="post-head"><h1>([^<]*)</h1>)", &title);
    RE2::PartialMatch(r.body, R"(<span>作者 ([^<]*)</span>)", &author);
    return title.empty() ? "" : title + " by " + author;
}

const char* const kSnippetByID = "FROM snippets WHERE id = \\? AND user_id = \\?";

const std::vector<ReadCase> kReadCases = {
    {"meta", [](Workspace& w) { return w.root.Get("meta"); }, field("/user/username")},
    {"token_get", [](Workspace& w) { return w.root.Get("token_get"); }, field("/token"),
     {"SELECT api_token FROM users WHERE id"}},
    {"quick_add", [](Workspace& w) { return w.visitor.Post("quick_add", {{"token", w.token}, {"content", "q"}}); },
     field("/item/content"), {"FROM users WHERE api_token"}},
    {"list", [](Workspace& w) { return w.root.Get("list"); }},
    {"search", [](Workspace& w) { return w.root.Get("search&q=v2"); }},
    {"revisions", [](Workspace& w) { return w.root.Get("revisions&id=" + w.snippet); }, field("/items/0/title"),
     {kSnippetByID}},
    {"revision_get", [](Workspace& w) { return w.root.Get("revision_get&id=" + w.revision); }, field("/revision/content"),
     {"FROM revisions t WHERE t.id"}},
    {"public_list", [](Workspace& w) { return w.visitor.Get("public_list"); }},
    {"public_view", [](Workspace& w) { return w.visitor.Get("public_view&slug=" + w.slug); }, field("/item/content"),
     {"s.pub_slug = \\?"}},
    {"comment_list", [](Workspace& w) { return w.root.Get("comment_list"); }},
    {"att_list", [](Workspace& w) { return w.root.Get("att_list"); }},
    {"file", [](Workspace& w) { return w.root.Get("file&id=" + w.attachment); }, body,
     {"FROM attachments.* WHERE id = \\? AND user_id"}},
    {"att_check", [](Workspace& w) { return w.root.Get("att_check"); }},
    {"todo_list", [](Workspace& w) { return w.root.Get("todo_list"); }},
    {"export", [](Workspace& w) { return w.root.Get("export"); }},
    {"fork", [](Workspace& w) { return w.root.Post("fork", {{"id", w.snippet}}); }, field("/item/content"),
     {kSnippetByID}},
    {"revision_restore", [](Workspace& w) { return w.root.Post("revision_restore", {{"id", w.revision}}); },
     field("/item/content"), {"FROM revisions t WHERE t.id", kSnippetByID}},
    {"publish", [](Workspace& w) { return w.root.Post("publish", {{"id", w.other}}); }, field("/item/isPublic"),
     {kSnippetByID}},
    {"unpublish", [](Workspace& w) { return w.root.Post("unpublish", {{"id", w.snippet}}); }, field("/item/isPublic"),
     {kSnippetByID}},
    {"pin", [](Workspace& w) { return w.root.Post("pin", {{"id", w.snippet}, {"pinned", true}}); }, field("/item/pinned"),
     {kSnippetByID}},
    {"comment_review",
     [](Workspace& w) { return w.root.Post("comment_review", {{"id", w.comment}, {"act", "approve"}}); },
     field("/item/status"), {"FROM comments c WHERE c.id"}},
    {"comment_reply", [](Workspace& w) { return w.root.Post("comment_reply", {{"id", w.comment}, {"text", "thanks"}}); },
     field("/item/reply"), {"FROM comments c WHERE c.id"}},
    {"anno_save, new",
     [](Workspace& w) { return w.root.Post("anno_save", {{"snippetId", w.snippet}, {"lineNo", 2}, {"note", "m"}}); },
     field("/item/note"), {kSnippetByID}},
    {"anno_save, edit",
     [](Workspace& w) { return w.root.Post("anno_save", {{"id", w.annotation}, {"lineNo", 3}, {"note", "e"}}); },
     field("/item/note"), {"WHERE a.id = \\?"}},
    {"anno_save, reply",
     [](Workspace& w) {
         return w.root.Post("anno_save", {{"kind", "reply"}, {"parentId", w.annotation}, {"note", "r"}});
     },
     field("/item/note"), {"WHERE a.id = \\?"}},
    {"att_del", [](Workspace& w) { return w.root.Post("att_del", {{"id", w.attachment}}); }, field("/ok"),
     {"FROM attachments.* WHERE id = \\? AND user_id"}},
    {"todo_set", [](Workspace& w) { return w.root.Post("todo_set", {{"id", w.snippet}, {"status", "todo"}}); },
     field("/item/todoStatus"), {kSnippetByID}},
    {"public_comment",
     [](Workspace& w) { return w.visitor.Post("public_comment", {{"slug", w.slug}, {"name", "v"}, {"content", "again"}}); },
     field("/item/content"), {"pub_slug = \\? AND is_public = 1"}},
    {"dictionary.php?content=",
     [](Workspace& w) { return Workspace::page(pages::DictionaryPage, "/dictionary.php?content=" + w.snippet, w.root); },
     field("/content"), {kSnippetByID}},
    {"post.php",
     [](Workspace& w) { return Workspace::page(pages::PostPage, "/post.php?slug=" + w.slug, w.visitor); }, postHead,
     {"pub_slug = \\? AND is_public = 1", "FROM users u WHERE u.id"}},
    {"media.php",
     [](Workspace& w) { return Workspace::page(pages::MediaPage, "/media.php?id=" + w.attachment, w.visitor); }, body,
     {"LEFT JOIN snippets s ON s.id = a.snippet_id WHERE a.id"}},
};

// A lock held elsewhere and a broken disk, each at every read.
constexpr int kReadCodes[] = {SQLITE_BUSY, SQLITE_IOERR};

// The action or page a case runs: its name up to the first comma.
std::string actionOf(const char* name) {
    std::string_view n(name);
    return std::string(n.substr(0, n.find(',')));
}

TEST(FailingStore, EveryReadingActionAnswersAFailedReadAsAFailure) {
    std::set<std::string> covered;
    for (const auto& c : kReadCases) covered.insert(actionOf(c.name));
    for (const auto& route : api::Routes()) {
        if (route.method == api::Method::Any) {
            EXPECT_TRUE(covered.count(std::string(route.name))) << route.name << " reads and is not in the table";
        }
    }

    auto w = std::make_unique<Workspace>(true);
    for (const auto& c : kReadCases) {
        std::string before = testutil::StoredState();
        Reply expected = c.run(*w);
        ASSERT_EQ(expected.status, 200) << c.name << "\n" << expected.body;
        if (c.shows) {
            ASSERT_NE(c.shows(expected), "") << c.name << "\n" << expected.body;
        }
        auto fresh = [&] {
            if (testutil::StoredState() == before) return;
            w.reset();
            w = std::make_unique<Workspace>(true);
            before = testutil::StoredState();
        };
        fresh();
        std::vector<int> metAt(c.keyed.size(), 0);
        for (int n = 1;; ++n) {
            std::string failed;
            for (int code : kReadCodes) {
                SCOPED_TRACE(std::string(c.name) + ", read " + std::to_string(n) + ", code " + std::to_string(code));
                Reply r;
                {
                    testutil::FailingStore reads;
                    reads.FailRead(n, code);
                    r = c.run(*w);
                    failed = reads.Failed();
                }
                fresh();
                if (failed.empty()) {
                    // Fewer reads than n: the action ran through.
                    EXPECT_EQ(r.status, 200) << r.body;
                    break;
                }
                EXPECT_TRUE(r.status == 200 || r.status == 500 || r.status == 503) << failed << "\n" << r.body;
                // A broken disk is no lock; only the session read says it cannot tell who is there.
                if (code != SQLITE_BUSY && r.status == 503) {
                    EXPECT_NE(r.body.find(sess::kUnreadableText), std::string::npos) << failed << "\n" << r.body;
                }
                if (r.status != 200) {
                    EXPECT_FALSE(r.json.is_object() && r.json.value("ok", true)) << failed << "\n" << r.body;
                } else if (c.shows) {
                    // A reply that succeeds shows the row, never its absence.
                    EXPECT_EQ(c.shows(r), c.shows(expected)) << failed << "\n" << r.body;
                }
                for (size_t k = 0; k < c.keyed.size(); ++k) {
                    if (!RE2::PartialMatch(failed, c.keyed[k])) continue;
                    if (metAt[k] == 0) metAt[k] = n;
                    if (metAt[k] == n) {
                        EXPECT_EQ(r.status, code == SQLITE_BUSY ? 503 : 500) << failed << "\n" << r.body;
                    }
                }
            }
            if (failed.empty()) break;
        }
    }
}

// A writing action left out of kCases would never have its writes failed: every action
// that the table guards as changing state has its case, and so does every other that
// writes something when its reading case runs.
TEST(FailingStore, EveryStateChangingActionHasItsCaseAmongTheWrites) {
    std::set<std::string> cased;
    for (const auto& c : kCases) cased.insert(actionOf(c.name));
    for (const auto& route : api::Routes()) {
        if (route.method == api::Method::Post) {
            EXPECT_TRUE(cased.count(std::string(route.name)))
                << route.name << " changes state and has no case in kCases: add one that runs it";
        }
    }

    auto w = std::make_unique<Workspace>(true);
    for (const auto& c : kReadCases) {
        if (cased.count(actionOf(c.name))) continue;
        testutil::FailingStore writes;
        writes.Fail(1, SQLITE_FULL);
        c.run(*w);
        EXPECT_EQ(writes.Failed(), "") << c.name << " writes and has no case in kCases: add one that runs it";
    }
}

}  // namespace
