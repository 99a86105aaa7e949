#pragma once
#include <cstddef>

#include "http/request.h"
#include "http/url.h"

namespace pages {

// The fields of a posted classic form.
struct PostedForm {
    http::Values values;
    bool tooLarge = false;  // the body went past the limit; values is empty then
};

// Reads a POST body sent as URL-encoded or multipart form data, at most limit bytes
// of it. Other methods and other body types give no fields; a malformed body too.
PostedForm readPostedForm(http::Request& req, size_t limit);

}  // namespace pages
