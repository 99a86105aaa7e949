/*
 * Lets libzip write an archive into a TempFile and read entries from files seen earlier, both
 * through the project's own file calls. Each kind of source is a state struct plus a callback that
 * switches on the command libzip sends, and commands common to both fall through to commonCall.
 * sourceOf binds state and callback together; from then on libzip owns the state and ends it with
 * ZIP_SOURCE_FREE. A failing command stores its reason in the state's error and returns -1, and
 * libzip fetches the reason with ZIP_SOURCE_ERROR.
 */
#include "platform/zipsink.h"

#include <cerrno>
#include <string_view>

#include "platform/confined.h"
#include "platform/files.h"

namespace fsutil {

namespace {

// What each source of ours answers alike: its error, its end (which frees its state)
// and the commands it does not know.
template <class State>
zip_int64_t commonCall(State& s, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s.error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&s.error);
            // s came from new in sourceOf; nothing may touch it after this command.
            delete &s;
            return 0;
        default:
            zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// A source of ours over s, which it owns from then on; nothing (and s gone) when it
// cannot be made.
template <class State>
zip_source_t* sourceOf(zip_source_callback call, State* s, zip_error_t* error) {
    // Comes before the source is made, since libzip may already call back while creating it.
    zip_error_init(&s->error);
    zip_source_t* src = zip_source_function_create(call, s, error);
    // No source means no ZIP_SOURCE_FREE will follow, so the state is released here.
    if (!src) {
        zip_error_fini(&s->error);
        delete s;
    }
    return src;
}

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
        // Nothing to do for these: writes go straight to the file, so a commit has nothing left to
        // move and a rollback leaves the written bytes where they are. For a read, 0 means the end
        // of the data.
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
                // errno is taken right after the failed write, before another call can change it.
                zip_error_set(&s.error, ZIP_ER_WRITE, errno);
                return -1;
            }
            s.at += len;
            return static_cast<zip_int64_t>(len);
        case ZIP_SOURCE_SEEK_WRITE: {
            // libzip goes back to complete headers already written. From at = 500 in a file of 800
            // bytes, an offset of -100 relative to the current position gives 400. A target
            // outside the file sets the error and gives -1.
            zip_int64_t to = zip_source_seek_compute_offset(s.at, s.file.Size(), data, len, &s.error);
            if (to < 0) return -1;
            s.at = static_cast<uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(s.at);
        default:
            return commonCall(s, data, len, cmd);
    }
}

// seen is a copy of what the walk found. It answers the size, time and mode questions without the
// file being open, and is what OpenSeenFile is given on opening. file is held only between open
// and close.
struct Seen {
    int base;
    std::string rel;
    struct stat seen;
    Fd file;
    uint64_t at = 0;  // where the next read starts
    zip_error_t error;
};

zip_int64_t seenCall(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto& s = *static_cast<Seen*>(state);
    switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            // The list must end with -1. Seeking is not in it, so libzip reads the file from front
            // to back.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_GET_FILE_ATTRIBUTES, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        case ZIP_SOURCE_OPEN:
            s.file = OpenSeenFile(s.base, s.rel, s.seen);
            // A source may be opened more than once, and each time it has to start from the
            // beginning.
            s.at = 0;
            if (s.file) return 0;
            zip_error_set(&s.error, ZIP_ER_OPEN, errno);
            return -1;
        case ZIP_SOURCE_READ: {
            ssize_t n = UsedFiles().Read(s.file.get(), s.at, static_cast<char*>(data), len);
            if (n < 0) {
                zip_error_set(&s.error, ZIP_ER_READ, errno);
                return -1;
            }
            // A read may bring fewer bytes than asked for, so the position moves by n and not by
            // len.
            s.at += static_cast<uint64_t>(n);
            return n;
        }
        case ZIP_SOURCE_CLOSE:
            s.file = Fd();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s.error);
            if (!st) return -1;
            zip_stat_init(st);
            st->size = static_cast<zip_uint64_t>(s.seen.st_size);
            st->mtime = s.seen.st_mtime;
            // Says that the bytes handed over are not compressed; it does not choose how the
            // archive stores them.
            st->comp_method = ZIP_CM_STORE;
            st->encryption_method = ZIP_EM_NONE;
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
            return sizeof(*st);
        }
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
            // The file's mode, as the library's own file source hands it on.
            auto* attrs = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &s.error);
            if (!attrs) return -1;
            attrs->host_system = ZIP_OPSYS_UNIX;
            // Unix modes live in the upper 16 bits: 0100644 is 0x81A4 and becomes 0x81A40000.
            attrs->external_file_attributes = static_cast<zip_uint32_t>(s.seen.st_mode) << 16;
            attrs->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
            return 0;
        }
        default:
            return commonCall(s, data, len, cmd);
    }
}

}  // namespace

// rel and seen are kept in the state, so the caller's own may go away; base is only a number and
// must stay open. A failure is reported in the archive's own error.
zip_source_t* ZipSeenFile(zip_t* za, int base, std::string rel, const struct stat& seen) {
    return sourceOf(seenCall, new Seen{base, std::move(rel), seen, Fd()}, zip_get_error(za));
}

zip_source_t* ZipSink(TempFile& file, zip_error_t* error) { return sourceOf(sinkCall, new Sink{file}, error); }

}  // namespace fsutil
