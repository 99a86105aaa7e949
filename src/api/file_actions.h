#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/base.h"
#include "platform/json.h"
#include "store/attachments.h"

namespace api {

// Writes a new stored file into the upload directory (made when missing); the
// refusal text on failure, when nothing is left behind.
std::string writeStoredFile(const std::string& name, std::string_view data);
// The same into dir from Base64 (standard, padded, as crypto::Base64Decode reads it) in a string
// left in its JSON text, decoded into the file as it is read: neither the text nor its
// bytes are ever held whole. Text that is not Base64, or gives no byte, writes nothing,
// whatever the disk would have done.
enum class StoredFromBase64 { Written, NotBase64, Refused };
StoredFromBase64 writeStoredFileFromBase64(const std::string& dir, const std::string& name,
                                           const jsonx::TextString& text);

// The references by which content and notes name an attachment, tried in this order;
// the one group of each is the identifier.
constexpr std::array<std::string_view, 3> kAttachmentRefForms = {
    "action=file&(?:amp;)?id=([A-Za-z0-9_-]{1,64})",
    "media\\.php\\?[^\"'\\s#]*?id=([A-Za-z0-9_-]{1,64})",
    "/media/([A-Za-z0-9_-]{1,64})",
};

// All of the user's attachment objects, oldest first.
store::Listed<Json> listAttachments(int64_t userID);
// Removes the stored files of rows that are already deleted. A file that another
// attachment row still names is kept: rows copied by an import can share one.
void purgeAttachmentFiles(const std::vector<store::Attachment>& rows);
// Whether a user may take a file that no attachment row names: it may be anyone's (another
// user's, kept after a clear without purge), so only the administrator or the only account.
bool mayTakeUnnamedFiles(bool admin);
// Streams the stored file: ranges, conditional requests, the type sniffed from its
// content; plain-text 410 when the file is gone.
void sendAttachment(http::Response& res, const http::Request& req, const store::Attachment& a);

void actUploadFile(Call& c);
void actAttList(Call& c);
void actAttDel(Call& c);
void actFile(Call& c);
void actAttCheck(Call& c);
void actAttRepair(Call& c);

}  // namespace api
