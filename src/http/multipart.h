#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/url.h"

namespace http {

// One part of a form that carried a file name.
struct FormFile {
    std::string field;        // the part's form name
    std::string filename;     // last path element of the sent name; filename* wins over filename
    std::string contentType;  // as sent, may be empty
    std::string data;
    uint64_t Size() const { return data.size(); }
};

struct MultipartForm {
    Values values;                // parts without a file name, in order
    std::vector<FormFile> files;  // parts with one, in order
    // The first file part of that form name, or nullptr.
    const FormFile* File(std::string_view field) const;
};

enum class FormStatus { Ok, Malformed, TooLarge };

// Parses the request's multipart/form-data body, reading at most limit bytes of it.
// TooLarge when the declared length or the body itself goes past limit (the rest is
// left unread); Malformed for any other body that is not a well-formed form.
FormStatus ParseMultipartForm(Request& req, size_t limit, MultipartForm& form);

// A form value: a query parameter of that name comes before the form's own field.
std::string FormValue(const Request& req, const MultipartForm& form, std::string_view key);

}  // namespace http
