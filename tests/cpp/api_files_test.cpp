/*
 * Runs the attachment part of the action API in-process against a fresh store and a temporary
 * directory, through ApiClient sessions. A shared fixture logs in an administrator, adds a second
 * user, and offers helpers that either upload through the API or put rows and files in place
 * directly, which allows states an upload would not produce. The tests then compare the reply, the
 * rows in the attachments table and the files on disk, since a refused upload must leave neither
 * row nor file. They cover refusal order, limits, picture checks, serving, listing, deletion and
 * repair.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "api/auth_actions.h"
#include "api/file_actions.h"
#include "api_client.h"
#include "image_makers.h"
#include "platform/budget.h"
#include "platform/fsutil.h"
#include "platform/images.h"
#include "platform/timeutil.h"
#include "rows.h"
#include "scoped_env.h"
#include "store/attachments.h"
#include "store/sql.h"
#include "store/store.h"
#include "test_util.h"
#include "upload_form.h"

namespace {

namespace fs = std::filesystem;
namespace rows = testutil::rows;
using testutil::ApiClient;

// Replies are compared with this as whole objects, so an extra or missing field fails a test as
// surely as a wrong message.
Json errorBody(const std::string& message) { return {{"ok", false}, {"error", message}}; }

using testutil::formBody;
using testutil::FormPart;
using testutil::uploadRequest;

// The error_code overload makes a directory that does not exist yield an empty list instead of
// throwing, so an empty result also covers uploads that never created the directory. Names are
// sorted because directory order is unspecified.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A logged-in administrator (user 1) with snippet "s1", a second user (2) with "s2",
// uploads kept in a directory of the test and a site root of its own.
class Attachments : public ::testing::Test {
protected:
    // The order fixes the user ids the tests rely on: install creates user 1, then bob becomes
    // user 2. Start comes first because Run reloads the CSRF token after a login only if the
    // client already had a cookie; without it, later uploads would carry a stale token. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override {
        client.Start();
        ASSERT_EQ(client.Post("install", {{"username", "root"}, {"password", "secret1"}}).status, 200);
        rows::AddUser({.name = "bob", .createdAt = "now"});
        insertSnippet("s1", 1, "我的片段");
        insertSnippet("s2", 2, "bob's");
    }
    // The wait is set through a free function, not through a fixture member, so a test that
    // shortens it would otherwise affect the tests that run after it in the same process.
    void TearDown() override { images::SetMemoryWait(images::kMemoryWait); }
    static void insertSnippet(const std::string& id, int64_t user, const std::string& title,
                              const std::string& content = "", const std::string& note = "") {
        rows::AddSnippet(
            {.id = id, .user = user, .title = title, .content = content, .note = note, .created = "c", .updated = "u"});
    }
    // A row and, unless data is nothing, its file in dir (the upload directory by default).
    void insertAttachment(const std::string& id, const std::string& filename, const std::string& mime,
                          std::optional<std::string> data, const std::string& path = "", int64_t user = 1,
                          const std::string& snippet = "s1", const std::string& created = "2024-01-01") {
        // The row's path may name directories, but the file is written under its last component
        // alone. With id "a1" and no path, both the row and the file use "a1.bin". Without data
        // the row has size 0 and no file, which is how the tests model a lost attachment.
        std::string stored = path.empty() ? id + ".bin" : path;
        rows::AddAttachment(
            {id, snippet, user, filename, mime, "bin", stored, created, int64_t(data ? data->size() : 0)});
        if (data) put(upload, fsutil::Base(stored), *data);
    }
    // Creates the directory if needed, so tests can fill older upload locations under the site
    // root, which the fixture does not create. Returns the full path for later existence checks.
    static std::string put(const std::string& dir, const std::string& name, const std::string& data) {
        fsutil::MkdirAll(dir, 0755);
        std::string p = fsutil::Join(dir, name);
        fsutil::WriteFile(p, data, 0644);
        return p;
    }
    // Goes through Run and not Send, so no X-CSRF-Token header is set: the token travels as a form
    // field. The snippet is fixed to "s1", which belongs to the logged-in user.
    ApiClient::Reply uploadFile(const std::string& filename, const std::string& data) {
        auto req = uploadRequest(formBody({{"csrf", client.csrf}, {"snippetId", "s1"}, {"file", data, filename}}));
        return client.Run(req);
    }
    // Send appends the action to "/api.php?action=", so the id rides along as a second query
    // parameter. It is not escaped, so ids passed here must be plain URL characters.
    ApiClient::Reply fetch(const std::string& id, std::vector<std::pair<std::string, std::string>> headers = {},
                           const char* method = "GET") {
        return client.Send(method, "file&id=" + id, nullptr, std::move(headers));
    }

    // Members are initialised in declaration order, and these depend on it: tmp gives upload and
    // root their paths, and those give the environment guards their values. Destruction runs in
    // reverse, so the guards go before the directory they point to.
    testutil::FreshStore db;
    testutil::TempDir tmp;
    std::string upload = tmp.path() + "/data/up", root = tmp.path() + "/site";
    testutil::ScopedEnv uploadEnv{"TARNWICK_UPLOAD_DIR", upload};
    testutil::ScopedEnv rootEnv{"TARNWICK_SITE_ROOT", root};
    ApiClient client;
};

TEST_F(Attachments, UploadRefusalsComeInOrder) {
    ApiClient visitor;
    visitor.Start();
    // One byte more than 25 MiB (25 * 1024 * 1024 = 26214400), the smallest size that must be
    // refused.
    std::string big(26214401, 'z');
    // Each case mends the fault before it and keeps every later one.
    struct Case {
        const char* what;
        ApiClient* who;
        std::string body;
        bool multipart;
        int status;
        std::string error;  // empty: the fixed 419 reply
    };
    // An empty token leaves the csrf field out altogether, while an empty snippet is still sent as
    // an empty field. A part with no file name is an ordinary field; one with a file name is a
    // file.
    auto form = [&](const std::string& token, const std::string& snippet, std::optional<FormPart> file) {
        std::vector<FormPart> parts = {{"snippetId", snippet, std::nullopt}};
        if (!token.empty()) parts.push_back({"csrf", token, std::nullopt});
        if (file) parts.push_back(*file);
        return formBody(parts);
    };
    std::string empty = form("", "", std::nullopt);
    // Later faults are kept on purpose. The empty file and the oversized one are both named a.exe,
    // so getting the size message proves that size is checked before the extension. The id " s1 "
    // reaching the empty-file check shows that the snippet id is trimmed, and "a.tar.gz" is judged
    // by its last extension, .gz.
    const std::vector<Case> cases = {
        {"not multipart", &client, R"({"snippetId":"s1"})", false, 400, "上传解析失败"},
        {"no token", &client, empty, true, 419, ""},
        {"no login", &visitor, form(visitor.csrf, "", std::nullopt), true, 401, "未登录"},
        {"no snippet", &client, form(client.csrf, " ", FormPart{"file", "", "a.exe"}), true, 400, "缺少 snippetId"},
        {"another user's snippet", &client, form(client.csrf, "s2", FormPart{"file", "", "a.exe"}), true, 404,
         "片段不存在或无权访问"},
        {"no file part", &client, form(client.csrf, "s1", FormPart{"notfile", "x", "a.txt"}), true, 400, "没有收到文件"},
        {"empty file", &client, form(client.csrf, " s1 ", FormPart{"file", "", "a.exe"}), true, 400, "文件是空的"},
        {"one byte over 25 MiB", &client, form(client.csrf, "s1", FormPart{"file", big, "a.exe"}), true, 400,
         "文件过大：上限 25.0MB"},
        {"unknown extension", &client, form(client.csrf, "s1", FormPart{"file", "x", "a.tar.gz"}), true, 400,
         "不支持的文件类型：.gz"},
        {"no extension", &client, form(client.csrf, "s1", FormPart{"file", "x", "README"}), true, 400,
         "不支持的文件类型：未知"},
        {"text named as a picture", &client, form(client.csrf, "s1", FormPart{"file", "just text", "x.png"}), true, 400,
         "这个文件不是有效的图片"},
    };
    for (const auto& c : cases) {
        auto req = uploadRequest(c.body, c.multipart);
        auto r = c.who->Run(req);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        if (c.error.empty()) {
            // The 419 reply is compared as raw text, because it is a fixed body and not one of the
            // error objects built by errorBody.
            EXPECT_EQ(r.body, sess::k419Body) << c.what;
        } else {
            EXPECT_EQ(r.json, errorBody(c.error)) << c.what;
        }
    }
    // Checked once after all cases: a single refusal that stored something would show up here.
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM attachments"), 0);
    EXPECT_TRUE(filesIn(upload).empty());
}

TEST_F(Attachments, OnlyALoggedInSessionHasItsUploadRead) {
    ApiClient stranger;  // no session
    ApiClient visitor;   // a session with a token, no login
    visitor.Start();
    // The token is valid for the visitor and sits only in the body. The stranger has no session it
    // could match.
    std::string body = formBody({{"csrf", visitor.csrf}, {"snippetId", "s1"}, {"file", "x", "a.txt"}});
    const std::vector<std::tuple<ApiClient*, int, std::string>> cases = {
        {&stranger, 419, sess::k419Body},
        {&visitor, 401, "{\"error\":\"未登录\",\"ok\":false}\n"},
    };
    for (const auto& [who, status, reply] : cases) {
        auto req = uploadRequest(body);
        auto r = who->Run(req);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.body, reply);
        // Neither request may have any of its body consumed: the refusal has to be decided from
        // the session alone, so someone without a login cannot make the server take in a large
        // upload.
        EXPECT_EQ(req.BodyTaken(), 0u) << status;
    }
    EXPECT_FALSE(stranger.cookie.empty()) << "the 419 comes with a session";
    // Not even the upload directory is created for a refused request. filesIn could not tell a
    // missing directory from an empty one, hence the direct check.
    EXPECT_FALSE(fs::exists(upload));
}

TEST_F(Attachments, EndlessBodiesAreRefusedBeforeAnythingElse) {
    // The whole request may exceed the 25 MiB file limit by 1 MiB, which leaves room for the form
    // around the file. This is 26214400 + 1048576 + 1 bytes, one past that.
    std::string past(26214400 + (1 << 20) + 1, 'z');
    // Neither body contains a token, yet the expected answer is the size error and not 419, which
    // puts the size check first. The second case sends a tiny form that merely declares a huge
    // length, so the header alone must be enough to refuse it.
    const std::vector<std::pair<const char*, http::Request>> cases = {
        {"a body past the limit", uploadRequest(past)},
        {"a declared length past the limit",
         [] {
             auto req = uploadRequest(formBody({{"file", "x", "a.txt"}}));
             req.headers.Set("Content-Length", "999999999999");
             return req;
         }()},
    };
    // Taken by value because Run needs a request it can change: it adds the cookie header, and the
    // list is const.
    for (auto [what, req] : cases) {
        auto r = client.Run(req);
        EXPECT_EQ(r.status, 400) << what;
        EXPECT_EQ(r.json, errorBody("文件过大：上限 25.0MB")) << what;
    }
    EXPECT_TRUE(filesIn(upload).empty());
}

TEST_F(Attachments, UploadStoresRealFilesByIdentifier) {
    std::string png = testutil::makePNG(5, 3, false);
    // 254 characters with the extension. The stored name is cut to 200, which drops ".txt", yet
    // the row must still have ext "txt": the extension is read from the full name before the cut.
    std::string longName = std::string(250, 'n') + ".txt";
    struct Case {
        std::string filename, data, ext, mime, storedName;
    };
    // The reported type follows the extension, as x.jpg shows: PNG bytes pass as a valid picture
    // but are listed as image/jpeg. "photo.PNG" keeps its case as the file name while its
    // extension is lowered. The last case is exactly 26214400 bytes, the largest size accepted.
    const std::vector<Case> cases = {
        {"photo.PNG", png, "png", "image/png", "photo.PNG"},
        {"x.jpg", png, "jpg", "image/jpeg", "x.jpg"},  // the content decides the format
        {"j.jpeg", testutil::makeJPEG(16, 8, true), "jpeg", "image/jpeg", "j.jpeg"},
        {"g.gif", testutil::makeGIF(4, 3, 2), "gif", "image/gif", "g.gif"},
        {"w.webp", testutil::makeWebP(9, 7, false), "webp", "image/webp", "w.webp"},
        {"w2.webp", testutil::makeWebP(9, 7, true), "webp", "image/webp", "w2.webp"},
        {"b.bmp", testutil::makeBMP({}), "bmp", "image/bmp", "b.bmp"},
        {"x.txt", "just text", "txt", "text/plain", "x.txt"},
        {"中文 名.md", "# t", "md", "text/markdown", "中文 名.md"},
        {longName, "t", "txt", "text/plain", std::string(200, 'n')},
        {"max.zip", std::string(26214400, 'z'), "zip", "application/zip", "max.zip"},
    };
    // With the umask cleared, the modes found on disk are exactly those the server asked for,
    // whatever the environment of the test run. It is process-wide, so the old value is put back
    // after the uploads.
    mode_t old = umask(0);
    for (const auto& c : cases) {
        auto r = uploadFile(c.filename, c.data);
        ASSERT_EQ(r.status, 200) << c.filename << ": " << r.body;
        Json item = r.json["item"];
        std::string id = item.value("id", "");
        EXPECT_EQ(id.size(), 14u);
        EXPECT_EQ(item, Json({{"id", id}, {"snippetId", "s1"}, {"filename", c.storedName}, {"mime", c.mime},
                              {"size", c.data.size()}, {"ext", c.ext}, {"url", "api.php?action=file&id=" + id},
                              {"createdAt", item["createdAt"]}, {"missing", false}}));
        // The row stores a bare name built from the id and extension, so the name the user sent
        // has no part in the path on disk.
        EXPECT_EQ(store::QueryText("SELECT path FROM attachments WHERE id = ?", {id}), id + "." + c.ext);
        std::string file = upload + "/" + id + "." + c.ext;
        EXPECT_EQ(fsutil::ReadFile(file), c.data) << c.filename;
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    umask(old);
    // Both levels, data and data/up, were missing before the first upload, so this checks the mode
    // of created parents as well as of the directory itself.
    struct stat dir {};
    ASSERT_EQ(stat(upload.c_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0775u);
    ASSERT_EQ(stat((tmp.path() + "/data").c_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0775u);
}

TEST_F(Attachments, BrokenAndHugePicturesAreRefused) {
    std::string png = testutil::makePNG(5, 3, false), jpg = testutil::makeJPEG(16, 8, false);
    std::string gif = testutil::makeGIF(4, 3, 1), webp = testutil::makeWebP(9, 7, true), bmp = testutil::makeBMP({});
    auto cut = [](const std::string& s) { return s.substr(0, s.size() / 2); };
    // Damages one byte without changing the length. A PNG ends with the 12-byte IEND chunk, and
    // the 4 bytes before that are the previous chunk's checksum, so the byte 20 from the end falls
    // before that checksum and no longer agrees with it. The input must be at least 20 bytes long.
    auto flipped = [](std::string s) {
        s[s.size() - 20] = static_cast<char>(s[s.size() - 20] ^ 0x55);
        return s;
    };
    // These keep a believable start, so checking the signature alone would accept most of them.
    // The long GIF has small frames, but 1000 * 1000 * 101 makes 101 million pixels in all.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.png", cut(png)},
        {"a.png", flipped(png)},
        {"a.jpg", cut(jpg)},
        {"a.gif", cut(gif)},
        {"a.webp", cut(webp)},
        {"a.bmp", cut(bmp)},
        {"huge.png", testutil::pngDeclaring(png, 200000, 200000)},
        {"a.jpeg", "GIF89a but not really"},
        // Beyond the decoders' memory budget, and an animation of more pixels in all than one picture may have.
        {"head.jpg", testutil::jpegDeclaring(testutil::makeJPEG({.progressive = true}), 10000, 10000).substr(0, 600)},
        {"long.gif", testutil::makeLongGIF(1000, 1000, 101)},
    };
    for (const auto& [name, data] : cases) {
        auto r = uploadFile(name, data);
        EXPECT_EQ(r.json, errorBody("这个文件不是有效的图片")) << name;
    }
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM attachments"), 0);
}

// Other uploaders' checks hold the whole budget of the picture checks: a check that
// finds no room in time is refused as busy, not as a broken picture, and leaves nothing.
TEST_F(Attachments, APictureWhoseCheckFindsNoRoomInTimeIsBusyNotBroken) {
    std::string png = testutil::makePNG(5, 3, false);
    // Taking the full budget leaves nothing for the upload's own check, which must then wait. The
    // one-minute deadline bounds this Take; the 50 ms set below bounds the upload's wait.
    budget::Share others =
        images::SharedBudget().Take(images::kMemoryBudget, budget::Clock::now() + std::chrono::minutes(1), 2);
    ASSERT_TRUE(others);
    images::SetMemoryWait(std::chrono::milliseconds(50));
    auto r = uploadFile("p.png", png);
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(r.json, errorBody("服务器正忙于检查其他图片，请稍后重试"));
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM attachments"), 0);
    EXPECT_TRUE(filesIn(upload).empty());
    // Replacing the share with an empty one gives the memory back. The same picture then succeeds,
    // so the refusal came from the lack of room and left nothing that blocks a retry.
    others = {};
    EXPECT_EQ(uploadFile("p.png", png).status, 200);
}

// The snippet is deleted while its upload is under way (the picture waits for its
// check): the upload finds it gone when it writes its row, and no row or file of it stays.
TEST_F(Attachments, AnUploadWhoseSnippetIsDeletedMeanwhileLeavesNothing) {
    // A second session of the same administrator. The first client is busy on the upload thread,
    // and its cookie and token are plain strings with no lock, so the delete must not go through
    // it.
    ApiClient deleter;
    deleter.Start();
    ASSERT_EQ(deleter.Post("login", {{"username", "root"}, {"password", "secret1"}}).status, 200);
    budget::Pool& memory = images::SharedBudget();
    budget::Share others = memory.Take(images::kMemoryBudget, budget::Clock::now() + std::chrono::minutes(1), 2);
    // The async policy forces a real thread. A deferred call would not start until get(), and the
    // loop below would wait in vain for it.
    auto uploaded = std::async(std::launch::async, [&] { return uploadFile("p.png", testutil::makePNG(5, 3, false)); });
    // Polls for up to about 30 seconds until the upload is queued for memory. Only then is it past
    // its first snippet check and not yet at its row, the moment in which the delete must fall.
    for (int i = 0; i < 30000 && memory.Waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(memory.Waiting(), 1u) << "the upload did not wait for its check";
    EXPECT_EQ(deleter.Post("delete", {{"id", "s1"}}).json, Json({{"ok", true}, {"deleted", 1}}));
    // Released only after the delete has been answered, so the upload's check can finish and the
    // upload goes on to find its snippet gone.
    others = {};
    auto r = uploaded.get();
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_EQ(r.json, errorBody("片段不存在或无权访问"));
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM attachments"), 0);
    EXPECT_TRUE(filesIn(upload).empty());
}

TEST_F(Attachments, FileHonoursRangesAndConditions) {
    // The first line is 9 bytes including its newline, plus 191 makes 200, the total used in the
    // ranges below.
    std::string data = "%PDF-1.4\n" + std::string(191, 'p');  // 200 bytes
    insertAttachment("a1", "doc.pdf", "application/pdf", data);
    auto mtime = timeutil::ParseHTTPDate("Tue, 05 Mar 2024 07:08:09 GMT");
    ASSERT_TRUE(mtime);
    // The file time is set to a whole second because HTTP dates carry no fractions, so equality
    // with Last-Modified can be exact. The file clock has its own epoch and unit, hence from_sys
    // and the cast.
    fs::last_write_time(upload + "/a1.bin", fs::file_time_type::clock::from_sys(
                                                std::chrono::time_point_cast<fs::file_time_type::duration>(*mtime)));
    const std::string lastMod = "Tue, 05 Mar 2024 07:08:09 GMT", older = "Mon, 04 Mar 2024 07:08:09 GMT";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string body;  // "*": the whole file
        std::string contentRange;
    };
    // A failed condition wins over a range, and an outdated If-Range makes the range ignored,
    // giving the whole file with 200 instead of an error. The suffix -5 of 200 bytes means
    // 195-199. Last-Modified is expected on all of these replies, the 304, 412 and 416 included.
    const std::vector<Case> cases = {
        {"plain", {}, 200, "*", ""},
        {"first 100 bytes", {{"Range", "bytes=0-99"}}, 206, data.substr(0, 100), "bytes 0-99/200"},
        {"suffix", {{"Range", "bytes=-5"}}, 206, data.substr(195), "bytes 195-199/200"},
        {"past the end", {{"Range", "bytes=500-"}}, 416, "416 Requested Range Not Satisfiable\n", "bytes */200"},
        {"not modified", {{"If-Modified-Since", lastMod}}, 304, "", ""},
        {"modified since", {{"If-Modified-Since", older}}, 200, "*", ""},
        {"changed since", {{"If-Unmodified-Since", older}}, 412, "", ""},
        {"unchanged since", {{"If-Unmodified-Since", lastMod}, {"Range", "bytes=1-2"}}, 206, data.substr(1, 2),
         "bytes 1-2/200"},
        {"no tag matches", {{"If-Match", "\"x\""}}, 412, "", ""},
        {"any tag", {{"If-None-Match", "*"}}, 304, "", ""},
        {"range still valid", {{"If-Range", lastMod}, {"Range", "bytes=0-0"}}, 206, "%", "bytes 0-0/200"},
        {"range outdated", {{"If-Range", older}, {"Range", "bytes=0-0"}}, 200, "*", ""},
    };
    for (const auto& c : cases) {
        auto r = fetch("a1", c.headers);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.body, c.body == "*" ? data : c.body) << c.what;
        EXPECT_EQ(r.res.headers.Get("Content-Range"), c.contentRange) << c.what;
        EXPECT_EQ(r.res.headers.Get("Last-Modified"), lastMod) << c.what;
    }

    // Several ranges come back as a multipart body, each part with its own headers. Bytes 5-6 of
    // "%PDF-1.4" are "1.", which must follow the part's blank line.
    auto two = fetch("a1", {{"Range", "bytes=0-1,5-6"}});
    EXPECT_EQ(two.status, 206);
    EXPECT_TRUE(two.res.headers.Get("Content-Type").starts_with("multipart/byteranges; boundary="));
    EXPECT_NE(two.body.find("Content-Range: bytes 5-6/200\r\nContent-Type: application/pdf\r\n\r\n1."),
              std::string::npos);

    // HEAD must give the headers of a full GET, including the length of 200, with no body.
    auto head = fetch("a1", {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.res.headers.Get("Content-Length"), "200");
    EXPECT_EQ(head.res.headers.Get("Accept-Ranges"), "bytes");
    EXPECT_EQ(head.res.headers.Get("Cache-Control"), "private, max-age=3600");
    EXPECT_EQ(head.res.headers.Get("X-Content-Type-Options"), "nosniff");
}

TEST_F(Attachments, FileTypeAndDispositionComeFromTheBytes) {
    std::string png = testutil::makePNG(2, 2, false);
    struct Case {
        std::string mime, filename, data;
        std::string type, disposition;
    };
    // The Content-Type follows the bytes, not the stored type: HTML stored as video/mp4 is sent as
    // text/html, and as a download, so a browser does not run it in the site's origin. Here PDF
    // and PNG are shown inline and the rest are attachments. In the last name, the space,
    // semicolon, comma and quote are percent-encoded while $&+:=@~ stay as they are.
    const std::vector<Case> cases = {
        {"application/pdf", "a.pdf", "%PDF-1.4 x", "application/pdf", "inline; filename*=UTF-8''a.pdf"},
        {"application/zip", "a.zip", "PK\x03\x04zz", "application/zip", "attachment; filename*=UTF-8''a.zip"},
        {"image/jpeg", "p.jpg", png, "image/png", "inline; filename*=UTF-8''p.jpg"},
        {"text/plain", "n.txt", "note", "text/plain; charset=utf-8", "attachment; filename*=UTF-8''n.txt"},
        {"video/mp4", "v.mp4", "<html><script>alert(1)</script>", "text/html; charset=utf-8",
         "attachment; filename*=UTF-8''v.mp4"},
        {"image/png", "s.png", "<?xml version=\"1.0\"?><svg onload=\"x()\"/>", "text/xml; charset=utf-8",
         "attachment; filename*=UTF-8''s.png"},
        {"application/pdf", "我的 文件;a,b$&+:=@~'.pdf", "%PDF-", "application/pdf",
         "inline; filename*=UTF-8''%E6%88%91%E7%9A%84%20%E6%96%87%E4%BB%B6%3Ba%2Cb$&+:=@~%27.pdf"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string id = "t" + std::to_string(n++);
        insertAttachment(id, c.filename, c.mime, c.data);
        auto r = fetch(id);
        EXPECT_EQ(r.status, 200) << c.filename;
        EXPECT_EQ(r.res.headers.Get("Content-Type"), c.type) << c.filename;
        EXPECT_EQ(r.res.headers.Get("Content-Disposition"), c.disposition) << c.filename;
        EXPECT_EQ(r.body, c.data);
    }
}

TEST_F(Attachments, FileMissingForeignAndFoundElsewhere) {
    // Three kinds of absence: a row whose file is gone, a row of another user, and a row whose
    // stored path has old backslash directories. For the last, only the final component,
    // legacy.txt, is looked for in the known directories.
    insertAttachment("gone", "g.png", "image/png", std::nullopt, "gone.png");
    insertAttachment("theirs", "t.txt", "text/plain", "theirs", "", 2, "s2");
    insertAttachment("legacy", "l.txt", "text/plain", std::nullopt, "old\\dir\\legacy.txt");
    put(root + "/public/media", "legacy.txt", "from an older place");
    struct Case {
        std::string query;
        int status;
        std::string body;
    };
    // Another user's attachment gets the same 404 as an id that does not exist, so the reply does
    // not reveal it. 410 is kept for the owner's own row whose file is gone.
    const std::vector<Case> cases = {
        {"file", 404, "404 附件不存在\n"},
        {"file&id=", 404, "404 附件不存在\n"},
        {"file&id=theirs", 404, "404 附件不存在\n"},
        {"file&id=gone", 410, "410 文件已被移除\n"},
        {"file&id=legacy", 200, "from an older place"},
    };
    for (const auto& c : cases) {
        auto r = client.Get(c.query);
        EXPECT_EQ(r.status, c.status) << c.query;
        EXPECT_EQ(r.body, c.body) << c.query;
        if (c.status != 200) {
            EXPECT_EQ(r.res.headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.query;
        }
    }
    // The login check comes before the lookup and answers in JSON, unlike the plain text of the
    // 404 and 410 replies.
    ApiClient visitor;
    auto anon = visitor.Get("file&id=legacy");
    EXPECT_EQ(anon.status, 401);
    EXPECT_EQ(anon.json, errorBody("未登录"));
}

TEST_F(Attachments, ListCheckAndDelete) {
    // Two rows share a date, and z-new goes in before a-new, so the expected order cannot come
    // from insertion: newest first, then by id. The orphan names a snippet that does not exist,
    // and the last row belongs to user 2.
    insertAttachment("b-old", "old.txt", "text/plain", "o", "", 1, "s1", "2024-01-01");
    insertAttachment("z-new", "new.txt", "text/plain", "n", "", 1, "s1", "2024-02-01");
    insertAttachment("a-new", "new2.txt", "text/plain", "n", "", 1, "s1", "2024-02-01");
    insertAttachment("orphan", "o.txt", "text/plain", std::nullopt, "", 1, "deleted-snippet", "2024-03-01");
    insertAttachment("lost", "lost.png", "image/png", std::nullopt, "sub/lost.png", 1, "s1", "2024-01-02");
    insertAttachment("theirs", "t.txt", "text/plain", "t", "", 2, "s2");

    auto list = client.Get("att_list");
    ASSERT_EQ(list.status, 200);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& it : list.json["items"]) got.emplace_back(it["id"], it["snippetTitle"]);
    // The orphan is still listed, with an empty title, while the other user's row is left out.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"orphan", ""},
                                                                       {"a-new", "我的片段"},
                                                                       {"z-new", "我的片段"},
                                                                       {"lost", "我的片段"},
                                                                       {"b-old", "我的片段"}}));
    EXPECT_EQ(list.json["items"][0]["missing"], true);

    auto check = client.Get("att_check");
    ASSERT_EQ(check.status, 200);
    // The check counts 4 where the list has 5, because the orphan has no snippet and is skipped.
    // Of b-old, z-new, a-new and lost, the last has no file, and it is reported by its base name,
    // not as "sub/lost.png".
    EXPECT_EQ(check.json["total"], 4);
    EXPECT_EQ(check.json["found"], 3);
    EXPECT_EQ(check.json["missing"],
              Json::parse(R"([{"filename":"lost.png","snippet":"我的片段","stored":"lost.png"}])"));
    EXPECT_EQ(check.json["dir"], upload);
    // The configured directory comes first, followed by the older places under the site root in a
    // fixed order.
    EXPECT_EQ(check.json["searched"], Json::array({upload, root + "/data/uploads", root + "/uploads",
                                                   root + "/data/upload", root + "/upload", root + "/media"}));

    struct Case {
        Json body;
        int status;
        Json reply;
    };
    // The refusals run first, while b-old still exists. " b-old" gives 404, so unlike the snippet
    // id of an upload, this id is not trimmed.
    const std::vector<Case> cases = {
        {Json::object(), 400, errorBody("缺少 id")},
        {{{"id", " b-old"}}, 404, errorBody("附件不存在")},
        {{{"id", "theirs"}}, 404, errorBody("附件不存在")},
        {{{"id", "b-old"}}, 200, {{"ok", true}, {"id", "b-old"}}},
    };
    for (const auto& c : cases) {
        auto r = client.Post("att_del", c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_EQ(r.json, c.reply) << c.body.dump();
    }
    EXPECT_EQ(filesIn(upload), (std::vector<std::string>{"a-new.bin", "theirs.bin", "z-new.bin"}));
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM attachments WHERE id = 'b-old'"), 0);
}

TEST_F(Attachments, AFileIsRemovedOnlyWithTheLastRowNamingIt) {
    // Two rows (of two users, as an import can leave them) share one stored file.
    insertAttachment("first", "a.txt", "text/plain", "shared", "shared.txt");
    // Names the same file through an old directory path. The match must be made on the last
    // component, or deleting the first row would take the file away from user 2.
    insertAttachment("second", "a.txt", "text/plain", std::nullopt, "old/dir/shared.txt", 2, "s2");
    insertAttachment("alone", "b.txt", "text/plain", std::nullopt, "elsewhere.txt");
    std::string legacy = put(root + "/uploads", "elsewhere.txt", "kept in an older directory");

    EXPECT_EQ(client.Post("att_del", {{"id", "first"}}).status, 200);
    EXPECT_EQ(filesIn(upload), std::vector<std::string>{"shared.txt"});

    // The rows are read before they are deleted, because the purge needs their stored names
    // afterwards. It must also run after the delete: while a row still names shared.txt, the file
    // is kept.
    auto rows = store::AttachmentsOfSnippet("s2", 2);
    ASSERT_TRUE(rows.ok());
    EXPECT_TRUE(store::Exec("DELETE FROM attachments WHERE id = 'second'"));
    api::purgeAttachmentFiles(rows.rows);
    EXPECT_TRUE(filesIn(upload).empty());

    // The file lies in an older directory, not in the upload directory, so deletion has to search
    // the same places as serving does.
    EXPECT_EQ(client.Post("att_del", {{"id", "alone"}}).status, 200);
    EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(Attachments, RepairFindsTheReferenceForms) {
    std::string png = testutil::makePNG(2, 2, false);
    // Ids end at the first character that cannot belong to them, so "Media3#frag" gives Media3 and
    // the full stop after Path4 is dropped. "&amp;" counts as "&", and notes are searched as well
    // as content.
    insertSnippet("r1", 1, "refs",
                  "![](api.php?action=file&id=Plain_1) <a href=\"x?action=file&amp;id=Amp-2\"> "
                  "media.php?slug=x&id=Media3#frag /media/Path4.",
                  "note: /media/InNote5");
    // Path4 appears again and must count once, for r1. Quoted6 has a quote inside its address and
    // Upper7 is in capitals, so neither is taken as a reference, although files for both exist.
    insertSnippet("r2", 1, "more",
                  "again /media/Path4 and media.php?x=\"&id=Quoted6 and ACTION=FILE&id=Upper7 "
                  "and api.php?action=file&id=Known8 and /media/Lost9 and /media/Dir10 and /media/Odd11");
    insertSnippet("r3", 2, "other user's", "/media/Theirs12");
    insertAttachment("Known8", "k.txt", "text/plain", "k", "", 2, "s2");
    put(upload, "Plain_1.png", png);
    put(upload, "Amp-2.PDF", "%PDF-");
    put(root + "/data/uploads", "Media3.txt", "text");
    put(upload, "Path4.b.zip", "PK");
    put(upload, "InNote5.md", "# n");
    put(upload, "Quoted6.txt", "q");
    put(upload, "Upper7.txt", "u");
    put(upload, "Odd11.exe", "e");
    put(upload, "Theirs12.txt", "t");
    // A directory with a fitting name and extension must not be taken for a file.
    fs::create_directories(upload + "/Dir10.png");

    auto r = client.Post("att_repair");
    ASSERT_EQ(r.status, 200) << r.body;
    // Nine distinct ids come from user 1's snippets: five repaired, three missing, and Known8,
    // which already has a row and so counts as neither. Theirs12 is referenced only by user 2's
    // snippet and is left out.
    EXPECT_EQ(r.json["checked"], 9);
    EXPECT_EQ(r.json["repaired"], 5);
    std::vector<std::string> missing = r.json["missing"];
    std::sort(missing.begin(), missing.end());
    // Lost9 has no file, Dir10 is a directory, and Odd11 has an extension that is not supported.
    EXPECT_EQ(missing, (std::vector<std::string>{"Dir10", "Lost9", "Odd11"}));
    EXPECT_EQ(r.json["dir"], upload);
    EXPECT_EQ(r.json["searched"].size(), 6u);

    struct Row {
        std::string snippet, filename, mime, ext;
        int64_t size;
    };
    // A file is matched by the part of its name before the first dot, while its type comes from
    // the last extension: Path4.b.zip belongs to Path4 and is a zip. Amp-2.PDF keeps its name but
    // gets the extension pdf. Sizes are those of the files on disk.
    const std::map<std::string, Row> want = {
        {"Plain_1", {"r1", "Plain_1.png", "image/png", "png", int64_t(png.size())}},
        {"Amp-2", {"r1", "Amp-2.PDF", "application/pdf", "pdf", 5}},
        {"Media3", {"r1", "Media3.txt", "text/plain", "txt", 4}},
        {"Path4", {"r1", "Path4.b.zip", "application/zip", "zip", 2}},
        {"InNote5", {"r1", "InNote5.md", "text/markdown", "md", 3}},
    };
    std::map<std::string, Row> got;
    EXPECT_TRUE(store::Query("SELECT id, snippet_id, filename, mime, ext, size, path, user_id FROM attachments WHERE id <> 'Known8'",
                 {}, [&](const store::Row& row) {
                     got[row.Text(0)] = {row.Text(1), row.Text(2), row.Text(3), row.Text(4), row.Int(5)};
                     EXPECT_EQ(row.Text(6), row.Text(2));
                     EXPECT_EQ(row.Int(7), 1);
                 }));
    // Sizes are compared first because got[id] below inserts an empty row for an unknown id, which
    // would then show up only as a mismatch.
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [id, w] : want) {
        const Row& g = got[id];
        EXPECT_EQ(std::tie(g.snippet, g.filename, g.mime, g.ext, g.size),
                  std::tie(w.snippet, w.filename, w.mime, w.ext, w.size))
            << id;
    }
    EXPECT_EQ(client.Post("att_repair").json["repaired"], 0);  // rows now exist
}

}  // namespace

namespace {

// A file that no row names may belong to anyone: when the store has other accounts,
// only the administrator may claim it, so a plain user who writes down a known
// identifier (here after a clear that kept the files) gets nothing.
TEST_F(Attachments, RepairGivesUnnamedFilesOnlyToTheSoleAccountOrTheAdministrator) {
    // The fixture adds bob without a password, so one is set directly in the table to let him log
    // in through the API.
    ASSERT_TRUE(store::Exec("UPDATE users SET password_hash = ? WHERE username = 'bob'",
                            {*api::hashPassword("secret2")}));
    ApiClient bob;
    bob.Start();
    ASSERT_EQ(bob.Post("login", {{"username", "bob"}, {"password", "secret2"}}).status, 200);
    auto up = uploadFile("secret.png", testutil::makePNG(2, 2, false));
    ASSERT_EQ(up.status, 200) << up.body;
    std::string id = up.json["item"]["id"];
    // Clearing removes the rows but leaves the stored file, which gives a file that no row names.
    ASSERT_EQ(client.Post("clear_data").status, 200);
    ASSERT_EQ(filesIn(upload), std::vector<std::string>{id + ".png"});

    // Plants a snippet of the given user that refers to the file, then runs the repair as that
    // user. The fresh snippet id lets it be called more than once.
    auto repair = [&](ApiClient& who, int64_t user) {
        insertSnippet(store::NewID(), user, "ref", "![](api.php?action=file&id=" + id + ")");
        return who.Post("att_repair");
    };
    auto r = repair(bob, 2);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["checked"], 1);
    EXPECT_EQ(r.json["repaired"], 0);
    // Bob is told the file is missing, the same answer as for an id with no file, so the repair
    // does not confirm that it exists.
    EXPECT_EQ(r.json["missing"], Json::array({id}));
    EXPECT_EQ(store::QueryInt("SELECT COUNT(*) FROM attachments"), 0);
    EXPECT_EQ(bob.Send("GET", "file&id=" + id, nullptr).status, 404);
    EXPECT_EQ(filesIn(upload), std::vector<std::string>{id + ".png"});

    // The administrator may.
    EXPECT_EQ(repair(client, 1).json["repaired"], 1);
    EXPECT_EQ(fetch(id).status, 200);

    // So may the only account there is, administrator or not.
    EXPECT_TRUE(store::Exec("DELETE FROM attachments"));
    EXPECT_TRUE(store::Exec("DELETE FROM users WHERE id = 1"));
    r = bob.Post("att_repair");
    EXPECT_EQ(r.json["repaired"], 1) << r.body;
    EXPECT_EQ(bob.Send("GET", "file&id=" + id, nullptr).status, 200);
}

}  // namespace
