// Uploads, imports and exports on a disk that fails on demand: every failed write is
// answered as such and leaves no file behind, a replacing import that fails leaves
// everything as it was, and a file that cannot be read is exported as missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "failing_files.h"
#include "platform/crypto.h"
#include "platform/fsutil.h"
#include "platform/json.h"
#include "scoped_env.h"
#include "store/sql.h"
#include "store/store.h"
#include "two_owners.h"
#include "upload_form.h"

namespace {

namespace fs = std::filesystem;
using testutil::ApiClient;
using testutil::ErrorBody;
using testutil::StoredContent;
using Call = testutil::FailingFiles::Call;

// A way for the disk to fail, and what it must be answered with.
struct Failure {
    const char* what;
    // Arms the disk. It runs right before the request under test, because Fail counts calls from
    // the moment it is set.
    std::function<void(testutil::FailingFiles&)> set;
    Json reply;
};

// root's workspace with uploads in the data directory, all of which lies on the failing disk.
class FailingDisk : public testutil::TwoOwners, public ::testing::Test {
protected:
    ApiClient::Reply upload(const std::string& snippet, const std::string& name, const std::string& data) {
        auto req = testutil::uploadRequest(testutil::formBody(
            {{"csrf", root.csrf, std::nullopt}, {"snippetId", snippet, std::nullopt}, {"file", data, name}}));
        return root.Run(req);
    }
    // Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
    // returns one. A failed check here is reported but does not end the test.
    std::string savedID(const std::string& title) {
        auto r = root.Post("save", {{"title", title}, {"content", "the old content"}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json["item"].value("id", "");
    }
    // With media "1" the backup carries the bytes of the files, with "0" it only names them. A
    // body that is not JSON comes back as a null Json.
    Json exported(const std::string& media) {
        auto r = root.Get("export&media=" + media);
        EXPECT_EQ(r.status, 200) << r.body;
        return jsonx::Parse(r.body).value_or(Json());
    }
    // Files a temporary name left anywhere in the data directory.
    std::vector<std::string> strays() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(db.dir()))
            if (e.path().filename().string().starts_with(".incoming-")) out.push_back(e.path().string());
        return out;
    }
    // A query that fails gives -1, which COUNT(*) cannot return, so a failure is never taken for
    // an expected number.
    static int64_t count(const std::string& sql) { return store::QueryInt(sql).value_or(-1); }

    // Uploads have to lie below db.dir(), since disk lets calls on files elsewhere through
    // untouched.
    testutil::ScopedEnv uploads{"TARNWICK_UPLOAD_DIR", std::nullopt};
    testutil::ScopedEnv maxEnv{"TARNWICK_BACKUP_MEDIA_MAX", std::nullopt};
    testutil::ScopedEnv totalEnv{"TARNWICK_BACKUP_MEDIA_TOTAL_MAX", std::nullopt};
    // db is inherited, so it is built before disk and outlives it: the former file calls are back
    // in place before db is torn down.
    testutil::FailingFiles disk{db.dir()};
};

TEST_F(FailingDisk, AnUploadThatCannotBeStoredIsRefusedAndLeavesNoFile) {
    std::string id = savedID("s");
    const std::string data(200000, 'u');
    // Of the 200000 bytes, Room(0) takes none and Room(100000) the first half. A failed write is
    // answered with the short text, a failed CreateTemp or Rename with the one that asks about the
    // directory, whether the error is ENOSPC or EIO.
    const std::vector<Failure> failures = {
        {"a full disk", [](auto& d) { d.Room(0); }, ErrorBody("保存文件失败")},
        {"room for part of the file", [](auto& d) { d.Room(100000); }, ErrorBody("保存文件失败")},
        {"an I/O error midway", [](auto& d) { d.Fail(Call::Write, 2, EIO); }, ErrorBody("保存文件失败")},
        {"no room for a new file", [](auto& d) { d.Fail(Call::CreateTemp, 1, ENOSPC); },
         ErrorBody("保存文件失败（目录不可写？）")},
        {"no room for its name", [](auto& d) { d.Fail(Call::Rename, 1, ENOSPC); },
         ErrorBody("保存文件失败（目录不可写？）")},
        {"an I/O error naming it", [](auto& d) { d.Fail(Call::Rename, 1, EIO); },
         ErrorBody("保存文件失败（目录不可写？）")},
    };
    // One snapshot serves all twelve runs, six failures in each of the two modes, because none of
    // them may change what is stored.
    std::string before = StoredContent();
    for (bool named : {false, true}) {
        // An unnamed temporary file disappears once its descriptor is closed. Only a named one can
        // be left behind for strays() to find, so the second round is the one that tests the
        // cleanup.
        disk.NamedTemps(named);
        for (const auto& f : failures) {
            SCOPED_TRACE(std::string(f.what) + (named ? ", named temporary files" : ""));
            f.set(disk);
            auto r = upload(id, "u.txt", data);
            // Healing comes before the checks, so they run on a working disk and the next failure
            // starts without old rules or room. It does not reset NamedTemps.
            disk.Heal();
            EXPECT_EQ(r.status, 500);
            EXPECT_EQ(r.json, f.reply);
            EXPECT_EQ(StoredContent(), before);
            EXPECT_EQ(strays(), std::vector<std::string>{});
        }
    }

    // With room again the same upload is stored whole.
    auto r = upload(id, "u.txt", data);
    ASSERT_EQ(r.status, 200) << r.body;
    // The file is stored under the id of its item, not under the name it was uploaded with.
    EXPECT_EQ(fsutil::ReadFile(fsutil::Join(store::UploadDir(), r.json["item"]["id"].get<std::string>() + ".txt")),
              data);
}

TEST_F(FailingDisk, AnImportThatCannotWriteAFileSaysSoAndAReplaceLosesNothing) {
    std::string id = savedID("kept");
    for (const char* name : {"one.txt", "two.txt"})
        ASSERT_EQ(upload(id, name, std::string(200000, name[0])).status, 200);
    Json withBytes = exported("1");
    // The changed content makes a replace that was applied even in part show up as a difference in
    // StoredContent().
    withBytes["items"][0]["content"] = "the new content";
    // Without bytes in the document, a replace copies the files already stored, so it needs room
    // on the disk too.
    Json withoutBytes = exported("0");
    withoutBytes["items"][0]["content"] = "the new content";
    withBytes["mode"] = withoutBytes["mode"] = "replace";
    // The body is spooled to the same disk first: room is counted past it.
    const uint64_t body = jsonx::Encode(withBytes).size();
    const uint64_t bare = jsonx::Encode(withoutBytes).size();
    const Json unchanged = ErrorBody("导入失败，未做任何更改");
    // Past the spooled body, 100 bytes are too few for the first file of 200000, while 200100 hold
    // the first and leave 100 for the second. Room(1000) does not even hold the body. CreateTemp
    // is called for the body, the first file and the second, hence 1 and 3 in the rules; Rename is
    // counted for the two files only, hence 2.
    const std::vector<std::pair<Json, Failure>> replaces = {
        {withBytes, {"room for the backup alone", [&](auto& d) { d.Room(body + 100); }, unchanged}},
        {withBytes, {"room for one file", [&](auto& d) { d.Room(body + 200100); }, unchanged}},
        {withBytes, {"an I/O error on the second file", [&](auto& d) { d.Room(body + 200100, EIO); }, unchanged}},
        {withBytes, {"no new file for the second", [](auto& d) { d.Fail(Call::CreateTemp, 3, ENOSPC); }, unchanged}},
        {withBytes, {"no name for the second", [](auto& d) { d.Fail(Call::Rename, 2, EIO); }, unchanged}},
        {withoutBytes, {"no room for a copy of a stored file", [&](auto& d) { d.Room(bare + 100); }, unchanged}},
        {withoutBytes, {"no room for the second copy", [&](auto& d) { d.Room(bare + 200100); }, unchanged}},
        {withBytes, {"no room for the backup", [](auto& d) { d.Room(1000); }, unchanged}},
        {withBytes, {"no file for the backup", [](auto& d) { d.Fail(Call::CreateTemp, 1, ENOSPC); }, unchanged}},
    };
    std::string before = StoredContent();
    for (bool named : {false, true}) {
        disk.NamedTemps(named);
        for (const auto& [doc, f] : replaces) {
            SCOPED_TRACE(std::string(f.what) + (named ? ", named temporary files" : ""));
            f.set(disk);
            auto r = root.Post("import", doc);
            disk.Heal();
            EXPECT_EQ(r.status, 500);
            EXPECT_EQ(r.json, f.reply);
            EXPECT_EQ(StoredContent(), before);
            EXPECT_EQ(strays(), std::vector<std::string>{});
        }
    }

    // A merge keeps what it wrote before the failing file and says what that was.
    Json merge = withBytes;
    merge["mode"] = "merge";
    // The first temporary file is the one for the body, so this merge fails before it has written
    // any row and gets the same answer as a failed replace.
    disk.Fail(Call::CreateTemp, 1, ENOSPC);
    auto r = root.Post("import", merge);
    disk.Heal();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json, unchanged);
    EXPECT_EQ(StoredContent(), before);
    // The row counts add up over both runs, as a merge keeps its rows. From 1 snippet and 2
    // attachments, the first run adds a snippet (2 and 2), the second a snippet and one file (3
    // and 3).
    struct Merged {
        uint64_t room;
        std::string counts;
        int64_t snippets, attachments;  // rows after it
    };
    // body was measured with "replace" as the mode. "merge" is two characters shorter, so 102
    // bytes are left over instead of 100, still far too few for a file.
    for (const auto& m : {Merged{body + 100, "片段 1 个、批注 0 条、附件 0 个、评论 0 条、版本 0 个、事件 0 条", 2, 2},
                          Merged{body + 200100, "片段 1 个、批注 0 条、附件 1 个、评论 0 条、版本 0 个、事件 0 条", 3, 3}}) {
        SCOPED_TRACE(m.counts);
        disk.Room(m.room);
        r = root.Post("import", merge);
        disk.Heal();
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.json, ErrorBody("导入中途失败（写入出错，磁盘可能已满），已写入：" + m.counts));
        EXPECT_EQ(count("SELECT COUNT(*) FROM snippets"), m.snippets);
        EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), m.attachments);
    }
    // Every file is one a row names, the failed one is not there.
    std::vector<std::string> named, files;
    EXPECT_TRUE(store::Query("SELECT path FROM attachments ORDER BY path", {},
                 [&](const store::Row& row) { named.push_back(row.Text(0)); }));
    for (const auto& e : fs::directory_iterator(store::UploadDir())) files.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to match the ORDER BY
    // of the query.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, named);
    EXPECT_EQ(strays(), std::vector<std::string>{});
}

TEST_F(FailingDisk, BytesThatAreNotBase64AreSkippedWhateverTheDisk) {
    std::string id = savedID("s");
    // Base64 for long enough to be written in part before the bad character comes.
    std::string data = crypto::Base64Encode(std::string(3 << 20, 'g')) + "!";
    // The size of 5 is not that of the data. It is stored as given and marks the rows that the
    // last check counts.
    Json doc = {{"attachments", {{{"snippetId", id}, {"ext", "txt"}, {"size", 5}, {"data", data}}}}};
    const uint64_t body = jsonx::Encode(doc).size();
    // The data decodes to 3145728 bytes before the "!" comes, so room for 100000 or 1000000 of
    // them runs out first. The answer must still be that of bad data, not of a failed disk.
    const std::vector<Failure> failures = {
        {"room for part of the file", [&](auto& d) { d.Room(body + 100000); }, {}},
        {"an I/O error midway", [&](auto& d) { d.Room(body + 1000000, EIO); }, {}},
        {"no new file", [](auto& d) { d.Fail(Call::CreateTemp, 2, ENOSPC); }, {}},  // the first spools the body
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        f.set(disk);
        auto r = root.Post("import", doc);
        disk.Heal();
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json["mediaSkipped"], 1);
        EXPECT_EQ(strays(), std::vector<std::string>{});
        // Passes when the upload directory is missing or empty. Nothing was uploaded in this test,
        // so any file there would come from an import.
        EXPECT_FALSE(fs::exists(store::UploadDir()) && !fs::is_empty(store::UploadDir()));
    }
    // Skipping the bytes does not skip the row: each of the three imports leaves one attachment
    // row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM attachments WHERE size = 5"), int64_t(failures.size()));
}

TEST_F(FailingDisk, AReplaceWhoseOldFilesCannotBeRemovedStillSucceeds) {
    std::string id = savedID("kept");
    ASSERT_EQ(upload(id, "one.txt", "old bytes").status, 200);
    Json doc = exported("1");
    doc["mode"] = "replace";
    // The name of the file before the replace, needed later because the row that holds it will be
    // gone.
    std::string old = doc["attachments"][0]["stored"];

    // The rows are replaced once the import is committed; a file that then cannot go
    // stays behind, as no row names it any more.
    disk.Fail(Call::Remove, 1, EIO);
    auto r = root.Post("import", doc);
    disk.Heal();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["attachments"], 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 1);
    std::string fresh = store::QueryText("SELECT path FROM attachments").value_or("");
    // The replace stores the bytes under a new name, so the old file is not overwritten while the
    // import can still fail.
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fsutil::ReadFile(fsutil::Join(store::UploadDir(), fresh)), "old bytes");
    EXPECT_EQ(fsutil::ReadFile(fsutil::Join(store::UploadDir(), old)), "old bytes");
}

TEST_F(FailingDisk, AFileThatCannotBeReadIsExportedAsMissing) {
    std::string id = savedID("s");
    std::string stored;  // of the large file
    for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
             {"a.txt", "alpha"}, {"b.txt", std::string(200000, 'b')}, {"c.txt", "gamma"}}) {
        auto r = upload(id, name, data);
        ASSERT_EQ(r.status, 200) << r.body;
        if (name == "b.txt") stored = r.json["item"]["id"].get<std::string>() + ".txt";
    }
    Json good = exported("1");
    // The time of the export differs from one call to the next and would spoil the comparison.
    good.erase("exportedAt");
    Json want = good;
    // Turns the good export into the expected one: the record of b.txt loses its data and gains a
    // note of what is missing, which is also added to the list under media. The other two records
    // stay as they are.
    for (auto& rec : want["attachments"]) {
        if (rec["filename"] != "b.txt") continue;
        rec.erase("data");
        rec["missing"] = {{"filename", "b.txt"}, {"stored", stored}};
        want["media"]["missing"].push_back(rec["missing"]);
    }
    // Only the files that were read count: 5 bytes of "alpha" and 5 of "gamma".
    want["media"]["bytes"] = 10;
    for (int nth : {1, 2}) {  // at its start, and after its first stretch
        SCOPED_TRACE(nth);
        // The name limits the count to reads of b.txt, so nth does not depend on how often the
        // other files are read.
        disk.Fail(Call::Read, nth, EIO, stored);
        Json doc = exported("1");
        disk.Heal();
        doc.erase("exportedAt");
        // The same document is expected for both values of nth: after a failure on the second
        // read, the part already read must not appear either.
        EXPECT_EQ(doc, want);
    }
}

}  // namespace
