// A full disk under the store and the uploads: every write that fails says so, and a
// replacing import that fails leaves everything as it was. The file writes alone are
// also tested without a mount (failing_disk_test.cpp); this one has the store fill up too.
#include <gtest/gtest.h>

#include "api_client.h"
#include "platform/json.h"
#include "scoped_env.h"
#include "store/sql.h"
#include "store/store.h"
#include "test_util.h"
#include "upload_form.h"

namespace {

using testutil::ApiClient;

Json errorBody(const std::string& message) { return {{"ok", false}, {"error", message}}; }

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk.ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
        ASSERT_FALSE(store::OpenAt(disk.path() + "/data"));
        store::ProbeFTS();
        root.Start();
        ASSERT_EQ(root.Post("install", {{"username", "root"}, {"password", "secret1"}}).status, 200);
    }
    ApiClient::Reply upload(const std::string& snippet, const std::string& name, const std::string& data) {
        auto req = testutil::uploadRequest(
            testutil::formBody({{"csrf", root.csrf, std::nullopt}, {"snippetId", snippet, std::nullopt}, {"file", data, name}}));
        return root.Run(req);
    }

    testutil::SmallDisk disk{8 << 20};
    testutil::ScopedEnv uploads{"TARNWICK_UPLOAD_DIR", std::nullopt};
    ApiClient root;
};

TEST_F(FullDisk, EveryFailedWriteIsReportedAndAReplaceLosesNothing) {
    auto saved = root.Post("save", {{"title", "kept"}, {"content", "the old content"}});
    ASSERT_EQ(saved.status, 200);
    std::string id = saved.json["item"]["id"];
    for (const char* name : {"one.txt", "two.txt"}) ASSERT_EQ(upload(id, name, std::string(200000, name[0])).status, 200);
    auto exported = root.Get("export&media=1");
    ASSERT_EQ(exported.status, 200);
    Json backup = jsonx::Parse(exported.body).value();
    backup["items"][0]["content"] = "the new content";
    backup["mode"] = "replace";
    std::string body = jsonx::Encode(backup);
    std::string before = testutil::StoredContent();

    // Room for the backup itself, not for the files it brings.
    disk.Fill(body.size() + 100000);
    auto r = root.Post("import", backup);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json, errorBody("导入失败，未做任何更改"));
    EXPECT_EQ(testutil::StoredContent(), before);
    backup["mode"] = "merge";
    r = root.Post("import", backup);
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.json.value("error", "").starts_with("导入中途失败（写入出错，磁盘可能已满），已写入：片段 ")) << r.body;

    // No room at all.
    disk.Fill();
    ApiClient stranger;
    r = stranger.Get("meta");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json, errorBody("会话保存失败，请稍后重试"));
    r = upload(id, "three.txt", std::string(200000, 't'));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json, errorBody("保存文件失败"));
    r = root.Post("save", {{"title", "new"}, {"content", std::string(300000, 'n')}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json, errorBody("创建失败"));
    r = root.Post("import", backup);
    EXPECT_EQ(r.status, 500);

    // With room again the same replace goes through whole.
    disk.Empty();
    backup["mode"] = "replace";
    r = root.Post("import", backup);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["attachments"], 2);
    EXPECT_EQ(store::QueryText("SELECT group_concat(content) FROM snippets"), "the new content");
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM attachments"), 2);
    Json listed = root.Get("list").json;
    ASSERT_EQ(listed["attachments"].size(), 2u);
    for (const auto& a : listed["attachments"]) EXPECT_FALSE(a["missing"].get<bool>()) << a;
}

}  // namespace
