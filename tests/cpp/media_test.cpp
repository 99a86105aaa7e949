/*
 * Calls pages::MediaPage in-process with hand-made requests and checks the status, headers and
 * body that come back. The fixture gives a test its own store, temporary directory and environment
 * variables; attach then files a row, with or without bytes on disk, and get sends the request.
 * What a test expects therefore depends on three things it sets up itself: the row, the file, and
 * the cookie of whoever asks. Rows and files have to be in place before the request.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "at_statement.h"
#include "image_makers.h"
#include "pages/media.h"
#include "platform/fsutil.h"
#include "platform/timeutil.h"
#include "rows.h"
#include "scoped_env.h"
#include "sess/sess.h"
#include "store/attachments.h"
#include "store/sql.h"
#include "store/store.h"
#include "test_util.h"

namespace {

namespace rows = testutil::rows;

// User 1 owns a published snippet "pub", an unpublished one "draft", and attachments of
// a snippet that no longer exists; user 2 owns nothing. Files live in the test's own
// upload directory.
class Media : public ::testing::Test {
protected:
    void SetUp() override {
        // The order of insertion matters: the tests log in as user 1 for the owner and as user 2
        // for the stranger.
        for (const char* name : {"owner", "other"}) rows::AddUser({.name = name, .createdAt = "now"});
        rows::AddSnippet(
            {.id = "pub", .title = "p", .created = "c", .updated = "u", .isPublic = true, .slug = "pubslug"});
        rows::AddSnippet({.id = "draft", .title = "d", .created = "c", .updated = "u", .slug = "draftslug"});
    }

    // Files a row owned by user 1 and, when data is given, the bytes it names. With nullopt the
    // row is written with size 0 and no file, which is how a lost file is staged. The snippet id
    // is passed on as it is, so a test can name a snippet that has no row.
    void attach(const std::string& id, const std::string& snippet, const std::string& filename,
                const std::string& mime, const std::string& ext, std::optional<std::string> data) {
        // The row holds a path relative to the upload directory: id "img" with extension "png"
        // gives "img.png".
        std::string path = id + "." + ext;
        rows::AddAttachment({id, snippet, 1, filename, mime, ext, path, "now", int64_t(data ? data->size() : 0)});
        if (!data) return;
        // The temporary directory starts without "up", so it is made here when the first file is
        // written.
        fsutil::MkdirAll(upload, 0755);
        fsutil::WriteFile(fsutil::Join(upload, path), *data, 0644);
    }

    // A session of the user, as its cookie header.
    static std::string cookieOf(int64_t user) {
        // The login writes its cookie into a throwaway response. The last Set-Cookie value is
        // taken and cut at the first semicolon, so "k=v; Path=/" would become "k=v", the form a
        // Cookie request header needs.
        http::Response res;
        auto req = http::Request::Make("GET", "/");
        EXPECT_TRUE(sess::Login(res, req, user));
        std::string c(res.headers.Values("Set-Cookie").back());
        return c.substr(0, c.find(';'));
    }

    // Hands the request straight to the page function, with no server or routing between. An empty
    // cookie means no Cookie header at all, which is how the tests play a visitor.
    static http::Response get(const std::string& target, const std::string& cookie = "",
                              std::vector<std::pair<std::string, std::string>> headers = {},
                              const char* method = "GET") {
        auto req = http::Request::Make(method, target);
        if (!cookie.empty()) req.headers.Set("Cookie", cookie);
        for (const auto& [k, v] : headers) req.headers.Set(k, v);
        http::Response res;
        pages::MediaPage(res, req);
        return res;
    }

    testutil::FreshStore db;
    // Members are initialised in the order they are declared, and upload and both environment
    // variables are built from tmp.path(), so tmp has to stay above them.
    testutil::TempDir tmp;
    std::string upload = tmp.path() + "/up";
    testutil::ScopedEnv uploadEnv{"TARNWICK_UPLOAD_DIR", upload};
    testutil::ScopedEnv rootEnv{"TARNWICK_SITE_ROOT", tmp.path() + "/site"};
};

constexpr const char* kNotFound = "404 图片不存在";
constexpr const char* kGone = "410 文件已被移除";

TEST_F(Media, WhoSeesWhat) {
    std::string png = testutil::makePNG(2, 2, false);
    attach("img", "pub", "a.png", "image/png", "png", png);
    attach("hidden", "draft", "b.png", "image/png", "png", png);
    attach("orphan", "deleted", "c.png", "image/png", "png", png);
    // These two rows have no file. They differ only in the snippet, published or draft, which
    // decides who may learn that the file is lost.
    attach("lost", "pub", "d.png", "image/png", "png", std::nullopt);
    attach("lostdraft", "draft", "e.png", "image/png", "png", std::nullopt);
    std::string owner = cookieOf(1), other = cookieOf(2);

    struct Case {
        const char* what;
        std::string target;
        std::string cookie;
        int status;
        std::string cache;  // empty: a plain-text refusal
    };
    // A refusal must not reveal that a hidden attachment exists, so a draft's file answers a
    // stranger with the same 404 as an unknown id. The right to see is thus judged before the file
    // is looked for: the lost draft file is 410 to its owner but 404 to a visitor. Published files
    // may sit in shared caches for a day (86400 s), even when the owner asks; files of a draft or
    // a deleted snippet stay private for an hour.
    const std::vector<Case> cases = {
        {"visitor, published", "/media.php?id=img", "", 200, "public, max-age=86400"},
        {"owner, published", "/media.php?id=img", owner, 200, "public, max-age=86400"},
        {"owner, unpublished", "/media.php?id=hidden", owner, 200, "private, max-age=3600"},
        {"visitor, unpublished", "/media.php?id=hidden", "", 404, ""},
        {"another user, unpublished", "/media.php?id=hidden", other, 404, ""},
        {"owner, snippet deleted", "/media.php?id=orphan", owner, 200, "private, max-age=3600"},
        {"visitor, snippet deleted", "/media.php?id=orphan", "", 404, ""},
        {"no such row", "/media.php?id=nothing", owner, 404, ""},
        {"file lost, published", "/media.php?id=lost", "", 410, ""},
        {"file lost, owner of a draft", "/media.php?id=lostdraft", owner, 410, ""},
        {"file lost, visitor of a draft", "/media.php?id=lostdraft", "", 404, ""},
        {"no id", "/media.php", owner, 404, ""},
        {"empty id", "/media.php?id=", owner, 404, ""},
        {"65 characters", "/media.php?id=" + std::string(65, 'a'), owner, 404, ""},
        {"a dot", "/media.php?id=img.png", "", 404, ""},
        {"a slash", "/media.php?id=..%2Fimg", "", 404, ""},
    };
    for (const auto& c : cases) {
        auto res = get(c.target, c.cookie);
        EXPECT_EQ(res.status, c.status) << c.what;
        // The sandbox policy is expected on refusals as well as on files.
        EXPECT_EQ(res.headers.Get("Content-Security-Policy"), "sandbox") << c.what;
        EXPECT_EQ(res.headers.Get("Cache-Control"), c.cache) << c.what;
        if (c.status == 200) {
            EXPECT_EQ(res.BodyText(), png) << c.what;
            EXPECT_EQ(res.headers.Get("Content-Type"), "image/png") << c.what;
            EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff") << c.what;
            continue;
        }
        EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.what;
        EXPECT_EQ(res.BodyText(), c.status == 404 ? kNotFound : kGone) << c.what;
        // The two refusals differ here: the 404 carries nosniff, the 410 is expected without the
        // header.
        EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), c.status == 404 ? "nosniff" : "") << c.what;
    }
    // Sizes are in bytes: "404 " is 4 and five Chinese characters take 3 each in UTF-8, so 19; the
    // 410 text has six, so 22.
    EXPECT_EQ(std::string(kNotFound).size(), 19u);
    EXPECT_EQ(std::string(kGone).size(), 22u);
}

// A visitor's request that has read a file's row is served that file, though a delete of
// it (or a replace that takes the account's old files away) lands right after the read:
// the file goes only after the commit that takes its row. A smoke test of the race: the
// window it guards (between the read and the open) is too short for it to lose there
// reliably, so it catches only a regression that widens it.
TEST_F(Media, AFileWhoseRowWasReadIsServedThoughItsDeleteLandsRightAfter) {
    const std::string png = testutil::makePNG(2, 2, false);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::string id = "race" + std::to_string(round);
        attach(id, "pub", "r.png", "image/png", "png", png);
        // Declared outside the inner block, so the thread outlives the read hook and can be joined
        // after it is gone.
        std::thread deleting;
        http::Response res;
        {
            // The hook fires on the query that contains this text, the page's read of the row. The
            // delete gets its own thread so that the callback returns at once and the page goes on
            // to open the file meanwhile; run inline, the delete would be finished before the
            // open.
            testutil::AtRead reading("FROM attachments a LEFT JOIN snippets", [&] {
                deleting = std::thread([&] {
                    EXPECT_TRUE(store::DeleteAttachment(id, 1));
                    EXPECT_TRUE(store::RemoveUnnamedFiles({id + ".png"}));
                });
            });
            res = get("/media.php?id=" + id);
        }
        // Shows that the hook fired: a thread that was not started is not joinable, and joining it
        // would throw.
        ASSERT_TRUE(deleting.joinable());
        // The file's absence can be checked only once the delete is done.
        deleting.join();
        EXPECT_EQ(res.status, 200) << res.body;
        EXPECT_FALSE(std::filesystem::exists(fsutil::Join(upload, id + ".png")));
    }
}

TEST_F(Media, TypeAndDispositionByClass) {
    std::string png = testutil::makePNG(2, 2, false);
    struct Case {
        const char* what;
        std::string filename, mime, ext, data;
        std::string type, disposition;
    };
    const std::string pdf = "%PDF-1.4\n%%EOF\n";
    // A type is kept only when it fits the extension, compared without regard to case, and the
    // bytes do not begin like markup; otherwise the file goes out as application/octet-stream for
    // download. Pictures, PDF and video are shown inline, the rest are attachments. The look at
    // the bytes skips a byte order mark and white space and ignores case, yet "<svgs" is no svg
    // tag. Bytes need not match their picture type: PNG data stored as JPEG keeps image/jpeg. The
    // name is percent-encoded UTF-8, with "file" for an empty one.
    const std::vector<Case> cases = {
        {"picture", "图 片 1.png", "image/png", "png", png, "image/png",
         "inline; filename*=UTF-8''%E5%9B%BE%20%E7%89%87%201.png"},
        {"a picture stored under another picture's name", "x.jpg", "image/jpeg", "jpg", png, "image/jpeg",
         "inline; filename*=UTF-8''x.jpg"},
        {"pdf", "r.pdf", "application/pdf", "pdf", pdf, "application/pdf", "inline; filename*=UTF-8''r.pdf"},
        {"video", "v.mp4", "video/mp4", "mp4", "....ftypisom", "video/mp4", "inline; filename*=UTF-8''v.mp4"},
        {"zip", "a b.zip", "application/zip", "zip", "PK\x03\x04rest", "application/zip",
         "attachment; filename*=UTF-8''a%20b.zip"},
        {"text", "n.txt", "text/plain", "txt", "just words", "text/plain", "attachment; filename*=UTF-8''n.txt"},
        {"no stored type", "", "", "bin", "bytes", "application/octet-stream", "attachment; filename*=UTF-8''file"},
        {"upper-case extension", "P.PNG", "image/png", "PNG", png, "image/png", "inline; filename*=UTF-8''P.PNG"},
        // Stored types that no upload gives their extension (imports, older rows).
        {"page type", "x.html", "text/html", "html", "<p>hi</p>", "application/octet-stream",
         "attachment; filename*=UTF-8''x.html"},
        {"vector picture", "x.svg", "image/svg+xml", "svg", "<svg></svg>", "application/octet-stream",
         "attachment; filename*=UTF-8''x.svg"},
        {"type of another extension", "x.png", "text/html", "png", png, "application/octet-stream",
         "attachment; filename*=UTF-8''x.png"},
        {"type with parameters", "x.txt", "text/plain; charset=utf-8", "txt", "words", "application/octet-stream",
         "attachment; filename*=UTF-8''x.txt"},
        // Right type, but bytes a browser could run as a page.
        {"markup under a picture's name", "x.png", "image/png", "png", "<html><script>alert(1)</script>",
         "application/octet-stream", "attachment; filename*=UTF-8''x.png"},
        {"xml under a text name", "x.txt", "text/plain", "txt", "  <?xml version=\"1.0\"?><a/>",
         "application/octet-stream", "attachment; filename*=UTF-8''x.txt"},
        {"svg under a picture's name", "x.png", "image/png", "png", "\xEF\xBB\xBF\n<SVG\nonload=\"alert(1)\"/>",
         "application/octet-stream", "attachment; filename*=UTF-8''x.png"},
        {"words about svg stay text", "s.txt", "text/plain", "txt", "<svgs are pictures", "text/plain",
         "attachment; filename*=UTF-8''s.txt"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string id = "t" + std::to_string(n++);
        // Hangs the file on the published snippet, so the request needs no cookie.
        attach(id, "pub", c.filename, c.mime, c.ext, c.data);
        auto res = get("/media.php?id=" + id);
        EXPECT_EQ(res.status, 200) << c.what;
        EXPECT_EQ(res.headers.Get("Content-Type"), c.type) << c.what;
        EXPECT_EQ(res.headers.Get("Content-Disposition"), c.disposition) << c.what;
        EXPECT_EQ(res.headers.Get("Content-Security-Policy"), "sandbox") << c.what;
        // A downgraded type changes only the headers; the bytes are served as stored.
        EXPECT_EQ(res.BodyText(), c.data) << c.what;
    }
}

TEST_F(Media, RangesConditionsAndHead) {
    std::string data(300, 'x');
    // Letters in rotation make a wrong offset show up: byte 0 is 'a', byte 100 is 'w'.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    attach("f", "pub", "f.txt", "text/plain", "txt", data);
    auto whole = get("/media.php?id=f");
    std::string lastMod(whole.headers.Get("Last-Modified"));
    ASSERT_FALSE(lastMod.empty());
    EXPECT_EQ(whole.headers.Get("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.headers.Get("Content-Length"), "300");

    // Both ends of a range are inclusive, so 0-99 is 100 bytes.
    auto first = get("/media.php?id=f", "", {{"Range", "bytes=0-99"}});
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.BodyText(), data.substr(0, 100));
    EXPECT_EQ(first.headers.Get("Content-Range"), "bytes 0-99/300");

    // Byte 400 lies past the end of a 300-byte file, so nothing can satisfy the range.
    EXPECT_EQ(get("/media.php?id=f", "", {{"Range", "bytes=400-"}}).status, 416);

    // Sends back the page's own Last-Modified, so the test does not depend on the clock or on how
    // the date is written.
    auto fresh = get("/media.php?id=f", "", {{"If-Modified-Since", lastMod}});
    EXPECT_EQ(fresh.status, 304);
    EXPECT_EQ(fresh.BodyText(), "");
    EXPECT_EQ(fresh.headers.Get("Content-Security-Policy"), "sandbox");

    // HEAD announces the length that GET would send but carries no body.
    auto head = get("/media.php?id=f", "", {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.Get("Content-Length"), "300");
    EXPECT_EQ(head.BodyText(), "");

    // Any method is answered alike.
    EXPECT_EQ(get("/media.php?id=f", "", {}, "POST").BodyText(), data);
}

TEST_F(Media, FileInAnOlderUploadDirectoryIsFound) {
    std::string png = testutil::makePNG(2, 2, false);
    // The row says "old.png", but nothing is written to the current upload directory. The page has
    // to fall back to data/uploads under the site root, where the file is put next.
    attach("old", "pub", "o.png", "image/png", "png", std::nullopt);
    std::string legacy = tmp.path() + "/site/data/uploads";
    fsutil::MkdirAll(legacy, 0755);
    fsutil::WriteFile(legacy + "/old.png", png, 0644);
    auto res = get("/media.php?id=old");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.BodyText(), png);
}

}  // namespace
