#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/base.h"
#include "platform/json.h"
#include "store/store.h"

namespace api {

// The accepted attachment types: lower-case extension, media type, image check.
struct AttType {
    std::string_view ext;
    std::string_view mime;
    bool image;
};
constexpr std::array<AttType, 18> kAttTypes = {{
    {"jpg", "image/jpeg", true},    {"jpeg", "image/jpeg", true},       {"png", "image/png", true},
    {"gif", "image/gif", true},     {"webp", "image/webp", true},       {"bmp", "image/bmp", true},
    {"mp4", "video/mp4", false},    {"webm", "video/webm", false},      {"mov", "video/quicktime", false},
    {"mp3", "audio/mpeg", false},   {"wav", "audio/wav", false},        {"m4a", "audio/mp4", false},
    {"pdf", "application/pdf", false}, {"txt", "text/plain", false},    {"md", "text/markdown", false},
    {"csv", "text/csv", false},     {"json", "application/json", false}, {"zip", "application/zip", false},
}};
// The type of a lower-case extension; nullptr when it is not accepted.
const AttType* attType(std::string_view ext);

// An attachment row as read.
struct attRow {
    std::string ID;
    int64_t UserID = 0;
    std::string SnippetID;
    std::string Filename;
    std::string Mime;
    std::string Ext;
    int64_t Size = 0;
    std::string Path;
    std::string CreatedAt;
};

// The attachment object of the replies (9 keys).
Json attachmentToJSON(const attRow& a);

// Attachment rows of the table as "a"; extra columns (such as a joined snippet's
// title) follow the row's nine and are read by fn from index 9 on.
store::Result eachAtt(std::string_view extra, std::string_view suffix, const store::Args& args,
                      const std::function<void(attRow, const store::Row&)>& fn);
// Attachment rows of the table as "a", then a blank and suffix (fixed text of the
// caller: joins, WHERE, ORDER BY); every value goes in args. Empty when the query fails.
std::vector<attRow> queryAtts(std::string_view suffix, const store::Args& args);
store::Result insertAtt(const attRow& a);
// The last element of a stored path, backslashes read as slashes; empty when unusable.
std::string storedName(std::string_view path);
// The file of a stored path: found in the upload or an older directory, else where
// the upload directory would hold it; empty for an unusable path.
std::string storedFile(std::string_view path);
// Writes a new stored file into the upload directory (made when missing); the
// refusal text on failure, when nothing is left behind.
std::string writeStoredFile(const std::string& name, std::string_view data);

// The references by which content and notes name an attachment, tried in this order;
// the one group of each is the identifier.
constexpr std::array<std::string_view, 3> kAttachmentRefForms = {
    "action=file&(?:amp;)?id=([A-Za-z0-9_-]{1,64})",
    "media\\.php\\?[^\"'\\s#]*?id=([A-Za-z0-9_-]{1,64})",
    "/media/([A-Za-z0-9_-]{1,64})",
};

std::optional<attRow> findAttachment(std::string_view id, int64_t userID);
// All of the user's attachment objects, oldest first; empty when the query fails.
Json listAttachments(int64_t userID);
std::vector<attRow> attachmentsOfSnippet(std::string_view snippetID, int64_t userID);
// Removes the stored files of rows that are already deleted. A file that another
// attachment row still names is kept: rows copied by an import can share one.
void purgeAttachmentFiles(const std::vector<attRow>& rows);
// Streams the stored file: ranges, conditional requests, the type sniffed from its
// content; plain-text 410 when the file is gone.
void sendAttachment(http::Response& res, const http::Request& req, const attRow& a);

void actUploadFile(Call& c);
void actAttList(Call& c);
void actAttDel(Call& c);
void actFile(Call& c);
void actAttCheck(Call& c);
void actAttRepair(Call& c);

}  // namespace api
