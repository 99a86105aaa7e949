/*
 * Drives the export, import and clear actions through in-process API clients and checks the
 * replies against the rows in the store and the files in the upload directory. A fixture supplies
 * two users, a temporary site root and helpers that save, upload, export and import; free
 * functions build item lists and normalise exported documents so that two of them can be compared.
 * The concurrency tests hook SQL statements by their opening text and start other requests from
 * the hook, so they depend on the wording of the store's statements. Clients used on several
 * threads are copied first, one to a thread.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/api.h"
#include "api/auth_actions.h"
#include "api/backup_actions.h"
#include "at_statement.h"
#include "db_probe.h"
#include "image_makers.h"
#include "platform/crypto.h"
#include "platform/fsutil.h"
#include "platform/json.h"
#include "platform/strings.h"
#include "platform/timeutil.h"
#include "platform/utf8.h"
#include "scoped_env.h"
#include "sess/sess.h"
#include "store/attachments.h"
#include "store/settings.h"
#include "store/snippets.h"
#include "store/sql.h"
#include "store/staged.h"
#include "store/store.h"
#include "test_util.h"
#include "two_owners.h"
#include "upload_form.h"

namespace {

namespace fs = std::filesystem;
using testutil::ApiClient;
using testutil::AtStatement;
using testutil::ScopedEnv;
using testutil::SlowStatements;
using testutil::untilOthersWait;
namespace rows = testutil::rows;

// root (the administrator, 1) and bob (2) on a fresh store; uploads in the data
// directory, a site root without older upload directories, the default media limits.
class Backup : public testutil::TwoOwners, public ::testing::Test {
protected:
    // Saves through the API and returns the item's id from the reply. A body that carries an "id"
    // updates that item, which is how tests make a revision: save, then save again with the id.
    // The check is an EXPECT because ASSERT macros need a function that returns void.
    static std::string savedID(ApiClient& c, const Json& body) {
        auto r = c.Post("save", body);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json["item"].value("id", "");
    }
    // Posts a multipart form whose parts are name, value and optional file name; only the "file"
    // part has the last. The CSRF token travels as a form field here. The result is the
    // attachment's id, and callers get the stored file name by adding the extension, as in
    // upload(...) + ".txt".
    static std::string upload(ApiClient& c, const std::string& snippet, const std::string& name,
                              const std::string& data) {
        auto req = testutil::uploadRequest(
            testutil::formBody({{"csrf", c.csrf, std::nullopt}, {"snippetId", snippet, std::nullopt}, {"file", data, name}}));
        auto r = c.Run(req);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json["item"].value("id", "");
    }
    // The media value is passed on as raw query text, so that tests can also send values such as
    // "2" or "true". A reply that does not parse gives a null document, which then fails the
    // caller's own comparisons.
    static Json exported(ApiClient& c, const std::string& media = "1") {
        auto r = c.Get("export&media=" + media);
        EXPECT_EQ(r.status, 200) << r.body;
        return jsonx::Parse(r.body).value_or(Json());
    }
    // Only for imports that must succeed, because the helper expects status 200. Tests of refused
    // or failing imports call Post or Run themselves and look at the status.
    static Json imported(ApiClient& c, const Json& body) {
        auto r = c.Post("import", body);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json;
    }
    // The reply of an import with the given counts; every other count 0.
    static Json counts(std::string mode, std::map<std::string, int64_t> given) {
        // The whole reply is compared with this object, so a count that is wrong, missing or
        // unexpectedly above 0 fails alike. Names in "given" that the list below lacks are dropped
        // without a word; a count newly added to the reply has to be added to the list too.
        Json want = {{"ok", true}, {"mode", mode}};
        for (auto key : {"added", "annotations", "replies", "attachments", "titleAdjusted", "mediaSkipped", "comments",
                         "revisions", "events", "groups", "site"})
            want[key] = given.count(key) ? given[key] : 0;
        return want;
    }
    // A query that yields nothing becomes -1, a value COUNT(*) cannot have. Without that, a
    // failing query would pass for the 0 that many tests expect.
    static int64_t count(const std::string& sql, const store::Args& args = {}) {
        return store::QueryInt(sql, args).value_or(-1);
    }
    static std::string text(const std::string& sql, const store::Args& args = {}) {
        return store::QueryText(sql, args).value_or("<none>");
    }
    // An attachment row of root's written directly, for files that no upload made.
    static void addAttachmentRow(const std::string& id, const std::string& snippet, const std::string& filename,
                                 const std::string& path, const std::string& created = "c") {
        // The MIME type and extension are fixed to plain text whatever the path says. The created
        // text matters where exports are compared by position, since the export lists the oldest
        // attachment first.
        rows::AddAttachment({id, snippet, kRoot, filename, "text/plain", "txt", path, created});
    }
    static std::string fileIn(const std::string& name) {
        return fsutil::ReadFile(fsutil::Join(store::UploadDir(), name)).value_or("<none>");
    }
    // Lists the plain files directly in the upload directory. With an error code the iterator
    // yields nothing for a missing directory instead of throwing, so that case reads as an empty
    // list. Names are sorted because directory order is unspecified and tests compare whole lists.
    static std::vector<std::string> uploadFiles() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(store::UploadDir(), ec))
            if (!e.is_directory()) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Has to be declared before rootEnv: members are initialised in the order of declaration, and
    // rootEnv takes site.path(). Destruction runs the other way round, so the variable's guard
    // goes before the directory it names.
    testutil::TempDir site;
    ScopedEnv uploadEnv{"TARNWICK_UPLOAD_DIR", std::nullopt};
    ScopedEnv rootEnv{"TARNWICK_SITE_ROOT", site.path()};
    ScopedEnv maxEnv{"TARNWICK_BACKUP_MEDIA_MAX", std::nullopt};
    ScopedEnv totalEnv{"TARNWICK_BACKUP_MEDIA_TOTAL_MAX", std::nullopt};
};

// ---- the round trip ----

// Old identifier to new for the records an import renews, paired by everything
// else they hold.
std::map<std::string, std::string> renewedIDs(const Json& before, const Json& after) {
    // The pairing key is the encoded record without the fields an import renews. snippetId stays
    // in it, so this works only where the items kept their identifiers. Two records alike in all
    // else would share one key and one of them would be lost, which is why the test data gives
    // records different texts, such as the replies "agreed" and "indeed".
    auto key = [](Json rec) {
        for (auto k : {"id", "parentId", "stored"}) rec.erase(k);
        return jsonx::Encode(rec);
    };
    std::map<std::string, std::string> ids;
    // An old record without a counterpart is left out of the map rather than reported here; the
    // caller finds it by comparing the map's size with the number of records it expects.
    auto pair = [&](const Json& olds, const Json& news) {
        std::map<std::string, std::string> byKey;
        for (const auto& n : news) byKey[key(n)] = n["id"];
        for (const auto& o : olds)
            if (auto it = byKey.find(key(o)); it != byKey.end()) ids[o["id"]] = it->second;
    };
    for (auto list : {"attachments", "comments", "revisions", "events"}) pair(before[list], after[list]);
    // Annotations are nested in their items in the document, unlike the four lists above, so they
    // are gathered into one array before they can be paired.
    auto annotations = [](const Json& doc) {
        Json all = Json::array();
        for (const auto& item : doc["items"])
            for (const auto& a : item["annotations"]) all.push_back(a);
        return all;
    };
    pair(annotations(before), annotations(after));
    return ids;
}

// Every text with each old identifier written as its new one.
Json renamed(Json v, const std::map<std::string, std::string>& ids) {
    // Replaces inside the text, not only where the whole string is an identifier. That way
    // "stored": "<old>.png" and a link such as "api.php?action=file&id=<old>" follow along with
    // "id" and "parentId". Object keys are left as they are.
    if (v.is_string()) {
        std::string s = v;
        for (const auto& [from, to] : ids) s = str::ReplaceAll(s, from, to);
        return s;
    }
    if (!v.is_structured()) return v;
    for (auto& e : v) e = renamed(e, ids);
    return v;
}

// The document without what must differ (the export time, the upload directory in
// effect), records of equal times in one order.
Json comparable(Json v, bool top = true) {
    // Both fields exist only at the top of the document, so the recursion passes top = false and
    // leaves equally named fields deeper down alone.
    if (top) {
        v.erase("exportedAt");
        v["media"].erase("dir");
    }
    if (!v.is_structured()) return v;
    for (auto& e : v) e = comparable(e, false);
    // Only objects are ordered, by "id"; for other elements the comparison says false and the
    // stable sort keeps them as they came, so the order of tags, for example, still counts. Since
    // identifiers decide the order, the old document must go through renamed() before it comes
    // here.
    if (v.is_array())
        std::stable_sort(v.begin(), v.end(), [](const Json& a, const Json& b) {
            return a.is_object() && b.is_object() ? a.value("id", "") < b.value("id", "") : false;
        });
    return v;
}

// Fills one store with a record of each kind, exports it, imports the document as a replace into
// an empty store and exports again. The two documents are compared after the old identifiers in
// the first are written as the new ones, so a reference that did not follow its record shows up as
// a difference.
TEST_F(Backup, RoundTripIntoAFreshDataDirectoryLosesNothing) {
    std::string a = savedID(root, {{"title", "Alpha"}, {"group", "Work / Code"}, {"lang", "js"}, {"tags", {"x", "y"}},
                                   {"content", "let a = 1;\nlet b = 2;"}, {"starred", true}, {"starColor", "red"}});
    std::string b = savedID(root, {{"title", "Beta"}, {"group", "Notes"}, {"lang", "markdown"},
                                   {"content", "# Beta\n\nSome *text*."}, {"note", "a note"}});
    std::string copy = root.Post("fork", {{"id", a}, {"title", "Alpha copy"}}).json["item"].value("id", "");
    // One map serves twice: it feeds the uploads, and at the end it is what both the exported data
    // and the files on disk are compared with, looked up by file name.
    std::map<std::string, std::string> bytes = {
        {"pic.png", testutil::makePNG(3, 2, false)},
        {"photo.jpg", testutil::makeJPEG(4, 4, false)},
        {"doc.pdf", "%PDF-1.4\n1 0 obj <<>> endobj\n%%EOF\n"},
        {"readme.txt", "plain words\n"},
        {"bundle.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0')},
    };
    std::map<std::string, std::string> att;
    // The PDF hangs on b and the other four on a, so the import has to bring attachments back to
    // two different snippets.
    for (const auto& [name, data] : bytes) att[name] = upload(root, name.ends_with(".pdf") ? b : a, name, data);
    // A second version that shows the picture: the first becomes a revision.
    savedID(root, {{"id", a}, {"title", "Alpha"}, {"group", "Work / Code"}, {"lang", "js"}, {"tags", {"x", "y"}},
                   {"content", "![pic](api.php?action=file&id=" + att["pic.png"] + ")\nlet a = 1;"},
                   {"note", "photo: media.php?x=1&id=" + att["photo.jpg"]}, {"starred", true}, {"starColor", "red"}});
    ASSERT_EQ(root.Post("todo_set", {{"id", a}, {"status", "doing"}, {"due", "2024-05-06"}}).status, 200);
    // The visitor's comments below are addressed by this slug, so the snippet has to be published
    // before they are posted.
    std::string slug = root.Post("publish", {{"id", a}}).json["item"].value("pubSlug", "");
    root.Post("publish", {{"id", b}});
    root.Post("pin", {{"id", b}, {"pinned", true}});

    ApiClient visitor;
    visitor.Start();
    auto comment = [&](const Json& body) {
        return visitor.Post("public_comment", body).json["item"].value("id", "");
    };
    // The first comment gets an email address and an answer, the second neither, and it is
    // rejected. The export therefore has to show both a filled and an empty authorEmail, in the
    // order in which they were written.
    std::string answered = comment({{"slug", slug}, {"name", "Ann"}, {"email", "ann@example.com"}, {"content", "Nice one"}});
    std::string refused = comment({{"slug", slug}, {"name", "Bo"}, {"content", "Second thought"}});
    ASSERT_EQ(root.Post("comment_reply", {{"id", answered}, {"text", "Thanks"}}).status, 200);
    ASSERT_EQ(root.Post("comment_review", {{"id", refused}, {"act", "reject"}}).status, 200);

    auto annotate = [&](const Json& body) {
        auto r = root.Post("anno_save", body);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json["item"].value("id", "");
    };
    std::string line = annotate(
        {{"snippetId", a}, {"kind", "line"}, {"blockIndex", 0}, {"lineNo", 2}, {"note", "second line"}, {"color", "gold"}});
    // The offsets 2 to 6 span the four characters of the quoted word "Some".
    std::string quote = annotate({{"snippetId", b}, {"kind", "quote"}, {"blockIndex", -1}, {"offsetStart", 2},
                                  {"offsetEnd", 6}, {"quoteText", "Some"}, {"note", "quoted"}});
    // The replies name only their parent. After the import each must point to the new identifier
    // of its line or quote annotation, which renamed() and the final comparison verify.
    annotate({{"kind", "reply"}, {"parentId", line}, {"note", "agreed"}});
    annotate({{"kind", "reply"}, {"parentId", quote}, {"note", "indeed"}});
    ASSERT_EQ(root.Post("settings", {{"groups", {{"Work / Code", "blue"}, {"Notes", "green"}}},
                                     {"pub_nav", "Home|/blog.php"},
                                     {"head_html", "<meta name=\"x\" content=\"y\">"},
                                     {"ad_notice_on", true}})
                  .status,
              200);
    // Activity events have no action that writes them: only backups bring them.
    for (const auto& [snippet, detail] : {std::pair{a, "first"}, std::pair{copy, "second"}})
        rows::AddEvent({store::NewID(), snippet, kRoot, "edit", detail, store::Now()});

    Json first = exported(root);
    // Three items: the two saved ones and the fork. The single revision checked below comes from
    // a, the only one saved a second time.
    ASSERT_EQ(first["items"].size(), 3u);
    ASSERT_EQ(first["media"]["count"], 5);
    ASSERT_EQ(first["media"]["missing"], Json::array());
    ASSERT_EQ(first["revisions"].size(), 1u);
    // The round trip cannot tell a key that goes missing both ways: a comment record
    // is the reply object with the address and its hash.
    ASSERT_EQ(first["comments"].size(), 2u);
    for (const auto& rec : first["comments"]) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : rec.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"authorEmail", "authorName", "content", "createdAt", "id", "ipHash",
                                                  "repliedAt", "reply", "reviewedAt", "snippetId", "status"}));
        EXPECT_EQ(rec.value("ipHash", "").size(), 64u);
    }
    EXPECT_EQ(first["comments"][0]["authorEmail"], "ann@example.com");
    EXPECT_EQ(first["comments"][0]["reply"], "Thanks");
    EXPECT_EQ(first["comments"][1]["authorEmail"], "");

    // From here on the store functions, and with them fileIn, work on this empty store, so it has
    // to live until the end of the test.
    testutil::FreshStore fresh;
    ApiClient again;
    again.Start();
    // The empty store has no account yet. The same name is used so that nothing in the second
    // document differs on the owner's account.
    ASSERT_EQ(again.Post("install", {{"username", "root"}, {"password", "secret1"}}).status, 200);
    Json body = first;
    body["mode"] = "replace";
    // A reply to an annotation is counted twice: the 4 annotations are one line, one quote and two
    // replies, and "replies" gives those 2 again. The 15 site settings are the full set that an
    // administrator's export carries, whether set or not.
    EXPECT_EQ(imported(again, body), counts("replace", {{"added", 3}, {"annotations", 4}, {"replies", 2},
                                                        {"attachments", 5}, {"comments", 2}, {"revisions", 1},
                                                        {"events", 2}, {"groups", 2}, {"site", 15}}));
    Json second = exported(again);

    auto ids = renewedIDs(first, second);
    // The sum is taken list by list: 5 attachments, 2 comments, 1 revision, 2 events and 4
    // annotations. The items are not among them, because an import into an empty store keeps their
    // identifiers.
    EXPECT_EQ(ids.size(), 5u + 2 + 1 + 2 + 4) << "a record found no counterpart";
    for (const auto& [from, to] : ids) EXPECT_NE(from, to);
    EXPECT_EQ(comparable(renamed(first, ids)), comparable(second));
    // The comparison above covers only what the documents say. Here the decoded data and the file
    // under its new stored name are held against the bytes that were uploaded in the first store.
    for (const auto& rec : second["attachments"]) {
        std::string name = rec["filename"];
        EXPECT_EQ(crypto::Base64Decode(rec.value("data", "")).value_or(""), bytes[name]) << name;
        EXPECT_EQ(fileIn(rec["stored"]), bytes[name]) << name;
    }
}

// ---- export ----

// A backup that left out a table it could not read would pass for a whole one.
TEST_F(Backup, AnExportThatCannotReadATableAnswers500) {
    savedID(root, {{"title", "A"}, {"content", "v1"}});
    for (const char* table : {"snippets", "annotations", "attachments", "comments", "revisions", "activity_events",
                              "user_settings"}) {
        // Lives for one turn of the loop, so each table fails alone and the export after the loop
        // finds all of them readable again.
        testutil::RefusedReads broken(table);
        auto r = root.Get("export");
        EXPECT_EQ(r.status, 500) << table;
        EXPECT_EQ(r.json, testutil::ErrorBody("导出失败")) << table;
    }
    EXPECT_EQ(root.Get("export").status, 200);
}

TEST_F(Backup, ExportWritesTheDocumentAsADownload) {
    EXPECT_EQ(ApiClient().Get("export").status, 401);
    // The day is taken before and after the request, since midnight UTC may pass between them;
    // either file name is then right.
    std::string dayBefore = timeutil::StampUTC(timeutil::Now()).substr(0, 10);
    auto r = bob.Get("export");
    std::string dayAfter = timeutil::StampUTC(timeutil::Now()).substr(0, 10);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.res.headers.Get("Content-Type"), "application/json; charset=utf-8");
    // Cuts the digits out of a stamp's date part: "2024-05-06" gives "2024", "05" and "06", and so
    // the name ends in 20240506.json.
    auto nameOn = [](std::string day) {
        return "attachment; filename=\"tarnwick-backup-" + day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2) +
               ".json\"";
    };
    std::string disposition(r.res.headers.Get("Content-Disposition"));
    EXPECT_TRUE(disposition == nameOn(dayBefore) || disposition == nameOn(dayAfter)) << disposition;
    // The export time cannot be known beforehand. It is read out of the reply, checked to be a
    // valid stamp, and put into the expected text below.
    std::string at = jsonx::Parse(r.body).value_or(Json::object()).value("exportedAt", "");
    EXPECT_TRUE(timeutil::ParseStamp(at)) << at;
    // A literal text, so that the order of keys, the indentation by four blanks, the closing line
    // feed and the defaults are all fixed. Bob is no administrator, hence the empty "site"; he has
    // set no group colours, hence "groups": null. The cap of 67108864 bytes is 64 MiB.
    EXPECT_EQ(r.body, "{\n"
                      "    \"app\": \"tarnwick.local\",\n"
                      "    \"attachments\": [],\n"
                      "    \"comments\": [],\n"
                      "    \"events\": [],\n"
                      "    \"exportedAt\": \"" + at + "\",\n"
                      "    \"groups\": null,\n"
                      "    \"items\": [],\n"
                      "    \"kind\": \"full-backup\",\n"
                      "    \"media\": {\n"
                      "        \"bytes\": 0,\n"
                      "        \"count\": 0,\n"
                      "        \"dir\": \"" + store::UploadDir() + "\",\n"
                      "        \"embedded\": false,\n"
                      "        \"filesDir\": \"data/uploads/\",\n"
                      "        \"missing\": [],\n"
                      "        \"omitted\": [],\n"
                      "        \"totalCap\": 67108864\n"
                      "    },\n"
                      "    \"revisions\": [],\n"
                      "    \"site\": {},\n"
                      "    \"version\": 5\n"
                      "}\n");

    // An administrator's backup carries every site setting; a missing one as empty text.
    root.Post("settings", {{"og_image", "/x.png"}, {"ad_notice_on", "0"}});
    Json site = exported(root, "0")["site"];
    // Only two settings were posted, yet all 15 keys have to be there. The text "0" sent for
    // ad_notice_on comes back as "1", so it is not taken for "off".
    EXPECT_EQ(site.size(), 15u);
    EXPECT_EQ(site["og_image"], "/x.png");
    EXPECT_EQ(site["ad_notice_on"], "1");
    EXPECT_EQ(site["page_about"], "");
}

TEST_F(Backup, MediaLimitsAtTheirEdges) {
    std::string s = AddSnippet(kRoot);
    // sizes and embedded run side by side: embedded[i] says whether the file of sizes[i] bytes has
    // its data in the document. The optional limits are set as environment variables, and nothing
    // means that the variable is not set.
    struct Case {
        const char* what;
        std::optional<std::string> perFile, total;
        std::string query;
        std::vector<size_t> sizes;
        std::vector<bool> embedded;
        int64_t totalCap;
    };
    constexpr int64_t kCap = 67108864;
    // Sizes are picked so that a wrong reading shows. With a total of 1000, the files 400 and 400
    // make 800, 300 would make 1100 and is left out, and 200 makes exactly 1000 and still fits. If
    // " 1000" were accepted, the second 600 would be omitted; if "1e3" were, the file of 1001
    // bytes would be.
    const std::vector<Case> cases = {
        {"16 MiB is the largest file by default", {}, {}, "1", {16777216, 16777217}, {true, false}, kCap},
        {"a per-file limit is taken", "100", {}, "1", {100, 101, 1}, {true, false, true}, kCap},
        {"a per-file limit of 0 is the default", "0", {}, "1", {101}, {true}, kCap},
        {"a per-file limit that does not read is the default", "1e3", {}, "1", {1001}, {true}, kCap},
        {"later smaller files still fit the total", {}, "1000", "1", {400, 400, 300, 200}, {true, true, false, true}, 1000},
        {"a total over 64 MiB is the default", {}, "100000000", "1", {10}, {true}, kCap},
        {"a total with a leading blank is the default", {}, " 1000", "1", {600, 600}, {true, true}, kCap},
        {"a total of 0 is the default", {}, "0", "1", {10}, {true}, kCap},
        {"the largest total taken", {}, "67108863", "1", {10}, {true}, 67108863},
        {"media=2 embeds nothing", {}, {}, "2", {10}, {false}, kCap},
        {"media=true embeds nothing", {}, {}, "true", {10}, {false}, kCap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv perFile("TARNWICK_BACKUP_MEDIA_MAX", c.perFile);
        ScopedEnv total("TARNWICK_BACKUP_MEDIA_TOTAL_MAX", c.total);
        // Removes the rows of the case before, so that counts and positions start anew. The files
        // of earlier cases stay on the disk, where no row names them and the export does not look.
        EXPECT_TRUE(store::Exec("DELETE FROM attachments"));
        std::map<std::string, size_t> sizeOf;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            std::string id = store::NewID(), name = "f" + std::to_string(i);
            // The date rises with the index, which makes the exported order, oldest first, the
            // order of sizes. The single digit is enough for up to nine files in a case.
            addAttachmentRow(id, s, name, id + ".txt", "2024-01-0" + std::to_string(i + 1));
            fsutil::MkdirAll(store::UploadDir(), 0755);
            fsutil::WriteFile(fsutil::Join(store::UploadDir(), id + ".txt"), std::string(c.sizes[i], 'b'), 0644);
            sizeOf[name] = c.sizes[i];
        }
        Json doc = exported(root, c.query);
        const Json& media = doc["media"];
        // "embedded" reports that media was asked for, not that some file was in fact included,
        // and only the query text "1" asks for it. "count" covers all attachments, with data or
        // without.
        EXPECT_EQ(media["embedded"], c.query == "1");
        EXPECT_EQ(media["totalCap"], c.totalCap);
        EXPECT_EQ(media["count"], c.sizes.size());
        // Both totals are built up from the single records, so the summary under "media" has to
        // agree with what the list really contains.
        int64_t embeddedBytes = 0;
        Json omitted = Json::array();
        ASSERT_EQ(doc["attachments"].size(), c.sizes.size());
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const Json& rec = doc["attachments"][i];
            std::string name = rec["filename"];
            EXPECT_EQ(name, "f" + std::to_string(i)) << "oldest first";
            EXPECT_EQ(rec.contains("data"), c.embedded[i]) << name;
            // Three outcomes: the data is there; media was asked for but the file was over a
            // limit, and then name and size are reported in the record and in the summary; or
            // media was not asked for, which is not reported as an omission.
            if (rec.contains("data")) {
                EXPECT_EQ(crypto::Base64Decode(rec["data"].get<std::string>()), std::string(sizeOf[name], 'b'));
                embeddedBytes += int64_t(sizeOf[name]);
            } else if (c.query == "1") {
                Json entry = {{"filename", name}, {"size", sizeOf[name]}};
                EXPECT_EQ(rec["omitted"], entry);
                omitted.push_back(entry);
            } else {
                EXPECT_FALSE(rec.contains("omitted"));
            }
        }
        EXPECT_EQ(media["bytes"], embeddedBytes);
        EXPECT_EQ(media["omitted"], omitted);
    }

    // A file that is not there is reported, with media or without; one in an older
    // directory is exported like any other.
    EXPECT_TRUE(store::Exec("DELETE FROM attachments"));
    // No file exists for this row. "stored" in the report is the last part of the path, so
    // "old/dir/gone.txt" is named "gone.txt". The dates put this row first and the older file
    // second.
    addAttachmentRow("gone", s, "gone.txt", "old/dir/gone.txt", "2024-01-01");
    fsutil::MkdirAll(fsutil::Join(site.path(), "uploads"), 0755);
    fsutil::WriteFile(fsutil::Join(site.path(), "uploads/older.txt"), "older bytes", 0644);
    addAttachmentRow("older", s, "older.txt", "uploads/older.txt", "2024-01-02");
    for (std::string query : {"1", "0"}) {
        Json doc = exported(root, query);
        Json entry = {{"filename", "gone.txt"}, {"stored", "gone.txt"}};
        EXPECT_EQ(doc["attachments"][0]["missing"], entry);
        EXPECT_FALSE(doc["attachments"][0].contains("data"));
        EXPECT_EQ(doc["media"]["missing"], Json::array({entry}));
        EXPECT_FALSE(doc["attachments"][1].contains("missing"));
        EXPECT_EQ(doc["attachments"][1].value("data", "-"), query == "1" ? crypto::Base64Encode("older bytes") : "-");
    }
}

// Random bytes, the same for the same length and seed.
std::string randomBytes(size_t n, unsigned seed) {
    // The generator's sequence for a given seed is fixed by the C++ standard, so failures can be
    // repeated. Each call contributes one byte, the value cut down to a char.
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

// Compares a reply that is sent in pieces with the same document encoded in one go, and then makes
// sure that the pieces did not hold the files' contents. Both matter together: the first alone
// would also pass if everything were kept in memory.
TEST_F(Backup, AnExportWithMediaIsTheWholeDocumentSentAsItsFilesAreRead) {
    // One byte below the last of the sizes, 3000001, so that exactly this file is omitted while
    // the one of 2097157 bytes is embedded.
    ScopedEnv perFile("TARNWICK_BACKUP_MEDIA_MAX", "3000000");
    std::string s = AddSnippet(kRoot);
    // Sizes around the groups of Base64 and the stretches in which files are read.
    const std::vector<size_t> sizes = {0, 1, 2, 3, 4, (3 << 18) - 1, 3 << 18, (3 << 18) + 1, (2 << 20) + 5, 3000001};
    std::map<std::string, std::string> bytesOf;  // by file name
    fsutil::MkdirAll(store::UploadDir(), 0755);
    // 3 << 18 is 786432 bytes, which encode to exactly 1048576 characters of Base64 without
    // padding; its neighbours end one byte before and after such a boundary. The sizes 0 to 4
    // cover an empty file, both kinds of padding, a full group and the start of the next.
    for (size_t i = 0; i < sizes.size(); ++i) {
        // The name holds quotes, a backslash, characters beyond ASCII and a closing tag, all of
        // which the piecewise writer has to escape exactly as the encoder of a whole document
        // does.
        std::string id = store::NewID(), name = fmt::format("f{} \"名\" \\ </script>", i);
        addAttachmentRow(id, s, name, id + ".txt", fmt::format("2024-01-{:02d}", i + 1));
        bytesOf[name] = randomBytes(sizes[i], unsigned(i));
        ASSERT_TRUE(fsutil::WriteFile(fsutil::Join(store::UploadDir(), id + ".txt"), bytesOf[name], 0644));
    }
    // A row without a file, dated after the others. It has to be reported as missing and must add
    // nothing to the embedded bytes.
    addAttachmentRow("gone", s, "gone.txt", "gone.txt", "2024-02-01");

    auto r = root.Get("export&media=1");
    ASSERT_EQ(r.status, 200);
    auto doc = jsonx::Parse(r.body);
    ASSERT_TRUE(doc);
    // Byte for byte what the writer makes of the whole document at once, as the export
    // wrote it when it held its files' Base64.
    EXPECT_EQ(r.body, jsonx::EncodeIndent(*doc, "", "    ") + "\n");
    EXPECT_EQ(r.res.BodySize(), r.body.size()) << "the reply's length is known before it is sent";
    // Summed from the records that carry data, then checked twice: against the document's own
    // figure and against the sizes without the last one, which is over the limit.
    int64_t embedded = 0;
    for (const auto& rec : (*doc)["attachments"]) {
        std::string name = rec["filename"];
        if (!rec.contains("data")) continue;
        EXPECT_EQ(crypto::Base64Decode(rec["data"].get<std::string>()), bytesOf[name]) << name;
        embedded += int64_t(bytesOf[name].size());
    }
    EXPECT_EQ((*doc)["media"]["bytes"], embedded);
    EXPECT_EQ(embedded, std::accumulate(sizes.begin(), sizes.end() - 1, int64_t(0)));
    EXPECT_EQ((*doc)["media"]["omitted"].size(), 1u);
    EXPECT_EQ((*doc)["media"]["missing"], Json::array({{{"filename", "gone.txt"}, {"stored", "gone.txt"}}}));
    // The reply holds none of the Base64: each file's goes out as the file is read.
    size_t held = r.res.body.size();
    // The embedded files come to 4456463 bytes, nearly six million characters as Base64. All text
    // already held by the reply has to stay below 64 KiB, which is possible only if the files are
    // still to be read.
    for (const auto& p : r.res.pieces) held += p.text.size();
    EXPECT_LT(held, size_t(64 * 1024));
}

// The export as the handler leaves it, before anything of it is sent.
http::Response exportReply(ApiClient& c) {
    // Calls the handler directly instead of a client's Run, so that the response can be inspected,
    // and the files changed, before its pieces are produced. The session cookie therefore has to
    // be set by hand.
    auto req = http::Request::Make("GET", "/api.php?action=export&media=1");
    req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + c.cookie);
    http::Response res;
    api::Handler(res, req);
    return res;
}

// The length of the reply is settled when the handler returns, but the files are read later. A
// file whose size no longer fits must break the reply off, because a short or overlong body under
// the announced length would pass for a complete backup.
TEST_F(Backup, AFileChangedBeforeItsTurnBreaksTheReplyOff) {
    std::string s = AddSnippet(kRoot);
    std::string stored = upload(root, s, "a.txt", std::string(300000, 'a')) + ".txt";
    // A second attachment that nobody touches, so the document also has a piece that can still be
    // produced in full after the first has failed.
    upload(root, s, "b.txt", "bee");
    std::string path = fsutil::Join(store::UploadDir(), stored);
    // Besides removal, the sizes go both ways from 300000: down to 1000 and up by a single byte to
    // 300001. The functions hold the path by reference and are called within this test only.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"removed", [&] { fsutil::Remove(path); }},
        {"cut short", [&] { fsutil::WriteFile(path, std::string(1000, 'a'), 0644); }},
        {"grown", [&] { fsutil::WriteFile(path, std::string(300001, 'a'), 0644); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        // Restores the full file first, since the case before has removed or resized it. The order
        // is then fixed: the reply is prepared, the file changes, and only after that are the
        // pieces read.
        fsutil::WriteFile(path, std::string(300000, 'a'), 0644);
        http::Response res = exportReply(root);
        ASSERT_EQ(res.status, 200);
        change();
        // What a maker hands over never passes its piece's length, and it ends by throwing.
        for (const auto& p : res.pieces) {
            // Pieces without a maker are plain text that is already there; they read no file and
            // cannot fail here.
            if (!p.made) continue;
            // Counts what the maker hands over. A throw is recorded as the largest value, so the
            // check below accepts two outcomes: exactly the announced length, or an exception.
            // Ending quietly with fewer bytes is a failure.
            uint64_t made = 0;
            try {
                p.made([&](std::string_view stretch) { made += stretch.size(); });
            } catch (const std::runtime_error&) {
                made = UINT64_MAX;
            }
            EXPECT_TRUE(made == p.length || made == UINT64_MAX) << made << " of " << p.length;
        }
        // Collecting the whole body meets the same broken piece, and the exception has to reach
        // the caller rather than yield a shortened document.
        EXPECT_THROW(res.BodyText(), std::runtime_error);
    }
}

// ---- import ----

TEST_F(Backup, ItemIdentifiersAreKeptOrRenewedWithEveryReferenceFollowing) {
    // A snippet of bob's whose identifier the body below claims as well. Root's import must
    // neither take it over nor hang anything on it.
    std::string bobs = AddSnippet(kBob, store::NewID(), "bob's");
    std::string forty = "0123456789abcdefABCDEF0123456789abcdef01";
    struct Case {
        const char* what;
        std::string id;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"six hexadecimal characters", "a1b2c3", true},
        {"forty, both cases", forty, true},
        {"three", "abc", false},
        {"forty-one", forty + "2", false},
        {"not hexadecimal", "ghijkl", false},
        {"taken by another user", bobs, false},
    };
    Json body = {{"items", Json::array()}, {"attachments", Json::array()}, {"comments", Json::array()},
                 {"revisions", Json::array()}, {"events", Json::array()}, {"annotations", Json::array()}};
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each case contributes an item, a fork of it, an attachment, a comment, a revision, an
        // event, and a line annotation with a reply, all referring to the item's identifier as the
        // body gives it. Whether that is kept or renewed, the references have to end up at the
        // stored item.
        std::string n = std::to_string(i), id = cases[i].id, att = "att-" + n;
        body["items"].push_back(
            {{"id", id},
             {"title", "case " + n},
             {"content", "api.php?action=file&id=" + att + " and API.PHP?ACTION=FILE&amp;ID=" + att},
             {"note", "/media/" + att},
             {"annotations", {{{"id", "line-" + n}, {"kind", "line"}, {"lineNo", 1}, {"note", "n"}},
                              {{"kind", "reply"}, {"parentId", "line-" + n}, {"note", "r"}}}}});
        body["items"].push_back({{"title", "fork " + n}, {"forkOf", id}});
        body["attachments"].push_back(
            {{"id", att}, {"snippetId", id}, {"filename", "f.txt"}, {"ext", "txt"}, {"data", crypto::Base64Encode(n)}});
        body["comments"].push_back({{"snippetId", id}, {"authorName", "v"}, {"content", "hello"}});
        body["revisions"].push_back({{"snippetId", id}, {"title", "old"}, {"content", "v1"}});
        body["events"].push_back({{"snippetId", id}, {"kind", "edit"}});
    }
    // A reply whose parent this body does not bring.
    body["annotations"].push_back({{"snippetId", "a1b2c3"}, {"kind", "reply"}, {"parentId", "elsewhere"}, {"note", "x"}});

    // With n = 6 cases, 12 items are added, one original and one fork each, and 12 annotations of
    // which 6 are replies. The extra reply to "elsewhere" appears in no count, since its parent is
    // not in the body.
    int64_t n = int64_t(cases.size());
    EXPECT_EQ(imported(root, body), counts("merge", {{"added", 2 * n}, {"annotations", 2 * n}, {"replies", n},
                                                     {"attachments", n}, {"comments", n}, {"revisions", n}, {"events", n}}));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Looked up by title and owner, because the identifier is the very thing that may have
        // changed. A renewed one is 14 characters long; a kept one equals the body's.
        std::string id = text("SELECT id FROM snippets WHERE user_id = 1 AND title = ?", {"case " + std::to_string(i)});
        EXPECT_EQ(id == cases[i].id, cases[i].kept) << id;
        if (!cases[i].kept) {
            EXPECT_EQ(id.size(), 14u);
        }
        for (auto table : {"attachments", "comments", "revisions", "activity_events"})
            EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE user_id = 1 AND snippet_id = ?", {id}), 1)
                << table;
        EXPECT_EQ(count("SELECT COUNT(*) FROM annotations WHERE user_id = 1 AND snippet_id = ? AND kind = 'line'", {id}), 1);
        // The line annotation has a new identifier too, so the reply is looked for under the
        // stored one and not under "line-" with its number.
        std::string line = text("SELECT id FROM annotations WHERE snippet_id = ? AND kind = 'line'", {id});
        EXPECT_EQ(count("SELECT COUNT(*) FROM annotations WHERE snippet_id = ? AND parent_id = ?", {id, line}), 1);
        EXPECT_EQ(text("SELECT fork_of FROM snippets WHERE title = ?", {"fork " + std::to_string(i)}), id);
        std::string att = text("SELECT id FROM attachments WHERE snippet_id = ?", {id});
        // Links are rewritten in place: the identifier changes, while the capitals of the address
        // and the "&amp;" between its parameters stay as they were written.
        EXPECT_EQ(text("SELECT content FROM snippets WHERE id = ?", {id}),
                  "api.php?action=file&id=" + att + " and API.PHP?ACTION=FILE&amp;ID=" + att);
        EXPECT_EQ(text("SELECT note FROM snippets WHERE id = ?", {id}), "/media/" + att);
        EXPECT_EQ(fileIn(att + ".txt"), std::to_string(i));
    }
    // Bob's snippet must have collected nothing. The records that named its identifier belong to
    // root's renewed item.
    for (auto table : {"attachments", "comments", "revisions", "activity_events", "annotations"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE snippet_id = ?", {bobs}), 0) << table;
}

TEST_F(Backup, AttachmentLinksFollowInEveryFormAndCase) {
    // {1} and {2} stand for the two attachments: their old identifiers in the body,
    // their new ones in what is stored.
    const std::vector<std::pair<std::string, bool>> cases = {  // text, rewritten
        {"![p](api.php?action=file&id={1})", true},
        {"<img src=\"API.PHP?ACTION=FILE&AMP;ID={1}\">", true},
        {"media.php?w=300&id={2} and /MEDIA/{1}", true},
        {"![a](media.php?w=1)![b](/media/{2})![c](api.php?action=file&id={1})", true},
        {"action=file&id={1}x and /media/{2}-y", false},
        {"action=file&id=unknown /media/ media.php?id=", false},
    };
    // Used in both directions: with "old-1" and "old_2" it makes the text that is imported, with
    // the new identifiers the text that is expected to be stored.
    auto filled = [](std::string s, const std::string& one, const std::string& two) {
        return str::ReplaceAll(str::ReplaceAll(s, "{1}", one), "{2}", two);
    };
    // The old identifiers contain a hyphen and an underscore, so both characters are part of one.
    // "old-1x" and "old_2-y" are therefore other identifiers and stay untouched, although they
    // start with known ones.
    Json body = {{"items", Json::array()}, {"attachments", Json::array()}};
    for (size_t i = 0; i < cases.size(); ++i)
        body["items"].push_back({{"id", "item-" + std::to_string(i)},
                                 {"title", "links " + std::to_string(i)},
                                 {"content", filled(cases[i].first, "old-1", "old_2")},
                                 {"note", "note " + filled(cases[i].first, "old-1", "old_2")}});
    // Both attachments hang on item-0 alone, while the links stand in all the items: a link is
    // rewritten wherever it occurs in the body, not just in the attachment's own snippet.
    for (auto [id, name] : {std::pair{"old-1", "one.txt"}, std::pair{"old_2", "two.txt"}})
        body["attachments"].push_back(
            {{"id", id}, {"snippetId", "item-0"}, {"filename", name}, {"ext", "txt"}, {"data", crypto::Base64Encode(name)}});
    ASSERT_EQ(imported(root, body)["attachments"], 2);
    std::string one = text("SELECT id FROM attachments WHERE filename = 'one.txt'");
    std::string two = text("SELECT id FROM attachments WHERE filename = 'two.txt'");
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        std::string want = cases[i].second ? filled(cases[i].first, one, two) : filled(cases[i].first, "old-1", "old_2");
        EXPECT_EQ(text("SELECT content FROM snippets WHERE title = ?", {"links " + std::to_string(i)}), want);
        EXPECT_EQ(text("SELECT note FROM snippets WHERE title = ?", {"links " + std::to_string(i)}), "note " + want);
    }
}

TEST_F(Backup, MergingOnesOwnExportCopiesEverythingUnderNewIdentifiers) {
    std::string a = savedID(root, {{"title", "Same"}, {"group", "G"}, {"content", "x"}});
    std::string att = upload(root, a, "notes.txt", "kept bytes");
    // Saving again with other content turns the first version into a revision, and it puts a link
    // to the attachment into the snippet, which the copy has to point at its own file.
    savedID(root, {{"id", a}, {"title", "Same"}, {"group", "G"}, {"content", "api.php?action=file&id=" + att}});
    root.Post("anno_save", {{"snippetId", a}, {"kind", "line"}, {"lineNo", 1}, {"note", "n"}});
    // Exported without media, so the import has no bytes to decode and must copy the file that the
    // record names.
    Json doc = exported(root, "0");

    // The original is still there, so its identifier is taken and its title is too: one item is
    // added, and one title adjusted. No media is skipped, because the stored file belongs to the
    // importing user.
    EXPECT_EQ(imported(root, doc), counts("merge", {{"added", 1}, {"titleAdjusted", 1}, {"annotations", 1},
                                                    {"attachments", 1}, {"revisions", 1}, {"site", 15}}));
    std::string copy = text("SELECT id FROM snippets WHERE user_id = 1 AND id <> ?", {a});
    EXPECT_TRUE(text("SELECT title FROM snippets WHERE id = ?", {copy}).starts_with("Same-"));
    std::string copiedAtt = text("SELECT id FROM attachments WHERE snippet_id = ?", {copy});
    EXPECT_NE(copiedAtt, att);
    EXPECT_EQ(text("SELECT path FROM attachments WHERE id = ?", {copiedAtt}), copiedAtt + ".txt");
    // The copy must not share the original's file: both names exist with the same bytes, so that
    // deleting one attachment leaves the other intact.
    EXPECT_EQ(fileIn(copiedAtt + ".txt"), "kept bytes");
    EXPECT_EQ(fileIn(att + ".txt"), "kept bytes");
    EXPECT_EQ(text("SELECT content FROM snippets WHERE id = ?", {copy}), "api.php?action=file&id=" + copiedAtt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM annotations WHERE snippet_id = ?", {copy}), 1);
}

TEST_F(Backup, AttachmentRecordsAreReadLeniently) {
    // The records are imported by bob, who is no administrator. Each user has one real file, so a
    // record can name a file that bob may copy and one that he may not.
    std::string mine = AddSnippet(kBob);
    std::string rootsFile = upload(root, AddSnippet(kRoot), "secret.txt", "root's bytes") + ".txt";
    std::string bobsFile = upload(bob, mine, "own.txt", "bob's bytes") + ".txt";
    struct Case {
        const char* what;
        Json record;  // the snippet added
        std::string ext, mime, filename;
        std::optional<std::string> bytes;  // the file the row names; nothing: absent
        int64_t size;
    };
    std::string png = testutil::makePNG(1, 1, false);
    // Where bytes are found, the size is theirs, as in the 11 of "bob's bytes"; where none are,
    // the record's own "size" is kept, or 0 without one. The extension is put into lower case and
    // stripped down, so "../HT ML" becomes "html", and the MIME type the record claims is not
    // used.
    const std::vector<Case> cases = {
        {"the type follows the extension, not the record",
         {{"filename", "a.PNG"}, {"ext", "PNG"}, {"mime", "text/html"}, {"data", crypto::Base64Encode(png)}},
         "png", "image/png", "a.PNG", png, int64_t(png.size())},
        {"an extension outside the table is kept, typed as bytes",
         {{"filename", "p.html"}, {"ext", "../HT ML"}, {"mime", "text/html"}, {"data", crypto::Base64Encode("<b>")}},
         "html", "application/octet-stream", "p.html", "<b>", 3},
        {"no extension and no name", {{"data", crypto::Base64Encode("z")}}, "bin", "application/octet-stream", "file",
         "z", 1},
        {"bytes that are not Base64", {{"ext", "txt"}, {"data", "%%%"}, {"size", 7}}, "txt", "text/plain", "file", {}, 7},
        {"one's own stored file", {{"ext", "txt"}, {"stored", bobsFile}}, "txt", "text/plain", "file", "bob's bytes", 11},
        {"another user's stored file", {{"ext", "txt"}, {"stored", rootsFile}, {"size", 3}}, "txt", "text/plain", "file",
         {}, 3},
        {"a path outside the upload directory", {{"ext", "txt"}, {"path", "../../" + rootsFile}}, "txt", "text/plain",
         "file", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json rec = c.record;
        rec["snippetId"] = mine;
        auto before = count("SELECT COUNT(*) FROM attachments WHERE user_id = 2");
        EXPECT_EQ(imported(bob, {{"attachments", {rec}}}),
                  counts("merge", {{"attachments", 1}, {"mediaSkipped", c.bytes ? 0 : 1}}));
        ASSERT_EQ(count("SELECT COUNT(*) FROM attachments WHERE user_id = 2"), before + 1);
        // The highest rowid is the row that this import has just written.
        std::string id = text("SELECT id FROM attachments WHERE user_id = 2 ORDER BY rowid DESC LIMIT 1");
        EXPECT_EQ(text("SELECT ext || ' ' || mime || ' ' || filename || ' ' || size FROM attachments WHERE id = ?", {id}),
                  c.ext + " " + c.mime + " " + c.filename + " " + std::to_string(c.size));
        EXPECT_EQ(text("SELECT path FROM attachments WHERE id = ?", {id}), id + "." + c.ext) << "never another name";
        // The row is written even when its bytes could not be found. Such an attachment answers
        // 410, so serving it tells apart a file that came along from one that did not.
        auto served = bob.Get("file&id=" + id);
        if (c.bytes) {
            EXPECT_EQ(served.body, *c.bytes);
        } else {
            EXPECT_EQ(served.status, 410) << served.body;
        }
    }
    EXPECT_EQ(fileIn(rootsFile), "root's bytes");
}

// An import of a body as written, not as the encoder would write it.
ApiClient::Reply importText(ApiClient& c, const std::string& text) {
    // Takes the JSON text as it is, so that escapes and line breaks inside a string reach the
    // importer in the chosen spelling. Encoding a parsed document would normalise them.
    auto req = http::Request::Make("POST", "/api.php?action=import", text);
    req.headers.Set("X-CSRF-Token", c.csrf);
    return c.Run(req);
}

TEST_F(Backup, AttachmentBytesAreReadFromTheirJSONTextAsItSays) {
    std::string s = AddSnippet(kRoot);
    // Three MiB, so that escapes and line breaks fall on every side of a stretch.
    std::string bytes = randomBytes(3 << 20, 1);
    // 3 << 20 bytes is a multiple of three, so the 4194304 characters have no padding. That is
    // what lets the cases below append "YQ" as an unfinished group or insert "YQ==" in the middle
    // and be sure what is wrong with the text.
    std::string b64 = crypto::Base64Encode(bytes);
    std::string lines;  // 76 characters a line, as mail writes it
    for (size_t i = 0; i < b64.size(); i += 76) lines += b64.substr(i, 76) + "\\r\\n";
    std::string escaped = "\\u00" + fmt::format("{:02x}", int(b64[0])) + str::ReplaceAll(b64.substr(1), "/", "\\/");
    struct Case {
        const char* what;
        std::string data;  // the JSON text of the value
        std::optional<std::string> file;  // the bytes the row's file holds; nothing: none
    };
    const std::vector<Case> cases = {
        {"plain", "\"" + b64 + "\"", bytes},
        {"slashes escaped", "\"" + escaped + "\"", bytes},
        {"in lines", "\"" + lines + "\"", bytes},
        {"a letter escaped", R"("\u0059\u0057\u0049=")", "ab"},
        {"one bad character at the very end", "\"" + b64.substr(0, b64.size() - 4) + "!AAA\"", {}},
        {"padding midway", "\"" + b64.substr(0, 2000) + "YQ==" + b64.substr(2000) + "\"", {}},
        {"a character beyond ASCII", "\"" + b64.substr(0, 4000) + "\\u00e9\"", {}},
        {"a group left unfinished", "\"" + b64 + "YQ\"", {}},
        {"line breaks alone", R"("\r\n")", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The list of files is taken before the import, so that a refused value can be shown to
        // leave no partly written file behind, even when the error comes at the very end of the
        // data.
        auto before = uploadFiles();
        auto r = importText(root, R"({"attachments": [{"snippetId": ")" + s + R"(", "ext": "bin", "size": 7, "data": )" +
                                      c.data + "}]}");
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json, counts("merge", {{"attachments", 1}, {"mediaSkipped", c.file ? 0 : 1}}));
        // The reference: the text parsed whole and decoded whole, as the import once did.
        auto parsed = crypto::Base64Decode(jsonx::Parse(c.data).value().get<std::string>());
        // Compares the case's expectation itself with a plain parse and decode. Text that decodes
        // to no bytes at all, such as line breaks alone, counts as no file.
        EXPECT_TRUE(c.file == (parsed && !parsed->empty() ? parsed : std::nullopt)) << "the reference differs";
        std::string id = text("SELECT id FROM attachments WHERE user_id = 1 ORDER BY rowid DESC LIMIT 1");
        auto served = root.Get("file&id=" + id);
        // 7 is the size claimed by the record. It is stored only when no bytes could be read;
        // otherwise the decoded length replaces it.
        EXPECT_EQ(count("SELECT size FROM attachments WHERE id = ?", {id}), c.file ? int64_t(c.file->size()) : 7);
        if (c.file) {
            EXPECT_TRUE(served.body == *c.file) << "the file differs";
            EXPECT_EQ(uploadFiles().size(), before.size() + 1);
        } else {
            EXPECT_EQ(served.status, 410);
            EXPECT_EQ(uploadFiles(), before) << "nothing left behind";
        }
    }
}

TEST_F(Backup, AMissingFileKeepsItsStoredNameUntilTheOldUploadsComeBack) {
    std::string mine = AddSnippet(kBob);
    std::string rootsFile = upload(root, AddSnippet(kRoot), "secret.txt", "root's bytes") + ".txt";
    // The first name belongs to no file and no row, so the row may keep it, and a file put there
    // later is found. The second leads, behind a folder, to root's file; its row gets a name of
    // its own and must not begin to work when files are restored.
    Json recs = {{{"snippetId", mine}, {"ext", "txt"}, {"stored", "0123abcd.txt"}, {"size", 4}},
                 {{"snippetId", mine}, {"ext", "txt"}, {"stored", "dir\\" + rootsFile}}};
    EXPECT_EQ(imported(bob, {{"attachments", recs}}), counts("merge", {{"attachments", 2}, {"mediaSkipped", 2}}));
    std::vector<std::pair<std::string, std::string>> rows;  // id, path
    EXPECT_TRUE(store::Query("SELECT id, path FROM attachments WHERE user_id = 2 ORDER BY rowid", {},
                 [&](const store::Row& r) { rows.emplace_back(r.Text(0), r.Text(1)); }));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].second, "0123abcd.txt");
    EXPECT_EQ(rows[1].second, rows[1].first + ".txt") << "another user's file is never named";
    EXPECT_EQ(bob.Get("file&id=" + rows[0].first).status, 410);
    // Stands for an old upload directory being copied back after the import. The row needs no
    // change to serve the file from then on.
    ASSERT_TRUE(fsutil::WriteFile(fsutil::Join(store::UploadDir(), "0123abcd.txt"), "back", 0644));
    EXPECT_EQ(bob.Get("file&id=" + rows[0].first).body, "back");
    EXPECT_EQ(bob.Get("file&id=" + rows[1].first).status, 410);
}

// The system reads a name only up to a NUL: a record naming another user's file with one
// behind it (or any control character in the name) must name no file at all.
TEST_F(Backup, AStoredNameWithAControlCharacterNamesNoFile) {
    using namespace std::string_literals;
    std::string rootsSnippet = AddSnippet(kRoot), mine = AddSnippet(kBob);
    std::string bobsFile = upload(bob, mine, "own.txt", "bob's bytes") + ".txt";
    // One file of root's for each attachment type the store knows. All contents start with
    // "root's", which the last loop of the test relies on to recognise them.
    std::map<std::string, std::string> rootsFiles;  // stored name -> bytes
    for (const auto& t : store::kAttTypes) {
        std::string id = store::NewID(), name = id + "." + std::string(t.ext);
        rootsFiles[name] = "root's private " + std::string(t.ext);
        ASSERT_TRUE(fsutil::WriteFile(fsutil::Join(store::UploadDir(), name), rootsFiles[name], 0644));
        rows::AddAttachment({id, rootsSnippet, kRoot, "secret", std::string(t.mime), std::string(t.ext), name, "c"});
    }

    struct Case {
        std::string what, ext;
        Json names;  // the record's stored and path
        bool own = false;  // names bob's own file, which is copied
    };
    std::vector<Case> cases;
    // Each type is tried through "stored" and through "path"; the second has "stored" empty so
    // that "path" is what counts. Adding the char '\0' to a std::string keeps it as a real last
    // character.
    for (const auto& [name, bytes] : rootsFiles) {
        std::string ext = name.substr(name.find('.') + 1);
        cases.push_back({"stored ending in a NUL: " + ext, ext, {{"stored", name + '\0'}}});
        cases.push_back({"path ending in a NUL: " + ext, ext, {{"stored", ""}, {"path", name + '\0'}}});
    }
    // Any one of root's files does for the remaining cases, which vary the control character and
    // its place.
    std::string victim = rootsFiles.begin()->first;
    for (auto& [what, n] : std::vector<std::pair<std::string, std::string>>{
             {"a NUL in the middle", victim + "\0.txt"s},
             {"a NUL behind folders", "old\\place/" + victim + '\0'},
             {"a line feed", victim + "\n"},
             {"a tab in front", "\t" + victim},
             {"a unit separator", victim + "\x1f"},
             {"a delete", victim + "\x7f"},
             {"a C1 control", victim + "\xc2\x85"},
         })
        cases.push_back({what, "txt", {{"stored", n}}});
    cases.push_back({"one's own file behind folders", "txt", {{"stored", "old\\place/" + bobsFile}}, true});
    // Only the last part of the path names the file, so a NUL in a folder before it does no harm
    // and bob's own file is still copied. The s suffix makes a std::string from the full literal;
    // as a plain C string it would end at the NUL.
    cases.push_back({"one's own file behind a folder with a NUL", "txt", {{"stored", "di\0r/"s + bobsFile}}, true});

    Json recs = Json::array();
    for (const auto& c : cases) {
        Json rec = c.names;
        rec["snippetId"] = mine;
        // The description of the case doubles as the file name, by which its row is found again
        // below. It therefore has to be different for each case.
        rec["filename"] = c.what;
        rec["ext"] = c.ext;
        recs.push_back(rec);
    }
    auto before = uploadFiles();
    // Two of the cases name bob's own file. They are the only ones copied, so the count of skipped
    // media is all the others, and the number of files may grow by these two.
    int64_t own = std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.own; });
    EXPECT_EQ(imported(bob, {{"attachments", recs}}),
              counts("merge", {{"attachments", int64_t(cases.size())}, {"mediaSkipped", int64_t(cases.size()) - own}}));
    EXPECT_EQ(uploadFiles().size(), before.size() + own) << "nothing but one's own file is copied";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string id = text("SELECT id FROM attachments WHERE user_id = 2 AND filename = ?", {c.what});
        EXPECT_EQ(text("SELECT path FROM attachments WHERE id = ?", {id}), id + "." + c.ext) << "never another name";
        auto served = bob.Get("file&id=" + id);
        if (c.own) {
            EXPECT_EQ(served.body, "bob's bytes");
        } else {
            EXPECT_EQ(served.status, 410) << served.body;
        }
    }
    for (const auto& [name, bytes] : rootsFiles) EXPECT_EQ(fileIn(name), bytes);
    // An export reads the files that the rows name, a second way by which a wrongly named file
    // could come out. None of the data in bob's backup may start with root's bytes.
    Json backup = exported(bob);
    for (const auto& rec : backup["attachments"]) {
        auto bytes = crypto::Base64Decode(rec.value("data", ""));
        EXPECT_FALSE(bytes && bytes->starts_with("root's")) << rec["filename"];
    }
}

// A file that no row names may be anyone's, here root's after a clear that kept the files:
// a record naming it gets its bytes only as attachment repair would give them (to the
// administrator or the only account), while one's own files come back as before, also by
// a replace, which empties the account first.
TEST_F(Backup, AFileThatNoRowNamesGoesOnlyWhereARepairWouldGiveIt) {
    std::string rootsFile = upload(root, AddSnippet(kRoot), "secret.txt", "root's bytes") + ".txt";
    // Without purgeFiles the rows go and the files stay, which leaves root's file in the upload
    // directory with no row to say whose it is.
    ASSERT_EQ(root.Post("clear_data").status, 200);
    ASSERT_EQ(fileIn(rootsFile), "root's bytes");
    std::string mine = savedID(bob, {{"title", "mine"}});
    std::string bobsFile = upload(bob, mine, "own.txt", "bob's bytes") + ".txt";
    // What the newest attachment row of the user serves.
    auto served = [](ApiClient& c, int64_t user) {
        // The result is the body of a 200 or else the status as text, so one comparison such as
        // with "410" covers both outcomes.
        std::string id = text("SELECT id FROM attachments WHERE user_id = ? ORDER BY rowid DESC LIMIT 1", {user});
        auto r = c.Get("file&id=" + id);
        return r.status == 200 ? r.body : std::to_string(r.status);
    };
    auto naming = [](const std::string& snippet, const std::string& stored) {
        return Json{{"attachments", {{{"snippetId", snippet}, {"ext", "txt"}, {"stored", stored}}}}};
    };

    // Exported without media, so the records name files only. To bob's real attachment the test
    // adds one for root's unnamed file, and the replace has to copy the first and skip the second
    // although it empties bob's account on the way.
    Json doc = exported(bob, "0");
    doc["mode"] = "replace";
    doc["attachments"].push_back({{"snippetId", mine}, {"filename", "taken.txt"}, {"ext", "txt"}, {"stored", rootsFile}});
    EXPECT_EQ(imported(bob, doc), counts("replace", {{"added", 1}, {"attachments", 2}, {"mediaSkipped", 1}}));
    // The added record came last, so the newest row is the one for root's file.
    EXPECT_EQ(served(bob, kBob), "410");
    std::string own = text("SELECT path FROM attachments WHERE filename = 'own.txt'");
    EXPECT_NE(own, bobsFile) << "copied under a new name";
    EXPECT_EQ(fileIn(own), "bob's bytes");

    // Read again, since the replace has written the snippets anew.
    mine = text("SELECT id FROM snippets WHERE user_id = 2");
    EXPECT_EQ(imported(bob, naming(mine, rootsFile)), counts("merge", {{"attachments", 1}, {"mediaSkipped", 1}}));
    EXPECT_EQ(served(bob, kBob), "410");
    EXPECT_EQ(imported(bob, naming(mine, "old/" + own)), counts("merge", {{"attachments", 1}}));
    EXPECT_EQ(served(bob, kBob), "bob's bytes");

    // The same record now comes from the administrator, for whom a file without a row is accepted.
    std::string rootsNew = AddSnippet(kRoot);
    EXPECT_EQ(imported(root, naming(rootsNew, rootsFile)), counts("merge", {{"attachments", 1}}));
    EXPECT_EQ(served(root, kRoot), "root's bytes");
    // Removing root's row makes the file unnamed again, and removing root leaves bob as the only
    // account. With both done, the import that was refused before goes through.
    ASSERT_TRUE(store::Exec("DELETE FROM attachments WHERE user_id = 1"));
    ASSERT_TRUE(store::Exec("DELETE FROM users WHERE id = 1"));
    EXPECT_EQ(imported(bob, naming(mine, rootsFile)), counts("merge", {{"attachments", 1}}));
    EXPECT_EQ(served(bob, kBob), "root's bytes") << "the only account";
    for (const auto& name : {rootsFile, bobsFile}) EXPECT_NE(fileIn(name), "<none>");
}

// Numbers the items 000001 to 000258, which is 600 in hexadecimal, and imports them twice. The
// replace runs first and keeps these identifiers; the merge then finds them taken and renews its
// own, so both sets remain.
TEST_F(Backup, ALargeImportGoesThroughInBatches) {
    Json items = Json::array();
    for (int i = 0; i < 600; ++i)
        items.push_back({{"id", fmt::format("{:06x}", i + 1)}, {"title", "t" + std::to_string(i)},
                         {"annotations", {{{"kind", "line"}, {"lineNo", 1}, {"note", "n"}}}}});
    savedID(root, {{"title", "before"}});
    for (const char* mode : {"replace", "merge"}) {
        Json r = imported(root, {{"mode", mode}, {"items", items}});
        EXPECT_EQ(r["added"], 600) << mode;
        EXPECT_EQ(r["annotations"], 600) << mode;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets WHERE user_id = 1"), 1200) << "the old one went with the replace";
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets WHERE id = '000258'"), 1) << "identifiers kept by the replace";

    // Another replace empties the 1,200 and their annotations, many statements' worth,
    // past another user's rows among them.
    std::string bobs = AddSnippet(kBob);
    // Puts another of root's rows behind bob's, so that root's rows no longer lie in one stretch
    // and emptying the account has to step over a row that is not its own.
    imported(root, {{"items", {{{"title", "after bob's"}}}}});
    EXPECT_EQ(imported(root, {{"mode", "replace"}, {"items", items}})["added"], 600);
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets WHERE user_id = 1"), 600);
    EXPECT_EQ(count("SELECT COUNT(*) FROM annotations WHERE user_id = 1"), 600);
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets WHERE user_id = 1 AND title = 'after bob''s'"), 0);
    // group_concat over bob's snippets equals a single identifier only if his row is still there
    // and is the only one.
    EXPECT_EQ(text("SELECT group_concat(id) FROM snippets WHERE user_id = 2"), bobs);
}

TEST_F(Backup, AReplaceHoldsNobodysWritesBackAndShowsTheOldAccountUntilItsSwap) {
    // 3000 items of 2000 bytes make the staging last long enough for another client to get a save
    // in between.
    Json items = Json::array();
    for (int i = 0; i < 3000; ++i)
        items.push_back({{"title", "t" + std::to_string(i)}, {"content", std::string(2000, 'a' + i % 26)}});
    savedID(root, {{"title", "before"}});
    std::atomic<bool> done{false};
    std::thread import([&] {
        EXPECT_EQ(imported(root, {{"mode", "replace"}, {"items", items}})["added"], 3000);
        done = true;
    });
    // Another user's save goes through while the items are written, and meanwhile the
    // account reads as it was.
    bool savedBeforeTheSwap = false;
    // Ends with the first save that succeeds while root's titles still read exactly "before", or
    // when the import is over. In the second case no overlap was seen and the check after the join
    // fails.
    for (int i = 0; !done && !savedBeforeTheSwap; ++i) {
        auto r = bob.Post("save", {{"title", "b" + std::to_string(i)}});
        savedBeforeTheSwap = r.status == 200 && text("SELECT group_concat(title) FROM snippets WHERE user_id = 1") == "before";
    }
    import.join();
    EXPECT_TRUE(savedBeforeTheSwap);
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets WHERE user_id = 1"), 3000);
    // The full-text index has to hold as many rows as the table: neither leftovers of the old
    // snippets nor gaps for the new ones. After that the side tables must be gone; in GLOB, unlike
    // LIKE, the underscore stands for itself.
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts"), count("SELECT COUNT(*) FROM snippets"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name GLOB 'staged_*' OR name GLOB 'retired_*'"), 0);
}

// n items titled prefix-i of a few KiB each; the last one published under the slug "shared".
Json itemsTitled(const std::string& prefix, int n) {
    Json items = Json::array();
    for (int i = 0; i < n; ++i)
        items.push_back(
            {{"title", prefix + "-" + std::to_string(i)}, {"content", std::string(2000, char('a' + i % 26))}});
    // Needs at least one item. Since the slug is the same for each prefix, importing "new" over
    // "old" keeps the public address while the title changes, which tells readers' versions apart.
    items.back()["isPublic"] = true;
    items.back()["pubSlug"] = "shared";
    return items;
}

// A set, as the order of the list does not matter here. A reply without "items", such as an error,
// gives an empty set and so fails the comparison with titlesOf.
std::set<std::string> titlesIn(const Json& list) {
    std::set<std::string> out;
    for (const auto& item : list.value("items", Json::array())) out.insert(item.value("title", ""));
    return out;
}

std::set<std::string> titlesOf(const std::string& prefix, int n) {
    std::set<std::string> out;
    for (int i = 0; i < n; ++i) out.insert(prefix + "-" + std::to_string(i));
    return out;
}

// Readers that come while the swap has put half of the new rows in see the account as it
// was or as it becomes, never a part of each: the owner's list and a visitor's view of the
// post that both have.
TEST_F(Backup, ReadersDuringTheSwapSeeTheOldAccountOrTheNewNeverAPart) {
    const int n = 1500;
    ASSERT_EQ(imported(root, {{"mode", "merge"}, {"items", itemsTitled("old", n)}})["added"], n);
    // The import runs on root itself, so the owner's list needs a copy of the client; one client
    // must not be used by two threads.
    ApiClient visitor, owner = root;  // each client on one thread
    std::future<ApiClient::Reply> list, view;
    // The first copy of a new row: every old one is aside by now.
    AtStatement midSwap("INSERT INTO snippets (", [&] {
        // Both readers are started from inside the swap, which goes on only after the hook
        // returns. They therefore ask at a moment when the old rows are aside and the new ones are
        // not all in.
        list = std::async(std::launch::async, [&] { return owner.Get("list"); });
        view = std::async(std::launch::async, [&] { return visitor.Get("public_view&slug=shared"); });
        untilOthersWait();
    });
    EXPECT_EQ(imported(root, {{"mode", "replace"}, {"items", itemsTitled("new", n)}})["added"], n);
    // The futures are set in the hook alone. If no statement matched its text, they are invalid
    // and get() must not be called.
    ASSERT_TRUE(list.valid() && view.valid()) << "no swap seen";
    auto listed = list.get(), viewed = view.get();
    // The owner's list has to be the complete new set. The visitor's view may show either version
    // of the post at "shared", the last item of each set, so titles old-1499 and new-1499 are both
    // right, but not a 404 in between.
    EXPECT_EQ(titlesIn(listed.json), titlesOf("new", n)) << titlesIn(listed.json).size() << " titles";
    EXPECT_EQ(viewed.status, 200) << viewed.body;
    std::string title = viewed.json["item"].value("title", "");
    EXPECT_TRUE(title == "old-" + std::to_string(n - 1) || title == "new-" + std::to_string(n - 1)) << title;
}

// A swap of an account that publishes nothing, before or after, changes nothing that the
// public site shows: a visitor's list goes on to the connection while the swap runs.
TEST_F(Backup, ASwapOfAnAccountThatPublishesNothingKeepsNoVisitorWaiting) {
    const int n = 1500;
    // itemsTitled publishes its last item; without the flag and the slug the account has nothing
    // public, neither in the old set nor in the new.
    auto unpublished = [](Json items) {
        items.back().erase("isPublic");
        items.back().erase("pubSlug");
        return items;
    };
    ASSERT_EQ(imported(root, {{"mode", "merge"}, {"items", unpublished(itemsTitled("old", n))}})["added"], n);
    ApiClient visitor;
    std::future<ApiClient::Reply> listed;
    bool reached = false;
    AtStatement midSwap("INSERT INTO snippets (", [&] {
        listed = std::async(std::launch::async, [&] { return visitor.Get("public_list"); });
        // The hook holds the swap while it looks for the visitor among those waiting for the
        // connection, for at most 5000 turns of a millisecond. If the visitor were kept back
        // earlier, for the sake of the swap, it would not turn up there and the flag would stay
        // false.
        for (int i = 0; i < 5000 && !reached; ++i) {
            reached = store::OthersWaiting();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(imported(root, {{"mode", "replace"}, {"items", unpublished(itemsTitled("new", n))}})["added"], n);
    ASSERT_TRUE(listed.valid()) << "no swap seen";
    EXPECT_TRUE(reached) << "the visitor waited for the swap";
    EXPECT_EQ(listed.get().status, 200);
}

// While the items of a replace are written, the account is the import's alone: its own
// reads answer the account as it was, its own save waits and lands after the import,
// and a visitor's comment, which the swap would take away, is refused rather than
// acknowledged and then lost.
TEST_F(Backup, WhileAReplaceIsWrittenItsAccountTakesNoWriteThatItsSwapWouldLose) {
    const int n = 300;
    ASSERT_EQ(imported(root, {{"mode", "merge"}, {"items", itemsTitled("old", n)}})["added"], n);
    // Four requests overlap: the import on root, a list and a save on copies of it, and the
    // visitor's comment. Each gets its own client.
    ApiClient visitor, reader = root, writer = root;  // each client on one thread
    visitor.Start();
    std::future<ApiClient::Reply> list, save, comment;
    // Tells the main thread that the hook has started the three requests and that their futures
    // are set. A promise can be fulfilled only once, so the hook must run for a single statement.
    std::promise<void> began;
    AtStatement staging("INSERT INTO staged_snippets", [&] {
        list = std::async(std::launch::async, [&] { return reader.Get("list"); });
        save = std::async(std::launch::async, [&] { return writer.Post("save", {{"title", "written meanwhile"}}); });
        comment = std::async(std::launch::async, [&] {
            return visitor.Post("public_comment", {{"slug", "shared"}, {"name", "v"}, {"content", "meanwhile"}});
        });
        untilOthersWait();
        began.set_value();
    });
    // On a thread of its own, so that the main thread can collect the owner's list while the
    // import is still at work.
    std::thread import(
        [&] { EXPECT_EQ(imported(root, {{"mode", "replace"}, {"items", itemsTitled("new", n)}})["added"], n); });
    // Waits with a limit, because a hook that never fires would leave a plain get() hanging for
    // good.
    bool seen = began.get_future().wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    // The list is answered while the import goes on.
    auto listed = seen ? list.get() : ApiClient::Reply{};
    import.join();
    // Comes after the join on purpose: a failed ASSERT returns from the test, and destroying a
    // std::thread that can still be joined ends the whole program.
    ASSERT_TRUE(seen) << "no staging seen";
    EXPECT_EQ(titlesIn(listed.json), titlesOf("old", n));
    // The owner's save was accepted and has to be in the account beside the new items. Had it gone
    // into the old set, the swap would have taken it away.
    auto saved = save.get();
    EXPECT_EQ(saved.status, 200) << saved.body;
    std::set<std::string> after = titlesIn(root.Get("list").json), want = titlesOf("new", n);
    want.insert("written meanwhile");
    EXPECT_EQ(after, want);
    auto commented = comment.get();
    EXPECT_EQ(commented.status, 500) << commented.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM comments WHERE content = 'meanwhile'"), 0);
}

// A staged set as a crash leaves it: the next start drops one that never reached its
// swap, undoes one whose swap had begun (only its last commit puts the new set in) or
// was being undone, and tidies one whose swap is done; the files it brought are named by
// its rows then, or gone.
TEST_F(Backup, AStagedSetACrashLeftIsDroppedUndoneOrTidiedAtTheNextStart) {
    struct Case {
        const char* name;
        const char* state;  // of the set when the crash came; empty: never swapped
        bool oldRowsAside;  // the swap had moved the old row aside
        bool becomesNew;
        bool numberTaken = false;  // another user's new row has the old row's number since
    };
    const std::vector<Case> cases = {
        {"written, never swapped", "", false, false},
        {"swap begun", "swapping", false, false},
        {"swap half done", "swapping", true, false},
        {"new rows being copied in", "copying", true, false},
        {"being undone", "undoing", true, false},
        {"being undone, its old row's number taken meanwhile", "undoing", true, false, true},
        {"swap done, its side tables left", "done", true, true},
    };
    // Each case builds the leftovers by hand, step by step as far as the swap is said to have
    // come, then opens the store again and looks at which set survived and whether anything else
    // is left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, the old or the new set, along with its settings and
        // its file, since all cases use the same identifiers.
        for (auto table : {"snippets", "attachments", "annotations"})
            ASSERT_TRUE(store::Exec(std::string("DELETE FROM ") + table));
        ASSERT_TRUE(store::Exec("UPDATE user_settings SET data = '{}'"));
        fsutil::Remove(fsutil::Join(store::UploadDir(), "fa0001.txt"));
        std::string old = savedID(root, {{"title", "old"}});
        ASSERT_TRUE(store::BeginStaged(kRoot));
        store::Snip row;
        row.ID = "b00001";
        row.UserID = kRoot;
        row.Title = "new";
        row.GroupName = "未分组";
        row.Lang = "plaintext";
        row.Tags = "[]";
        row.CreatedAt = row.UpdatedAt = store::Now();
        row.ContentFormat = "md";
        ASSERT_TRUE(store::RestoreSnippet(row, store::Rows::Staged));
        // The attachment's row is staged and its file waits in the pending directory. Both must
        // come to light together or not at all.
        store::Attachment a{"fa0001", kRoot, "b00001", "f.txt", "text/plain", "txt", 5, "fa0001.txt", store::Now()};
        ASSERT_TRUE(store::AddAttachment(a, store::Rows::Staged));
        ASSERT_TRUE(fsutil::MkdirAll(store::PendingDir(), 0775));
        ASSERT_TRUE(fsutil::WriteFile(fsutil::Join(store::PendingDir(), "fa0001.txt"), "bytes", 0644));
        // An empty state means that the import crashed while still writing; then there is no
        // progress to record and nothing has left the live tables.
        if (*c.state) {
            // What the swap's first step writes: where each table's old rows end.
            for (auto table : {"snippets", "annotations", "attachments", "comments", "revisions", "activity_events"})
                ASSERT_TRUE(store::Exec(std::string("INSERT INTO staged_progress (name, threshold) SELECT '") + table +
                                        "', COALESCE(MAX(rowid), 0) FROM " + table));
            ASSERT_TRUE(store::Exec("UPDATE staged_import SET state = ?, groups = '{\"g\":\"red\"}'", {c.state}));
        }
        // Moves the old row to the side table just as the swap does: copy first, then delete from
        // the live one.
        if (c.oldRowsAside) {
            ASSERT_TRUE(store::Exec("INSERT INTO retired_snippets SELECT * FROM snippets WHERE user_id = 1"));
            ASSERT_TRUE(store::Exec("DELETE FROM snippets WHERE user_id = 1"));
        }
        // Gives bob's new row the rowid that the old row had. Undoing the swap can then not put
        // the old row back under its number, yet both rows have to exist afterwards.
        if (c.numberTaken) {
            ASSERT_TRUE(store::Exec("INSERT INTO snippets (rowid, id, user_id, title, created_at, updated_at) "
                                    "SELECT rowid, 'b0b0b0', 2, 'bob''s', 'c', 'c' FROM retired_snippets"));
        }
        // Here the new row already stands in the live table, and the cursor says how far the
        // copying got. The restart still has to take it out again, because the state has not
        // reached "done".
        if (std::string(c.state) == "copying") {
            ASSERT_TRUE(store::Exec("INSERT INTO snippets SELECT * FROM staged_snippets"));
            ASSERT_TRUE(store::Exec("UPDATE staged_progress SET cursor = (SELECT MAX(rowid) FROM staged_snippets) "
                                    "WHERE name = 'snippets'"));
        }
        if (std::string(c.state) == "done") {
            // What its last commit wrote: the new rows in place, the settings, the files named.
            for (auto table : {"snippets", "attachments"})
                ASSERT_TRUE(store::Exec(fmt::format("INSERT INTO {0} SELECT * FROM staged_{0}", table)));
            // The staged import carries the group colours too. In the earlier states they exist
            // only there and must be dropped with it; only here have they reached the user's
            // settings.
            ASSERT_TRUE(store::SettingUpdate(kRoot, [](Json& settings) {
                settings["groups"] = {{"g", "red"}};
                return true;
            }));
            ASSERT_TRUE(fsutil::Move(fsutil::Join(store::PendingDir(), "fa0001.txt"),
                                     fsutil::Join(store::UploadDir(), "fa0001.txt")));
        }

        // Opens the same directory once more, which runs the recovery under test. A result that
        // converts to false means success.
        ASSERT_FALSE(store::OpenAt(db.dir()));  // the next start
        EXPECT_EQ(text("SELECT group_concat(title) FROM snippets WHERE user_id = 1"), c.becomesNew ? "new" : "old");
        // Looks for the old snippet by its identifier, so that a restored row with the right title
        // but a new identifier would not pass.
        EXPECT_EQ(count("SELECT COUNT(*) FROM snippets WHERE id = ?", {old}), c.becomesNew ? 0 : 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM snippets WHERE user_id = 2"), c.numberTaken ? 1 : 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM attachments WHERE id = 'fa0001'"), c.becomesNew ? 1 : 0);
        EXPECT_EQ(fileIn("fa0001.txt"), c.becomesNew ? "bytes" : "<none>");
        EXPECT_FALSE(fs::exists(store::PendingDir()));
        Json groups = c.becomesNew ? Json{{"g", "red"}} : Json();
        EXPECT_EQ(store::SettingGet(kRoot).value.value("groups", Json()), groups);
        EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name GLOB 'staged_*' OR name GLOB 'retired_*'"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM snippets_fts"), count("SELECT COUNT(*) FROM snippets"));
    }
}

// "-" and the local time as six digits, the suffix of a taken title.
std::string stampNow() {
    // At 09:05:07 local time this gives "-090507", seven characters; the lengths in the title
    // cases count on that.
    auto t = timeutil::Local(timeutil::Now());
    return fmt::format("-{:02d}{:02d}{:02d}", t.hour, t.minute, t.second);
}

// Takes a string rather than a char, because a character such as "长" takes several bytes in UTF-8.
std::string repeated(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Whether a stored title is the wanted one, "{s}" standing for the stamp and "{hex}"
// for four random hexadecimal digits.
bool titleMatches(const std::string& got, std::string want, const std::string& stamp) {
    // The stamp goes in first, then the random part is matched by length and alphabet. For
    // "t{s}-{hex}" at 09:05:07 the fixed part "t-090507-" has 9 characters, so the title has to
    // have 13, the last four of them hexadecimal in lower case. "{hex}" has to stand at the end of
    // the wanted text.
    want = str::ReplaceAll(want, "{s}", stamp);
    auto hex = want.find("{hex}");
    if (hex == std::string::npos) return got == want;
    return got.size() == hex + 4 && got.starts_with(want.substr(0, hex)) &&
           got.substr(hex).find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Lists what an account holds and what a file brings, and gives the title expected for each item
// in turn. A title collides within its group and owner only, without regard to ASCII capitals or
// outer blanks, and items written earlier from the same file count as well.
TEST_F(Backup, ImportedTitlesAreMadeUniqueAgainstTheGroupAndEarlierItems) {
    struct Stored {
        int64_t owner;
        std::string group, title;  // "{s}" for the stamp
    };
    struct Case {
        const char* name;
        std::vector<Stored> stored;
        std::vector<std::pair<std::string, std::string>> items;  // title, group (none when empty)
        std::vector<std::string> want;
        const char* mode = "merge";
    };
    auto many = [](const std::string& title, size_t n) {
        return std::vector<std::pair<std::string, std::string>>(n, {title, "G"});
    };
    // The 150 equal titles of the last case: "t", the stamped one, 98 with counters from 2 to 99,
    // and 50 with random digits once the counters are used up.
    std::vector<std::string> counted = {"t", "t{s}"};
    for (int k = 2; k <= 99; ++k) counted.push_back("t{s}-" + std::to_string(k));
    for (int k = 0; k < 50; ++k) counted.push_back("t{s}-{hex}");
    // 200 characters is the longest title. With the bare stamp it is cut to 190; with a counter it
    // just fits again: 191 + 7 + 2 = 200 for one digit and 190 + 7 + 3 = 200 for two.
    std::string wide = repeated("长", 200);
    std::vector<std::string> wideWant = {wide, repeated("长", 190) + "{s}"};
    for (int k = 2; k <= 9; ++k) wideWant.push_back(repeated("长", 191) + "{s}-" + std::to_string(k));
    for (int k = 10; k <= 11; ++k) wideWant.push_back(repeated("长", 190) + "{s}-" + std::to_string(k));
    // Two cases traced: with "s", "s{s}" and "S{s}-3" stored, the first "s" becomes "-2", the next
    // passes over 3 to "-4", then "-5". In the list of "u" titles the third gets "u{s}-2";
    // "U{s}-2" then differs from it in capitals only, so it receives a stamp of its own, and the
    // last "u" goes on to "-3".
    const std::vector<Case> cases = {
        {"a free title, trimmed", {}, {{" a ", "G"}}, {"a"}},
        {"taken in other ASCII capitals", {{kRoot, "G", "Hello"}}, {{"hELLO", "G"}}, {"hELLO{s}"}},
        {"taken with blanks around the stored title", {{kRoot, "G", "  spaced  "}}, {{"spaced", "G"}}, {"spaced{s}"}},
        {"capitals beyond ASCII differ", {{kRoot, "G", "héllo"}}, {{"HÉLLO", "G"}}, {"HÉLLO"}},
        {"taken only in another group or by another user",
         {{kRoot, "G / sub", "x"}, {kRoot, "g", "x"}, {kBob, "G", "x"}},
         {{"x", "G"}},
         {"x"}},
        {"the default group", {{kRoot, "未分组", "d"}}, {{"d", ""}, {"d", "G"}}, {"d{s}", "d"}},
        {"earlier items of the same file", {}, {{"t", "G"}, {"T", "G"}, {" t ", "G"}, {"t", "H"}},
         {"t", "T{s}", "t{s}-2", "t"}},
        {"stamped titles already there are passed over",
         {{kRoot, "G", "s"}, {kRoot, "G", "s{s}"}, {kRoot, "G", "S{s}-3"}},
         {{"s", "G"}, {"s", "G"}, {"s", "G"}},
         {"s{s}-2", "s{s}-4", "s{s}-5"}},
        {"a stamped title in the file takes the place of a later suffix",
         {},
         {{"u", "G"}, {"u{s}", "G"}, {"u", "G"}, {"U{s}-2", "G"}, {"u", "G"}},
         {"u", "u{s}", "u{s}-2", "U{s}-2{s}", "u{s}-3"}},
        {"a replace starts from the emptied account", {{kRoot, "G", "r"}, {kBob, "G", "r"}}, {{"r", "G"}, {"r", "G"}},
         {"r", "r{s}"}, "replace"},
        {"long titles are cut to leave room for the suffix", {}, many(wide, 12), wideWant},
        {"many equal titles count on, then take random digits", {}, many("t", 150), counted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stamp is the time of each title: the clock stands still for the case.
        timeutil::PinNow(timeutil::Now());
        // Releases the clock by destructor, so that it runs again at the end of each turn even
        // when an ASSERT leaves the test early.
        struct Unpin {
            ~Unpin() { timeutil::PinNow(std::nullopt); }
        } unpin;
        EXPECT_TRUE(store::Exec("DELETE FROM snippets"));
        std::string stamp = stampNow();
        for (const auto& s : c.stored) {
            std::string id = AddSnippet(s.owner, store::NewID(), str::ReplaceAll(s.title, "{s}", stamp));
            EXPECT_TRUE(store::Exec("UPDATE snippets SET group_name = ? WHERE id = ?", {s.group, id}));
        }
        Json items = Json::array();
        for (size_t i = 0; i < c.items.size(); ++i) {
            // 0xa00000 plus the index is always six hexadecimal digits here, a form of identifier
            // that the import keeps. Each item can thus be found again by its number, whatever
            // became of its title.
            Json item = {{"id", fmt::format("{:06x}", 0xa00000 + i)},
                         {"title", str::ReplaceAll(c.items[i].first, "{s}", stamp)}};
            if (!c.items[i].second.empty()) item["group"] = c.items[i].second;
            items.push_back(item);
        }
        Json r = imported(root, {{"mode", c.mode}, {"items", items}});
        int64_t adjusted = 0;
        // Trimming alone is no adjustment: " a " stored as "a" does not count. Both sides still
        // contain the placeholder "{s}" here, so a title that was already stamped in the file
        // compares equal to itself.
        for (size_t i = 0; i < c.want.size(); ++i) adjusted += utf8::TrimSpace(c.items[i].first) != c.want[i];
        EXPECT_EQ(r["titleAdjusted"], adjusted);
        ASSERT_EQ(r["added"], int64_t(c.want.size()));
        for (size_t i = 0; i < c.want.size(); ++i) {
            std::string got = text("SELECT title FROM snippets WHERE id = ?", {fmt::format("{:06x}", 0xa00000 + i)});
            EXPECT_TRUE(titleMatches(got, c.want[i], stamp)) << "item " << i << ": " << got << ", want " << c.want[i];
        }
    }
}

// Another request waiting for the connection gets it between the batches of a merge,
// so it can see the items part written, not only none or all of them. A replace writes
// its items where nobody looks, and they reach the live table in the swap's slices: a
// request that waits meanwhile gets the connection between two of them, however fast
// the slices go on a machine where they all fit into one hold (here each lasts long
// enough to let others in, and the turn between them waits for the reader).
TEST_F(Backup, OthersAreLetInWhileItemsAreWritten) {
    struct Case {
        const char* name;
        int items;
        size_t contentBytes;
    };
    const std::vector<Case> cases = {
        {"many small items", 1500, 0},
        {"items too few for a batch, each long to index", 150, 20000},
    };
    // Counts the live rows with titles made of "t" and a digit. Staged rows lie in another table,
    // so during a replace this sees only what the swap has already copied in.
    auto written = [] { return count("SELECT COUNT(*) FROM snippets WHERE title GLOB 't[0-9]*'"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json items = Json::array();
        for (int i = 0; i < c.items; ++i)
            items.push_back({{"title", "t" + std::to_string(i)}, {"content", std::string(c.contentBytes, 'a' + i % 26)}});

        std::atomic<bool> done{false};
        std::thread import([&] {
            imported(root, {{"mode", "merge"}, {"items", items}});
            done = true;
        });
        bool sawPart = false;
        // Polls from the main thread until it catches the table part filled or the import is over.
        // A merge that never let go of the connection would show none or all of the items, and the
        // flag would stay false.
        while (!done && !sawPart) {
            int64_t n = written();
            sawPart = n > 0 && n < c.items;
        }
        import.join();
        EXPECT_TRUE(sawPart) << "merge";
        EXPECT_TRUE(store::Exec("DELETE FROM snippets"));

        // Declared outside the block because the hook that sets it goes out of scope there. The
        // result is read only after the import has finished and the guards have been undone.
        std::future<int64_t> between;
        {
            // The swap's turn for others lasts until the waiting reader has had it, however
            // late a busy machine wakes it.
            struct LongTurn {
                LongTurn() { store::SetLongestTurn(std::chrono::seconds(10)); }
                ~LongTurn() { store::SetLongestTurn(store::kLongestTurn); }
            } longTurn;
            // Slows the copying down, so that the swap cannot fit into one hold and must offer a
            // turn between slices. The reader started at the first slice is then waiting when that
            // turn comes.
            SlowStatements slices("INSERT INTO snippets (", std::chrono::milliseconds(30), 1000);
            AtStatement firstSlice("INSERT INTO snippets (", [&] {
                between = std::async(std::launch::async, written);
                untilOthersWait();
            });
            imported(root, {{"mode", "replace"}, {"items", items}});
        }
        ASSERT_TRUE(between.valid()) << "no swap seen";
        int64_t n = between.get();
        // Strictly between: 0 would mean that the reader was served before the first slice was in,
        // and all of them that it had to wait for the whole swap.
        EXPECT_TRUE(n > 0 && n < c.items) << "replace: " << n << " of " << c.items << " items seen";
        EXPECT_TRUE(store::Exec("DELETE FROM snippets"));
    }
}

// One import runs at a time, and one whose body is still coming holds nobody's back.
TEST_F(Backup, OneImportRunsAtATime) {
    // A body that waits until it is let go.
    struct HeldBody : http::BodySource {
        // The shared future is made from the promise, so "release" has to be declared before "go".
        // "started" reports that the server has begun to read; "release" lets the reading go on.
        std::string data;
        std::promise<void> started, release;
        std::shared_future<void> go{release.get_future().share()};
        bool first = true;
        size_t pos = 0;
        // The first call announces itself and then blocks; later ones hand out the text in
        // portions of at most n bytes. Once all is given, k is 0, which ends the body.
        size_t Read(char* buf, size_t n) override {
            if (first) {
                first = false;
                started.set_value();
                go.wait();
            }
            size_t k = std::min(n, data.size() - pos);
            std::copy_n(data.data() + pos, k, buf);
            pos += k;
            return k;
        }
    };
    auto held = std::make_shared<HeldBody>();
    held->data = jsonx::Encode(Json{{"items", {{{"title", "slow"}}}}});
    // Taken before the thread starts, so that the main thread holds the future by the time the
    // first read fulfils the promise.
    auto started = held->started.get_future();
    std::thread first([&] {
        auto req = http::Request::Make("POST", "/api.php?action=import");
        req.SetBodySource(held);
        req.headers.Set("X-CSRF-Token", root.csrf);
        EXPECT_EQ(root.Run(req).json["added"], 1);
    });
    started.wait();
    // Completes while the other import is stuck in the middle of its body. The lock on imports can
    // therefore not be taken before the body has been read; otherwise this would answer 429 or
    // hang.
    EXPECT_EQ(imported(bob, {{"items", {{{"title", "fast"}}}}})["added"], 1);
    held->release.set_value();
    first.join();

    // Another import while one writes its rows is told at once.
    ApiClient other = bob;  // on a thread of its own
    std::future<ApiClient::Reply> meanwhile;
    Json many = Json::array();
    for (int i = 0; i < 2000; ++i) many.push_back({{"title", "slower " + std::to_string(i)}});
    {
        // Fires when the first import is already inserting rows, so the second one arrives with
        // its body complete and has to be turned away rather than queued.
        AtStatement writing("INSERT INTO snippets (", [&] {
            meanwhile = std::async(std::launch::async,
                                   [&] { return other.Post("import", {{"items", {{{"title", "faster"}}}}}); });
            untilOthersWait();
        });
        EXPECT_EQ(imported(root, {{"items", many}})["added"], 2000);
    }
    ASSERT_TRUE(meanwhile.valid());
    auto r = meanwhile.get();
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.json, testutil::ErrorBody("已有导入正在进行，请稍后再试"));
}

TEST_F(Backup, ItemsAreReadLeniently) {
    std::string taken = AddSnippet(kBob);
    // Gives the slug to bob's snippet, so the case that asks for the same one collides with
    // another user's post.
    EXPECT_TRUE(store::Exec("UPDATE snippets SET pub_slug = 'takenslug' WHERE id = ?", {taken}));
    struct Case {
        Json item;  // titled by its number
        std::string columns, want;
    };
    // Values that do not fit are dropped or cut, and the item is still added. A due date is judged
    // by its shape: "2024-13-45" stays, "2024-1-05" does not. Flags must be real booleans, so
    // "true" and 1 count as false. Tags are trimmed, doubles and numbers left out. An item whose
    // slug is taken comes in unpublished and without a slug.
    const std::vector<Case> cases = {
        {{{"title", "  " + std::string(250, 'T')}}, "length(title)", "200"},
        {{{"lang", "Perl"}, {"tags", "x"}, {"starColor", "pink"}, {"starred", "true"}},
         "lang || tags || starred || ifnull(star_color, '-')", "plaintext[]0-"},
        {{{"lang", " JS "}, {"tags", {" a ", "a", 5, "b"}}, {"starColor", "gold"}, {"starred", true}},
         "lang || tags || starred || star_color", "js[\"a\",\"b\"]1gold"},
        {{{"dueAt", "2024-13-45"}, {"todoStatus", "done"}}, "due_at || todo_status", "2024-13-45done"},
        {{{"dueAt", "2024-1-05"}, {"todoStatus", "Doing"}}, "ifnull(due_at, '-') || todo_status", "-"},
        {{{"contentFormat", "HTML"}, {"metaDesc", std::string(301, 'd')}}, "content_format || length(meta_desc)", "md300"},
        {{{"contentFormat", "html"}, {"metaKeywords", " k "}}, "content_format || meta_keywords", "htmlk"},
        {{{"isPublic", true}, {"pubSlug", " mine "}, {"publishedAt", "yesterday"}},
         "is_public || pub_slug || published_at", "1mineyesterday"},
        {{{"isPublic", true}, {"pubSlug", "mine2"}, {"publishedAt", 5}}, "is_public || pub_slug || published_at", "1mine2"},
        {{{"isPublic", true}, {"pubSlug", "takenslug"}}, "is_public || ifnull(pub_slug, '-')", "0-"},
        {{{"isPublic", "true"}, {"pubSlug", "free"}}, "is_public || ifnull(pub_slug, '-')", "0-"},
        {{{"createdAt", "whenever"}}, "created_at || ' ' || updated_at", "whenever whenever"},
        {{{"createdAt", "c"}, {"updatedAt", "u"}, {"pinned", 1}}, "created_at || updated_at || pinned", "cu0"},
    };
    Json items = Json::array();
    for (size_t i = 0; i < cases.size(); ++i) {
        Json item = cases[i].item;
        if (!item.contains("title")) item["title"] = "item " + std::to_string(i);
        items.push_back(item);
    }
    // Three entries that are no usable items: a blank title, a title that is not text, and no
    // object at all. They are passed over without an error and do not show in the count.
    items.push_back({{"title", "   "}});
    items.push_back({{"title", 5}});
    items.push_back("not an object");
    EXPECT_EQ(imported(root, {{"items", items}, {"annotations", "not an array"}}),
              counts("merge", {{"added", int64_t(cases.size())}}));
    for (size_t i = 0; i < cases.size(); ++i) {
        // The first case brings its own title, 250 letters between blanks, and is stored under its
        // first 200; all the others are found by their number.
        std::string title = cases[i].item.contains("title") ? std::string(200, 'T') : "item " + std::to_string(i);
        EXPECT_EQ(text("SELECT " + cases[i].columns + " FROM snippets WHERE title = ?", {title}), cases[i].want)
            << cases[i].item.dump();
    }
    std::string now = text("SELECT created_at FROM snippets WHERE title = 'item 1'");
    EXPECT_TRUE(timeutil::ParseStamp(now)) << "a missing time is the time of the import: " << now;

    // A body that is not an object is an import of nothing.
    auto r = root.Post("import", Json::array({{{"title", "bare"}}}));
    EXPECT_EQ(r.json, counts("merge", {}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets WHERE title = 'bare'"), 0);
}

TEST_F(Backup, RecordsBesideTheItemsAreReadLeniently) {
    std::string s = AddSnippet(kRoot);
    auto cut = [](char c, size_t n) { return std::string(n, c); };
    struct Case {
        const char* list;
        Json record;  // on s unless it names another snippet
        std::optional<std::string> stored;  // the row's columns; nothing: skipped
    };
    // Columns per list, read back in the order the rows were written.
    const std::map<std::string, std::string> columns = {
        {"annotations", "kind || '|' || block_index || '|' || line_no || '|' || offset_start || '|' || offset_end || '|' "
                        "|| length(quote_text) || '|' || note || '|' || ifnull(color, '-') || '|' || "
                        "ifnull(parent_id = (SELECT id FROM annotations WHERE note = 'first'), '-')"},
        {"comments", "status || '|' || author_name || '|' || length(author_email) || '|' || length(content) || '|' || "
                     "length(ip_hash) || '|' || reply || '|' || ifnull(replied_at, '-') || '|' || "
                     "ifnull(reviewed_at, '-')"},
        {"revisions", "length(title) || '|' || lang || '|' || content"},
        {"activity_events", "length(kind) || '|' || length(detail)"},
    };
    const std::vector<Case> cases = {
        {"annotations", {{"kind", ""}, {"lineNo", "3"}, {"note", " first "}, {"color", cut('c', 17)}},
         "line|0|3|0|0|0|first|cccccccccccccccc|-"},
        {"annotations", {{"kind", "line"}, {"lineNo", 0}}, {}},
        {"annotations",
         {{"kind", "quote"}, {"blockIndex", -1}, {"lineNo", -2}, {"offsetStart", -5}, {"offsetEnd", 4.7},
          {"quoteText", cut('q', 2001)}, {"color", ""}},
         "quote|-1|0|0|4|2000||-|-"},
        {"annotations", {{"kind", "quote"}, {"offsetStart", 4}, {"offsetEnd", 4}}, {}},
        {"annotations", {{"kind", "Line"}, {"lineNo", 1}}, {}},
        {"annotations", {{"lineNo", 1}, {"snippetId", "elsewhere"}}, {}},
        {"annotations", {{"kind", "reply"}, {"parentId", "p1"}, {"note", "   "}}, {}},
        {"annotations", {{"kind", "reply"}, {"parentId", "p1"}, {"note", "answer"}, {"color", "red"}},
         "reply|0|3|0|0|0|answer|-|1"},
        {"comments",
         {{"status", "approved"}, {"authorName", " "}, {"authorEmail", cut('e', 201)}, {"content", cut('x', 5001)},
          {"ipHash", cut('h', 101)}, {"reply", " r "}, {"repliedAt", ""}, {"reviewedAt", "rv"}},
         "approved|访客|200|5000|100|r|-|rv"},
        {"comments", {{"status", "Approved"}, {"authorName", " Ann "}, {"repliedAt", 5}}, "pending|Ann|0|0|0||-|-"},
        {"comments", {{"snippetId", ""}}, {}},
        {"revisions", {{"title", cut('t', 201)}, {"lang", " "}, {"content", "  as sent  "}}, "200|plaintext|  as sent  "},
        {"revisions", {{"lang", cut('l', 33)}}, "0|" + cut('l', 32) + "|"},
        {"activity_events", {{"kind", cut('k', 33)}, {"detail", cut('d', 201)}}, "32|200"},
    };
    Json body = Json::object();
    for (const auto& c : cases) {
        Json rec = c.record;
        if (!rec.contains("snippetId")) rec["snippetId"] = s;
        // Only the first annotation gets the identifier "p1", which is what the reply records name
        // as their parent.
        if (rec.value("note", "") == " first ") rec["id"] = "p1";
        // The document calls the list "events" while the table is activity_events; the other lists
        // have the same name in both.
        body[c.list == std::string("activity_events") ? "events" : c.list].push_back(rec);
    }
    EXPECT_EQ(imported(root, body), counts("merge", {{"annotations", 3}, {"replies", 1}, {"comments", 2},
                                                     {"revisions", 2}, {"events", 1}}));
    for (const auto& [list, cols] : columns) {
        std::vector<std::string> want, got;
        for (const auto& c : cases)
            if (c.list == list && c.stored) want.push_back(*c.stored);
        EXPECT_TRUE(store::Query("SELECT " + cols + " FROM " + list + " WHERE user_id = 1 ORDER BY rowid", {},
                     [&](const store::Row& r) { got.push_back(r.Text(0)); }));
        EXPECT_EQ(got, want) << list;
        // None of these records carries a time: each gets the time of the import.
        EXPECT_TRUE(store::Query("SELECT created_at FROM " + list, {}, [&](const store::Row& r) {
            EXPECT_TRUE(timeutil::ParseStamp(r.Text(0))) << list << ": " << r.Text(0);
        }));
    }
}

TEST_F(Backup, ReplacingRemovesOldFilesOnlyWhenNoRowNamesThem) {
    std::string s = savedID(root, {{"title", "S"}});
    std::map<std::string, std::string> old;  // attachment -> bytes
    const std::vector<std::pair<std::string, std::string>> files = {
        {"big.txt", std::string(300, 'B')}, {"small.txt", "small"}, {"dropped.txt", "dropped"}};
    for (const auto& [name, data] : files)
        old[upload(root, s, name, data)] = data;
    // Works on a copy of the document. Leaving a record out makes the replace drop that
    // attachment, and its file should then go as well.
    auto replacing = [](Json doc) {
        Json kept = Json::array();
        for (const auto& rec : doc["attachments"])
            if (rec["filename"] != "dropped.txt") kept.push_back(rec);
        doc["attachments"] = kept;
        doc["mode"] = "replace";
        return doc;
    };

    // The big file is left out for size and the backup no longer holds the third: the
    // big one is copied from its stored file, only files no row names go.
    Json doc;
    {
        // The limit of 100 bytes omits the file of 300 and embeds the small one. It ends with the
        // block, so the second export below runs with the default again.
        ScopedEnv perFile("TARNWICK_BACKUP_MEDIA_MAX", "100");
        doc = replacing(exported(root));
    }
    ASSERT_EQ(doc["media"]["omitted"].size(), 1u);
    EXPECT_EQ(imported(root, doc)["attachments"], 2);
    std::vector<std::string> named;
    EXPECT_TRUE(store::Query("SELECT path FROM attachments", {}, [&](const store::Row& r) { named.push_back(r.Text(0)); }));
    std::sort(named.begin(), named.end());
    // Both lists are sorted, so the directory has to hold exactly the files that rows name: the
    // two copies, but none of the three originals.
    EXPECT_EQ(uploadFiles(), named);
    EXPECT_EQ(text("SELECT group_concat(filename, ',') FROM (SELECT filename FROM attachments ORDER BY filename)"),
              "big.txt,small.txt");
    for (const auto& path : named) EXPECT_NE(fileIn(path), "<none>");

    // Without any bytes in the backup the old files stay beside the copies.
    auto before = uploadFiles();
    EXPECT_EQ(imported(root, replacing(exported(root, "0")))["mediaSkipped"], 0);
    // This document holds no bytes at all, only names of stored files. The originals are therefore
    // kept, and the two copies come on top of them.
    EXPECT_EQ(uploadFiles().size(), before.size() + 2);
}

TEST_F(Backup, AFailedWriteEndsTheImportAndSaysWhatWasWritten) {
    std::string a = savedID(root, {{"title", "A"}, {"content", "refuse me"}});
    upload(root, a, "f.txt", "bytes");
    root.Post("anno_save", {{"snippetId", a}, {"kind", "line"}, {"lineNo", 1}});
    Json doc = exported(root);
    doc.erase("site");
    // The item's annotations are also listed at the top level, where they refer to the snippet by
    // its identifier. They can then still be imported in the last part, when the items are taken
    // out of the document.
    doc["annotations"] = doc["items"][0]["annotations"];
    // The first comment is accepted and the second refused, so the failure falls in the middle of
    // a list and the reported count has to be 1.
    doc["comments"] = {{{"snippetId", a}, {"content", "ok"}}, {{"snippetId", a}, {"authorName", "boom"}}};
    doc["events"].push_back({{"snippetId", a}, {"detail", "one"}});
    // The engine refuses these rows.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"snippets", "NEW.content = 'refuse me'"},
        {"comments", "NEW.author_name = 'boom'"}};
    // The triggers sit on the live tables, while a replace first writes to staged ones. There the
    // refusal comes only when the swap copies the rows in, the latest point at which the account
    // still has to be put back.
    for (const auto& [table, condition] : refusals)
        ASSERT_TRUE(store::Exec(std::string("CREATE TRIGGER refuse_") + table + " BEFORE INSERT ON " + table +
                                " WHEN " + condition + " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // Every row of root's and every stored file.
    auto everything = [&] {
        // Puts every column of root's rows and the names of the stored files into one text, so
        // that a single comparison shows whether anything changed. The order by rowid also reveals
        // rows that were removed and put back elsewhere in the order.
        std::string out;
        for (auto table : {"snippets", "annotations", "attachments", "comments", "revisions", "activity_events"})
            EXPECT_TRUE(store::Query(std::string("SELECT * FROM ") + table + " WHERE user_id = 1 ORDER BY rowid", {},
                         [&](const store::Row& r) {
                             out += table;
                             for (int i = 0; i < r.Count(); ++i) out += "|" + r.Text(i);
                             out += "\n";
                         }));
        for (const auto& f : uploadFiles()) out += f + "\n";
        return out;
    };
    auto failure = [](const std::string& written) {
        return testutil::ErrorBody("导入中途失败（写入出错，磁盘可能已满），已写入：" + written);
    };
    std::string before = everything();

    // A replace is all or nothing: the account stays as it was.
    doc["mode"] = "replace";
    auto r = root.Post("import", doc);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json, testutil::ErrorBody("导入失败，未做任何更改"));
    EXPECT_EQ(everything(), before);

    // A merge stops at the refused item: nothing is written, nothing hangs on the original.
    doc["mode"] = "merge";
    r = root.Post("import", doc);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json, failure("片段 0 个、批注 0 条、附件 0 个、评论 0 条、版本 0 个、事件 0 条"));
    EXPECT_EQ(everything(), before);

    // Hanging on the snippet that is there, what came before the refused comment stays.
    doc.erase("items");
    r = root.Post("import", doc);
    EXPECT_EQ(r.status, 500);
    // The numbers show the order of writing: annotations, attachments and comments come before
    // revisions and events, which are not reached. Unlike a replace, a merge keeps what it wrote
    // before the failure.
    EXPECT_EQ(r.json, failure("片段 0 个、批注 1 条、附件 1 个、评论 1 条、版本 0 个、事件 0 条"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM comments WHERE snippet_id = ?", {a}), 1);
    // The original attachment and the imported one, each with its own file.
    EXPECT_EQ(count("SELECT COUNT(*) FROM attachments WHERE snippet_id = ?", {a}), 2);
    EXPECT_EQ(uploadFiles().size(), 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM activity_events WHERE snippet_id = ?", {a}), 0);
}

// Fails every read whose statement ends in a text, as a lock held elsewhere would.
class FailingReadsOf : public store::Writes {
public:
    // Installs itself for as long as it lives and puts the earlier hook back when it goes, so such
    // objects have to end in the reverse order of their making. end_ is declared first and is thus
    // ready before the hook can be called. Copying is ruled out, as a copy's end would restore the
    // old hook too early.
    explicit FailingReadsOf(std::string end) : end_(std::move(end)), previous_(store::UseWrites(this)) {}
    ~FailingReadsOf() override { store::UseWrites(previous_); }
    FailingReadsOf(const FailingReadsOf&) = delete;
    FailingReadsOf& operator=(const FailingReadsOf&) = delete;
    // Writes pass unhindered, so a failure in the test comes from the refused read alone.
    int Before(std::string_view) override { return 0; }
    int BeforeRead(std::string_view sql) override { return sql.ends_with(end_) ? SQLITE_BUSY : 0; }

private:
    std::string end_;
    store::Writes* previous_;
};

// A merge whose look-up of one of the caller's snippets, or of the site owner, fails ends
// as a failure that says what it wrote, rather than leave the records out unsaid.
TEST_F(Backup, AMergeWhoseReadFailsSaysSoInsteadOfLeavingRecordsOut) {
    std::string own = savedID(root, {{"title", "own"}, {"content", "x"}});
    const Json cases[] = {
        {{"annotations", {{{"snippetId", own}, {"kind", "line"}, {"lineNo", 1}, {"note", "n"}}}}},
        {{"site", {{"pub_nav", "nav"}}}},
    };
    for (const auto& body : cases) {
        SCOPED_TRACE(jsonx::Encode(body));
        // The texts have to be the literal ends of the store's statements: the look-up of the site
        // owner for the body with settings, and that of the caller's own snippet for the one with
        // an annotation. If either statement is reworded, this no longer bites and the import
        // answers 200.
        FailingReadsOf failing(body.contains("site") ? "WHERE is_admin = 1 ORDER BY id ASC LIMIT 1"
                                                                 : "WHERE id = ? AND user_id = ?");
        auto r = root.Post("import", body);
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_TRUE(r.json.value("error", "").starts_with("导入中途失败")) << r.body;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM annotations"), 0);
}

TEST_F(Backup, GroupsAndSiteSettings) {
    root.Post("settings", {{"groups", {{"Old", "red"}}}});
    // Only "Kept" is taken: "pink" is not a known colour, a name of 201 characters is too long,
    // and 5 is no text. Of the site settings, the text of 20001 characters, the unknown key and
    // the number are left out, which leaves two.
    Json groups = {{"Kept", "gold"}, {"Odd", "pink"}, {std::string(201, 'g'), "blue"}, {"Number", 5}};
    Json site = {{"pub_nav", "nav"}, {"head_html", std::string(20001, 'h')}, {"ad_notice_on", "0"},
                 {"unknown", "x"}, {"og_image", 3}};
    // Bob is not the administrator, so his import takes the group colour but counts 0 site
    // settings and leaves the owner's untouched.
    EXPECT_EQ(imported(bob, {{"groups", groups}, {"site", site}}), counts("merge", {{"groups", 1}}));
    EXPECT_EQ(store::SettingGet(kBob).value["groups"], Json({{"Kept", "gold"}}));
    EXPECT_FALSE(store::SiteOwnerSettings().value.contains("pub_nav"));

    EXPECT_EQ(imported(root, {{"groups", groups}, {"site", site}}), counts("merge", {{"groups", 1}, {"site", 2}}));
    // A merge adds to the colours that are there; "Old" survives beside "Kept". Further down, the
    // replace leaves "New" as the only one.
    EXPECT_EQ(store::SettingGet(kRoot).value["groups"], Json({{"Old", "red"}, {"Kept", "gold"}}));
    Json stored = store::SiteOwnerSettings().value;
    EXPECT_EQ(stored.value("pub_nav", Json()), "nav");
    EXPECT_EQ(stored.value("ad_notice_on", Json()), "1");
    EXPECT_FALSE(stored.contains("head_html"));

    // A replacing import starts from no group colours.
    EXPECT_EQ(imported(root, {{"mode", "replace"}, {"groups", {{"New", "cyan"}}}}),
              counts("replace", {{"groups", 1}}));
    EXPECT_EQ(store::SettingGet(kRoot).value["groups"], Json({{"New", "cyan"}}));
}

// A body that never ends, counting what is taken from it.
struct EndlessBody : http::BodySource {
    // The counter shows whether anyone read at all. Blanks are valid JSON before a value, so a
    // parser would find no reason to stop, and since Read never returns 0 there is no end to reach
    // either.
    size_t served = 0;
    size_t Read(char* buf, size_t n) override {
        std::memset(buf, ' ', n);
        served += n;
        return n;
    }
};

TEST_F(Backup, ImportReadsLargeBodiesAndRefusesLargerOnesUnread) {
    // Over the ordinary 8 MiB of a body: still imported.
    std::string s = AddSnippet(kRoot);
    // 9 MiB of content becomes 12 MiB as Base64, well past the ordinary limit.
    std::string bytes(9 << 20, 'x');
    Json body = {{"attachments", {{{"snippetId", s}, {"ext", "txt"}, {"data", crypto::Base64Encode(bytes)}}}}};
    EXPECT_EQ(imported(root, body)["attachments"], 1);

    auto source = std::make_shared<EndlessBody>();
    auto req = http::Request::Make("POST", "/api.php?action=import");
    req.SetBodySource(source);
    // One byte over the limit is enough. The refusal has to rest on this header alone, which the
    // counter at 0 confirms; reading first would never come to an end.
    req.headers.Set("Content-Length", std::to_string(api::kImportBodyLimit + 1));
    req.headers.Set("X-CSRF-Token", root.csrf);
    auto r = root.Run(req);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.json, testutil::ErrorBody("备份文件过大，未导入任何内容"));
    EXPECT_EQ(source->served, 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 1);
}

// ---- clearing all content ----

TEST_F(Backup, ClearDataCountsEveryUsersRowsAndPurgesOnlyWhenAsked) {
    EXPECT_EQ(bob.Post("clear_data").status, 403);
    // The second save with other content makes the one revision that is counted below.
    std::string a = savedID(root, {{"title", "A"}, {"content", "v1"}});
    savedID(root, {{"id", a}, {"title", "A"}, {"content", "v2"}});
    std::string b = savedID(bob, {{"title", "B"}});
    upload(root, a, "a.txt", "a");
    upload(bob, b, "b.txt", "b");
    root.Post("anno_save", {{"snippetId", a}, {"kind", "line"}, {"lineNo", 1}});
    rows::AddComment({"c", b, kBob, "v", "hi", "pending", "c"});
    rows::AddEvent({"e", a, kRoot, "k", "", "c"});
    root.Post("settings", {{"groups", {{"G", "red"}}}, {"pub_nav", "nav"}});
    // A file that no row names and a subdirectory: the first counts as a file of the upload
    // directory and goes with a purge, the second is neither counted nor removed.
    fsutil::WriteFile(fsutil::Join(store::UploadDir(), "stray.bin"), "s", 0644);
    fsutil::MkdirAll(fsutil::Join(store::UploadDir(), "sub"), 0755);
    // A file in an older directory that a row names.
    std::string legacy = fsutil::Join(site.path(), "media");
    fsutil::MkdirAll(legacy, 0755);
    fsutil::WriteFile(fsutil::Join(legacy, "old.png"), "o", 0644);
    addAttachmentRow("old", a, "old.png", "old.png");

    // The total adds up the six kinds of rows: 2 + 1 + 3 + 1 + 1 + 1 = 9. The three files kept are
    // a.txt, b.txt and stray.bin; the one in the older directory is not counted. Nothing is
    // purged, because purgeFiles has to be the boolean true and the text "true" is not.
    Json want = {{"snippets", 2}, {"annotations", 1}, {"attachments", 3}, {"comments", 1},
                 {"revisions", 1}, {"events", 1}, {"total", 9},        {"filesKept", 3}};
    auto r = root.Post("clear_data", {{"purgeFiles", "true"}});
    EXPECT_EQ(r.json, Json({{"ok", true}, {"deleted", want}}));
    for (auto table : {"snippets", "annotations", "attachments", "comments", "revisions", "activity_events"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    // The users' settings rows may remain, but emptied to "{}".
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_settings WHERE data <> '{}'"), 0);
    EXPECT_EQ(uploadFiles().size(), 3u);
    EXPECT_EQ(root.Get("list").status, 200) << "still logged in";

    // Purging: every file of the upload directory goes, and the files rows named elsewhere.
    addAttachmentRow("old", "x", "old.png", "old.png");
    want = {{"snippets", 0}, {"annotations", 0}, {"attachments", 1}, {"comments", 0},
            {"revisions", 0}, {"events", 0}, {"total", 1}, {"filesKept", 0}};
    // The row for the older file was put back first, since after the earlier clear nothing would
    // lead the purge to a file outside the upload directory. Only this one row is deleted now.
    EXPECT_EQ(root.Post("clear_data", {{"purgeFiles", true}}).json, Json({{"ok", true}, {"deleted", want}}));
    EXPECT_EQ(uploadFiles(), std::vector<std::string>{});
    EXPECT_TRUE(fsutil::IsDir(fsutil::Join(store::UploadDir(), "sub")));
    EXPECT_FALSE(fsutil::IsRegularFile(fsutil::Join(legacy, "old.png")));
}

TEST_F(Backup, AClearThatFailsAnywhereLeavesEveryRowAndFile) {
    std::string a = savedID(root, {{"title", "A"}, {"content", "v1"}});
    savedID(root, {{"id", a}, {"title", "A"}, {"content", "v2"}});
    upload(root, a, "a.txt", "a");
    root.Post("anno_save", {{"snippetId", a}, {"kind", "line"}, {"lineNo", 1}});
    rows::AddComment({"c", a, kRoot, "v", "hi", "pending", "c"});
    rows::AddEvent({"e", a, kRoot, "k", "", "c"});
    root.Post("settings", {{"groups", {{"G", "red"}}}});
    // Taken once before the loop. As each refused clear has to leave everything in place, the same
    // texts serve all seven rounds, and a partial deletion in one of them would show at once.
    std::string before = testutil::StoredContent();
    auto settings = [] { return store::QueryText("SELECT group_concat(data) FROM user_settings"); };
    auto settingsBefore = settings();
    for (std::string refused : {"DELETE ON attachments", "DELETE ON annotations", "DELETE ON comments",
                                "DELETE ON revisions", "DELETE ON activity_events", "DELETE ON snippets",
                                "UPDATE ON user_settings"}) {
        // Refuses one statement of the clear in each round, so that the failure comes after a
        // varying number of successful deletions, which have to be rolled back. The last one hits
        // the settings.
        EXPECT_TRUE(store::Exec("CREATE TRIGGER refuse BEFORE " + refused + " BEGIN SELECT RAISE(ABORT, 'no'); END"));
        auto r = root.Post("clear_data", {{"purgeFiles", true}});
        // Dropped before the checks, so that the next round can create a trigger of the same name.
        EXPECT_TRUE(store::Exec("DROP TRIGGER refuse"));
        EXPECT_EQ(r.status, 500) << refused;
        EXPECT_EQ(r.json, testutil::ErrorBody("清空失败")) << refused;
        EXPECT_EQ(testutil::StoredContent(), before) << refused;
        EXPECT_EQ(settings(), settingsBefore) << refused;
    }
}

}  // namespace
