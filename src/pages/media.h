#pragma once
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "store/attachments.h"

namespace pages {

// The media type a public reply gives a stored file: the stored type only when uploads
// would have given it to the row's extension and the bytes cannot run as a document;
// otherwise "application/octet-stream".
std::string mediaType(const store::Attachment& a, std::string_view head);

// "/media.php?id=": an attachment's bytes to anyone once its snippet is published, and
// to its owner at any time. Everything else looks like a missing attachment.
void MediaPage(http::Response& res, http::Request& req);

}  // namespace pages
