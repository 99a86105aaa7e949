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

// The account of a running replace import, from BeginStaged until its set is swapped in
// or dropped. Its rows of the content tables are written by the import alone: the swap
// would take away anything else written to them meanwhile, so such a write fails (a
// visitor's comment on the user's post, the administrator clearing all content). While
// the swap runs, the rows are part old and part new, and requests that read them wait.
//
// Waits, outside the connection, while the user's replace import keeps the account: for a
// request that may write to it until the import ends, for one that only reads while its
// swap runs. At once on the import's own thread.
void AwaitAccount(int64_t userID, bool writes);
// Waits while any replace import swaps an account in: for requests that change the rows
// of every account (clearing all content).
void AwaitSwaps();
// Waits while a replace import swaps in an account whose old rows or new ones hold a
// published snippet: for requests that show what every account publishes (the public
// site). Other swaps change nothing it shows.
void AwaitPublicSwaps();
// Makes the connection refuse writes to the rows of an account that an import keeps;
// the triggers live with the connection. Start-up, once the schema is there.
[[nodiscard]] std::optional<std::string> GuardImportedAccounts();

}  // namespace store
