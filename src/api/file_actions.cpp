#include "api/file_actions.h"

#include <unistd.h>

#include "platform/fsutil.h"
#include "platform/strings.h"
#include "store/snippets.h"
#include "store/store.h"

namespace api {

namespace {

constexpr const char* kAttColumns = "id, user_id, snippet_id, filename, mime, ext, size, path, created_at";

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

std::vector<attRow> queryAtts(const std::string& suffix, const store::Args& args) {
    std::vector<attRow> out;
    store::Query(std::string("SELECT ") + kAttColumns + " FROM attachments " + suffix, args,
                 [&](const store::Row& r) { out.push_back(readAtt(r)); });
    return out;
}

// The last element of a stored path, backslashes read as slashes; empty when unusable.
std::string storedName(std::string_view path) {
    std::string p = str::ReplaceAll(path, "\\", "/");
    std::string name = fsutil::Base(p);
    if (name.empty() || name == "." || name == ".." || name == "/") return {};
    return name;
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

}  // namespace

AttachmentJSON attachmentToJSON(const attRow& a) {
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
        std::string file = store::AttachmentFilePath(a.Path);
        if (file.empty()) file = fsutil::Join(store::UploadDir(), name);
        ::unlink(file.c_str());
    }
}

}  // namespace api
