#include "api/file_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include <re2/re2.h>

#include "api/util.h"
#include "http/fileserve.h"
#include "http/multipart.h"
#include "http/url.h"
#include "platform/fsutil.h"
#include "platform/images.h"
#include "platform/strings.h"
#include "platform/utf8.h"
#include "store/snippets.h"
#include "store/store.h"

namespace api {

namespace {

constexpr uint64_t kMaxUpload = 26214400;  // 25 MiB
constexpr std::string_view kTooLarge = "文件过大：上限 25.0MB";
constexpr std::string_view kNoUploadDir = "附件目录不可用（请检查 data 目录是否可写）";
constexpr std::string_view kNotCreated = "保存文件失败（目录不可写？）";
constexpr std::string_view kNotWritten = "保存文件失败";

// All forms at once; the identifier is the one group that took part.
const RE2 kAttachmentRef{std::string(kAttachmentRefForms[0]) + "|" + std::string(kAttachmentRefForms[1]) + "|" +
                         std::string(kAttachmentRefForms[2])};

constexpr const char* kAttColumns =
    "SELECT a.id, a.user_id, a.snippet_id, a.filename, a.mime, a.ext, a.size, a.path, a.created_at";

attRow readAtt(const store::Row& r) {
    attRow a;
    a.ID = r.Text(0);
    a.UserID = r.Int(1);
    a.SnippetID = r.Text(2);
    a.Filename = r.Text(3);
    a.Mime = r.Text(4);
    a.Ext = r.Text(5);
    a.Size = r.Int(6);
    a.Path = r.Text(7);
    a.CreatedAt = r.Text(8);
    return a;
}

// Whether any attachment row still names a file of this name.
bool nameStillUsed(const std::string& name) {
    bool used = false;
    store::Query("SELECT path FROM attachments WHERE substr(path, -length(?)) = ?", {name, name},
                 [&](const store::Row& r) {
                     if (storedName(r.Text(0)) == name) used = true;
                 });
    return used;
}

// The text after the last dot, lower-cased; empty without a dot.
std::string extensionOf(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : str::ToLowerASCII(name.substr(dot + 1));
}

// Why an uploaded file is refused; empty text when it is accepted, with its type.
std::string refusal(const http::FormFile* file, const AttType*& type) {
    if (!file) return "没有收到文件";
    if (file->Size() < 1) return "文件是空的";
    if (file->Size() > kMaxUpload) return std::string(kTooLarge);
    std::string ext = extensionOf(file->filename);
    type = attType(ext);
    if (!type) return "不支持的文件类型：" + (ext.empty() ? std::string("未知") : "." + ext);
    // A picture declaring more pixels than the limit is refused like any broken one.
    if (type->image) {
        fsutil::Mapping bytes(file->spool->fd(), file->Size());
        if (images::Check(bytes.View()) != images::Verdict::Valid) return "这个文件不是有效的图片";
    }
    return {};
}

// Bytes a browser would run as a page of our origin.
bool activeContent(std::string_view sniffed) {
    std::string_view media = sniffed.substr(0, sniffed.find(';'));
    return media == "text/html" || media == "text/xml" || media == "image/svg+xml";
}

bool shownInline(std::string_view mime, std::string_view sniffed) {
    if (activeContent(sniffed)) return false;
    return mime.starts_with("image/") || mime.starts_with("video/") || mime.starts_with("audio/") ||
           mime == "application/pdf";
}


Json searchInfo() {
    return {{"dir", store::UploadDir()}, {"searched", store::AttachmentSearchDirs()}};
}

struct Reference {
    std::string id;
    std::string snippetID;  // the first snippet that names it
};

std::vector<Reference> referencedAttachments(int64_t userID) {
    std::vector<Reference> refs;
    std::map<std::string, bool> seen;
    store::Query("SELECT id, content, note FROM snippets WHERE user_id = ?", {userID}, [&](const store::Row& r) {
        std::string text = r.Text(1) + "\n" + r.Text(2);
        re2::StringPiece rest(text);
        std::string a, b, c;
        while (RE2::FindAndConsume(&rest, kAttachmentRef, &a, &b, &c)) {
            std::string id = !a.empty() ? a : !b.empty() ? b : c;
            if (seen.emplace(id, true).second) refs.push_back({id, r.Text(0)});
        }
    });
    return refs;
}

// A file for a lost row: the identifier with an accepted extension wherever uploads
// are kept, else the first entry of the upload directory named by it and any ending.
std::string fileForID(const std::string& id) {
    for (const auto& t : kAttTypes)
        if (std::string p = store::AttachmentFilePath(id + "." + std::string(t.ext)); !p.empty()) return p;
    std::string dir = store::UploadDir();
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with(id + ".")) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        if (std::string p = fsutil::Join(dir, name); fsutil::IsRegularFile(p)) return p;
    return {};
}

// Gives a referenced file without a row its row back; false when that fails.
bool restoreRow(const std::string& file, const Reference& ref, int64_t userID) {
    std::string name = fsutil::Base(file);
    std::string ext = extensionOf(name);
    const AttType* type = attType(ext);
    if (!type) return false;
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    attRow a{ref.id, userID, ref.snippetID, name, std::string(type->mime), ext,
             ec ? 0 : static_cast<int64_t>(size), name, store::Now()};
    return bool(insertAtt(a));
}

}  // namespace

store::Result eachAtt(std::string_view extra, std::string_view suffix, const store::Args& args,
                      const std::function<void(attRow, const store::Row&)>& fn) {
    std::string sql = std::string(kAttColumns) + std::string(extra) + " FROM attachments a " + std::string(suffix);
    return store::Query(sql, args, [&](const store::Row& r) { fn(readAtt(r), r); });
}

std::vector<attRow> queryAtts(std::string_view suffix, const store::Args& args) {
    std::vector<attRow> out;
    eachAtt("", suffix, args, [&](attRow a, const store::Row&) { out.push_back(std::move(a)); });
    return out;
}

store::Result insertAtt(const attRow& a) {
    return store::Exec(
        "INSERT INTO attachments (id, user_id, snippet_id, filename, mime, size, ext, path, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {a.ID, a.UserID, a.SnippetID, a.Filename, a.Mime, a.Size, a.Ext, a.Path, a.CreatedAt});
}

std::string storedName(std::string_view path) {
    std::string p = str::ReplaceAll(path, "\\", "/");
    std::string name = fsutil::Base(p);
    if (name.empty() || name == "." || name == ".." || name == "/") return {};
    return name;
}

std::string storedFile(std::string_view path) {
    std::string name = storedName(path);
    if (name.empty()) return {};
    std::string found = store::AttachmentFilePath(path);
    return found.empty() ? fsutil::Join(store::UploadDir(), name) : found;
}

std::string writeStoredFile(const std::string& name, std::string_view data) {
    std::string dir = store::UploadDir();
    if (!fsutil::MkdirAll(dir, 0775)) return std::string(kNoUploadDir);
    auto file = fsutil::TempFile::Create(dir);
    if (!file) return std::string(kNotCreated);
    if (!file->Write(data)) return std::string(kNotWritten);
    if (!file->Keep(fsutil::Join(dir, name))) return std::string(kNotCreated);
    return {};
}

const AttType* attType(std::string_view ext) {
    for (const auto& t : kAttTypes)
        if (t.ext == ext) return &t;
    return nullptr;
}

Json attachmentToJSON(const attRow& a) {
    return Json::object({
        {"id", a.ID},
        {"snippetId", a.SnippetID},
        {"filename", a.Filename},
        {"mime", a.Mime},
        {"size", a.Size},
        {"ext", a.Ext},
        {"url", "api.php?action=file&id=" + a.ID},
        {"createdAt", a.CreatedAt},
        {"missing", store::AttachmentFileMissing(a.Path)},
    });
}

std::optional<attRow> findAttachment(std::string_view id, int64_t userID) {
    auto rows = queryAtts("WHERE id = ? AND user_id = ?", {std::string(id), userID});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

Json listAttachments(int64_t userID) {
    Json out = Json::array();
    for (const auto& a : queryAtts("WHERE user_id = ? ORDER BY created_at ASC", {userID}))
        out.push_back(attachmentToJSON(a));
    return out;
}

std::vector<attRow> attachmentsOfSnippet(std::string_view snippetID, int64_t userID) {
    return queryAtts("WHERE snippet_id = ? AND user_id = ?", {std::string(snippetID), userID});
}

void purgeAttachmentFiles(const std::vector<attRow>& rows) {
    for (const auto& a : rows) {
        std::string name = storedName(a.Path);
        if (name.empty() || nameStillUsed(name)) continue;
        fsutil::Remove(storedFile(a.Path));
    }
}

void sendAttachment(http::Response& res, const http::Request& req, const attRow& a) {
    auto file = http::OpenRead(storedFile(a.Path));
    if (!file) {
        http::Error(res, "410 文件已被移除", 410);
        return;
    }
    struct stat st;
    if (::fstat(file->fd(), &st) != 0) {
        res.status = 500;
        return;
    }
    std::string type = http::SniffFile(*file);
    res.headers.Set("Content-Type", type);
    res.headers.Set("X-Content-Type-Options", "nosniff");
    res.headers.Set("Cache-Control", "private, max-age=3600");
    res.headers.Set("Content-Disposition", std::string(shownInline(a.Mime, type) ? "inline" : "attachment") +
                                               "; filename*=UTF-8''" + http::SegmentEscape(a.Filename));
    http::ServeContent(res, req, http::FileModTime(*file), file);
}

// The reply to a form that could not be read.
void replyUnparsed(http::Response& res, http::FormStatus st) {
    switch (st) {
        case http::FormStatus::TooLarge: return ReplyError(res, 400, kTooLarge);
        case http::FormStatus::SpoolNotCreated: return ReplyError(res, 500, kNotCreated);
        case http::FormStatus::SpoolNotWritten: return ReplyError(res, 500, kNotWritten);
        default: return ReplyError(res, 400, "上传解析失败");
    }
}

// Only a logged-in session has its upload read; anyone else gets the answer the
// guards would give (419 while the session holds no token, else 401) before any of
// the body is taken in.
bool uploaderKnown(Call& c) {
    if (sess::CurrentUser(c.req)) return true;
    auto s = sess::Get(c.req);
    if (!s || s->CSRF.empty()) sess::VerifyCSRF(c.res, c.req, "");
    else ReplyError(c.res, 401, "未登录");
    return false;
}

void actUploadFile(Call& c) {
    if (!uploaderKnown(c)) return;
    std::string dir = store::UploadDir();
    if (!fsutil::MkdirAll(dir, 0775)) return ReplyError(c.res, 500, kNoUploadDir);
    http::MultipartForm form;
    // Read a little past the largest file, so an endless body is neither held nor stored.
    auto parsed = http::ParseMultipartForm(c.req, kMaxUpload + (1 << 20), form, dir);
    if (parsed != http::FormStatus::Ok) return replyUnparsed(c.res, parsed);
    if (!admit(c, http::FormValue(c.req, form, "csrf"))) return;
    std::string snippetID(utf8::TrimSpace(http::FormValue(c.req, form, "snippetId")));
    if (snippetID.empty()) {
        ReplyError(c.res, 400, "缺少 snippetId");
        return;
    }
    if (!store::FindSnippet(snippetID, c.user->id)) {
        ReplyError(c.res, 404, "片段不存在或无权访问");
        return;
    }
    const http::FormFile* file = form.File("file");
    const AttType* type = nullptr;
    if (std::string why = refusal(file, type); !why.empty()) {
        ReplyError(c.res, 400, why);
        return;
    }
    attRow a{store::NewID(), c.user->id, snippetID, TrimCut(file->filename, 200), std::string(type->mime),
             std::string(type->ext), static_cast<int64_t>(file->Size()), "", store::Now()};
    a.Path = a.ID + "." + a.Ext;
    if (!file->spool->Keep(fsutil::Join(dir, a.Path))) return ReplyError(c.res, 500, kNotCreated);
    insertAtt(a);
    auto item = findAttachment(a.ID, c.user->id);
    if (!item) {
        fsutil::Remove(fsutil::Join(store::UploadDir(), a.Path));
        ReplyError(c.res, 500, "创建失败");
        return;
    }
    ReplyOK(c.res, {{"item", attachmentToJSON(*item)}});
}

void actAttList(Call& c) {
    Json items = Json::array();
    eachAtt(", COALESCE(s.title, '')",
            "LEFT JOIN snippets s ON s.id = a.snippet_id AND s.user_id = a.user_id WHERE a.user_id = ? "
            "ORDER BY a.created_at DESC, a.rowid DESC LIMIT 500",
            {c.user->id}, [&](attRow a, const store::Row& r) {
                Json item = attachmentToJSON(a);
                item["snippetTitle"] = r.Text(9);
                items.push_back(std::move(item));
            });
    ReplyOK(c.res, {{"items", items}});
}

void actAttDel(Call& c) {
    std::string id = jsonx::Str(JSONIn(c.req), "id");
    if (id.empty()) {
        ReplyError(c.res, 400, "缺少 id");
        return;
    }
    auto a = findAttachment(id, c.user->id);
    if (!a) {
        ReplyError(c.res, 404, "附件不存在");
        return;
    }
    store::Exec("DELETE FROM attachments WHERE id = ? AND user_id = ?", {id, c.user->id});
    purgeAttachmentFiles({*a});
    ReplyOK(c.res, {{"id", id}});
}

void actFile(Call& c) {
    std::string id = c.req.Query("id");
    auto a = id.empty() ? std::nullopt : findAttachment(id, c.user->id);
    if (!a) {
        http::Error(c.res, "404 附件不存在", 404);
        return;
    }
    sendAttachment(c.res, c.req, *a);
}

void actAttCheck(Call& c) {
    int64_t total = 0;
    Json missing = Json::array();
    auto res = eachAtt(", s.title",
                       "JOIN snippets s ON s.id = a.snippet_id AND s.user_id = a.user_id WHERE a.user_id = ? "
                       "ORDER BY a.created_at ASC",
                       {c.user->id}, [&](attRow a, const store::Row& r) {
                           ++total;
                           if (!store::AttachmentFileMissing(a.Path)) return;
                           missing.push_back(Json::object(
                               {{"filename", a.Filename}, {"stored", storedName(a.Path)}, {"snippet", r.Text(9)}}));
                       });
    if (!res) {
        total = 0;
        missing = Json::array();
    }
    Json out = searchInfo();
    out.update({{"total", total}, {"found", total - static_cast<int64_t>(missing.size())}, {"missing", missing}});
    ReplyOK(c.res, out);
}

void actAttRepair(Call& c) {
    auto refs = referencedAttachments(c.user->id);
    int64_t repaired = 0;
    Json missing = Json::array();
    for (const auto& ref : refs) {
        if (store::QueryInt("SELECT COUNT(*) FROM attachments WHERE id = ?", {ref.id}).value_or(0) > 0) continue;
        std::string file = fileForID(ref.id);
        if (!file.empty() && restoreRow(file, ref, c.user->id)) ++repaired;
        else missing.push_back(ref.id);
    }
    Json out = searchInfo();
    out.update({{"checked", static_cast<int64_t>(refs.size())}, {"repaired", repaired}, {"missing", missing}});
    ReplyOK(c.res, out);
}

}  // namespace api
