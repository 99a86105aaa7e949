#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/timeutil.h"

// Links, escaping and dates of the server-rendered pages.
namespace pub {

using Params = std::map<std::string, std::string, std::less<>>;

// The site-relative URL of a public page; a missing parameter counts as empty and an
// unknown kind gives "/".
std::string PubURL(std::string_view kind, const Params& params = {});
// The decimal integer at the start of a page parameter, else 0.
long long pageArg(std::string_view text);

// Escapes & < > " and the apostrophe (as "&#039;"), for text and attribute values alike.
std::string H(std::string_view text);
// The same, appended to out.
void AppendH(std::string& out, std::string_view text);
// AppendH for XML documents: characters that XML 1.0 cannot hold (controls but tab,
// line feed and carriage return, U+FFFE, U+FFFF, bytes that are no UTF-8) are left out,
// since one of them makes a reader reject the whole document.
void AppendXML(std::string& out, std::string_view text);
// Decodes character references once: named ones of HTML5 and numeric ones.
std::string UnescapeHTML(std::string_view text);

// A stored time, read in the first form that fits: the system's own stamp, RFC 3339
// with a fraction, RFC 3339 without.
std::optional<timeutil::Time> ParseTimestamp(std::string_view text);
// "2024-03-05 15:08" in local time; empty and unreadable texts come back unchanged.
std::string FmtIso(std::string_view stamp);
// "Tue, 05 Mar 2024 07:08:09 +0000"; the current time when the text is no RFC 3339 time.
std::string FmtRSS(std::string_view stamp);
// "2024-03-05T07:08:09+00:00"; the current time when the text is no RFC 3339 time.
std::string FmtW3C(std::string_view stamp);

}  // namespace pub
