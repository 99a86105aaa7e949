/*
 * Builds a multipart/form-data body from a list of parts and wraps a body in a POST request, both
 * using one boundary so that the header matches the body.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "http/request.h"

namespace testutil {

// One part of an upload form; a file part has a file name.
struct FormPart {
    std::string name, value;
    std::optional<std::string> filename;
};

inline constexpr const char* kBoundary = "----tarnwickTestBoundary";

// Names and values go in unescaped, so a quote or line break in them alters the form; an empty
// list gives just the closing boundary.
inline std::string formBody(const std::vector<FormPart>& parts) {
    std::string body;
    for (const auto& p : parts) {
        body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        // A file name that is set but empty still makes a file part.
        if (p.filename) body += "; filename=\"" + *p.filename + "\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + p.value + "\r\n";
    }
    return body + "--" + kBoundary + "--\r\n";
}

inline http::Request uploadRequest(const std::string& body, bool multipart = true) {
    auto req = http::Request::Make("POST", "/api.php?action=upload_file", body);
    // The body stays the same either way; false just labels it as JSON.
    req.headers.Set("Content-Type", multipart ? std::string("multipart/form-data; boundary=") + kBoundary
                                              : std::string("application/json"));
    return req;
}

}  // namespace testutil
