#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace api {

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
using AttachmentJSON = Json;
AttachmentJSON attachmentToJSON(const attRow& a);

std::optional<attRow> findAttachment(std::string_view id, int64_t userID);
// All of the user's attachment objects, oldest first; empty when the query fails.
Json listAttachments(int64_t userID);
std::vector<attRow> attachmentsOfSnippet(std::string_view snippetID, int64_t userID);
// Removes the stored files of rows that are already deleted. A file that another
// attachment row still names is kept: rows copied by an import can share one.
void purgeAttachmentFiles(const std::vector<attRow>& rows);

}  // namespace api
