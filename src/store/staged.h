#pragma once
#include <cstdint>
#include <string>

#include "platform/json.h"
#include "store/store.h"

// A replace import's staged set. The new rows are written in committed batches to
// tables of their own (staged_<table>, Rows::Staged), which no reader looks at, so the
// import holds nobody's writes back; its files wait in the pending folder. The swap
// then puts the set in place of the user's rows in short slices, each committed: the
// old rows are moved aside (retired_<table>), the staged ones copied in, the files
// named for good, the settings written, and the side tables emptied. A swap that fails
// while running is undone; one that a crash broke off is finished at the next start,
// and a staged set that never reached its swap is dropped there.
namespace store {

// The folder of the files a staged set brings: beside the uploads, out of reach of
// every stored name.
std::string PendingDir();

// A new, empty staged set for the user, committed; fails when the tables cannot be made.
Status BeginStaged(int64_t userID);

// What the swap writes beside the rows: the user's group colours (in place of the old
// ones), and the site settings merged into the site owner's (when site is an object).
struct StagedSettings {
    Json groups = Json::object();
    Json site;
    int64_t siteOwner = 0;
};

// Puts the staged set in place of the user's content rows. On failure everything is
// as it was before the swap, and the staged set is gone.
Status SwapStaged(const StagedSettings& settings);

// Drops the staged set and the pending files; what cannot be dropped now goes at the
// next start.
void DiscardStaged();

// At start-up: finishes a swap that a crash broke off (undone when it cannot be
// finished), or drops a staged set that never reached its swap.
void RecoverStaged();

}  // namespace store
