/*
 * Answers a request with the content of an open file or of bytes in memory, including conditional
 * and range requests. Both ServeContent overloads wrap their source in a Content and pass it to
 * serve, which checks the preconditions first, then picks the ranges, then fills the response's
 * pieces and length. An ETag or Content-Type has to be in the response headers before the call,
 * because the conditions are compared with the first and the second is only sniffed when absent.
 */
#include "http/fileserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <vector>

#include "http/sniff.h"
#include "platform/fsutil.h"
#include "platform/random.h"
#include "platform/strings.h"

namespace http {

namespace {

std::string readHead(int fd) { return fsutil::ReadAt(fd, 0, kSniffLen); }

// What is served: a range of an open file or of bytes in memory.
struct Content {
    // When this is null the content is in bytes; otherwise bytes is unused.
    std::shared_ptr<OpenFile> file;
    std::string_view bytes;
    uint64_t size = 0;

    std::string Head() const {
        return file ? readHead(file->fd()) : std::string(bytes.substr(0, kSniffLen));
    }
    // A body piece of the range, after the text.
    BodyPiece Piece(std::string text, uint64_t offset, uint64_t length) const {
        // Bytes in memory are copied into the piece, so they need not outlive the call. A file
        // piece shares ownership of the open file and records only offset and length.
        if (!file) return BodyPiece{std::move(text.append(bytes.substr(offset, length)))};
        return BodyPiece{std::move(text), file, offset, length};
    }
};

// A default-constructed time stands for an unknown one, which turns off Last-Modified and the date
// conditions.
bool knownTime(timeutil::Time t) { return t != timeutil::Time{}; }

// Header dates have whole seconds.
timeutil::Time seconds(timeutil::Time t) { return std::chrono::floor<std::chrono::seconds>(t); }

struct ETag {
    bool weak = false;
    // A view into the header text it was scanned from, so it must not outlive that text.
    std::string_view opaque;  // with its quotes
};

// An entity tag at the start of s, which then moves past it.
std::optional<ETag> scanETag(std::string_view& s) {
    ETag tag;
    std::string_view r = s;
    if (r.starts_with("W/")) {
        tag.weak = true;
        r.remove_prefix(2);
    }
    if (r.empty() || r.front() != '"') return std::nullopt;
    for (size_t i = 1; i < r.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up pass the control character test below instead of
        // comparing as negative.
        unsigned char c = static_cast<unsigned char>(r[i]);
        if (c == '"') {
            tag.opaque = r.substr(0, i + 1);
            // s moves only on success: from W/"a", "b" it is left at the comma, while a malformed
            // tag leaves it untouched.
            s = r.substr(i + 1);
            return tag;
        }
        if (c < 0x21 || c == 0x7F) return std::nullopt;
    }
    return std::nullopt;
}

// Accepts a tag only if nothing but blanks surrounds it.
std::optional<ETag> wholeETag(std::string_view s) {
    s = str::TrimASCII(s);
    auto tag = scanETag(s);
    if (!tag || !s.empty()) return std::nullopt;
    return tag;
}

// Strong comparison needs both tags to be strong; weak comparison ignores the mark, so W/"a"
// equals "a" only there.
bool etagsMatch(const ETag& a, const ETag& b, bool weakCompare) {
    return a.opaque == b.opaque && (weakCompare || (!a.weak && !b.weak));
}

// Whether a list of entity tags ("*" or tags separated by commas) names the current one.
bool listMatches(std::string_view list, std::string_view current, bool weakCompare) {
    auto cur = wholeETag(current);
    for (;;) {
        list = str::TrimASCII(list);
        if (list.empty()) return false;
        if (list.front() == ',') {
            list.remove_prefix(1);
            continue;
        }
        // The star matches even when the reply has no entity tag.
        if (list.front() == '*') return true;
        auto tag = scanETag(list);
        // After a malformed tag there is no reliable place to resume, so the rest of the list is
        // ignored. Tags before it have already been compared.
        if (!tag) return false;
        if (cur && etagsMatch(*tag, *cur, weakCompare)) return true;
    }
}

}  // namespace

// Uses weak comparison, as checkPreconditions does for the same header; a missing header gives
// false.
bool NoneMatch(const Request& req, std::string_view etag) {
    std::string_view list = req.headers.Get("If-None-Match");
    return !list.empty() && listMatches(list, etag, true);
}

namespace {

enum class Precondition { Proceed, NotModified, Failed };

// If-Match, then If-Unmodified-Since; If-None-Match, then If-Modified-Since.
Precondition checkPreconditions(const Request& req, const Response& res, timeutil::Time modtime) {
    std::string_view etag = res.headers.Get("ETag");
    std::string_view ifMatch = req.headers.Get("If-Match");
    // A present If-Match replaces If-Unmodified-Since altogether, and it needs strong comparison.
    if (!ifMatch.empty()) {
        if (!listMatches(ifMatch, etag, false)) return Precondition::Failed;
    } else if (knownTime(modtime)) {
        auto since = timeutil::ParseHTTPDate(req.headers.Get("If-Unmodified-Since"));
        // Without rounding down, a file changed at 10.7 s would look newer than the 10 s its own
        // Last-Modified announced. A date that does not parse is ignored.
        if (since && seconds(modtime) > *since) return Precondition::Failed;
    }
    bool safe = req.method == "GET" || req.method == "HEAD";
    std::string_view ifNoneMatch = req.headers.Get("If-None-Match");
    // A present If-None-Match also switches off If-Modified-Since, even when no tag matches. On a
    // match, GET and HEAD get 304 and other methods 412.
    if (!ifNoneMatch.empty()) {
        if (listMatches(ifNoneMatch, etag, true)) return safe ? Precondition::NotModified : Precondition::Failed;
    } else if (safe && knownTime(modtime)) {
        auto since = timeutil::ParseHTTPDate(req.headers.Get("If-Modified-Since"));
        if (since && seconds(modtime) <= *since) return Precondition::NotModified;
    }
    return Precondition::Proceed;
}

// If-Range: a strong entity tag equal to the reply's, or exactly the modification time.
bool ifRangeHolds(const Request& req, const Response& res, timeutil::Time modtime) {
    std::string_view v = str::TrimASCII(req.headers.Get("If-Range"));
    // Without the header the range request stands; when this function returns false, serve ignores
    // Range and sends the whole content.
    if (v.empty()) return true;
    if (v.starts_with("\"") || v.starts_with("W/")) {
        auto tag = wholeETag(v);
        auto cur = wholeETag(res.headers.Get("ETag"));
        return tag && cur && etagsMatch(*tag, *cur, false);
    }
    auto date = timeutil::ParseHTTPDate(v);
    return date && knownTime(modtime) && seconds(modtime) == *date;
}

// parseRanges produces only ranges with length at least 1 that lie within the content;
// contentRange relies on this.
struct ByteRange {
    uint64_t start;
    uint64_t length;
};

// Decimal digits, saturating at the largest value; nothing for other text.
std::optional<uint64_t> digits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t v = 0;
    // The text is all digits by now, so the only possible error is overflow, and from_chars leaves
    // v unchanged then.
    if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc()) v = UINT64_MAX;
    return v;
}

// The satisfiable ranges of a "bytes=" set; nothing when the set is malformed.
std::optional<std::vector<ByteRange>> parseRanges(std::string_view spec, uint64_t size) {
    std::vector<ByteRange> out;
    bool any = false;
    for (const auto& part : str::Split(spec, ",")) {
        std::string_view r = str::TrimASCII(part);
        if (r.empty()) continue;
        any = true;
        size_t dash = r.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        std::string_view first = str::TrimASCII(r.substr(0, dash)), last = str::TrimASCII(r.substr(dash + 1));
        // A suffix range counts from the end: with size 1000, "-200" gives start 800 and length
        // 200, and "-5000" the whole content.
        if (first.empty()) {
            auto n = digits(last);
            if (!n) return std::nullopt;
            if (*n == 0 || size == 0) continue;
            uint64_t len = std::min(*n, size);
            out.push_back({size - len, len});
            continue;
        }
        auto start = digits(first);
        if (!start) return std::nullopt;
        // Guards against size - 1 wrapping around for empty content, where every start is then
        // skipped as unsatisfiable.
        uint64_t end = size == 0 ? 0 : size - 1;
        if (!last.empty()) {
            auto e = digits(last);
            if (!e || *e < *start) return std::nullopt;
            // An end past the content is cut: with size 1000, "900-2000" becomes start 900 and
            // length 100.
            end = std::min(end, *e);
        }
        if (*start >= size) continue;
        out.push_back({*start, end - *start + 1});
    }
    if (!any) return std::nullopt;
    return out;
}

void notModified(Response& res) {
    res.status = 304;
    res.headers.Del("Content-Type");
    res.headers.Del("Content-Length");
    res.headers.Del("Content-Encoding");
    if (res.headers.Has("ETag")) res.headers.Del("Last-Modified");
}

// The last position is inclusive: start 800, length 200 and size 1000 give "bytes 800-999/1000".
std::string contentRange(uint64_t start, uint64_t length, uint64_t size) {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

void serve(Response& res, const Request& req, timeutil::Time modtime, const Content& c) {
    res.body.clear();
    res.pieces.clear();
    res.headers.Del("Content-Length");
    // Set before the preconditions are checked, so a 304 without an ETag and a 412 carry it too.
    if (knownTime(modtime)) res.headers.Set("Last-Modified", timeutil::HTTPDate(modtime));
    switch (checkPreconditions(req, res, modtime)) {
        case Precondition::NotModified: return notModified(res);
        case Precondition::Failed: res.status = 412; return;
        case Precondition::Proceed: break;
    }
    // Sniffing waits until the preconditions have passed, so a 304 or 412 does not read the
    // content.
    if (!res.headers.Has("Content-Type")) res.headers.Set("Content-Type", DetectContentType(c.Head()));
    // Copied, because a multipart reply overwrites the header while each part still has to name
    // the original type.
    std::string type(res.headers.Get("Content-Type"));
    res.headers.Set("Accept-Ranges", "bytes");

    std::vector<ByteRange> ranges;
    std::string_view rangeHeader = req.headers.Get("Range");
    bool rangeMethod = req.method == "GET" || req.method == "HEAD";
    if (rangeMethod && rangeHeader.size() >= 6 && str::EqualFoldASCII(rangeHeader.substr(0, 6), "bytes=") &&
        ifRangeHolds(req, res, modtime)) {
        auto parsed = parseRanges(rangeHeader.substr(6), c.size);
        if (!parsed || parsed->empty()) {
            Error(res, "416 " + StatusText(416), 416);
            res.headers.Set("Content-Range", "bytes */" + std::to_string(c.size));
            return;
        }
        ranges = std::move(*parsed);
        // Ranges that add up to more than the content (overlaps) get the whole of it instead.
        uint64_t total = 0;
        for (const auto& r : ranges) total += r.length;
        // With size 1000, "0-599,400-999" adds up to 1200, so the list is emptied and the branch
        // below answers 200.
        if (total > c.size) ranges.clear();
    }

    if (ranges.empty()) {
        res.status = 200;
        if (c.size) res.pieces.push_back(c.Piece({}, 0, c.size));
    } else if (ranges.size() == 1) {
        res.status = 206;
        res.headers.Set("Content-Range", contentRange(ranges[0].start, ranges[0].length, c.size));
        res.pieces.push_back(c.Piece({}, ranges[0].start, ranges[0].length));
    } else {
        res.status = 206;
        std::string boundary = rnd::Hex(30);
        res.headers.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
        std::string sep = "--" + boundary + "\r\n";
        for (const auto& r : ranges) {
            std::string head = sep + "Content-Range: " + contentRange(r.start, r.length, c.size) +
                               "\r\nContent-Type: " + type + "\r\n\r\n";
            res.pieces.push_back(c.Piece(std::move(head), r.start, r.length));
            // From the second part on, the delimiter begins with the line break that ends the
            // previous part's bytes.
            sep = "\r\n--" + boundary + "\r\n";
        }
        res.pieces.push_back(BodyPiece{"\r\n--" + boundary + "--\r\n"});
    }
    // Counted while the pieces are still there, so HEAD reports the length GET would have; only
    // then are they dropped.
    res.headers.Set("Content-Length", std::to_string(res.BodySize()));
    if (req.method == "HEAD") res.pieces.clear();
}

}  // namespace

std::shared_ptr<OpenFile> OpenRead(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto file = std::make_shared<OpenFile>(fd);
    struct stat st;
    // Opening a directory read-only succeeds, so it has to be ruled out here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
    return file;
}

timeutil::Time FileModTime(const OpenFile& file) {
    struct stat st;
    // A failed fstat gives the unknown time, and the file is then served without date checks.
    if (::fstat(file.fd(), &st) != 0) return {};
    return timeutil::Time(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

std::string SniffFile(const OpenFile& file) { return DetectContentType(readHead(file.fd())); }

void ServeContent(Response& res, const Request& req, timeutil::Time modtime, std::shared_ptr<OpenFile> file) {
    // Seeking to the end yields the size; a null file or one that cannot seek gives -1 and is
    // answered with an empty 500.
    off_t end = file ? ::lseek(file->fd(), 0, SEEK_END) : -1;
    if (end < 0) {
        res.body.clear();
        res.pieces.clear();
        res.status = 500;
        return;
    }
    serve(res, req, modtime, Content{std::move(file), {}, static_cast<uint64_t>(end)});
}

void ServeContent(Response& res, const Request& req, timeutil::Time modtime, std::string_view bytes) {
    serve(res, req, modtime, Content{nullptr, bytes, bytes.size()});
}

}  // namespace http
