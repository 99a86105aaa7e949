#include "platform/zipsink.h"

#include <cerrno>
#include <string_view>

namespace fsutil {

namespace {

struct Sink {
    TempFile& file;
    uint64_t at = 0;  // where the next write goes
    zip_error_t error;
};

zip_int64_t sinkCall(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto& s = *static_cast<Sink*>(state);
    switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT:
            // Nothing there yet (told the way the library expects): the archive is a new one.
            zip_error_set(&s.error, ZIP_ER_READ, ENOENT);
            return -1;
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_READ:
        case ZIP_SOURCE_SEEK:
        case ZIP_SOURCE_TELL:
        case ZIP_SOURCE_BEGIN_WRITE:
        case ZIP_SOURCE_COMMIT_WRITE:
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            return 0;
        case ZIP_SOURCE_WRITE:
            if (!s.file.WriteAt(s.at, std::string_view(static_cast<const char*>(data), len))) {
                zip_error_set(&s.error, ZIP_ER_WRITE, errno);
                return -1;
            }
            s.at += len;
            return static_cast<zip_int64_t>(len);
        case ZIP_SOURCE_SEEK_WRITE: {
            zip_int64_t to = zip_source_seek_compute_offset(s.at, s.file.Size(), data, len, &s.error);
            if (to < 0) return -1;
            s.at = static_cast<uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(s.at);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s.error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&s.error);
            delete &s;
            return 0;
        default:
            zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

zip_source_t* ZipSink(TempFile& file, zip_error_t* error) {
    auto* s = new Sink{file};
    zip_error_init(&s->error);
    zip_source_t* src = zip_source_function_create(sinkCall, s, error);
    if (!src) {
        zip_error_fini(&s->error);
        delete s;
    }
    return src;
}

}  // namespace fsutil
