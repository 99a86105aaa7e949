#pragma once
#include <zip.h>

#include "platform/fsutil.h"

namespace fsutil {

// A libzip source that a new archive is written into (zip_open_from_source with
// ZIP_CREATE | ZIP_TRUNCATE): zip_close puts its bytes into file through the file calls
// in use, so a full disk fails it like any other write. An archive without entries
// writes nothing. The source must not outlive file; nothing when it cannot be made.
zip_source_t* ZipSink(TempFile& file, zip_error_t* error);

}  // namespace fsutil
