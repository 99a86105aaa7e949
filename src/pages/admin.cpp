/*
 * Runs a PHP export script as a child process for an administrator, shows what it printed and
 * hands out the output folder as a zip. AdminPage checks login, role and CSRF token, gathers the
 * request into one Console, lets runExport add the outcome and then renders it. An output
 * directory passes through a fixed chain: adOutDir cleans the typed text, adRealDir follows links,
 * adTouchesData refuses the data and upload directories, adOpenOutDir opens the folder. Exporting
 * and zipping both use that chain, and each step relies on the one before.
 */
#include "pages/admin.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "http/fileserve.h"
#include "http/url.h"
#include "pages/common.h"
#include "pages/dashkit.h"
#include "pages/form.h"
#include "platform/confined.h"
#include "platform/fsutil.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/utf8.h"
#include "platform/zipsink.h"
#include "pub/html.h"
#include "pub/layout.h"
#include "store/attachments.h"
#include "store/store.h"

namespace pages {

namespace fs = std::filesystem;
using pub::H;

namespace {

constexpr size_t kFormLimit = size_t(8) << 20;
// Stands in for a blank site address both in the form field and in the --site argument, so the two
// agree.
constexpr std::string_view kDefaultSite = "http://127.0.0.1:8091";
constexpr const char* kChildEnv[] = {"TARNWICK_DB_PATH", "TARNWICK_SESSION_PATH", "TARNWICK_UPLOAD_DIR"};

// An unset variable and an empty one look the same to callers, and both count as absent.
std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Calls fn for every regular file below dir with its path relative to dir. Links are
// not followed (a link could point at the database); unreadable entries are skipped.
void eachRegularFile(const std::string& dir, const std::function<void(const fs::path&, const fs::path&)>& fn) {
    // The error_code overloads keep the walk from throwing. A missing dir sets ec before the first
    // pass, so fn is not called at all.
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // A separate error code, so that one entry whose status cannot be read does not end the
        // whole walk through ec.
        std::error_code sec;
        // The link test has to come first, because is_regular_file looks through a link at its
        // target.
        if (it->is_symlink(sec) || !it->is_regular_file(sec)) continue;
        fn(it->path(), it->path().lexically_relative(dir));
    }
}

// The absolute path with every link followed, also a link whose target does not exist
// yet (where the script would create it); what does not exist is kept as written.
// Nothing on a loop or an entry that cannot be read.
std::optional<fs::path> followLinks(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    std::deque<fs::path> todo(abs.begin(), abs.end());
    fs::path done = "/";
    int links = 0;
    while (!todo.empty()) {
        fs::path part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == "." || part == "/") continue;
        // Applied to the resolved path, so ".." after a link leaves the link's target and not the
        // folder the link stands in. At "/" it stays at "/".
        if (part == "..") {
            done = done.parent_path();
            continue;
        }
        fs::path next = done / part;
        fs::file_status st = fs::symlink_status(next, ec);
        // A missing entry is no failure, since an output folder may not exist before its first
        // export.
        if (ec && st.type() != fs::file_type::not_found) return std::nullopt;
        if (!fs::is_symlink(st)) {
            done = std::move(next);
            continue;
        }
        fs::path target = fs::read_symlink(next, ec);
        if (ec || ++links > 40) return std::nullopt;
        // A relative target goes on from done, which is still the folder holding the link.
        if (target.is_absolute()) done = "/";
        // The target's names go in front of the remaining ones, and links among them are followed
        // in turn.
        todo.insert(todo.begin(), target.begin(), target.end());
    }
    return done;
}

// Falls back to a purely textual clean-up when links cannot be followed, so that adTouchesData
// still has a path to compare.
fs::path canonicalOf(const std::string& p) {
    if (auto real = followLinks(p)) return *real;
    std::error_code ec;
    return fs::absolute(p, ec).lexically_normal();
}

// a is b or lies below it, compared element by element.
bool within(const fs::path& a, const fs::path& b) {
    auto ai = a.begin(), bi = b.begin();
    for (; bi != b.end(); ++ai, ++bi) {
        if (bi->empty() && std::next(bi) == b.end()) break;  // a trailing separator
        // Whole names are compared, so /srv/database does not count as lying below /srv/data, as
        // it would with a plain string prefix.
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

// What a zip never carries, whatever it is named: the database's files and the uploads,
// in the upload directory and in every older one that attachments are still served
// from, known by device and inode, read once per zip.
class Guarded {
public:
    Guarded() {
        std::string data = store::DataDir();
        // The endings are those of SQLite's side files: the rollback journal, the write-ahead log
        // and its shared memory. They can hold database content too. stat follows links, so for a
        // linked database the target's inode is recorded.
        for (const char* end : {"", "-journal", "-wal", "-shm"}) {
            struct stat st;
            std::string file = fsutil::Join(data, std::string("app.sqlite") + end);
            if (!data.empty() && ::stat(file.c_str(), &st) == 0) nodes_.insert(node(st));
        }
        for (const auto& uploads : store::AttachmentFileDirs()) addFilesOf(uploads);
    }
    bool holds(const struct stat& st) const { return nodes_.count(node(st)) > 0; }

private:
    void addFilesOf(const std::string& dir) {
        DIR* listing = ::opendir(dir.c_str());
        if (!listing) return;
        while (const dirent* e = ::readdir(listing)) {
            struct stat st;
            // Looking the name up through the open listing's descriptor finds it in the very
            // directory being read, even if dir is renamed meanwhile.
            if (::fstatat(::dirfd(listing), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                nodes_.insert(node(st));
        }
        ::closedir(listing);
    }

    using Node = std::pair<dev_t, ino_t>;
    // Inode numbers are unique only within one device, so both parts are needed. A file keeps its
    // pair under a second name, which is why names play no part here.
    static Node node(const struct stat& st) { return {st.st_dev, st.st_ino}; }
    std::set<Node> nodes_;
};

// The empty archive: the end record alone.
const std::string kEmptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');

}  // namespace

// ---- settings and paths ----

std::string adminRoot() {
    if (std::string root = envValue("TARNWICK_ROOT"); !root.empty()) return root;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? "." : cwd.string();
}

std::string adminGetOr(const http::Request& req, std::string_view name, std::string_view def) {
    std::string v = req.Query(name);
    return v.empty() ? std::string(def) : v;
}

std::string adNorm(std::string_view path) {
    // A root of "/" becomes empty, which still works in adOutDir because a "/" is added after it:
    // "" + "/" + "dist".
    std::string p = str::ReplaceAll(path, "\\", "/");
    while (!p.empty() && p.back() == '/') p.pop_back();
    return p;
}

// Works on text alone and does not touch the disk. With root /srv/t, "a/../dist" gives
// /srv/t/dist, while "../x" gives /srv/x and is refused. The root itself is not cleaned here, so
// it has to come without "." or ".." parts and doubled slashes for the comparison at the end to
// match.
std::string adOutDir(std::string_view root, std::string_view requested) {
    std::string req(utf8::TrimSpace(str::ReplaceAll(requested, "\\", "/")));
    if (req.empty()) return {};
    // Decodes one character at a time, n being its length in bytes. One code below 32 refuses the
    // whole request.
    for (size_t i = 0, n; i < req.size(); i += n)
        if (utf8::Decode(req, i, n) < 32) return {};
    std::string base = adNorm(root);
    // A drive such as "C:" marks the path as absolute, so it is not joined to the root.
    bool drive = req.size() >= 2 && req[1] == ':' &&
                 ((req[0] >= 'a' && req[0] <= 'z') || (req[0] >= 'A' && req[0] <= 'Z'));
    std::string path = req.front() == '/' || drive ? req : base + "/" + req;
    std::vector<std::string> kept;
    for (const auto& seg : str::Split(path, "/")) {
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            // With nothing left to remove, ".." stays at the top, like "/..".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(seg);
    }
    std::string clean = (path.front() == '/' ? "/" : "") + str::Join(kept, "/");
    // The added "/" keeps out siblings: /srv/t2 begins with /srv/t but not with /srv/t/. The root
    // itself is accepted, for example for a request of ".".
    if (clean == base || clean.starts_with(base + "/")) return clean;
    return {};
}

// A folder that does not exist yet still gets a path, because followLinks keeps missing names. The
// result is absolute, or empty when a check fails.
std::string adRealDir(std::string_view root, const std::string& dir) {
    if (dir.empty()) return {};
    auto real = followLinks(dir);
    auto realRoot = followLinks(std::string(root));
    if (!real || !realRoot || !within(*real, *realRoot)) return {};
    return real->string();
}

// Checks both directions. With data in /srv/t/data, /srv/t/data/x is refused for lying inside it
// and /srv/t for containing it, while /srv/t/dist passes unless the upload directory is involved.
bool adTouchesData(const std::string& dir) {
    fs::path d = canonicalOf(dir);
    for (const std::string& guarded : {store::DataDir(), store::UploadDir()}) {
        if (guarded.empty()) continue;
        fs::path g = canonicalOf(guarded);
        if (within(d, g) || within(g, d)) return true;
    }
    return false;
}

fsutil::Fd adOpenOutDir(std::string_view root, const std::string& dir, bool create) {
    // Resolving the root against itself yields its real path, the same form adRealDir gives dir,
    // so the two can be compared and subtracted.
    std::string realRoot = adRealDir(root, std::string(root));
    if (realRoot.empty() || dir.empty() || !within(dir, realRoot)) return {};
    fsutil::Fd top = fsutil::OpenFolder(realRoot);
    if (!top) return {};
    // The part handed on is relative: /srv/t/dist/blog below /srv/t becomes dist/blog, and the
    // root itself becomes ".".
    return fsutil::OpenFolderBelow(top.get(), fs::path(dir).lexically_relative(realRoot).string(), create);
}

bool adIsDir(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

adStats adDirStats(const std::string& dir) {
    adStats s;
    if (!adIsDir(dir)) return s;
    eachRegularFile(dir, [&](const fs::path& p, const fs::path&) {
        std::error_code ec;
        auto size = fs::file_size(p, ec);
        // A file whose size cannot be read is left out of both totals, so the count and the bytes
        // describe the same files.
        if (ec) return;
        ++s.files;
        s.bytes += size;
    });
    return s;
}

std::string adNum(int decimals, double value) {
    std::string s = fmt::format("{:.{}f}", value, decimals);
    // Without a point the zeros are significant: "10" with no decimals must not become "1".
    if (s.find('.') == std::string::npos) return s;
    while (s.back() == '0') s.pop_back();
    // With two decimals 1.5 goes from "1.50" to "1.5", and 2 goes from "2.00" over "2." to "2".
    if (s.back() == '.') s.pop_back();
    return s;
}

// The unit is picked from the exact byte count before rounding. 1536 gives "1.5 KB", while 1048575
// is still below the MB limit and rounds to "1024 KB".
std::string adSize(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes >= 1048576) return adNum(2, static_cast<double>(bytes) / 1048576.0) + " MB";
    return adNum(1, static_cast<double>(bytes) / 1024.0) + " KB";
}

// PHP_BINARY is taken as given. Otherwise PATH is searched in order, an empty element meaning the
// current directory. The bare name is the last resort when no candidate fits.
std::string adPHPBinary() {
    if (std::string bin = envValue("PHP_BINARY"); !bin.empty()) return bin;
    for (const auto& dir : str::Split(envValue("PATH"), ":")) {
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/php";
        // Folders usually carry the execute bit too, so access alone would accept a directory
        // named php.
        if (::access(candidate.c_str(), X_OK) == 0 && !adIsDir(candidate)) return candidate;
    }
    return "php";
}

// Relies on QueryEscape encoding a literal plus, so that a "+" in its result stands for a blank.
std::string adRawURLEncode(std::string_view text) { return str::ReplaceAll(http::QueryEscape(text), "+", "%20"); }

// Both arguments need the same form, either both with links followed or both without, or the
// root's text is not found in dir. /srv/t/dist/blog against /srv/t gives dist/blog.
std::string adminRelOut(std::string_view root, std::string_view dir) {
    std::string rel = str::ReplaceAll(dir, root, "");
    size_t a = rel.find_first_not_of('/');
    rel = a == std::string::npos ? std::string() : rel.substr(a, rel.find_last_not_of('/') - a + 1);
    return rel.empty() || dir.empty() ? "dist" : rel;
}

// ---- the child and the archive ----

std::shared_ptr<http::OpenFile> adZipFile(int dir, const std::string& top) {
    std::error_code ec;
    std::string tmp = fs::temp_directory_path(ec).string();
    // Mode 0600 keeps other users of the machine from opening the unfinished archive.
    auto out = ec ? nullptr : fsutil::TempFile::Create(tmp, 0600);
    if (!out) return nullptr;
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* sink = fsutil::ZipSink(*out, &zerr);
    zip_t* za = sink ? zip_open_from_source(sink, ZIP_CREATE | ZIP_TRUNCATE, &zerr) : nullptr;
    zip_error_fini(&zerr);
    if (!za) {
        // libzip takes over the source only when the open succeeds. After that it is released with
        // za, by zip_close or zip_discard.
        if (sink) zip_source_free(sink);
        return nullptr;
    }
    Guarded guarded;
    // The callback has no way to stop the walk, so after a failure the remaining calls return at
    // once.
    bool failed = false;
    int entries = 0;
    fsutil::WalkFiles(dir, [&](const std::string& rel, const struct stat& st) {
        if (failed || guarded.holds(st)) return;
        zip_source_t* src = fsutil::ZipSeenFile(za, dir, rel, st);
        // A file without a source is left out, and the archive goes on.
        if (!src) return;
        // Zip names use forward slashes. A file named "a\b" can thereby meet a real a/b, and the
        // overwrite flag then replaces the earlier entry where the add would otherwise fail.
        std::string name = top + "/" + str::ReplaceAll(rel, "\\", "/");
        zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // On failure the source still belongs to the caller; on success the archive owns it.
            zip_source_free(src);
            failed = true;
            return;
        }
        // The last argument, 0, asks for the default compression level.
        if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) < 0) failed = true;
        ++entries;
    });
    // libzip reads the files during zip_close, not when they are added, so dir must stay open
    // until here and a read error shows up now. A failed close leaves za allocated, hence the
    // discard on both paths.
    if (failed || zip_close(za) < 0) {
        zip_discard(za);
        return nullptr;
    }
    // An archive without entries is still an archive, though the library writes none.
    if (entries == 0 && !out->Write(kEmptyZip)) return nullptr;
    int fd = ::dup(out->fd());  // the reply's own: the file has no name, or loses it with out
    return fd < 0 ? nullptr : std::make_shared<http::OpenFile>(fd);
}

// ---- the page ----

namespace {

// The state of one request. AdminPage fills it, runExport adds the outcome, and the write
// functions read it.
struct Console {
    std::string root, csrf;
    std::string act;  // the posted act
    // out and mdOut hold the directory as typed, to be shown in the forms again. dir is the
    // checked real path of the posted one, or empty when it was refused.
    std::string out = "dist", mdOut = "content", site, base, dir;
    bool media = true;
    bool ran = false;  // an export was asked for
    // Its code is also set to 2 when runExport refuses before a child is started.
    proc::RunResult run;
    std::vector<std::string> log;
};

// Title and body go in as markup, so callers must escape whatever is not fixed text.
std::string simplePage(std::string_view title, std::string_view body) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\" />\n<title>" + std::string(title) +
           "</title>\n<link rel=\"stylesheet\" href=\"" + H(assetPath("post.css")) +
           "\" />\n</head>\n<body class=\"post-body\">\n<main class=\"wrap\">\n" + std::string(body) +
           "</main>\n</body>\n</html>\n";
}

constexpr std::string_view kRefusedZip = "这个目录是数据目录或上传目录（或者包含它们），里面有数据库和账号信息，不能打包下载。";

void serveZip(http::Response& res, const http::Request& req, const std::string& root) {
    // named keeps the path as asked for the download's name, while dir, with links followed, is
    // what gets checked and opened.
    std::string named = adOutDir(root, adminGetOr(req, "out", "dist"));
    std::string dir = adRealDir(root, named);
    if (dir.empty() || !adIsDir(dir)) return writeHTML(res, 404, "没有可下载的目录");
    if (adTouchesData(dir)) return writeHTML(res, 403, simplePage("403", "<p>" + std::string(kRefusedZip) + "</p>\n"));
    // From here on the folder is used only through what was opened of it.
    fsutil::Fd folder = adOpenOutDir(root, dir, false);
    // Reached when the folder was removed or swapped for a link after the checks above.
    if (!folder) return writeHTML(res, 404, "没有可下载的目录");
    // Named as asked: a link inside the root gives its own name, not its target's.
    std::string name = fs::path(named).filename().string();
    auto zip = adZipFile(folder.get(), name);
    // Seeking to the end gives the size. A missing archive counts as -1, so both it and an empty
    // file end in the error page.
    off_t size = zip ? ::lseek(zip->fd(), 0, SEEK_END) : -1;
    if (size <= 0) {
        return writeHTML(res, 500,
                         simplePage("打包失败",
                                    "<h1>打包 zip 失败</h1>\n<p>服务器上没有可写的目录用于生成 zip。</p>\n<p>导出的文件已经好好地在 "
                                    "<code>" + H(dir) + "</code> 里了，直接用文件管理器 / FTP 取走即可；也可以在项目目录跑 "
                                    "<code>php tools/export.php --out=dist</code> 自己打包。</p>\n"
                                    "<p><a href=\"admin.php\">← 返回</a></p>\n"));
    }
    res.status = 200;
    res.headers.Set("Content-Type", "application/zip");
    res.headers.Set("Content-Disposition", "attachment; filename=\"" + name + ".zip\"");
    res.headers.Set("Content-Length", std::to_string(size));
    res.headers.Set("Cache-Control", "no-store");
    // The reply takes over the open file. The piece states its own offset and length, the same
    // size as in Content-Length.
    res.pieces.push_back(http::BodyPiece{{}, std::move(zip), 0, static_cast<uint64_t>(size)});
}

// "blog/" and "//blog" both become "/blog", and a lone "/" becomes empty, meaning the domain's
// root.
std::string normalBase(std::string_view typed) {
    std::string b = str::ReplaceAll(typed, "\\", "/");
    if (!b.empty()) {
        size_t a = b.find_first_not_of('/');
        b = "/" + (a == std::string::npos ? std::string() : b.substr(a));
    }
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
}

// Unset settings are left out and not passed as empty values.
std::vector<std::string> childEnv() {
    std::vector<std::string> env;
    for (const char* name : kChildEnv)
        if (std::string v = envValue(name); !v.empty()) env.push_back(std::string(name) + "=" + v);
    return env;
}

void runExport(Console& c) {
    // Set before the checks, so that a refusal is also shown by writeStatus.
    c.ran = true;
    if (c.dir.empty()) {
        c.log.push_back("输出目录不合法：只能写在项目目录（" + c.root + "）里面。");
        c.run.code = 2;
        return;
    }
    if (adTouchesData(c.dir)) {
        c.log.push_back("输出目录不合法：不能写进数据目录或上传目录，也不能是包含它们的目录（那里有数据库和上传的文件）。");
        c.run.code = 2;
        return;
    }
    // Made and checked just before the child starts: a real folder inside the root, no
    // link on the way.
    if (!adOpenOutDir(c.root, c.dir, true)) {
        c.log.push_back("输出目录不合法：只能写在项目目录（" + c.root + "）里面。");
        c.run.code = 2;
        return;
    }
    // Each argument is its own element, so a path with blanks needs no quoting here.
    std::vector<std::string> args = {adPHPBinary(), "-d", "extension=mbstring"};
    if (c.act == "export") {
        // Stored back into c, so the form rendered later shows the cleaned value. Typed "blog/" is
        // shown as "/blog" and passed on as --base=blog, the leading slash cut off below.
        c.base = normalBase(c.base);
        args.push_back((fs::path(c.root) / "tools" / "export.php").string());
        args.push_back("--out=" + c.dir);
        args.push_back("--site=" + (c.site.empty() ? std::string(kDefaultSite) : c.site));
        if (!c.base.empty()) args.push_back("--base=" + c.base.substr(1));
    } else {
        args.push_back((fs::path(c.root) / "tools" / "export_md.php").string());
        args.push_back("--out=" + c.dir);
        if (!c.media) args.push_back("--no-media");
    }
    c.run = proc::Run(args, c.root, childEnv());
    // The pairs go first: replacing single carriage returns first would turn each "\r\n" into two
    // line breaks.
    std::string text = str::ReplaceAll(str::ReplaceAll(c.run.output, "\r\n", "\n"), "\r", "\n");
    std::string_view trimmed = utf8::TrimSpace(text);
    // Code 2 with no output is read as a child that did not start. With output, code 2 counts as
    // the script's own answer and its text is logged.
    if (c.run.code == 2 && trimmed.empty()) {
        c.log.push_back("无法启动导出进程。");
        return;
    }
    // trimmed is a view into text, which has to live until the lines are split.
    if (!trimmed.empty())
        for (auto& line : str::Split(trimmed, "\n")) c.log.push_back(std::move(line));
}

void writeHeader(std::string& out) {
    out += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\" />\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
           "<title>静态导出 · tarnwick/local</title>\n";
    out += themeStartScript("theme");
    out += "<link rel=\"stylesheet\" href=\"" + H(assetPath("post.css")) + "\" />\n";
    out += "<style>\n";
    out += dashFile("console.css");
    out += "</style>\n";
    out += "</head>\n<body class=\"post-body\">\n<header class=\"post-top\"><div class=\"wrap\"><a class=\"brand\" "
           "href=\"index.php\"><span class=\"dot\"></span><span>tarnwick<span class=\"slash\">/</span>local</span>"
           "<span class=\"zh\">静态导出</span></a><nav class=\"post-nav\"><a href=\"index.php\">回工作台</a>"
           "<a href=\"blog.php\" target=\"_blank\">看博客</a><button type=\"button\" class=\"theme-btn\" "
           "id=\"theme-btn\" aria-label=\"切换深浅色\" title=\"切换深浅色\">◐</button></nav></div>";
    out += pub::ThemeScript();
    out += "\n</header>\n";
}

// Value and placeholder are escaped; label, name and hint go in as markup, since hints contain
// code tags. Pass fixed text for those three.
void field(std::string& out, std::string_view label, std::string_view name, const std::string& value,
           std::string_view placeholder, const std::string& hint) {
    out += "<div class=\"ad-row\"><label class=\"ad-f\">" + std::string(label) + "<input name=\"" + std::string(name) +
           "\" value=\"" + H(value) + "\" placeholder=\"" + H(placeholder) + "\" /></label><p class=\"ad-tip\">" + hint +
           "</p></div>\n";
}

// Both forms post to the same address and both name their directory "out". The hidden act tells
// AdminPage which of them was sent.
void writeForms(std::string& out, const Console& c) {
    out += "<h1 class=\"ad-h\">发布成静态网站</h1>\n<p class=\"ad-tip\">把「已发布」的文章导成一整套可以直接托管的静态站点"
           "（托管环境完全不需要 PHP）。导出后可点「下载 zip」，解压扔到任意静态托管即可。</p>\n";
    out += "<form class=\"ad-card\" method=\"post\" action=\"admin.php\" data-go=\"ad-go\">\n<input type=\"hidden\" "
           "name=\"csrf\" value=\"" + H(c.csrf) + "\" /><input type=\"hidden\" name=\"act\" value=\"export\" />\n";
    field(out, "输出目录", "out", c.out, "dist",
          "相对路径按项目根解析（默认 <code>dist</code>）。只允许写在项目目录里面。");
    field(out, "站点地址", "site", c.site.empty() ? std::string(kDefaultSite) : c.site, "https://example.com",
          "用来生成 canonical / og:url / RSS。换成你真正要部署的域名。");
    field(out, "子目录（可留空）", "base", c.base, "留空 = 部署在域名根目录",
          "部署到 <code>https://example.com/blog/</code> 这样的子目录时填 <code>blog</code>；部署在域名根目录就留空。");
    out += "<div class=\"ad-row\"><button class=\"ad-btn\" id=\"ad-go\" type=\"submit\">开始导出</button>";
    // Resolved again from c.out, because after a Markdown export c.dir is the other form's
    // directory. The link appears under the same directory checks as in serveZip, which resolves
    // the typed name once more.
    std::string outDir = adRealDir(c.root, adOutDir(c.root, c.out));
    if (adIsDir(outDir) && !adTouchesData(outDir))
        out += "<a class=\"ad-btn ghost\" href=\"" + H("admin.php?act=zip&out=" + adRawURLEncode(c.out)) + "\">下载 zip</a>";
    out += "</div>\n</form>\n";

    out += "<form class=\"ad-card\" method=\"post\" action=\"admin.php\" data-go=\"ad-go-md\">\n<h2>导出 Markdown 源文件</h2>\n"
           "<p>导出 Markdown 源文件：把所有片段（包括草稿）按分组导成文件夹，文件名取自标题，每篇带 front matter"
           "（<code>title</code>、<code>date</code>、<code>category</code>、<code>keywords</code>、<code>description</code>），"
           "正文里的图片复制到旁边，链接改成相对路径；输出目录禁止网页访问。</p>\n<input type=\"hidden\" name=\"csrf\" value=\"" +
           H(c.csrf) + "\" /><input type=\"hidden\" name=\"act\" value=\"export_md\" />\n";
    field(out, "输出目录", "out", c.mdOut, "content",
          "相对路径按项目根解析（默认 <code>content</code>）。只允许写在项目目录里面。");
    // Browsers send nothing for an unticked box, and AdminPage reads the missing field as off.
    out += std::string("<div class=\"ad-row\"><label class=\"ad-chk\"><input type=\"checkbox\" name=\"media\" value=\"1\"") +
           (c.media ? " checked" : "") +
           " />同时复制正文里的图片</label><p class=\"ad-tip\">图片放在每篇文章旁边的 <code>.assets</code> 文件夹里。</p></div>\n"
           "<div class=\"ad-row\"><button class=\"ad-btn\" id=\"ad-go-md\" type=\"submit\">导出 Markdown</button></div>\n</form>\n";
}

void writeStatus(std::string& out, const Console& c) {
    if (!c.ran) return;
    out += "<div class=\"ad-card\"><div class=\"ad-status\">";
    out += c.run.code == 0 ? std::string("<span class=\"ad-tag ok\">导出成功</span>")
                           : fmt::format("<span class=\"ad-tag bad\">导出失败（退出码 {}）</span>", c.run.code);
    out += fmt::format("<span>用了 {:.2f} 秒", c.run.seconds);
    // Counts what is in the folder now, including files left from earlier exports. A refused path
    // is empty and skips this.
    if (adIsDir(c.dir)) {
        adStats s = adDirStats(c.dir);
        out += fmt::format(" · 目录里现在有 {} 个文件 / {}", s.files, adSize(s.bytes));
    }
    // The log holds the child's output, which is outside text and has to be escaped.
    out += "</span></div>\n<pre class=\"ad-log\">" + H(str::Join(c.log, "\n")) + "</pre></div>\n";
}

void writeHelp(std::string& out, const Console& c) {
    // c.dir has its links followed, so it is shown against the root's real path.
    out += "<div class=\"ad-card\"><h2>导出后会得到：</h2><ul><li>首页、文章页、专题页和合集页，全部是静态 HTML</li>"
           "<li><code>rss.xml</code>、<code>sitemap.xml</code> 和 <code>robots.txt</code></li>"
           "<li>文章里用到的图片和附件</li></ul>\n<p>本地预览：在项目目录运行 <code>php -S 127.0.0.1:8900 -t " +
           H(adminRelOut(adRealDir(c.root, c.root), c.dir)) + "</code>，再打开 <code>http://127.0.0.1:8900/</code>。</p>\n"
           "<p>注意：只会导出「已发布」的片段，草稿不会出现在静态站里。</p></div>\n";
    // Shows the values as typed, not the resolved path, so the command can be run from the project
    // directory.
    out += "<p class=\"ad-tip\">命令行等价写法：<code>php tools/export.php --out=" + H(c.out) + " --site=" +
           H(c.site.empty() ? "https://example.com" : c.site) + "</code> <code>php -d extension=mbstring "
           "tools/export_md.php --out=" + H(c.mdOut) + (c.media ? "" : " --no-media") +
           "</code>（readme 里有完整说明）</p>\n<a class=\"ad-back\" href=\"index.php\">← 回工作台</a>\n";
}

}  // namespace

void AdminPage(http::Response& res, http::Request& req) {
    // Set before the first possible return, so the login page and the refusals carry it too.
    denyFraming(res);
    auto user = sess::CurrentUser(req);
    if (!user) return writeHTML(res, 200, loginTripPage("admin.php", false));
    if (user->is_admin != 1)
        return writeHTML(res, 403, simplePage("403", "<h1>403</h1>\n<p>静态导出只有管理员能用。</p>\n"
                                                     "<p><a href=\"index.php\">← 回工作台</a></p>\n"));
    Console c;
    c.root = adminRoot();
    PostedForm posted = readPostedForm(req, kFormLimit);
    const http::Values& form = posted.values;
    c.act = form.Get("act");
    // Another act, or none, just shows the page and needs no token.
    bool exporting = c.act == "export" || c.act == "export_md";
    if (exporting) {
        std::string token(req.headers.Get("X-CSRF-Token"));
        // The header wins over the form field when both are present.
        if (token.empty()) token = form.Get("csrf");
        // Nothing more is written after a failed check; the reply is whatever VerifyCSRF left in
        // res.
        if (!sess::VerifyCSRF(res, req, token)) return;
    }
    // Comes before the export, so a request carrying both this query and a posted export gets the
    // zip and starts no child.
    if (req.Query("act") == "zip") return serveZip(res, req, c.root);

    c.csrf = sess::CSRF(res, req);
    // Each form replaces its own directory, and the other one keeps its default.
    if (c.act == "export" && !form.Get("out").empty()) c.out = form.Get("out");
    if (c.act == "export_md" && !form.Get("out").empty()) c.mdOut = form.Get("out");
    // Read for a Markdown post alone: on a plain visit the field is missing as well and would
    // untick the default.
    if (c.act == "export_md") c.media = !form.Get("media").empty();
    c.site = std::string(utf8::TrimSpace(form.Get("site")));
    c.base = std::string(utf8::TrimSpace(form.Get("base")));
    c.dir = adRealDir(c.root, adOutDir(c.root, c.act == "export_md" ? c.mdOut : c.out));
    // Must run before rendering, so that the zip link and the file count see the folder just
    // written.
    if (exporting) runExport(c);

    std::string out;
    writeHeader(out);
    out += "<main class=\"wrap ad-wrap\">\n";
    writeForms(out, c);
    writeStatus(out, c);
    writeHelp(out, c);
    out += "</main>\n";
    out += "<script>\n";
    out += dashFile("console.js");
    out += "</script>\n";
    out += "</body>\n</html>\n";
    writeHTML(res, 200, out);
}

}  // namespace pages
