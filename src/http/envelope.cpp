/*
 * Builds JSON replies; both envelope helpers go through JSONOut, which replaces whatever body the
 * response held.
 */
#include "http/envelope.h"

#include <string>

namespace http {

void JSONOut(Response& res, const Json& value, int status) {
    res.headers.Set("Content-Type", "application/json; charset=utf-8");
    res.status = status;
    res.body = jsonx::Encode(value) + "\n";
    // Pieces or a stream left from earlier work must not accompany the new body.
    res.pieces.clear();
    res.stream = nullptr;
}

void ReplyOK(Response& res, Json fields) {
    // Set last, so it overrides an "ok" the caller passed.
    fields["ok"] = true;
    JSONOut(res, fields, 200);
}

void ReplyError(Response& res, int status, std::string_view message) {
    JSONOut(res, Json{{"ok", false}, {"error", std::string(message)}}, status);
}

}  // namespace http
