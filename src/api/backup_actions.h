#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/base.h"
#include "api/file_actions.h"

namespace api {

// A backup with its attachment bytes outgrows the ordinary body limit by far.
constexpr size_t kImportBodyLimit = 536870912;  // 512 MiB

// Every attachment row of every user.
std::vector<attRow> allAttachments();
// Every attachment row of the user.
std::vector<attRow> allAttachmentsOf(int64_t userID);

// The backup file of everything the caller owns, as a download.
void actExport(Call& c);
// Empties every user's content (accounts and sessions stay).
void actClearData(Call& c);
// Restores a backup file into the caller's account, by merge or replace.
void actImport(Call& c);

}  // namespace api
