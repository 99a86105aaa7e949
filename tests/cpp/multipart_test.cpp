/*
 * Feeds http::ParseMultipartForm bodies written out byte by byte and checks the status, the fields
 * and files it yields, and what it leaves on disk. post builds a request whose body is either in
 * place or handed over in small reads by Drip, so the same case can be run with delimiters split
 * at many points. dump flattens a parsed form to text for comparison. The later tests turn to
 * spooling, the size limit and the lookup of values.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "http/multipart.h"
#include "test_util.h"

namespace {

using http::FormStatus;

// A body that arrives a few bytes at a time; it may break off with an error instead
// of ending.
struct Drip : http::BodySource {
    std::string data;
    // The most bytes one read hands out. It must be above zero, since a read of 0 bytes means the
    // end of the body.
    size_t step;
    bool breaks = false;
    size_t pos = 0;
    Drip(std::string d, size_t s, bool b = false) : data(std::move(d)), step(s), breaks(b) {}
    size_t Read(char* buf, size_t n) override {
        // Ten bytes with a step of 7 come as 7, then 3, then 0.
        size_t k = std::min({n, step, data.size() - pos});
        // The error comes only after all the data has been handed out, so the parser has already
        // worked on the first part when the connection breaks.
        if (k == 0 && breaks) throw std::runtime_error("connection reset");
        std::copy_n(data.data() + pos, k, buf);
        pos += k;
        return k;
    }
};

// step 0: the whole body at once.
http::Request post(const std::string& contentType, std::string body, const std::string& target = "/api.php",
                   size_t step = 0) {
    // With a step, the request starts with an empty body and the source set next supplies the
    // bytes.
    auto req = http::Request::Make("POST", target, step ? std::string() : body);
    if (step) req.SetBodySource(std::make_shared<Drip>(std::move(body), step));
    // An empty type leaves the header out altogether, which is not the same as sending it empty.
    if (!contentType.empty()) req.headers.Set("Content-Type", contentType);
    return req;
}

// However a body arrives, it reads the same.
constexpr size_t kSteps[] = {0, 1, 7};

// Values and files in order, one line each.
std::string dump(const http::MultipartForm& form) {
    // Values are printed before files, so their order relative to each other in the body does not
    // show.
    std::string out;
    for (const auto& [k, v] : form.values.Pairs()) out += "value " + k + "=" + v + "\n";
    for (const auto& f : form.files)
        out += "file " + f.field + " [" + f.filename + "] (" + f.contentType + ") " + f.Data() + "\n";
    return out;
}

// Most cases share this type; their delimiter lines are therefore "--XyZ" and the closing one
// "--XyZ--".
const char* kType = "multipart/form-data; boundary=XyZ";

TEST(Multipart, ParsesWellFormedBodies) {
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
        std::string want;
    };
    // The line break before a delimiter belongs to the delimiter, not to the content: in the first
    // case the file keeps its own CRLF and loses the next. A delimiter must start a line and be
    // followed by nothing but blanks, so "x--XyZ", "--XyZA" and "--XyZ y" are content. Pieces of a
    // continued file name are joined by number, not by position, so *0 "one-" and *1 "two.txt"
    // make "one-two.txt". A file name in an unknown charset gives way to the plain one.
    const std::vector<Case> cases = {
        {"fields and a file, preamble and epilogue", kType,
         "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\ntok\r\n"
         "--XyZ  \t\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
         "Content-Type: image/png\r\n\r\n\x89PNG\r\n\r\n--XyZ--\r\nepilogue",
         "value csrf=tok\nfile file [a.png] (image/png) \x89PNG\r\n\n"},
        {"quoted boundary with specials, upper-case type", "Multipart/Form-Data; charset=utf-8; boundary=\"a:b/c=d e\"",
         "--a:b/c=d e\r\nContent-Disposition: form-data; name=x\r\n\r\n1\r\n--a:b/c=d e--",
         "value x=1\n"},
        {"line feeds alone", kType,
         "--XyZ\nContent-Disposition: form-data; name=\"a\"\n\nline1\nline2\n--XyZ--\n", "value a=line1\nline2\n"},
        {"delimiter look-alikes stay content", kType,
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx--XyZ\r\n--XyZA\r\n--XyZ y\r\n--XyZ--",
         "value a=x--XyZ\r\n--XyZA\r\n--XyZ y\n"},
        {"empty content and a folded header", kType,
         "--XyZ\r\nContent-Disposition: form-data;\r\n\tname=\"e\"\r\n\r\n\r\n--XyZ--", "value e=\n"},
        {"filename* wins over filename, in either order", kType,
         "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename*=UTF-8''%E4%B8%AD%20a.png; "
         "filename=\"fallback.png\"\r\n\r\nA\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"g\"; filename=\"fallback.png\"; "
         "filename*=utf-8'en'b%2Ec.txt\r\n\r\nB\r\n--XyZ--",
         "file file [中 a.png] () A\nfile g [b.c.txt] () B\n"},
        {"continued filename and an unknown charset", kType,
         "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename*1=\"two.txt\"; filename*0*=UTF-8''one%2D\r\n"
         "\r\nA\r\n--XyZ\r\nContent-Disposition: form-data; name=\"g\"; filename=\"plain.txt\"; "
         "filename*=koi8-r''%C1.txt\r\n\r\nB\r\n--XyZ--",
         "file f [one-two.txt] () A\nfile g [plain.txt] () B\n"},
        {"file names: last path element, escaped quote, a literal backslash", kType,
         "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"dir/sub/a \\\"q\\\".txt\"\r\n\r\nA\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\\y.txt\"\r\n\r\nB\r\n--XyZ--",
         "file f [a \"q\".txt] () A\nfile f [x\\y.txt] () B\n"},
        {"an empty file name is a plain field; nameless and non-form parts are skipped", kType,
         "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n\r\n"
         "--XyZ\r\nContent-Disposition: form-data; filename=\"n.txt\"\r\n\r\nN\r\n"
         "--XyZ\r\nContent-Disposition: attachment; name=\"att\"\r\n\r\nT\r\n"
         "--XyZ\r\nContent-Type: text/plain\r\n\r\nno disposition\r\n--XyZ--",
         "value file=\n"},
        {"a form with no parts", kType, "--XyZ--\r\n", ""},
    };
    // A step of 1 puts a read boundary inside each delimiter, header and line break; 7 shifts the
    // boundaries to other places.
    for (size_t step : kSteps) {
        for (const auto& c : cases) {
            auto req = post(c.contentType, c.body, "/api.php", step);
            http::MultipartForm form;
            ASSERT_EQ(http::ParseMultipartForm(req, 1 << 20, form), FormStatus::Ok) << c.what << " by " << step;
            EXPECT_EQ(dump(form), c.want) << c.what << " by " << step;
        }
    }
}

TEST(Multipart, RefusesMalformedRequests) {
    // A sound part without a closing delimiter, so a case built on it fails for the one thing it
    // changes.
    const std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n";
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
    };
    // The boundary limit is 70 characters, so 71 is refused even though the body matches it. With
    // an empty boundary "----" would read as a closing delimiter, so the type itself has to be
    // refused. In the last case the body uses CRLF, so a delimiter after a lone line feed is
    // content and the body never closes.
    const std::vector<Case> cases = {
        {"no content type", "", part + "--XyZ--"},
        {"not multipart", "application/json", "{}"},
        {"url-encoded form", "application/x-www-form-urlencoded", "a=1"},
        {"mixed, not a form", "multipart/mixed; boundary=XyZ", part + "--XyZ--"},
        {"no boundary", "multipart/form-data", part + "--XyZ--"},
        {"empty boundary", "multipart/form-data; boundary=\"\"", "----"},
        {"boundary of 71 characters", "multipart/form-data; boundary=" + std::string(71, 'b'),
         "--" + std::string(71, 'b') + "--"},
        {"boundary with a character outside the set", "multipart/form-data; boundary=\"a!b\"", "--a!b--"},
        {"unterminated quoted boundary", "multipart/form-data; boundary=\"XyZ", part + "--XyZ--"},
        {"duplicate parameter", "multipart/form-data; boundary=XyZ; boundary=XyZ", part + "--XyZ--"},
        {"empty body", kType, ""},
        {"no delimiter at all", kType, "just text"},
        {"no closing delimiter", kType, part},
        {"body cut inside the headers", kType, "--XyZ\r\nContent-Disposition: form-data; name=\"a\""},
        {"header line without a colon", kType, "--XyZ\r\nContent-Disposition form-data\r\n\r\n1\r\n--XyZ--"},
        {"blank before the colon", kType, "--XyZ\r\nContent-Disposition : form-data; name=a\r\n\r\n1\r\n--XyZ--"},
        {"continuation before any header", kType, "--XyZ\r\n name=a\r\n\r\n1\r\n--XyZ--"},
        {"unterminated file name", kType,
         "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.png\r\n\r\n1\r\n--XyZ--"},
        {"parameter without a value", kType, "--XyZ\r\nContent-Disposition: form-data; name=\r\n\r\n1\r\n--XyZ--"},
        {"duplicate disposition parameter", kType,
         "--XyZ\r\nContent-Disposition: form-data; name=a; name=b\r\n\r\n1\r\n--XyZ--"},
        {"line-feed delimiter in a CRLF body", kType, part + "x\n--XyZ--"},
    };
    for (size_t step : kSteps) {
        for (const auto& c : cases) {
            auto req = post(c.contentType, c.body, "/api.php", step);
            http::MultipartForm form;
            EXPECT_EQ(http::ParseMultipartForm(req, 1 << 20, form), FormStatus::Malformed) << c.what << " by " << step;
            // A refusal hands back an empty form, even where the body began with a sound part.
            EXPECT_TRUE(form.files.empty() && form.values.Empty()) << c.what;
        }
    }
}

TEST(Multipart, FilesGoToUnnamedFilesAndNothingIsLeftBehind) {
    testutil::TempDir spool, keptDir;
    // Counts the directory's entries by walking from its iterator to the end iterator.
    auto entries = [&] {
        return std::distance(std::filesystem::directory_iterator(spool.path()), std::filesystem::directory_iterator());
    };
    // A file larger than any buffer, with delimiter look-alikes round every read.
    std::string data;
    // Piece 0 is the 9-byte look-alike and pieces 1 to 5 add 65531 letters each, so the loop stops
    // at 327664 bytes. That is well below the 1 MiB limit passed to the parser.
    for (int i = 0; data.size() < 300000; ++i) data += i % 7 ? std::string(65531, char('a' + i % 26)) : "\r\n--XyZ-x";
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n\r\n" + data +
                       "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\ntok\r\n--XyZ--\r\n";
    // Once with the whole body in place, once in reads of 4093 bytes, a size that does not line up
    // with the 65531-byte runs.
    for (size_t step : {size_t(0), size_t(4093)}) {
        auto req = post(kType, body, "/api.php", step);
        http::MultipartForm form;
        ASSERT_EQ(http::ParseMultipartForm(req, 1 << 20, form, spool.path()), FormStatus::Ok);
        ASSERT_NE(form.File("file"), nullptr);
        EXPECT_EQ(form.File("file")->Size(), data.size());
        // Compared inside EXPECT_TRUE so that a failure does not print both 300 KB strings.
        EXPECT_TRUE(form.File("file")->Data() == data) << step;
        EXPECT_EQ(form.values.Get("csrf"), "tok");
        EXPECT_EQ(req.BodyBuffered(), 0u) << "a streamed body is not held";
        EXPECT_EQ(entries(), 0) << "a spooled file has no name until it is kept";
        // Kept files go to a second directory, so the spool directory can still be counted as
        // empty at the end, and the step in the name keeps the two rounds apart.
        std::string kept = keptDir.path() + "/kept-" + std::to_string(step);
        // Keep is what gives the spooled file a name; the size check then shows that all its bytes
        // arrived there.
        EXPECT_TRUE(form.File("file")->spool->Keep(kept));
        EXPECT_EQ(std::filesystem::file_size(kept), data.size());
    }

    // Failures leave no file: a body cut off, fields past their share, no place to write.
    std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n";
    struct Case {
        const char* what;
        // A source serves one request only, because its position just moves forward.
        std::shared_ptr<http::BodySource> source;
        std::string dir;
        FormStatus want;
    };
    // An exception thrown by the source must come back as Malformed and not escape the parser. The
    // field is one byte over 1 MiB and the padded header is 70000 bytes against 65536, both far
    // below the 4 MiB limit of the call, so it is these narrower limits that refuse them. A
    // missing directory gets a status of its own, since the request is not at fault.
    const std::vector<Case> cases = {
        {"connection breaks mid-file", std::make_shared<Drip>(part + std::string(5000, 'x'), 1000, true), spool.path(),
         FormStatus::Malformed},
        {"fields over 1 MiB", std::make_shared<Drip>("--XyZ\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\n" +
                                                         std::string((1 << 20) + 1, 'v') + "\r\n--XyZ--", 65536),
         spool.path(), FormStatus::Malformed},
        {"headers of a part over 64 KiB", std::make_shared<Drip>("--XyZ\r\nX-Pad: " + std::string(70000, 'p'), 65536),
         spool.path(), FormStatus::Malformed},
        {"no spool directory", std::make_shared<Drip>(part + "x\r\n--XyZ--", 64), spool.path() + "/missing",
         FormStatus::SpoolNotCreated},
    };
    for (const auto& c : cases) {
        auto req = post(kType, "");
        // The source is set by hand because post makes only sources that end cleanly.
        req.SetBodySource(c.source);
        http::MultipartForm form;
        EXPECT_EQ(http::ParseMultipartForm(req, 4 << 20, form, c.dir), c.want) << c.what;
        EXPECT_TRUE(form.files.empty()) << c.what;
    }
    // Checked after all the failures together: even the upload that broke off after 5000 bytes of
    // file content left no entry.
    EXPECT_EQ(entries(), 0);
}

TEST(Multipart, StopsReadingPastTheLimit) {
    std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n\r\n";
    std::string tail = "\r\n--XyZ--\r\n";
    // The limit is measured against this whole body, delimiters and part headers included, not
    // just the 1000 bytes of the file.
    std::string body = head + std::string(1000, 'x') + tail;
    struct Case {
        size_t limit;
        std::string contentLength;
        FormStatus want;
    };
    // A body exactly as long as the limit passes and one byte less of limit refuses it, with or
    // without a declared length. The last length has 23 digits, more than 64 bits can hold; it has
    // to count as too large and must not wrap round to a small number.
    const std::vector<Case> cases = {
        {body.size(), "", FormStatus::Ok},
        {body.size() - 1, "", FormStatus::TooLarge},
        {body.size(), std::to_string(body.size()), FormStatus::Ok},
        {body.size() - 1, std::to_string(body.size()), FormStatus::TooLarge},
        {body.size(), "99999999999999999999999", FormStatus::TooLarge},
    };
    for (const auto& c : cases) {
        auto req = post(kType, body);
        if (!c.contentLength.empty()) req.headers.Set("Content-Length", c.contentLength);
        http::MultipartForm form;
        EXPECT_EQ(http::ParseMultipartForm(req, c.limit, form), c.want) << c.limit << " " << c.contentLength;
        if (c.want == FormStatus::Ok) {
            ASSERT_NE(form.File("file"), nullptr);
            EXPECT_EQ(form.File("file")->Size(), 1000u);
        }
        // A declared length past the limit is refused before any byte is read.
        if (!c.contentLength.empty() && c.want == FormStatus::TooLarge) {
            EXPECT_EQ(req.BodyTaken(), 0u);
        }
        // Never more than one byte past the limit is read, and none of it is held.
        EXPECT_LE(req.BodyTaken(), c.limit + 1);
        EXPECT_EQ(req.BodyBuffered(), 0u);
    }
    // The type is judged before the size: a large body of another kind is malformed.
    auto req = post("text/plain", std::string(5000, 'x'));
    http::MultipartForm form;
    EXPECT_EQ(http::ParseMultipartForm(req, 100, form), FormStatus::Malformed);
}

TEST(Multipart, FirstFilePartAndQueryBeforeForm) {
    // The name "file" is used three times, first by a plain field and then by two real files, and
    // snippetId is in both the query and the form, so the lookups below have to choose.
    std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nnot a file\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"snippetId\"\r\n\r\nfrom-form\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\nform-token\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"one.txt\"\r\n\r\n1\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"two.txt\"\r\n\r\n2\r\n--XyZ--";
    auto req = post(kType, body, "/api.php?action=upload_file&snippetId=from-query");
    http::MultipartForm form;
    ASSERT_EQ(http::ParseMultipartForm(req, 1 << 20, form), FormStatus::Ok);
    ASSERT_NE(form.File("file"), nullptr);
    // The plain field of the same name comes earlier in the body but does not count as a file.
    EXPECT_EQ(form.File("file")->filename, "one.txt");
    EXPECT_EQ(form.File("other"), nullptr);
    // The query wins where both have the name; the token is only in the form, so the lookup falls
    // through to it.
    EXPECT_EQ(http::FormValue(req, form, "snippetId"), "from-query");
    EXPECT_EQ(http::FormValue(req, form, "csrf"), "form-token");
    // The lookup of values sees the plain field and ignores the files that share its name.
    EXPECT_EQ(http::FormValue(req, form, "file"), "not a file");
    EXPECT_EQ(http::FormValue(req, form, "missing"), "");
}

}  // namespace
