// Every action that writes, with its writes failing one by one: the first, then the
// second, and so on until the action runs through. Each failure is answered as an
// error, never as a success, and leaves every stored row and file as it was.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "api_client.h"
#include "failing_store.h"
#include "http/request.h"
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

}  // namespace
