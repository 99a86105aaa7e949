#pragma once
#include <sys/stat.h>
#include <zip.h>

#include <string>

#include "platform/fsutil.h"

namespace fsutil {

// A libzip source that a new archive is written into (zip_open_from_source with
// ZIP_CREATE | ZIP_TRUNCATE): zip_close puts its bytes into file through the file calls
// in use, so a full disk fails it like any other write. An archive without entries
// writes nothing. The source must not outlive file; nothing when it cannot be made.
zip_source_t* ZipSink(TempFile& file, zip_error_t* error);

// A libzip source of the file rel that WalkFiles (platform/confined.h) saw below the open
// folder base: opened again only as the archive is written, the way OpenSeenFile opens it,
// so that anything put in its place meanwhile fails the archive instead of going into it.
// Read through the file calls in use; base must stay open until the archive is closed.
// Nothing when it cannot be made.
zip_source_t* ZipSeenFile(zip_t* za, int base, std::string rel, const struct stat& seen);

}  // namespace fsutil
