#pragma once
#include <cstddef>
#include <cstdint>

#include "api/base.h"

namespace api {

// A backup with its attachment bytes outgrows the ordinary body limit by far.
constexpr size_t kImportBodyLimit = 536870912;  // 512 MiB

// The backup file of everything the caller owns, as a download.
void actExport(Call& c);
// Empties every user's content (accounts and sessions stay).
void actClearData(Call& c);
// Restores a backup file into the caller's account, by merge or replace.
void actImport(Call& c);

}  // namespace api
