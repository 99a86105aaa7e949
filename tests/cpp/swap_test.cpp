// The swap of a replace import as others meet it: visitors of the public site never wait
// for it and see the account's old published set or its new one; a swap that a fault
// breaks off ends as its answer says, in the running server and after a restart; a
// start undoes a swap that is not done and takes one that is done to its end, the old
// files away as the swap would have; every wait for an import ends at its limit.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "api_client.h"
#include "at_statement.h"
#include "failing_files.h"
#include "failing_store.h"
#include "pages/blog.h"
#include "pages/common.h"
#include "pages/dictionary.h"
#include "pages/feed.h"
#include "pages/media.h"
#include "pages/post.h"
#include "platform/crypto.h"
#include "platform/fsutil.h"
#include "platform/json.h"
#include "scoped_env.h"
#include "store/sql.h"
#include "store/staged.h"
#include "store/store.h"
#include "test_util.h"
#include "two_owners.h"

namespace {

namespace fs = std::filesystem;
using testutil::ApiClient;
using testutil::AtStatement;
using testutil::SlowStatements;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int64_t kRoot = 1;

// The identifier of item i: the published ones are the same in both sets, the others
// each set's own.
std::string itemID(const std::string& prefix, int i, int published) {
    if (i < published) return fmt::format("c{:05x}", i);
    return fmt::format("{}{:05x}", prefix == "old" ? "a" : "b", i);
}

// A backup of n items titled prefix-i, each with an annotation and a revision; the first
// `published` are published as "p-i", each with an approved comment and a file of its own.
Json backupOf(const std::string& prefix, int n, int published, const std::string& mode = "replace") {
    Json items = Json::array(), revisions = Json::array(), comments = Json::array(), attachments = Json::array();
    for (int i = 0; i < n; ++i) {
        std::string id = itemID(prefix, i, published);
        Json item = {{"id", id},
                     {"title", fmt::format("{}-{}", prefix, i)},
                     {"content", prefix + " " + std::string(1000, char('a' + i % 26))},
                     {"annotations", {{{"kind", "line"}, {"lineNo", 1}, {"note", "n"}}}}};
        if (i < published) {
            item["isPublic"] = true;
            item["pubSlug"] = fmt::format("p-{}", i);
            item["publishedAt"] = "2024-01-01T00:00:00.000Z";
            comments.push_back({{"snippetId", id}, {"content", prefix + " says"}, {"status", "approved"}});
            attachments.push_back({{"id", "f" + id},
                                   {"snippetId", id},
                                   {"filename", id + ".txt"},
                                   {"ext", "txt"},
                                   {"data", crypto::Base64Encode(prefix + " bytes of " + id)}});
        }
        items.push_back(std::move(item));
        revisions.push_back({{"snippetId", id}, {"title", "was"}, {"content", "older"}});
    }
    return {{"mode", mode},         {"items", items},           {"revisions", revisions},
            {"comments", comments}, {"attachments", attachments}, {"groups", {{prefix, "cyan"}}}};
}

std::set<std::string> titlesOf(const std::string& prefix, int from, int to) {
    std::set<std::string> out;
    for (int i = from; i < to; ++i) out.insert(fmt::format("{}-{}", prefix, i));
    return out;
}

std::set<std::string> titlesIn(const Json& list) {
    std::set<std::string> out;
    for (const auto& item : list.value("items", Json::array())) out.insert(item.value("title", ""));
    return out;
}

http::Response page(void (*handler)(http::Response&, http::Request&), const std::string& target) {
    auto req = http::Request::Make("GET", target);
    req.headers.Set("Host", "blog.test");
    http::Response res;
    handler(res, req);
    return res;
}

// What a visitor of the public site meets: the published titles, the first post with its
// comment, the blog and the feed, and the first post's file.
struct Visit {
    std::set<std::string> listed;
    std::string post, comment;
    bool blogShowsOld = false, blogShowsNew = false, feedShowsOld = false, feedShowsNew = false;
    int media = 0;
    std::string mediaBytes;
    std::vector<int> statuses;
};

Visit visit(const std::string& mediaID) {
    ApiClient visitor;
    Visit v;
    auto list = visitor.Get("public_list");
    auto view = visitor.Get("public_view&slug=p-0");
    auto blog = page(pages::BlogPage, "/blog.php");
    auto feed = page(pages::RSSXml, "/rss.xml");
    auto media = page(pages::MediaPage, "/media.php?id=" + mediaID);
    v.statuses = {list.status, view.status, blog.status, feed.status};
    v.listed = titlesIn(list.json);
    v.post = view.json["item"].value("title", "");
    if (view.json["comments"].is_array() && !view.json["comments"].empty())
        v.comment = view.json["comments"][0].value("content", "");
    std::string blogText = blog.BodyText(), feedText = feed.BodyText();
    v.blogShowsOld = blogText.find(">old-0<") != std::string::npos;
    v.blogShowsNew = blogText.find(">new-0<") != std::string::npos;
    v.feedShowsOld = feedText.find("old-0") != std::string::npos;
    v.feedShowsNew = feedText.find("new-0") != std::string::npos;
    v.media = media.status;
    v.mediaBytes = media.BodyText();
    return v;
}

// The tables a staged set brings, which only a set not yet settled leaves.
int64_t sideTables() {
    return store::QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE name GLOB 'staged_*' OR name GLOB 'retired_*'")
        .value_or(-1);
}

class Swap : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override {
        store::SetImportWait(store::kImportWait);
        store::SetLockWait(store::kLockWait);
    }
    void start() {
        root.Start();
        ASSERT_EQ(root.Post("install", {{"username", "root"}, {"password", "secret1"}}).status, 200);
    }
    ApiClient::Reply import(const Json& body) { return root.Post("import", body); }
    static int64_t count(const std::string& sql, const store::Args& args = {}) {
        return store::QueryInt(sql, args).value_or(-1);
    }
    // The attachment of the first published item, as it stands.
    static std::string firstFile() {
        return store::QueryText("SELECT id FROM attachments WHERE snippet_id = 'c00000'").value_or("");
    }
    std::set<std::string> listed() { return titlesIn(root.Get("list").json); }

    testutil::FreshStore db;
    testutil::ScopedEnv uploads{"TARNWICK_UPLOAD_DIR", std::nullopt};
    testutil::ScopedEnv allowReg{"TARNWICK_ALLOW_REG", std::nullopt};
    ApiClient root;
};

// A visitor who comes while the swap moves the account's unpublished rows goes through
// at once and sees the old published set whole; one who comes as the published rows
// change over sees the new set whole. Neither meets a part of each.
TEST_F(Swap, VisitorsNeverWaitForASwapAndSeeTheOldPublishedSetOrTheNew) {
    const int n = 3000, published = 5;
    ASSERT_EQ(import(backupOf("old", n, published)).status, 200);
    std::string oldFile = firstFile();
    std::atomic<bool> changingOver{false}, endedBeforeChangeOver{false};
    std::future<Visit> during, atChangeOver;
    AtStatement midSwap("INSERT INTO snippets (", [&] {
        during = std::async(std::launch::async, [&] {
            Visit v = visit(oldFile);
            endedBeforeChangeOver = !changingOver;
            return v;
        });
    });
    AtStatement changeOver("INSERT INTO retired_", [&] {
        changingOver = true;
        atChangeOver = std::async(std::launch::async, [&] { return visit(oldFile); });
    }, "id IN (SELECT id FROM staged_shown)");
    auto r = import(backupOf("new", n, published));
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(during.valid() && atChangeOver.valid()) << "no swap seen";

    Visit old = during.get();
    EXPECT_TRUE(endedBeforeChangeOver) << "the visitor waited for the swap";
    EXPECT_EQ(old.statuses, (std::vector<int>{200, 200, 200, 200}));
    EXPECT_EQ(old.listed, titlesOf("old", 0, published));
    EXPECT_EQ(old.post, "old-0");
    EXPECT_EQ(old.comment, "old says");
    EXPECT_TRUE(old.blogShowsOld && !old.blogShowsNew);
    EXPECT_TRUE(old.feedShowsOld && !old.feedShowsNew);
    EXPECT_EQ(old.media, 200);
    EXPECT_EQ(old.mediaBytes, "old bytes of c00000");

    Visit fresh = atChangeOver.get();
    EXPECT_EQ(fresh.statuses, (std::vector<int>{200, 200, 200, 200}));
    EXPECT_EQ(fresh.listed, titlesOf("new", 0, published));
    EXPECT_EQ(fresh.post, "new-0");
    EXPECT_EQ(fresh.comment, "new says");
    EXPECT_TRUE(!fresh.blogShowsOld && fresh.blogShowsNew);
    EXPECT_TRUE(!fresh.feedShowsOld && fresh.feedShowsNew);
    EXPECT_EQ(fresh.media, 404);
    EXPECT_EQ(page(pages::MediaPage, "/media.php?id=" + firstFile()).BodyText(), "new bytes of c00000");

    EXPECT_EQ(listed(), titlesOf("new", 0, n));
    EXPECT_EQ(count("SELECT COUNT(*) FROM comments"), published);
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts"), count("SELECT COUNT(*) FROM snippets"));
    EXPECT_EQ(sideTables(), 0);
}

// What a post page of the backups above shows: the set ("old", "new") of each title and
// comment, and how many neighbours, related posts and comments it has.
struct PostShown {
    std::set<std::string> sets;
    std::array<int, 3> counts{};  // neighbours, related posts, comments
};

PostShown postShown(const std::string& body) {
    static const RE2 part(R"re((<h1>|<span class="pn-t">|<h3>|<div class="body">)(\w+)(?:-\d+| says)<)re");
    PostShown shown;
    re2::StringPiece rest(body);
    std::string tag, set;
    while (RE2::FindAndConsume(&rest, part, &tag, &set)) {
        shown.sets.insert(set);
        if (tag == "<span class=\"pn-t\">") ++shown.counts[0];
        if (tag == "<h3>") ++shown.counts[1];
        if (tag == "<div class=\"body\">") ++shown.counts[2];
    }
    return shown;
}

// A post page that the change-over meets between its reads (here it lands inside one of
// them) shows the post with the neighbours, related posts and comments of one set, though
// the list it reads is cached for the version it read before the change-over.
TEST_F(Swap, APostPageShowsOneSetThoughTheChangeOverLandsBetweenItsReads) {
    const int n = 10, published = 5;
    const std::string post = "/post.php?slug=p-2";
    for (const char* read : {"WHERE pub_slug = ? AND is_public = 1", "FROM users u WHERE u.id = ?",
                             "FROM comments c WHERE c.snippet_id = ?"}) {
        ASSERT_EQ(import(backupOf("old", n, published)).status, 200);
        PostShown old = postShown(page(pages::PostPage, post).BodyText());  // caches the old set's list
        EXPECT_EQ(old.sets, std::set<std::string>{"old"}) << read;
        bool changedOver = false;
        http::Response across;
        {
            testutil::AtRead changeOver(read, [&] { changedOver = import(backupOf("new", n, published)).status == 200; });
            across = page(pages::PostPage, post);
        }
        ASSERT_TRUE(changedOver) << read;
        EXPECT_EQ(across.status, 200) << read;
        PostShown shown = postShown(across.BodyText());
        EXPECT_EQ(shown.sets, std::set<std::string>{"new"}) << read;
        EXPECT_EQ(old.counts, (std::array<int, 3>{2, 4, 1})) << read;
        EXPECT_EQ(shown.counts, old.counts) << read;
    }
}

// Each look-up of the user waits for the user's own swap, whatever reads it: the
// dictionary's article text too, which a swap half done would not find.
TEST_F(Swap, EveryLookUpOfTheUserWaitsForTheUsersOwnSwap) {
    const int n = 1500;
    ASSERT_EQ(import(backupOf("old", n, 0)).status, 200);
    // Unpublished and in both sets, under one identifier; copied in late in the swap.
    std::string id = store::QueryText("SELECT id FROM snippets WHERE title = 'old-1400'").value_or("");
    Json next = backupOf("new", n, 0);
    next["items"][1400]["id"] = id;
    ApiClient reader = root;
    std::future<http::Response> content;
    AtStatement midSwap("INSERT INTO snippets (", [&] {
        content = std::async(std::launch::async, [&] {
            auto req = http::Request::Make("GET", "/dictionary.php?content=" + id);
            req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + reader.cookie);
            http::Response res;
            pages::DictionaryPage(res, req);
            return res;
        });
        testutil::untilOthersWait();
    });
    ASSERT_EQ(import(next).status, 200);
    ASSERT_TRUE(content.valid()) << "no swap seen";
    auto res = content.get();
    EXPECT_EQ(res.status, 200) << res.BodyText();
    EXPECT_TRUE(res.BodyText().starts_with(R"({"content":"new )")) << res.BodyText().substr(0, 100);
}

// Every wait for an import ends at its limit with a reply that says why: the user's own
// write while the import writes its set, the user's own read and page while the swap
// runs, and clearing all content.
TEST_F(Swap, WaitsForAnImportEndAtTheirLimit) {
    ASSERT_EQ(import(backupOf("old", 2000, 1)).status, 200);
    store::SetImportWait(milliseconds(150));
    ApiClient writer = root, reader = root, admin = root;
    std::string session = root.cookie;
    auto dashboard = [&] {
        auto req = http::Request::Make("GET", "/dictionary.php");
        req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + session);
        http::Response res;
        pages::WithReadableSessions(pages::DictionaryPage)(res, req);
        return res;
    };
    std::future<ApiClient::Reply> saved, read, cleared;
    std::future<http::Response> shown;
    {
        // The set's first rows and the swap's first slices come slowly, so that each part
        // lasts past the limit.
        SlowStatements staged("INSERT INTO staged_snippets", milliseconds(30), 20);
        SlowStatements copied("INSERT INTO snippets (", milliseconds(30), 20);
        AtStatement staging("INSERT INTO staged_snippets", [&] {
            saved = std::async(std::launch::async, [&] { return writer.Post("save", {{"title", "x"}}); });
        });
        AtStatement swapping("INSERT INTO snippets (", [&] {
            read = std::async(std::launch::async, [&] { return reader.Get("list"); });
            shown = std::async(std::launch::async, dashboard);
            cleared = std::async(std::launch::async, [&] { return admin.Post("clear_data"); });
        });
        ASSERT_EQ(import(backupOf("new", 2000, 1)).status, 200);
    }
    ASSERT_TRUE(saved.valid() && read.valid() && shown.valid() && cleared.valid());
    auto s = saved.get(), l = read.get(), c = cleared.get();
    EXPECT_EQ(s.status, 503);
    EXPECT_EQ(s.json, testutil::ErrorBody(store::kImportRunningText));
    EXPECT_EQ(l.status, 503);
    EXPECT_EQ(l.json, testutil::ErrorBody(store::kSwapRunningText));
    EXPECT_EQ(c.status, 503);
    EXPECT_EQ(c.json, testutil::ErrorBody(store::kSwapRunningText));
    auto p = shown.get();
    EXPECT_EQ(p.status, 503);
    EXPECT_NE(p.BodyText().find(store::kSwapRunningText), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets WHERE title = 'x'"), 0);
    EXPECT_EQ(listed(), titlesOf("new", 0, 2000));
}

// What the account holds as read from the store, and the files of the uploads.
struct Account {
    std::set<std::string> titles;
    int64_t annotations = 0, revisions = 0, comments = 0, attachments = 0;
    // Snippets the search's mirror holds.
    int64_t mirrored = 0;
    std::set<std::string> files;
    bool operator==(const Account&) const = default;
};

Account account() {
    Account a;
    EXPECT_TRUE(store::Query("SELECT title FROM snippets WHERE user_id = 1", {},
                             [&](const store::Row& r) { a.titles.insert(r.Text(0)); }));
    auto n = [](const char* table) {
        return store::QueryInt(fmt::format("SELECT COUNT(*) FROM {} WHERE user_id = 1", table)).value_or(-1);
    };
    a.annotations = n("annotations");
    a.revisions = n("revisions");
    a.comments = n("comments");
    a.attachments = n("attachments");
    a.mirrored = store::QueryInt("SELECT COUNT(*) FROM snippets s WHERE user_id = 1 AND "
                                 "EXISTS (SELECT 1 FROM snippets_fts f WHERE f.rowid = s.rowid)")
                     .value_or(-1);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(store::UploadDir(), ec), end; !ec && it != end; it.increment(ec))
        a.files.insert(fs::relative(it->path(), store::UploadDir()).string());
    return a;
}

std::ostream& operator<<(std::ostream& os, const Account& a) {
    return os << a.titles.size() << " titles, " << a.annotations << " annotations, " << a.revisions
              << " revisions, " << a.comments << " comments, " << a.attachments << " attachments, " << a.mirrored
              << " mirrored, " << a.files.size() << " files";
}

// A start finds a swap where a crash left it. One that is done (its last commit, with
// the mark that it is done, went through) it takes to its end, the old rows' files going
// as the swap itself takes them away once it is in place (when the set brings bytes of
// its own), also while the side tables were dropped. One that is not done it undoes,
// whatever moment the crash came: the old rows come back with their files, and the
// files the set brought go.
TEST_F(Swap, AStartFinishesADoneSwapAndUndoesOneThatIsNot) {
    struct Case {
        const char* name;
        const char* state;  // where the crash left the set
        bool bringsBytes;
    };
    const Case cases[] = {
        {"swap begun", "swapping", true},       {"copying", "copying", true},
        {"done, its tables half dropped", "done", true}, {"done, a set without bytes", "done", false},
    };
    ASSERT_EQ(import(backupOf("old", 20, 2)).status, 200);
    const Json next = backupOf("new", 20, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(import(backupOf("old", 20, 2)).status, 200);
        std::set<std::string> oldFiles;
        ASSERT_TRUE(store::Query("SELECT path FROM attachments WHERE user_id = 1", {},
                                 [&](const store::Row& r) { oldFiles.insert(r.Text(0)); }));
        ASSERT_EQ(oldFiles.size(), 2u);
        const Account before = account();
        // The crash: from a statement on nothing is written, as in a process that is
        // gone, nor any file removed. The swap runs up to it: the first move of an old row
        // aside, the change-over once the new rows are copied, or past the mark that it is
        // done.
        Json body = next;
        if (!c.bringsBytes) {
            for (auto& a : body["attachments"]) a.erase("data");
        }
        bool done = std::string(c.state) == "done";
        bool copying = std::string(c.state) == "copying";
        std::string crashAt = done ? "UPDATE staged_import SET state" : "INSERT INTO retired_";
        testutil::FailingStore crash;
        testutil::FailingFiles files(db.dir());
        {
            AtStatement at(crashAt, [&] {
                // Past the mark that it is done: its commit goes through, nothing after it.
                crash.FailFrom(done ? 3 : 1, SQLITE_IOERR);
                files.Fail(testutil::FailingFiles::Call::Remove, 1, EIO);
            }, copying ? "id IN (SELECT id FROM staged_shown)" : "", done ? 3 : 1);
            store::SetImportWait(milliseconds(50));
            auto r = import(body);
            EXPECT_EQ(r.status, done ? 200 : 503) << r.body;
        }
        store::StopSettling();
        crash.Heal();
        files.Heal();
        store::SetImportWait(store::kImportWait);
        ASSERT_EQ(store::QueryText("SELECT state FROM staged_import").value_or(""), c.state);

        ASSERT_FALSE(store::OpenAt(db.dir()));  // the next start
        EXPECT_EQ(sideTables(), 0);
        if (!done) {
            EXPECT_EQ(account(), before);
            EXPECT_EQ(page(pages::MediaPage, "/media.php?id=" + firstFile()).BodyText(), "old bytes of c00000");
            continue;
        }
        EXPECT_EQ(listed(), titlesOf("new", 0, 20));
        for (const auto& name : oldFiles)
            EXPECT_EQ(fs::exists(fsutil::Join(store::UploadDir(), name)), !c.bringsBytes) << name;
        if (c.bringsBytes) {
            EXPECT_EQ(page(pages::MediaPage, "/media.php?id=" + firstFile()).BodyText(), "new bytes of c00000");
        }
    }
}

// ---- faults in the middle of a swap ----

// A lock that another connection holds on the database file from the moment it can
// take it (the swap's slice that runs lets go of the file first) until it is let go.
class OutsideLock {
public:
    explicit OutsideLock(const std::string& dir) : db_(dir + "/app.sqlite", SQLite::OPEN_READWRITE) {
        db_.setBusyTimeout(20000);
    }
    ~OutsideLock() { Release(); }
    void Take() {
        taker_ = std::thread([this] {
            db_.exec("BEGIN EXCLUSIVE");
            taken_.set_value();
            released_.get_future().wait();
            db_.exec("ROLLBACK");
        });
    }
    void WaitTaken() { taken_.get_future().wait(); }
    void Release() {
        if (!taker_.joinable()) return;
        released_.set_value();
        taker_.join();
    }

private:
    SQLite::Database db_;
    std::thread taker_;
    std::promise<void> taken_, released_;
};

// Where the fault comes: as the swap begins (the mark that it counts), amid the copying
// of the new rows, or as the published rows are readied to change over.
struct Moment {
    const char* name;
    const char* start;
    int nth;
};
constexpr Moment kMoments[] = {
    {"as the swap begins", "INSERT INTO staged_progress", 1},
    {"amid the swap", "INSERT INTO snippets (", 2},
    {"before the change-over", "DELETE FROM snippets_fts", 1},
};

// How long the fault lasts beside how long a request waits: within it, the request
// undoes the swap itself; past it, the undo goes on in the background.
struct Patience {
    const char* name;
    milliseconds wait, fault;
};
constexpr Patience kPatience[] = {
    {"a fault the request outlasts", milliseconds(8000), milliseconds(700)},
    {"a fault that outlasts the request", milliseconds(300), milliseconds(1500)},
};

// A fault of the disk or of another process, from Start until End.
class Fault {
public:
    virtual ~Fault() = default;
    virtual void Start() = 0;
    virtual void End() = 0;
    // Whether it can only come between two transactions (another process cannot take
    // the file while the store writes it).
    virtual bool BetweenTransactions() const { return false; }
};

class LockFault : public Fault {
public:
    explicit LockFault(const std::string& dir) : dir_(dir) {}
    void Start() override {
        lock_ = std::make_unique<OutsideLock>(dir_);
        lock_->Take();
        lock_->WaitTaken();
    }
    void End() override { lock_.reset(); }
    bool BetweenTransactions() const override { return true; }

private:
    std::string dir_;
    std::unique_ptr<OutsideLock> lock_;
};

// A data directory that turned read-only: every write of the store and every change to
// a file there is refused.
class ReadOnlyFault : public Fault {
public:
    explicit ReadOnlyFault(const std::string& dir) : files_(dir) {}
    void Start() override {
        store_.FailFrom(1, SQLITE_READONLY);
        using Call = testutil::FailingFiles::Call;
        for (auto call : {Call::CreateTemp, Call::Create, Call::Write, Call::Rename, Call::Remove})
            files_.Fail(call, 1, EROFS);
    }
    void End() override {
        store_.Heal();
        files_.Heal();
    }

private:
    testutil::FailingStore store_;
    testutil::FailingFiles files_;
};

class FullDiskFault : public Fault {
public:
    explicit FullDiskFault(testutil::SmallDisk& disk) : disk_(disk) {}
    void Start() override { disk_.Fill(); }
    void End() override { disk_.Empty(); }

private:
    testutil::SmallDisk& disk_;
};

// Brings the fault at the moment (for one that comes between transactions, at the next
// begin after it), and ends it after a while on a thread of its own.
class FaultAt : public testutil::OverWrites {
public:
    FaultAt(Fault& fault, const Moment& moment, milliseconds lasting)
        : fault_(fault), moment_(moment), lasting_(lasting) {}
    ~FaultAt() override {
        Remove();
        WaitEnded();
    }
    bool Started() const { return started_; }
    void WaitEnded() {
        if (ending_.joinable()) ending_.join();
    }

protected:
    void Seen(std::string_view sql) override {
        if (sql.starts_with(moment_.start) && ++seen_ == moment_.nth) armed_ = true;
        if (!armed_ || started_ || (fault_.BetweenTransactions() && !sql.starts_with("BEGIN IMMEDIATE"))) return;
        started_ = true;
        fault_.Start();
        ending_ = std::thread([this] {
            std::this_thread::sleep_for(lasting_);
            fault_.End();
        });
    }

private:
    Fault& fault_;
    Moment moment_;
    milliseconds lasting_;
    int seen_ = 0;
    bool armed_ = false;
    std::atomic<bool> started_{false};
    std::thread ending_;
};

// Waits until the account is let go and the set gone, or a while has passed.
bool settled(ApiClient& owner) {
    auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
        if (owner.Get("list").status == 200 &&
            store::QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE name GLOB 'staged_*'").value_or(1) == 0)
            return true;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

// The account with its old snippet edited.
Account edited(Account a) {
    a.titles.erase("old-10");
    a.titles.insert("edited");
    a.revisions += 1;
    return a;
}

// A swap that a fault breaks off, as it begins or amid it, the fault lasting less or
// more than a request waits: the reply says that nothing changed (or that the old
// content is being put back), and so it is, in the running server right after the
// answer (the account's reads wait or answer the old set, its writes are refused while
// the undo runs), once the fault is over, and after a restart; an edit made once the
// account is let go stays through a restart and another user's replace.
TEST(SwapFaults, ASwapBrokenOffByAFaultEndsWhollyAsItsAnswerSays) {
    testutil::SmallDisk disk{64 << 20};
    testutil::TempDir tmp;
    std::vector<std::string> faults = {"an outside lock", "a read-only data directory"};
    if (disk.ok()) faults.push_back("a full disk");
    int round = 0;
    for (const auto& faultName : faults) {
        for (const auto& moment : kMoments) {
            for (const auto& patience : kPatience) {
                SCOPED_TRACE(faultName + ", " + moment.name + ", " + patience.name);
                std::string dir = fmt::format("{}/data-{}", disk.ok() ? disk.path() : tmp.path(), round++);
                ASSERT_FALSE(store::OpenAt(dir));
                store::ProbeFTS();
                testutil::ScopedEnv uploads{"TARNWICK_UPLOAD_DIR", std::nullopt};
                testutil::ScopedEnv allowReg{"TARNWICK_ALLOW_REG", std::nullopt};
                ApiClient root, bob;
                root.Start();
                bob.Start();
                ASSERT_EQ(root.Post("install", {{"username", "root"}, {"password", "secret1"}}).status, 200);
                ASSERT_EQ(bob.Post("register", {{"username", "bob"}, {"password", "secret1"}}).status, 200);
                ASSERT_EQ(root.Post("import", backupOf("old", 200, 3)).status, 200);
                const Account before = account();
                const std::string old10 = itemID("old", 10, 3);

                store::SetLockWait(milliseconds(100));
                store::SetImportWait(patience.wait);
                std::unique_ptr<Fault> fault;
                if (faultName == "an outside lock") fault = std::make_unique<LockFault>(dir);
                else if (faultName == "a read-only data directory") fault = std::make_unique<ReadOnlyFault>(dir);
                else fault = std::make_unique<FullDiskFault>(disk);
                ApiClient::Reply r;
                ApiClient::Reply list, save;
                {
                    FaultAt at(*fault, moment, patience.fault);
                    r = root.Post("import", backupOf("new", 300, 3));
                    ASSERT_TRUE(at.Started());
                    // Right after the answer, the fault still there or not.
                    store::SetImportWait(milliseconds(100));
                    ApiClient reader = root, writer = root;
                    list = reader.Get("list");
                    save = writer.Post("save", {{"id", old10}, {"title", "edited"}, {"content", "meanwhile"}});
                    at.WaitEnded();
                }
                if (r.status == 500) {
                    EXPECT_EQ(r.json, testutil::ErrorBody("导入失败，未做任何更改"));
                } else {
                    EXPECT_EQ(r.status, 503) << r.body;
                    EXPECT_EQ(r.json, testutil::ErrorBody(store::kUndoingText));
                    EXPECT_EQ(patience.wait, milliseconds(300)) << "the request gave up on a fault it could outlast";
                }
                if (list.status == 200) {
                    EXPECT_EQ(titlesIn(list.json), before.titles);
                } else {
                    EXPECT_EQ(list.status, 503) << list.body;
                }
                bool editedMeanwhile = save.status == 200;
                if (!editedMeanwhile) {
                    EXPECT_TRUE(save.status == 503 || save.status == 500) << save.body;
                }

                // Once the fault is over.
                store::SetImportWait(store::kImportWait);
                ASSERT_TRUE(settled(root));
                EXPECT_EQ(account(), editedMeanwhile ? edited(before) : before);
                if (!editedMeanwhile) {
                    ASSERT_EQ(root.Post("save", {{"id", old10}, {"title", "edited"}, {"content", "later"}}).status, 200);
                }

                // After a restart, and after another user's replace.
                ASSERT_FALSE(store::OpenAt(dir));
                EXPECT_EQ(account(), edited(before));
                EXPECT_EQ(bob.Post("import", backupOf("bob", 5, 0)).status, 200);
                EXPECT_EQ(account(), edited(before));
                EXPECT_EQ(sideTables(), 0);
                store::SetLockWait(store::kLockWait);
            }
        }
    }
}

// A swap that a lasting fault broke off keeps the account while it is undone, and every
// answer says so: the import's, the owner's read once it has waited, and the owner's
// write at once (it is refused, never left to wait for the undo). The undo could not
// even write that it had begun, so however the server then stops, the next start finds
// a swap in the midst: it undoes it, and the account comes back wholly old, files and all.
TEST(SwapFaults, AnAccountHeldForItsUndoSaysSoAndTheNextStartRestoresIt) {
    const Moment moments[] = {
        {"amid moving the old rows aside", "INSERT INTO retired_", 1},
        {"amid copying the new rows in", "INSERT INTO snippets (", 2},
    };
    testutil::TempDir tmp;
    for (size_t m = 0; m < std::size(moments); ++m) {
        const Moment& moment = moments[m];
        SCOPED_TRACE(moment.name);
        std::string dir = fmt::format("{}/data-{}", tmp.path(), m);
        ASSERT_FALSE(store::OpenAt(dir));
        store::ProbeFTS();
        testutil::ScopedEnv uploads{"TARNWICK_UPLOAD_DIR", std::nullopt};
        testutil::ScopedEnv allowReg{"TARNWICK_ALLOW_REG", std::nullopt};
        ApiClient root;
        root.Start();
        ASSERT_EQ(root.Post("install", {{"username", "root"}, {"password", "secret1"}}).status, 200);
        ASSERT_EQ(root.Post("import", backupOf("old", 200, 3)).status, 200);
        const Account before = account();

        ReadOnlyFault fault(dir);
        ApiClient::Reply r;
        {
            AtStatement at(moment.start, [&] { fault.Start(); }, "", moment.nth);
            store::SetImportWait(milliseconds(300));
            r = root.Post("import", backupOf("new", 300, 3));
            ASSERT_TRUE(at.Fired());
        }
        EXPECT_EQ(r.status, 503) << r.body;
        EXPECT_EQ(r.json, testutil::ErrorBody(store::kUndoingText));
        ApiClient reader = root, writer = root;
        auto read = reader.Get("list");
        EXPECT_EQ(read.status, 503) << read.body;
        EXPECT_EQ(read.json, testutil::ErrorBody(store::kUndoingText));
        // Given all the time a request may wait, the write answers while the fault lasts.
        store::SetImportWait(store::kImportWait);
        auto saving = std::async(std::launch::async, [&] {
            return writer.Post("save", {{"id", itemID("old", 10, 3)}, {"title", "edited"}, {"content", "meanwhile"}});
        });
        bool answered = saving.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // The server stops: nothing more is written. Then the fault is over.
        store::StopSettling();
        fault.End();
        auto save = saving.get();
        EXPECT_TRUE(answered) << "the write waited for the undo";
        EXPECT_EQ(save.status, 503) << save.body;
        EXPECT_EQ(save.json, testutil::ErrorBody(store::kUndoingText));
        std::string state = store::QueryText("SELECT state FROM staged_import").value_or("");
        EXPECT_TRUE(state == "swapping" || state == "copying") << state;

        ASSERT_FALSE(store::OpenAt(dir));  // the next start
        EXPECT_EQ(account(), before);
        EXPECT_EQ(sideTables(), 0);
        store::SetImportWait(store::kImportWait);
    }
}

// A set's state moves only from the states its table lets it come from, checked by the
// statement that writes it, so that what another settling wrote meanwhile is never
// written over. A swap is not marked done over an undo that has begun: it is undone and
// says so. An undo does not begin over a swap that is done: no old row is put back over
// it. No path of the store meets these, so the state is written by hand at the move.
TEST_F(Swap, AStateMoveThatTheTableRefusesLeavesTheSetAsItStands) {
    ASSERT_EQ(import(backupOf("old", 300, 2)).status, 200);
    const Account before = account();
    auto plant = [](const char* state) {
        EXPECT_TRUE(store::Exec(fmt::format("UPDATE staged_import SET state = '{}'", state)));
    };
    {
        // The swap's third move is to done; the plant goes back with the change-over.
        AtStatement done("UPDATE staged_import SET state = ? WHERE state IN (?)", [&] { plant("undoing"); }, "", 3);
        auto r = import(backupOf("new", 300, 2));
        EXPECT_TRUE(done.Fired());
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_EQ(r.json, testutil::ErrorBody("导入失败，未做任何更改"));
    }
    EXPECT_EQ(account(), before);
    EXPECT_EQ(sideTables(), 0);

    std::set<std::string> atUndo;
    {
        // The first slice of new rows lasts long enough to be committed; the next fails.
        testutil::FailingStore fault;
        SlowStatements slow("INSERT INTO snippets (", milliseconds(250), 1);
        AtStatement copying("INSERT INTO snippets (", [&] { fault.Fail(1, SQLITE_IOERR); }, "", 2);
        // The one move that may come from several states.
        AtStatement undoing("UPDATE staged_import SET state = ? WHERE state IN (?, ?", [&] {
            plant("done");
            atUndo = account().titles;
        });
        store::SetImportWait(milliseconds(200));
        auto r = import(backupOf("new", 300, 2));
        ASSERT_TRUE(undoing.Fired());
        EXPECT_EQ(r.status, 503) << r.body;
    }
    EXPECT_NE(atUndo, before.titles);
    auto until = Clock::now() + std::chrono::seconds(30);
    while (sideTables() != 0 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(sideTables(), 0);
    EXPECT_EQ(account().titles, atUndo);
}

}  // namespace
