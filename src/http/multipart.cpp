#include "http/multipart.h"

#include <charconv>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/fsutil.h"
#include "platform/strings.h"

namespace http {

namespace {

using Params = std::map<std::string, std::string, std::less<>>;

// MIME token characters: printable ASCII but the specials.
bool isTokenChar(char c) {
    return c > 0x20 && c < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

size_t tokenLen(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && isTokenChar(s[n])) ++n;
    return n;
}

// charset'language'percent-encoded-bytes; only UTF-8 and US-ASCII are understood.
std::optional<std::string> decodeExtended(std::string_view v) {
    size_t q1 = v.find('\'');
    if (q1 == std::string_view::npos) return std::nullopt;
    size_t q2 = v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    std::string charset = str::ToLowerASCII(v.substr(0, q1));
    if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
    return PathUnescape(v.substr(q2 + 1));
}

// A quoted string at the start of s; a backslash escapes only a quote or a backslash
// (browsers send other backslashes in file names as they are).
std::optional<std::string> quotedString(std::string_view& s) {
    std::string out;
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) c = s[++i];
        out += c;
    }
    return std::nullopt;
}

struct Section {
    bool encoded;
    std::string value;
};

// Joins name*0, name*1*, ... in order; nothing when a section is missing or undecodable.
std::optional<std::string> joinSections(const std::map<int, Section>& sections) {
    std::string raw;
    int want = 0;
    for (const auto& [index, sec] : sections) {
        if (index != want++) return std::nullopt;
        if (!sec.encoded) {
            raw += sec.value;
        } else if (index == 0) {
            auto v = decodeExtended(sec.value);
            if (!v) return std::nullopt;
            raw += *v;
        } else {
            auto v = PathUnescape(sec.value);
            if (!v) return std::nullopt;
            raw += *v;
        }
    }
    return raw;
}

// "value; key=v; key2="v"": the value lower-cased and the parameters by lower-case name.
// Extended parameters (name*=utf-8''..., name*0=...) replace the plain ones when they decode.
bool parseHeaderParams(std::string_view header, std::string& value, Params& params) {
    size_t semi = header.find(';');
    value = str::ToLowerASCII(str::TrimASCII(header.substr(0, semi)));
    if (value.empty()) return false;
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : header.substr(semi);
    Params plain;
    std::map<std::string, std::map<int, Section>, std::less<>> extended;
    for (;;) {
        rest = str::TrimASCII(rest);
        if (rest.empty()) break;
        if (rest.front() != ';') return false;
        rest = str::TrimASCII(rest.substr(1));
        if (rest.empty() || rest.front() == ';') continue;
        size_t n = tokenLen(rest);
        if (n == 0) return false;
        std::string name = str::ToLowerASCII(rest.substr(0, n));
        rest = str::TrimASCII(rest.substr(n));
        if (rest.empty() || rest.front() != '=') return false;
        rest = str::TrimASCII(rest.substr(1));
        std::string val;
        if (!rest.empty() && rest.front() == '"') {
            auto q = quotedString(rest);
            if (!q) return false;
            val = std::move(*q);
        } else {
            size_t m = tokenLen(rest);
            if (m == 0) return false;
            val = std::string(rest.substr(0, m));
            rest.remove_prefix(m);
        }
        size_t star = name.find('*');
        if (star == std::string::npos) {
            if (!plain.emplace(name, std::move(val)).second) return false;
            continue;
        }
        // name*, name*N or name*N*
        std::string base = name.substr(0, star);
        std::string_view suffix = std::string_view(name).substr(star + 1);
        bool encoded = suffix.empty() || suffix.back() == '*';
        if (!suffix.empty() && suffix.back() == '*') suffix.remove_suffix(1);
        int index = -1;
        if (!suffix.empty()) {
            bool digits = suffix.size() <= 3 && (suffix.size() == 1 || suffix.front() != '0');
            for (char c : suffix) digits &= c >= '0' && c <= '9';
            if (!digits || base.empty()) return false;
            std::from_chars(suffix.data(), suffix.data() + suffix.size(), index);
        }
        if (!extended[base].emplace(index, Section{encoded, std::move(val)}).second) return false;
    }
    params = std::move(plain);
    for (auto& [base, sections] : extended) {
        std::optional<std::string> v;
        if (auto whole = sections.find(-1); whole != sections.end()) {
            v = decodeExtended(whole->second.value);
        } else {
            v = joinSections(sections);
        }
        if (v) params[base] = std::move(*v);
    }
    return true;
}

// Boundary characters of multipart bodies; a space may not come last.
bool validBoundary(std::string_view b) {
    if (b.empty() || b.size() > 70 || b.back() == ' ') return false;
    for (char c : b) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMaxPartHeaders = 64 * 1024;  // the header lines of one part
constexpr size_t kMaxValueBytes = 1 << 20;     // all parts without a file name together

// Reads a form as it arrives: fields are kept, file parts go to files of their own,
// so neither the body nor a file is ever held whole.
class StreamParser {
public:
    StreamParser(Request& req, std::string_view boundary, size_t limit, std::string spoolDir)
        : req_(req), dash_("--" + std::string(boundary)), limit_(limit), spoolDir_(std::move(spoolDir)) {}

    FormStatus Parse(MultipartForm& form) {
        try {
            FormStatus st = parseParts(form);
            if (st == FormStatus::Ok) st = skipEpilogue();
            return st;
        } catch (const std::exception&) {
            // A body past the server's cap; one that broke off passes on to the server.
            return FormStatus::Malformed;
        }
    }

private:
    Request& req_;
    std::string dash_;  // "--" and the boundary
    std::string nl_;    // line end of the delimiter lines: CRLF, or LF for lenient senders
    size_t limit_;
    std::string spoolDir_;
    std::string buf_;   // bytes read and not yet consumed start at pos_
    size_t pos_ = 0;
    uint64_t dropped_ = 0;  // bytes consumed and erased from buf_
    uint64_t total_ = 0;
    bool ended_ = false;
    bool tooLarge_ = false;
    FormStatus spoolFault_ = FormStatus::Ok;
    size_t valueBytes_ = 0;

    // Reads more of the body onto buf_; false at its end or one byte past the limit.
    bool more() {
        if (ended_ || tooLarge_) return false;
        size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, limit_ + 1 - total_));
        size_t old = buf_.size();
        buf_.resize(old + want);
        size_t n = req_.ReadSome(buf_.data() + old, want);
        buf_.resize(old + n);
        total_ += n;
        if (n == 0) ended_ = true;
        if (total_ > limit_) tooLarge_ = true;
        return n > 0 && !tooLarge_;
    }
    // Whether buf_ holds at least end bytes, reading as needed.
    bool have(size_t end) {
        while (buf_.size() < end)
            if (!more()) return false;
        return true;
    }
    // Drops consumed bytes and tells how many; indices into buf_ move down by as many.
    size_t compact() {
        if (pos_ < kChunk) return 0;
        size_t n = pos_;
        buf_.erase(0, n);
        pos_ = 0;
        dropped_ += n;
        return n;
    }
    FormStatus failure() const {
        if (tooLarge_) return FormStatus::TooLarge;
        return spoolFault_ != FormStatus::Ok ? spoolFault_ : FormStatus::Malformed;
    }

    enum class End { Open, Close, No, Short };
    // After "--boundary" ending at i: "--" closes; optional blanks and a line end open a
    // part (the first delimiter teaches the line end). Open and Close move pos_ past it.
    End delimiterEnd(size_t i, bool learnNewline) {
        if (!have(i + 2)) {
            if (!have(i + 1) || buf_[i] != '\n') return End::Short;
        }
        if (buf_.compare(i, 2, "--") == 0) {
            pos_ = i + 2;
            return End::Close;
        }
        while (have(i + 1) && (buf_[i] == ' ' || buf_[i] == '\t')) ++i;
        if (!have(i + 1)) return End::Short;
        std::string_view eol = buf_[i] == '\n' ? "\n" : (have(i + 2) && buf_.compare(i, 2, "\r\n") == 0) ? "\r\n" : "";
        if (eol.empty() || (!learnNewline && eol != nl_)) return End::No;
        if (learnNewline) nl_ = std::string(eol);
        pos_ = i + eol.size();
        return End::Open;
    }

    FormStatus parseParts(MultipartForm& form) {
        End e = firstDelimiter();
        while (e == End::Open) {
            Headers h;
            if (!partHeaders(h)) return failure();
            e = partContent(h, form);
        }
        return e == End::Close ? FormStatus::Ok : failure();
    }

    // Skips the preamble up to the first delimiter line.
    End firstDelimiter() {
        size_t from = pos_;
        for (;;) {
            size_t at = buf_.find(dash_, from);
            if (at == std::string::npos) {
                // Look on where a delimiter could have begun, keeping the byte before it.
                from = buf_.size() >= dash_.size() ? buf_.size() - dash_.size() + 1 : 0;
                pos_ = from > 0 ? from - 1 : 0;
                from -= compact();
                if (!more()) return End::Short;
                continue;
            }
            bool lineStart = at > 0 ? buf_[at - 1] == '\n' : dropped_ == 0;
            if (lineStart) {
                End e = delimiterEnd(at + dash_.size(), true);
                if (e != End::No) return e;
            }
            from = at + 1;
        }
    }

    // Header lines up to an empty line; lines starting with a blank continue the one before.
    bool partHeaders(Headers& h) {
        compact();
        size_t start = pos_;
        std::string name, value;
        bool have = false;
        for (;;) {
            size_t lf = buf_.find('\n', pos_);
            while (lf == std::string::npos) {
                if (buf_.size() - start > kMaxPartHeaders || !more()) return false;
                lf = buf_.find('\n', pos_);
            }
            std::string_view line = std::string_view(buf_).substr(pos_, lf - pos_);
            pos_ = lf + 1;
            if (pos_ - start > kMaxPartHeaders) return false;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty()) break;
            if (line.front() == ' ' || line.front() == '\t') {
                if (!have) return false;
                value += ' ';
                value += str::TrimASCII(line);
                continue;
            }
            if (have) h.Add(name, value);
            size_t colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0 || tokenLen(line) != colon) return false;
            name = std::string(line.substr(0, colon));
            value = std::string(str::TrimASCII(line.substr(colon + 1)));
            have = true;
        }
        if (have) h.Add(name, value);
        return true;
    }

    // Where a part's content goes: a field's value, a file, or nowhere (a skipped part).
    struct Sink {
        std::optional<std::string> field;  // the field's name
        std::string value;
        std::shared_ptr<fsutil::TempFile> file;
    };

    // Picks the part's sink from its headers; false for a malformed disposition.
    bool sinkFor(const Headers& h, MultipartForm& form, Sink& sink) {
        if (!h.Has("Content-Disposition")) return true;
        std::string disposition;
        Params params;
        if (!parseHeaderParams(h.Get("Content-Disposition"), disposition, params)) return false;
        auto name = params.find("name");
        if (disposition != "form-data" || name == params.end() || name->second.empty()) return true;
        auto filename = params.find("filename");
        if (filename == params.end() || filename->second.empty()) {
            sink.field = name->second;
            return true;
        }
        std::shared_ptr<fsutil::TempFile> file = fsutil::TempFile::Create(spoolDir_);
        if (!file) {
            spoolFault_ = FormStatus::SpoolNotCreated;
            return false;
        }
        form.files.push_back(FormFile{name->second, fsutil::Base(filename->second), std::string(h.Get("Content-Type")),
                                      file});
        sink.file = std::move(file);
        return true;
    }

    bool emit(Sink& sink, size_t from, size_t to) {
        std::string_view bytes = std::string_view(buf_).substr(from, to - from);
        if (sink.file) {
            if (sink.file->Write(bytes)) return true;
            spoolFault_ = FormStatus::SpoolNotWritten;
            return false;
        }
        if (!sink.field) return true;
        valueBytes_ += bytes.size();
        if (valueBytes_ > kMaxValueBytes) return false;
        sink.value.append(bytes);
        return true;
    }

    // The content up to the next delimiter, which it then reads.
    End partContent(const Headers& h, MultipartForm& form) {
        Sink sink;
        if (!sinkFor(h, form, sink)) return End::Short;
        std::string marker = nl_ + dash_;
        for (;;) {
            size_t at = buf_.find(marker, pos_);
            if (at == std::string::npos) {
                // Everything but what could begin a marker is content.
                size_t keep = std::min(buf_.size() - pos_, marker.size() - 1);
                if (!emit(sink, pos_, buf_.size() - keep)) return End::Short;
                pos_ = buf_.size() - keep;
                compact();
                if (!more()) return End::Short;
                continue;
            }
            size_t start = pos_;
            End e = delimiterEnd(at + marker.size(), false);
            if (e == End::Short) return e;
            if (e == End::No) {
                if (!emit(sink, start, at + 1)) return End::Short;
                pos_ = at + 1;
                continue;
            }
            size_t after = pos_;
            if (!emit(sink, start, at)) return End::Short;
            pos_ = after;
            if (sink.field) form.values.Add(*sink.field, std::move(sink.value));
            return e;
        }
    }

    // What follows the closing delimiter is read and dropped, within the limit.
    FormStatus skipEpilogue() {
        pos_ = buf_.size();
        while (!ended_ && !tooLarge_) {
            compact();
            more();
            pos_ = buf_.size();
        }
        return tooLarge_ ? FormStatus::TooLarge : FormStatus::Ok;
    }
};

}  // namespace

uint64_t FormFile::Size() const { return spool ? spool->Size() : 0; }

std::string FormFile::Data() const { return spool ? fsutil::ReadAt(spool->fd(), 0, spool->Size()) : std::string(); }

const FormFile* MultipartForm::File(std::string_view field) const {
    for (const auto& f : files)
        if (f.field == field) return &f;
    return nullptr;
}

FormStatus ParseMultipartForm(Request& req, size_t limit, MultipartForm& form, const std::string& spoolDir) {
    form = MultipartForm();
    std::string type;
    Params params;
    if (!parseHeaderParams(req.headers.Get("Content-Type"), type, params) || type != "multipart/form-data")
        return FormStatus::Malformed;
    auto boundary = params.find("boundary");
    if (boundary == params.end() || !validBoundary(boundary->second)) return FormStatus::Malformed;
    // A declared length past the limit is refused before any of the body is read.
    std::string_view length = req.headers.Get("Content-Length");
    uint64_t declared = 0;
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), declared);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && declared > limit)) return FormStatus::TooLarge;
    std::string dir = spoolDir;
    if (dir.empty()) {
        std::error_code ec;
        dir = std::filesystem::temp_directory_path(ec).string();
    }
    MultipartForm parsed;
    FormStatus st = StreamParser(req, boundary->second, limit, dir).Parse(parsed);
    if (st == FormStatus::Ok) form = std::move(parsed);
    return st;
}

std::string FormValue(const Request& req, const MultipartForm& form, std::string_view key) {
    if (req.HasQuery(key)) return req.Query(key);
    return form.values.Get(key);
}

}  // namespace http
