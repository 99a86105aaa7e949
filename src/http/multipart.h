#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/url.h"
#include "platform/fsutil.h"

namespace http {

// One part of a form that carried a file name; its bytes wait in a file of their own,
// which goes with the last copy of this unless it is kept.
struct FormFile {
    std::string field;        // the part's form name
    std::string filename;     // last path element of the sent name; filename* wins over filename
    std::string contentType;  // as sent, may be empty
    std::shared_ptr<fsutil::TempFile> spool;
    uint64_t Size() const;
    std::string Data() const;  // the bytes read back, for small files
};

struct MultipartForm {
    Values values;                // parts without a file name, in order
    std::vector<FormFile> files;  // parts with one, in order
    // The first file part of that form name, or nullptr.
    const FormFile* File(std::string_view field) const;
};

enum class FormStatus { Ok, Malformed, TooLarge, SpoolNotCreated, SpoolNotWritten };

// Parses the request's multipart/form-data body as it arrives, reading at most limit
// bytes of it; file parts are written to unnamed files in spoolDir (the system's
// temporary directory when empty), fields are kept up to 1 MiB in all. TooLarge when
// the declared length or the body itself goes past limit (the rest is left unread);
// SpoolNotCreated or SpoolNotWritten when a file part finds no room in spoolDir;
// Malformed for any other body that is not a well-formed form. A body that breaks off
// throws BodyCutOff past this. On failure form stays empty and no spooled file is left.
FormStatus ParseMultipartForm(Request& req, size_t limit, MultipartForm& form, const std::string& spoolDir = "");

// A form value: a query parameter of that name comes before the form's own field.
std::string FormValue(const Request& req, const MultipartForm& form, std::string_view key);

}  // namespace http
