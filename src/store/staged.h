#pragma once
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/json.h"
#include "store/store.h"

// A replace import's staged set. The new rows are written in committed batches to
// tables of their own (staged_<table>, Rows::Staged), which no reader looks at, so the
// import holds nobody's writes back; its files wait in the pending folder. The swap
// then puts the set in place of the user's rows: first, in short slices, each
// committed, the rows the public site never shows (the old rows moved aside into
// retired_<table>, the staged ones copied in); then, in one commit, the published
// snippets of either set with their comments and attachment rows, the settings beside
// them, and the mark that the swap is done. So a visitor sees the account's old
// published set or its new one, and never waits for the swap. Only that commit puts the
// new set in, and a swap is answered as done only once it went through. One that fails
// while running is undone (in the background, once the request has waited long enough),
// and so is one that the next start finds not done, whatever stopped it; a start that
// finds one done takes its tidying to the end, and drops a staged set that never reached
// its swap.
namespace store {

// The folder of the files a staged set brings: beside the uploads, out of reach of
// every stored name.
std::string PendingDir();

// A new, empty staged set for the user, committed; Busy while an earlier set is still
// being settled, Failed when the tables cannot be made.
Status BeginStaged(int64_t userID);

// What the swap writes beside the rows: the user's group colours (in place of the old
// ones), and the site settings merged into the site owner's (when site is an object);
// and whether the old rows' files go once the swap is done (when the set brings bytes
// of its own: without them, its records may have been restored from those files).
struct StagedSettings {
    Json groups = Json::object();
    Json site;
    int64_t siteOwner = 0;
    bool removeOldFiles = false;
};

enum class [[nodiscard]] SwapOutcome {
    Swapped,         // the new set is in place
    NothingChanged,  // the account is as it was, the set gone
    BeingUndone,     // the swap failed and is being undone; the account is held until then
};
// Puts the staged set in place of the user's content rows. When that fails, the swap
// is undone: within this call while it gets through in time, else in the background,
// keeping the account until it is.
SwapOutcome SwapStaged(const StagedSettings& settings);

// Drops the staged set and the pending files; what cannot be dropped now is dropped in
// the background once the store lets it.
void DiscardStaged();

// At start-up: undoes a swap that is not done, tidies one that is, or drops a staged set
// that never reached its swap. What cannot be settled now is tried again in the
// background until it is, the account kept meanwhile.
void RecoverStaged();
// Ends the background settling, and lets go of the account it kept, before the store
// is opened anew.
void StopSettling();

// The account of a running replace import, from BeginStaged until its set is swapped in
// or dropped. Its rows of the content tables are written by the import alone: the swap
// would take away anything else written to them meanwhile, so such a write fails (a
// visitor's comment on the user's post, the administrator clearing all content).
//
// What a request does to an account: only reads it, or may write it.
enum class Access { Reads, Writes };
// A request that waited for an import as long as it may, or a write refused while a
// broken-off swap is being undone: answered 503 with the text.
struct AccountBusy : std::runtime_error {
    using std::runtime_error::runtime_error;
};
constexpr const char* kImportRunningText = "正在导入备份，完成前不能修改这个账号，请稍后重试";
constexpr const char* kSwapRunningText = "正在放入导入的备份，请稍后重试";
constexpr const char* kUndoingText = "导入未能完成，正在恢复账号原来的内容，请稍后重试";
// Waits, outside the connection, while the user's replace import keeps the account: a
// request that may write until the import ends, one that only reads while its swap runs
// or a broken-off one is undone. A write while one is undone is refused at once.
// Throws AccountBusy once it has waited ImportWait. At once on the import's own thread.
//
// Who waits for what: every request that acts for a user finds the user through
// sess::CurrentUser or sess::RequireLogin, which call this (a POST as a write, anything
// else and the import's own request as a read); a quick capture, which names its user
// by token, calls it as a write; clearing all content calls AwaitSwaps. The public site
// never waits: its rows change over in one commit.
void AwaitAccount(int64_t userID, Access access);
// Waits while any replace import swaps an account in or a broken-off swap is undone:
// for requests that change the rows of every account (clearing all content).
void AwaitSwaps();
// How long a request waits for an import; tests shorten it.
constexpr std::chrono::milliseconds kImportWait{30000};
void SetImportWait(std::chrono::milliseconds wait);
// Makes the connection refuse writes to the rows of an account that an import keeps;
// the triggers live with the connection. Start-up, once the schema is there.
[[nodiscard]] std::optional<std::string> GuardImportedAccounts();

}  // namespace store
