#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "platform/timeutil.h"

namespace http {

// Whether the request's If-None-Match names etag ("*", or one of its tags compared
// weakly): the client holds the current version.
bool NoneMatch(const Request& req, std::string_view etag);

// Opens a file for reading; nullptr when it cannot be opened or is a directory.
std::shared_ptr<OpenFile> OpenRead(const std::string& path);
// The file's modification time; the zero time when its status cannot be read.
timeutil::Time FileModTime(const OpenFile& file);
// The media type sniffed from the file's first 512 bytes.
std::string SniffFile(const OpenFile& file);

// Answers the request with the content: conditional requests against modtime (the zero
// time: unknown) and the reply's own ETag, byte ranges (206, several as
// multipart/byteranges, 416), Last-Modified, Accept-Ranges and Content-Length; HEAD gets
// the headers alone. Content-Type is the one the reply already has, else sniffed from
// the first 512 bytes. Files are sent from disk in pieces, never read in whole.
void ServeContent(Response& res, const Request& req, timeutil::Time modtime, std::shared_ptr<OpenFile> file);
void ServeContent(Response& res, const Request& req, timeutil::Time modtime, std::string_view bytes);

}  // namespace http
