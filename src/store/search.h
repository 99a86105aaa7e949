#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

// The search over snippets: the full-text mirror snippets_fts, and the walk over a
// user's snippets in the search order where the mirror cannot answer.
namespace store {

// A search keeps at most this many rows, and what still runs after this long is stopped,
// so that it holds the other requests up no longer.
constexpr size_t kSearchLimit = 200;
constexpr std::chrono::seconds kSearchTime{2};
// Why a search text is refused before the engine is asked (too many terms, too long);
// empty when it may run.
std::string SearchRefusal(std::string_view q);

// Identifiers of every user's snippets whose text holds each term; nothing when the
// full-text mirror cannot answer (none usable, no terms, a term under 3 characters,
// a failed query) and the caller must search otherwise.
std::optional<std::vector<std::string>> FtsSearchIDs(std::string_view text);
// The row numbers of the same hits, which are the snippets' own; nothing as above.
std::optional<std::vector<int64_t>> FtsHitRows(std::string_view text);
// The user's newest hits, at most kSearchLimit, in the search order (latest changed
// first): the order comes from the index alone, so only the kept rows are read.
// Nothing when it fails.
std::optional<std::vector<int64_t>> NewestHits(int64_t userID, std::vector<int64_t> hits);
// The user's newest rows that hold the text in a searched column (title, group, tags,
// note, content), at most kSearchLimit, in the search order. Only the searched columns
// are read, each once.
std::optional<std::vector<int64_t>> NewestContaining(int64_t userID, std::string_view text);

}  // namespace store
