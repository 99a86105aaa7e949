#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/file_actions.h"
#include "http/request.h"
#include "http/response.h"

namespace pages {

// An attachment with the publication flag of its snippet (0 when the snippet is gone).
struct attachmentRow {
    api::attRow att;
    int64_t SnippetPublic = 0;
};

// The attachment with that identifier, any owner's; nothing when missing or unreadable.
std::optional<attachmentRow> findAttachmentPublic(std::string_view id);

// The media type a public reply gives a stored file: the stored type only when uploads
// would have given it to the row's extension and the bytes cannot run as a document;
// otherwise "application/octet-stream".
std::string mediaType(const api::attRow& a, std::string_view head);

// "/media.php?id=": an attachment's bytes to anyone once its snippet is published, and
// to its owner at any time. Everything else looks like a missing attachment.
void MediaPage(http::Response& res, http::Request& req);

}  // namespace pages
