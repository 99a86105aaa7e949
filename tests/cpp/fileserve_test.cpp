/*
 * Checks how HTTP replies are built from a file or from bytes in memory: byte ranges, multipart
 * bodies, conditional headers, content sniffing and opening the file. The fixture writes a file of
 * known bytes and modification time for each test, and its serve helper turns a method and a
 * header list into a finished response. Two tests walk tables of cases through that helper, and
 * the others probe single replies or call the http functions directly. Nothing goes over a socket:
 * the body is read back from the response object and compared with the content kept in memory.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "http/fileserve.h"
#include "platform/fsutil.h"
#include "platform/timeutil.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;
using timeutil::HTTPDate;
using Time = timeutil::Time;

struct Header {
    std::string name, value;
};

// One 1000-byte file (a PNG signature, then bytes that count up) with a known
// modification time, served in-process.
class FileServe : public ::testing::Test {
protected:
    // Must stay declared before path, because members are initialized in declaration order and
    // path is built from this directory.
    testutil::TempDir dir;
    std::string path = fsutil::Join(dir.path(), "stored.bin");
    std::string content;
    // The half second is finer than an HTTP date can carry: headers show 07:08:09 while the file
    // itself has 07:08:09.500. Comparisons with request dates therefore have to ignore the
    // fraction.
    Time mtime = *timeutil::ParseRFC3339("2024-03-05T07:08:09.500Z");
    Time second = std::chrono::floor<std::chrono::seconds>(mtime);

    void SetUp() override {
        // The signature takes offsets 0 to 7. From there the byte at offset n is 'a' + n % 26, so
        // offset 8 holds 'i' and the letters repeat every 26 bytes. A slice taken one byte off
        // therefore differs from the expected one.
        content = "\x89PNG\r\n\x1a\n";
        while (content.size() < 1000) content += static_cast<char>('a' + content.size() % 26);
        ASSERT_TRUE(fsutil::WriteFile(path, content, 0644));
        // The split below needs a count in nanoseconds: the quotient is whole seconds and the
        // remainder the nanoseconds within them, here 500000000. The first timespec sets the
        // access time, the second the modification time. This has to follow WriteFile, since
        // writing would set a new modification time.
        auto ns = mtime.time_since_epoch().count();
        timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // Runs one request against the stored file and returns the whole response. An empty etag
    // leaves the reply without an ETag header, and knownTime = false passes the default Time{},
    // which stands for an unknown modification time.
    http::Response serve(const std::string& method, const std::vector<Header>& headers, std::string etag = {},
                         bool knownTime = true) {
        auto req = http::Request::Make(method, "/api.php?action=file&id=x");
        for (const auto& h : headers) req.headers.Add(h.name, h.value);
        http::Response res;
        // Set before ServeContent, which takes the tag to compare with If-Match, If-None-Match and
        // If-Range from the response's own headers.
        if (!etag.empty()) res.headers.Set("ETag", etag);
        auto file = http::OpenRead(path);
        EXPECT_TRUE(file);
        http::ServeContent(res, req, knownTime ? http::FileModTime(*file) : Time{}, file);
        return res;
    }
};

TEST_F(FileServe, Ranges) {
    struct Case {
        std::string method, range;
        int status;
        std::string contentRange;  // "" for none
        uint64_t start, length;    // the body's place in the file
    };
    // Ends past the file are clipped, so 500-5000 gives 500 bytes, and a suffix longer than the
    // file gives all of it, still as 206. A range starting at 1000 is out of reach because the
    // last offset is 999; next to a usable range it is dropped, and the one left makes a plain
    // reply rather than a multipart one. With no usable range, or with bad syntax after "bytes=",
    // the answer is 416.
    const std::vector<Case> cases = {
        {"GET", "", 200, "", 0, 1000},
        {"GET", "bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
        {"GET", "bytes=990-", 206, "bytes 990-999/1000", 990, 10},
        {"GET", "bytes=-10", 206, "bytes 990-999/1000", 990, 10},
        {"GET", "bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"GET", "bytes=500-5000", 206, "bytes 500-999/1000", 500, 500},
        {"GET", "Bytes= 7-7 ", 206, "bytes 7-7/1000", 7, 1},
        {"GET", "bytes=1000-1200, 3-4", 206, "bytes 3-4/1000", 3, 2},
        {"HEAD", "bytes=0-99", 206, "bytes 0-99/1000", 0, 0},
        {"GET", "bytes=0-999,0-999", 200, "", 0, 1000},  // overlaps: the whole file instead
        {"GET", "items=0-10", 200, "", 0, 1000},         // another unit is ignored
        {"POST", "bytes=0-99", 200, "", 0, 1000},        // ranges belong to GET
        {"GET", "bytes=1000-", 416, "bytes */1000", 0, 0},
        {"GET", "bytes=-0", 416, "bytes */1000", 0, 0},
        {"GET", "bytes=5-2", 416, "bytes */1000", 0, 0},
        {"GET", "bytes=x-1", 416, "bytes */1000", 0, 0},
        {"GET", "bytes=", 416, "bytes */1000", 0, 0},
        {"GET", "bytes=99999999999999999999999-", 416, "bytes */1000", 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<Header> h;
        if (!c.range.empty()) h.push_back({"Range", c.range});
        auto res = serve(c.method, h);
        std::string what = c.method + " " + c.range;
        EXPECT_EQ(res.status, c.status) << what;
        EXPECT_EQ(res.headers.Get("Content-Range"), c.contentRange) << what;
        // An error reply has its own plain text type and no file bytes, so the checks below don't
        // apply and the start and length of these rows go unused.
        if (c.status == 416) {
            EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8") << what;
            continue;
        }
        EXPECT_EQ(res.headers.Get("Accept-Ranges"), "bytes") << what;
        EXPECT_EQ(res.headers.Get("Content-Type"), "image/png") << what;
        EXPECT_EQ(res.headers.Get("Last-Modified"), HTTPDate(mtime)) << what;
        EXPECT_EQ(res.BodyText(), content.substr(c.start, c.length)) << what;
        // A HEAD reply has an empty body but still announces the length a GET would have sent. The
        // 100 belongs to the table's one HEAD row, bytes=0-99; another HEAD row with a different
        // range would need its own number.
        uint64_t length = c.method == "HEAD" ? 100 : c.length;
        EXPECT_EQ(res.headers.Get("Content-Length"), std::to_string(length)) << what;
    }
    // File bytes travel as file pieces, so the server can send them from disk.
    auto res = serve("GET", {{"Range", "bytes=10-19"}});
    // Fatal on failure, because the next lines index the first piece.
    ASSERT_EQ(res.pieces.size(), 1u);
    EXPECT_TRUE(res.pieces[0].file);
    EXPECT_EQ(res.pieces[0].offset, 10u);
    EXPECT_EQ(res.pieces[0].length, 10u);
}

TEST_F(FileServe, SeveralRangesMakeAMultipartReply) {
    auto res = serve("GET", {{"Range", "bytes=0-3, -2"}});
    ASSERT_EQ(res.status, 206);
    std::string type(res.headers.Get("Content-Type"));
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    std::string b = type.substr(prefix.size());
    EXPECT_EQ(b.size(), 60u);
    // In a multipart reply each part names its own range, so the reply as a whole has none.
    EXPECT_EQ(res.headers.Get("Content-Range"), "");
    // The first delimiter has no line break before it, while later ones start with "\r\n". The
    // closing one ends in "--". The suffix -2 resolves to 998-999.
    std::string want = "--" + b + "\r\nContent-Range: bytes 0-3/1000\r\nContent-Type: image/png\r\n\r\n" +
                       content.substr(0, 4) + "\r\n--" + b +
                       "\r\nContent-Range: bytes 998-999/1000\r\nContent-Type: image/png\r\n\r\n" +
                       content.substr(998) + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(res.BodyText(), want);
    EXPECT_EQ(res.headers.Get("Content-Length"), std::to_string(want.size()));
    // A prefix of the body stops wherever it falls, inside text or file pieces.
    size_t inFirstRange = want.find("\r\n\r\n") + 6;
    // inFirstRange skips the four bytes of the blank line and two more, so it cuts the first
    // four-byte range in half. A limit of 0 yields an empty string rather than the full body, and
    // a limit past the end yields all of it.
    for (size_t n : {size_t(0), size_t(3), inFirstRange, want.size() - 1, want.size() + 5})
        EXPECT_EQ(res.BodyText(n), want.substr(0, n)) << n;
    // A fresh boundary each time.
    EXPECT_NE(serve("GET", {{"Range", "bytes=0-3, -2"}}).headers.Get("Content-Type"), type);
}

TEST_F(FileServe, ConditionalRequests) {
    // These print as 07:08:09, 07:08:08 and 08:08:09. The first is half a second older than the
    // file, yet counts as the same time.
    const std::string at = HTTPDate(mtime), before = HTTPDate(mtime - 1s), later = HTTPDate(mtime + 1h);
    struct Case {
        const char* what;
        std::string method;
        std::vector<Header> headers;
        std::string etag;  // the reply's own ETag
        int status;
    };
    // A matching If-None-Match gives 304 for GET but 412 for POST. If-Match rejects weak tags even
    // when both sides are identical, while If-None-Match ignores the W/ mark. When a tag condition
    // and a date condition meet, the tag decides. A failed If-Range is no error: the Range header
    // is ignored and the whole file goes out with 200.
    const std::vector<Case> cases = {
        {"modified since an older date", "GET", {{"If-Modified-Since", before}}, "", 200},
        {"not modified since its own second", "GET", {{"If-Modified-Since", at}}, "", 304},
        {"not modified since a later date", "HEAD", {{"If-Modified-Since", later}}, "", 304},
        {"unreadable date", "GET", {{"If-Modified-Since", "yesterday"}}, "", 200},
        {"If-Modified-Since belongs to GET and HEAD", "POST", {{"If-Modified-Since", at}}, "", 200},
        {"unmodified since its own second", "POST", {{"If-Unmodified-Since", at}}, "", 200},
        {"modified after the date", "GET", {{"If-Unmodified-Since", before}}, "", 412},
        {"If-Match equal", "GET", {{"If-Match", "\"v1\""}}, "\"v1\"", 200},
        {"If-Match in a list", "GET", {{"If-Match", "\"a\", \"v1\""}}, "\"v1\"", 200},
        {"If-Match another tag", "GET", {{"If-Match", "\"v2\""}}, "\"v1\"", 412},
        {"If-Match compares strongly", "GET", {{"If-Match", "W/\"v1\""}}, "W/\"v1\"", 412},
        {"If-Match without a tag of ours", "GET", {{"If-Match", "\"v1\""}}, "", 412},
        {"If-Match any", "GET", {{"If-Match", "*"}}, "", 200},
        {"If-Match decides before If-Unmodified-Since", "GET",
         {{"If-Match", "\"v1\""}, {"If-Unmodified-Since", before}}, "\"v1\"", 200},
        {"If-None-Match equal", "GET", {{"If-None-Match", "\"v1\""}}, "\"v1\"", 304},
        {"If-None-Match compares weakly", "GET", {{"If-None-Match", "W/\"v1\""}}, "\"v1\"", 304},
        {"If-None-Match in a list", "GET", {{"If-None-Match", "\"x\",W/\"v1\""}}, "\"v1\"", 304},
        {"If-None-Match any", "GET", {{"If-None-Match", "*"}}, "", 304},
        {"If-None-Match other", "GET", {{"If-None-Match", "\"v2\""}}, "\"v1\"", 200},
        {"If-None-Match on POST fails", "POST", {{"If-None-Match", "\"v1\""}}, "\"v1\"", 412},
        {"If-None-Match decides before If-Modified-Since", "GET",
         {{"If-None-Match", "\"v2\""}, {"If-Modified-Since", later}}, "\"v1\"", 200},
        {"failed If-Match before a matching If-None-Match", "GET",
         {{"If-Match", "\"v2\""}, {"If-None-Match", "\"v1\""}}, "\"v1\"", 412},
        {"If-Range with the date", "GET", {{"Range", "bytes=0-9"}, {"If-Range", at}}, "", 206},
        {"If-Range with another date", "GET", {{"Range", "bytes=0-9"}, {"If-Range", before}}, "", 200},
        {"If-Range with the tag", "GET", {{"Range", "bytes=0-9"}, {"If-Range", "\"v1\""}}, "\"v1\"", 206},
        {"If-Range with a weak tag", "GET", {{"Range", "bytes=0-9"}, {"If-Range", "W/\"v1\""}}, "W/\"v1\"", 200},
        {"If-Range with a tag but none of ours", "GET", {{"Range", "bytes=0-9"}, {"If-Range", "\"v1\""}}, "", 200},
        {"If-Range after a stale If-Modified-Since", "GET",
         {{"Range", "bytes=0-9"}, {"If-Range", before}, {"If-Modified-Since", before}}, "", 200},
    };
    for (const auto& c : cases) {
        auto res = serve(c.method, c.headers, c.etag);
        EXPECT_EQ(res.status, c.status) << c.what;
        if (c.status == 304) {
            EXPECT_FALSE(res.headers.Has("Content-Type")) << c.what;
            EXPECT_FALSE(res.headers.Has("Content-Length")) << c.what;
            // With a tag the date is left out.
            EXPECT_EQ(res.headers.Has("Last-Modified"), c.etag.empty()) << c.what;
        }
        if (c.status == 304 || c.status == 412) {
            EXPECT_EQ(res.BodySize(), 0u) << c.what;
        }
        // For the If-Range rows this also proves that the range was dropped, since the body must
        // be the complete file.
        if (c.status == 200) {
            EXPECT_EQ(res.BodyText(), content) << c.what;
        }
    }
}

TEST_F(FileServe, UnknownTimeAndContentType) {
    // Without a time there is no Last-Modified and no date condition holds.
    auto res = serve("GET", {{"If-Modified-Since", HTTPDate(mtime + 1h)}, {"Range", "bytes=0-9"},
                             {"If-Range", HTTPDate(mtime)}},
                     "", false);
    // With a known time, the later If-Modified-Since would have given 304. The If-Range date
    // equals the file's real one, so it would have allowed a 206.
    EXPECT_EQ(res.status, 200);
    EXPECT_FALSE(res.headers.Has("Last-Modified"));
    // The same header gives 412 when the time is known, as the file is newer than the date.
    EXPECT_EQ(serve("POST", {{"If-Unmodified-Since", HTTPDate(mtime - 1h)}}, "", false).status, 200);

    // The caller's type is kept; bytes in memory serve like a file.
    auto req = http::Request::Make("GET", "/x");
    // The two ranges don't overlap and cover 10 of the 11 bytes, so they stay a multipart reply.
    req.headers.Add("Range", "bytes=6-10,0-4");
    http::Response mem;
    mem.headers.Set("Content-Type", "text/markdown");
    http::ServeContent(mem, req, Time{}, std::string_view("hello world"));
    EXPECT_EQ(mem.status, 206);
    std::string body = mem.BodyText();
    // The search leaves out the delimiter lines, whose boundary changes with every reply. The type
    // set by the caller has to appear inside each part.
    EXPECT_NE(body.find("Content-Range: bytes 6-10/11\r\nContent-Type: text/markdown\r\n\r\nworld\r\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("Content-Range: bytes 0-4/11\r\nContent-Type: text/markdown\r\n\r\nhello\r\n"),
              std::string::npos)
        << body;

    // With no type set beforehand, it is worked out from the leading bytes.
    http::Response sniffed;
    http::ServeContent(sniffed, http::Request::Make("GET", "/x"), Time{}, std::string_view("<html><p>x"));
    EXPECT_EQ(sniffed.headers.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(sniffed.BodyText(), "<html><p>x");

    // Empty content is an ordinary 200 with an explicit length of zero, not an error.
    http::Response empty;
    http::ServeContent(empty, http::Request::Make("GET", "/x"), Time{}, std::string_view());
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.headers.Get("Content-Length"), "0");
}

TEST_F(FileServe, OpeningFiles) {
    EXPECT_EQ(http::OpenRead(fsutil::Join(dir.path(), "missing")), nullptr);
    // A directory is refused in the same way as a missing file.
    EXPECT_EQ(http::OpenRead(dir.path()), nullptr);
    auto file = http::OpenRead(path);
    ASSERT_TRUE(file);
    // The full time comes back, half second included; only the headers round it to seconds.
    EXPECT_EQ(http::FileModTime(*file), mtime);
    // The bytes decide the type here, as the file's name ends in .bin.
    EXPECT_EQ(http::SniffFile(*file), "image/png");
}

}  // namespace
