#include "api/file_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

#include <re2/re2.h>

#include "api/util.h"
#include "http/fileserve.h"
#include "http/multipart.h"
#include "http/url.h"
#include "platform/crypto.h"
#include "platform/fsutil.h"
#include "platform/images.h"
#include "platform/strings.h"
#include "platform/utf8.h"
#include "store/attachments.h"
#include "store/objects.h"
#include "store/snippets.h"
#include "store/store.h"
#include "store/users.h"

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

// The text after the last dot, lower-cased; empty without a dot.
std::string extensionOf(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : str::ToLowerASCII(name.substr(dot + 1));
}

struct Refusal {
    int status;
    std::string text;
};

// Why an uploaded file is refused; nothing when it is accepted, with its type. The
// uploader's picture checks take their turns beside other uploaders'.
std::optional<Refusal> refusal(const http::FormFile* file, const store::AttType*& type, int64_t uploader) {
    auto invalid = [](std::string text) { return Refusal{400, std::move(text)}; };
    if (!file) return invalid("没有收到文件");
    if (file->Size() < 1) return invalid("文件是空的");
    if (file->Size() > kMaxUpload) return invalid(std::string(kTooLarge));
    std::string ext = extensionOf(file->filename);
    type = store::attType(ext);
    if (!type) return invalid("不支持的文件类型：" + (ext.empty() ? std::string("未知") : "." + ext));
    if (!type->image) return std::nullopt;
    fsutil::Mapping bytes(file->spool->fd(), file->Size());
    switch (images::Check(bytes.View(), {.key = uploader})) {
        case images::Verdict::Valid: return std::nullopt;
        // A picture that may well be sound, but found no room in time.
        case images::Verdict::Busy: return Refusal{503, "服务器正忙于检查其他图片，请稍后重试"};
        // Also one beyond the pixel or memory limits, which can never be checked.
        default: return invalid("这个文件不是有效的图片");
    }
}

// Why the caller may not attach files to the snippet read: it is gone or another's, or
// it could not be read.
std::optional<Refusal> snippetRefusal(const store::Found<store::Snip>& snippet) {
    if (snippet) return std::nullopt;
    if (snippet.status.NotFound()) return Refusal{404, "片段不存在或无权访问"};
    return Refusal{500, "查询失败"};
}

// The row of an upload whose file is kept, in one commit with the check that its
// snippet is still the caller's: a delete of the snippet comes before it, and no row is
// written, or after, and takes the row along.
std::optional<Refusal> addUploadRow(const store::Attachment& a) {
    const Refusal notCreated{500, "创建失败"};
    store::Transaction adding;
    if (!adding) return notCreated;
    if (auto no = snippetRefusal(store::FindSnippet(a.SnippetID, a.UserID))) return no;
    if (!store::AddAttachment(a) || !adding.Commit()) return notCreated;
    return std::nullopt;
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

// Nothing when the texts cannot be read.
std::optional<std::vector<Reference>> referencedAttachments(int64_t userID) {
    std::vector<Reference> refs;
    std::map<std::string, bool> seen;
    auto read = store::EachSnippetText(userID, [&](std::string_view snippetID, std::string_view content, std::string_view note) {
        std::string text = std::string(content) + "\n" + std::string(note);
        re2::StringPiece rest(text);
        std::string a, b, c;
        while (RE2::FindAndConsume(&rest, kAttachmentRef, &a, &b, &c)) {
            std::string id = !a.empty() ? a : !b.empty() ? b : c;
            if (seen.emplace(id, true).second) refs.push_back({id, std::string(snippetID)});
        }
    });
    if (!read) return std::nullopt;
    return refs;
}

// A file for a lost row: the identifier with an accepted extension wherever uploads
// are kept, else the first entry of the upload directory named by it and any ending.
std::string fileForID(const std::string& id) {
    for (const auto& t : store::kAttTypes)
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

// The row that gives a referenced file without a row back; nothing for a file of a type
// not accepted.
std::optional<store::Attachment> rowFor(const std::string& file, const Reference& ref, int64_t userID) {
    std::string name = fsutil::Base(file);
    std::string ext = extensionOf(name);
    const store::AttType* type = store::attType(ext);
    if (!type) return std::nullopt;
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    return store::Attachment{ref.id, userID, ref.snippetID, name, std::string(type->mime), ext,
                             ec ? 0 : static_cast<int64_t>(size), name, store::Now()};
}

// The rows given back, in one commit; false when any of them could not be written.
bool addRows(const std::vector<store::Attachment>& rows) {
    if (rows.empty()) return true;
    store::Transaction adding;
    if (!adding) return false;
    for (const auto& a : rows)
        if (!store::AddAttachment(a)) return false;
    return adding.Commit();
}

// A new stored file written in stretches: made with the first, named only by Keep. After
// a refusal nothing more is written, and nothing is left behind.
class NewStoredFile {
public:
    explicit NewStoredFile(std::string dir = store::UploadDir()) : dir_(std::move(dir)) {}
    void Write(std::string_view data) {
        if ((file_ || open()) && !file_->Write(data)) refuse(kNotWritten);
    }
    // The refusal text; empty when the file now has the name.
    std::string Keep(const std::string& name) {
        if ((file_ || open()) && !file_->Keep(fsutil::Join(dir_, name))) refuse(kNotCreated);
        return refusal_;
    }

private:
    bool open() {
        if (!refusal_.empty()) return false;
        if (!fsutil::MkdirAll(dir_, 0775)) return refuse(kNoUploadDir);
        file_ = fsutil::TempFile::Create(dir_);
        return file_ || refuse(kNotCreated);
    }
    bool refuse(std::string_view why) {
        refusal_ = why;
        file_.reset();
        return false;
    }

    std::string dir_;
    std::unique_ptr<fsutil::TempFile> file_;
    std::string refusal_;
};

}  // namespace

std::string writeStoredFile(const std::string& name, std::string_view data) {
    NewStoredFile file;
    file.Write(data);
    return file.Keep(name);
}

StoredFromBase64 writeStoredFileFromBase64(const std::string& dir, const std::string& name,
                                           const jsonx::TextString& text) {
    NewStoredFile file(dir);
    crypto::Base64Decoder base64;
    std::string bytes;
    bool any = false;
    bool read = jsonx::DecodeTextString(text, [&](std::string_view stretch) {
        bytes.clear();
        if (!base64.Add(stretch, bytes)) return false;
        any |= !bytes.empty();
        // After a refused write the text is still read to its end: only whether it is
        // Base64 decides then, as when it was decoded before anything was written.
        if (!bytes.empty()) file.Write(bytes);
        return true;
    });
    if (!read || !base64.Finish() || !any) return StoredFromBase64::NotBase64;
    return file.Keep(name).empty() ? StoredFromBase64::Written : StoredFromBase64::Refused;
}

store::Listed<Json> listAttachments(int64_t userID) {
    auto read = store::AttachmentsOf(userID);
    store::Listed<Json> out{{}, read.status};
    for (const auto& a : read.rows) out.rows.push_back(store::AttachmentToJSON(a));
    return out;
}

void purgeAttachmentFiles(const std::vector<store::Attachment>& rows) {
    std::vector<std::string> paths;
    for (const auto& a : rows) paths.push_back(a.Path);
    std::ignore = store::RemoveUnnamedFiles(paths);
}

bool mayTakeUnnamedFiles(bool admin) { return admin || store::CountUsers().value_or(0) == 1; }

void sendAttachment(http::Response& res, const http::Request& req, const store::Attachment& a,
                    std::shared_ptr<http::OpenFile> file) {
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
    if (!s || s->CSRF.empty()) std::ignore = sess::VerifyCSRF(c.res, c.req, "");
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
    if (auto no = snippetRefusal(store::FindSnippet(snippetID, c.user->id)))
        return ReplyError(c.res, no->status, no->text);
    const http::FormFile* file = form.File("file");
    const store::AttType* type = nullptr;
    if (auto no = refusal(file, type, c.user->id)) return ReplyError(c.res, no->status, no->text);
    store::Attachment a{store::NewID(), c.user->id, snippetID, TrimCut(file->filename, 200), std::string(type->mime),
                        std::string(type->ext), static_cast<int64_t>(file->Size()), "", store::Now()};
    a.Path = a.ID + "." + a.Ext;
    if (!file->spool->Keep(fsutil::Join(dir, a.Path))) return ReplyError(c.res, 500, kNotCreated);
    if (auto no = addUploadRow(a)) {
        fsutil::Remove(fsutil::Join(dir, a.Path));
        return ReplyError(c.res, no->status, no->text);
    }
    auto item = store::FindAttachment(a.ID, c.user->id);
    if (!item) {
        // A delete after the commit took the row and the file; a failed read leaves the
        // file to the row that may still name it.
        purgeAttachmentFiles({a});
        ReplyError(c.res, 500, "创建失败");
        return;
    }
    ReplyOK(c.res, {{"item", store::AttachmentToJSON(*item)}});
}

void actAttList(Call& c) {
    Json items = Json::array();
    // The panel shows an empty list when the read fails.
    for (const auto& a : store::NewestAttachmentsOf(c.user->id).OrEmpty()) {
        Json item = store::AttachmentToJSON(a.attachment);
        item["snippetTitle"] = a.SnippetTitle;
        items.push_back(std::move(item));
    }
    ReplyOK(c.res, {{"items", items}});
}

void actAttDel(Call& c) {
    std::string id = jsonx::Str(JSONIn(c.req), "id");
    if (id.empty()) {
        ReplyError(c.res, 400, "缺少 id");
        return;
    }
    auto a = store::FindAttachment(id, c.user->id);
    if (!a) return replyMissing(c.res, a.status, "附件不存在");
    // The file stays while its row may still be there.
    if (!store::DeleteAttachment(id, c.user->id)) return ReplyError(c.res, 500, "删除失败");
    purgeAttachmentFiles({*a});
    ReplyOK(c.res, {{"id", id}});
}

void actFile(Call& c) {
    std::string id = c.req.Query("id");
    // The row and its file under one hold of the store, as the public files are.
    std::shared_ptr<http::OpenFile> file;
    auto a = [&] {
        if (id.empty()) return store::Found<store::Attachment>{std::nullopt, store::Status::Missing()};
        store::Conn together;
        auto found = store::FindAttachment(id, c.user->id);
        if (found) file = http::OpenRead(store::storedFile(found->Path));
        return found;
    }();
    if (!a) {
        // Its failures are plain text too.
        auto [status, text] = a.status.NotFound() ? ReadFailure{404, "附件不存在"} : readFailure(a.status);
        return http::Error(c.res, std::to_string(status) + " " + std::string(text), status);
    }
    sendAttachment(c.res, c.req, *a, std::move(file));
}

void actAttCheck(Call& c) {
    int64_t total = 0;
    Json missing = Json::array();
    auto res = store::EachAttachmentWithSnippet(c.user->id, [&](const store::TitledAttachment& t) {
        const store::Attachment& a = t.attachment;
        ++total;
        if (!store::AttachmentFileMissing(a.Path)) return;
        missing.push_back(
            Json::object({{"filename", a.Filename}, {"stored", store::storedName(a.Path)}, {"snippet", t.SnippetTitle}}));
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
    constexpr std::string_view kNotRepaired = "修复失败";
    auto refs = referencedAttachments(c.user->id);
    if (!refs) return ReplyError(c.res, 500, kNotRepaired);
    bool mayClaim = mayTakeUnnamedFiles(c.user->is_admin == 1);
    std::vector<store::Attachment> rows;
    Json missing = Json::array();
    for (const auto& ref : *refs) {
        auto taken = store::AttachmentIDTaken(ref.id);
        if (!taken.ok()) return ReplyError(c.res, 500, kNotRepaired);
        if (taken.value) continue;
        std::string file = mayClaim ? fileForID(ref.id) : std::string();
        auto row = file.empty() ? std::nullopt : rowFor(file, ref, c.user->id);
        if (row) rows.push_back(std::move(*row));
        else missing.push_back(ref.id);
    }
    // The files are looked for first: the connection is held only for the writes.
    if (!addRows(rows)) return ReplyError(c.res, 500, kNotRepaired);
    Json out = searchInfo();
    out.update({{"checked", static_cast<int64_t>(refs->size())},
                {"repaired", static_cast<int64_t>(rows.size())},
                {"missing", missing}});
    ReplyOK(c.res, out);
}

}  // namespace api
