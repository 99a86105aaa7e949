#include "http/multipart.h"

#include <charconv>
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

class BodyParser {
public:
    BodyParser(std::string_view body, std::string_view boundary)
        : body_(body), dash_("--" + std::string(boundary)) {}

    bool Parse(MultipartForm& form) {
        if (!firstDelimiter()) return false;
        while (!closed_) {
            Headers h;
            if (!partHeaders(h)) return false;
            std::string_view content;
            if (!nextDelimiter(content)) return false;
            if (!addPart(h, content, form)) return false;
        }
        return true;
    }

private:
    std::string_view body_;
    std::string dash_;     // "--" and the boundary
    std::string nl_;       // line end of the delimiter lines: CRLF, or LF for lenient senders
    size_t pos_ = 0;       // next byte to read
    bool closed_ = false;  // the closing delimiter was read

    // After "--boundary" at at: "--" closes; optional blanks and a line end open a part.
    // Sets pos_ past the line and tells whether it was a delimiter.
    bool delimiterEnd(size_t at, bool learnNewline) {
        size_t i = at + dash_.size();
        if (body_.substr(i, 2) == "--") {
            closed_ = true;
            pos_ = body_.size();
            return true;
        }
        while (i < body_.size() && (body_[i] == ' ' || body_[i] == '\t')) ++i;
        std::string_view eol = body_.substr(i, 2) == "\r\n" ? "\r\n" : body_.substr(i, 1) == "\n" ? "\n" : "";
        if (eol.empty() || (!learnNewline && eol != nl_)) return false;
        if (learnNewline) nl_ = std::string(eol);
        pos_ = i + eol.size();
        return true;
    }

    // Skips the preamble up to the first delimiter line.
    bool firstDelimiter() {
        for (size_t from = 0;;) {
            size_t at = body_.find(dash_, from);
            if (at == std::string_view::npos) return false;
            if ((at == 0 || body_[at - 1] == '\n') && delimiterEnd(at, true)) return true;
            from = at + 1;
        }
    }

    // Header lines up to an empty line; lines starting with a blank continue the one before.
    bool partHeaders(Headers& h) {
        std::string name, value;
        bool have = false;
        for (;;) {
            size_t lf = body_.find('\n', pos_);
            if (lf == std::string_view::npos) return false;
            std::string_view line = body_.substr(pos_, lf - pos_);
            pos_ = lf + 1;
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

    // The content up to the next delimiter, which it then reads.
    bool nextDelimiter(std::string_view& content) {
        std::string marker = nl_ + dash_;
        for (size_t from = pos_;;) {
            size_t at = body_.find(marker, from);
            if (at == std::string_view::npos) return false;
            size_t start = pos_;
            if (delimiterEnd(at + nl_.size(), false)) {
                content = body_.substr(start, at - start);
                return true;
            }
            from = at + 1;
        }
    }

    static bool addPart(const Headers& h, std::string_view content, MultipartForm& form) {
        if (!h.Has("Content-Disposition")) return true;
        std::string disposition;
        Params params;
        if (!parseHeaderParams(h.Get("Content-Disposition"), disposition, params)) return false;
        auto name = params.find("name");
        if (disposition != "form-data" || name == params.end() || name->second.empty()) return true;
        auto filename = params.find("filename");
        if (filename == params.end() || filename->second.empty()) {
            form.values.Add(name->second, std::string(content));
            return true;
        }
        form.files.push_back(FormFile{name->second, fsutil::Base(filename->second),
                                      std::string(h.Get("Content-Type")), std::string(content)});
        return true;
    }
};

}  // namespace

const FormFile* MultipartForm::File(std::string_view field) const {
    for (const auto& f : files)
        if (f.field == field) return &f;
    return nullptr;
}

FormStatus ParseMultipartForm(Request& req, size_t limit, MultipartForm& form) {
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
    bool truncated = false;
    std::string_view body = req.ReadBody(limit, &truncated);
    if (truncated) return FormStatus::TooLarge;
    MultipartForm parsed;
    if (!BodyParser(body, boundary->second).Parse(parsed)) return FormStatus::Malformed;
    form = std::move(parsed);
    return FormStatus::Ok;
}

std::string FormValue(const Request& req, const MultipartForm& form, std::string_view key) {
    if (req.HasQuery(key)) return req.Query(key);
    return form.values.Get(key);
}

}  // namespace http
