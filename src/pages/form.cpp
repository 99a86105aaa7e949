/*
 * Reads a posted form into named fields, choosing the parser by the request's media type.
 */
#include "pages/form.h"

#include "http/multipart.h"
#include "platform/strings.h"

namespace pages {

PostedForm readPostedForm(http::Request& req, size_t limit) {
    PostedForm out;
    if (req.method != "POST") return out;
    std::string_view type = req.headers.Get("Content-Type");
    // Parameters are cut off first: "Multipart/Form-Data; boundary=x" becomes
    // "multipart/form-data". Without a semicolon, find gives npos and substr keeps the whole
    // value.
    std::string media = str::ToLowerASCII(str::TrimASCII(type.substr(0, type.find(';'))));
    if (media == "multipart/form-data") {
        http::MultipartForm form;
        auto status = http::ParseMultipartForm(req, limit, form);
        if (status == http::FormStatus::Ok) out.values = std::move(form.values);
        out.tooLarge = status == http::FormStatus::TooLarge;
    } else if (media == "application/x-www-form-urlencoded") {
        bool truncated = false;
        std::string_view body = req.ReadBody(limit, &truncated);
        // A cut body could end inside a field, so none of it is parsed.
        if (truncated) out.tooLarge = true;
        else out.values = http::ParseQuery(body);
    }
    return out;
}

}  // namespace pages
