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
