#include "pages/media.h"

#include <re2/re2.h>

#include "http/fileserve.h"
#include "http/sniff.h"
#include "http/url.h"
#include "pages/common.h"
#include "platform/fsutil.h"
#include "platform/strings.h"
#include "sess/sess.h"

namespace pages {

namespace {

const RE2 kMediaID{"^[A-Za-z0-9_-]{1,64}$"};

// A public file shares the site's origin with the workspace; whatever it is, the
// browser must not run it there.
void sandboxed(http::Response& res) { res.headers.Set("Content-Security-Policy", "sandbox"); }

void plainReply(http::Response& res, int status, std::string_view body) {
    res.headers.Set("Content-Type", "text/plain; charset=utf-8");
    res.status = status;
    res.body.assign(body);
}

void mediaError(http::Response& res, int status, std::string_view body) {
    plainReply(res, status, body);
    res.headers.Set("X-Content-Type-Options", "nosniff");
}

void media404(http::Response& res) { mediaError(res, 404, "404 图片不存在"); }

bool shownInline(std::string_view type) {
    return type.starts_with("image/") || type.starts_with("video/") || type.starts_with("audio/") ||
           type.starts_with("application/pdf");
}

void sendAttachment(http::Response& res, const http::Request& req, const store::Attachment& a, bool isPublic,
                    std::shared_ptr<http::OpenFile> file) {
    if (!file) return plainReply(res, 410, "410 文件已被移除");
    std::string type = mediaType(a, fsutil::ReadAt(file->fd(), 0, http::kSniffLen));
    res.headers.Set("Content-Type", type);
    res.headers.Set("X-Content-Type-Options", "nosniff");
    res.headers.Set("Accept-Ranges", "bytes");
    res.headers.Set("Cache-Control", isPublic ? "public, max-age=86400" : "private, max-age=3600");
    res.headers.Set("Content-Disposition", std::string(shownInline(type) ? "inline" : "attachment") +
                                               "; filename*=UTF-8''" +
                                               http::RawURLEncode(a.Filename.empty() ? "file" : a.Filename));
    http::ServeContent(res, req, http::FileModTime(*file), file);
}

}  // namespace

std::string mediaType(const store::Attachment& a, std::string_view head) {
    constexpr std::string_view kOpaque = "application/octet-stream";
    const store::AttType* known = store::attType(str::ToLowerASCII(a.Ext));
    if (!known || a.Mime != known->mime || http::LooksLikeDocument(head)) return std::string(kOpaque);
    return a.Mime;
}

void MediaPage(http::Response& res, http::Request& req) {
    sandboxed(res);
    std::string id = req.Query("id");
    if (!RE2::FullMatch(id, kMediaID)) return media404(res);
    // Any account's published file, or the user's own: the user's own waits for the
    // user's own swap, as every look-up of the user does.
    auto user = sess::CurrentUser(req);
    // The row and its file under one hold of the store: a delete or a replace removes a
    // file only after the commit that takes its row, so a row read here has its file.
    std::shared_ptr<http::OpenFile> file;
    auto row = [&] {
        store::Conn together;
        auto found = store::FindAttachmentWithSnippet(id);
        if (found) file = http::OpenRead(store::storedFile(found->attachment.Path));
        return found;
    }();
    if (!row) {
        if (row.status.NotFound()) return media404(res);
        auto [status, text] = readFailure(row.status);
        return mediaError(res, status, std::to_string(status) + " " + std::string(text));
    }
    bool owner = user && user->id == row->attachment.UserID;
    bool isPublic = row->SnippetPublic == 1;
    if (!owner && !isPublic) return media404(res);
    sendAttachment(res, req, row->attachment, isPublic, std::move(file));
}

}  // namespace pages
