/*
 * Answers a search over snippets in two ways. One turns the words into a full-text query over
 * every user's snippets, whose row numbers NewestHits then cuts down to one user's newest; the
 * other, NewestContaining, walks the user's rows and looks for the text as one piece. A missing
 * result means the way could not answer, while an empty list means it found nothing. SearchRefusal
 * has to be asked first, as the searches do not apply its limits.
 */
#include "store/search.h"

#include <algorithm>

#include "platform/strings.h"
#include "platform/utf8.h"
#include "store/sql.h"
#include "store/substring.h"

namespace store {

namespace {

// Search texts the engine would take too long over are refused before it is asked.
constexpr size_t kSearchTerms = 32;
constexpr size_t kSearchChars = 500;

// The full-text query for a search text: every term as a phrase; nothing when the
// mirror cannot serve it (no mirror, no terms, a term under 3 characters).
std::optional<std::string> ftsQuery(std::string_view text) {
    if (!FtsUsable()) return std::nullopt;
    auto terms = utf8::Fields(text);
    if (terms.empty()) return std::nullopt;
    std::vector<std::string> phrases;
    for (auto t : terms) {
        // One short term gives up the whole query, since leaving it out would return snippets that
        // lack it.
        if (utf8::RuneCount(t) < 3) return std::nullopt;
        // Inside a phrase a quote is written twice, so a"b becomes "a""b"; quoted, a word such as
        // OR is searched for and not read as an operator.
        phrases.push_back("\"" + str::ReplaceAll(t, "\"", "\"\"") + "\"");
    }
    return str::Join(phrases, " AND ");
}

}  // namespace

std::string SearchRefusal(std::string_view q) {
    if (utf8::Fields(q).size() > kSearchTerms) return "搜索词过多（最多 32 个词）";
    if (utf8::RuneCount(q) > kSearchChars) return "搜索内容过长（最多 500 个字符）";
    return {};
}

std::optional<std::vector<std::string>> FtsSearchIDs(std::string_view text) {
    auto query = ftsQuery(text);
    if (!query) return std::nullopt;
    std::vector<std::string> ids;
    auto r = Query("SELECT snippet_id FROM snippets_fts WHERE snippets_fts MATCH ?", {*query},
                   [&](const Row& row) { ids.push_back(row.Text(0)); });
    // Identifiers gathered before a failure are dropped, so that a part is not taken for the full
    // answer.
    if (!r) return std::nullopt;
    return ids;
}

std::optional<std::vector<int64_t>> FtsHitRows(std::string_view text) {
    auto query = ftsQuery(text);
    if (!query) return std::nullopt;
    std::vector<int64_t> rows;
    auto r = Query("SELECT rowid FROM snippets_fts WHERE snippets_fts MATCH ?", {*query},
                   [&](const Row& row) { rows.push_back(row.Int(0)); });
    if (!r) return std::nullopt;
    return rows;
}

std::optional<std::vector<int64_t>> NewestHits(int64_t userID, std::vector<int64_t> hits) {
    // The binary search made for each walked row needs the hits in order.
    std::sort(hits.begin(), hits.end());
    std::vector<int64_t> kept;
    // INDEXED BY makes the statement fail when the index is gone or unusable, so a change to that
    // index has to be matched here and in NewestContaining.
    auto r = QueryWhile(
        "SELECT rowid FROM snippets INDEXED BY idx_snippets_updated WHERE user_id = ? ORDER BY updated_at DESC",
        {userID}, [&](const Row& row) {
            if (std::binary_search(hits.begin(), hits.end(), row.Int(0))) kept.push_back(row.Int(0));
            return kept.size() < kSearchLimit;
        });
    if (!r) return std::nullopt;
    return kept;
}

std::optional<std::vector<int64_t>> NewestContaining(int64_t userID, std::string_view text) {
    Substring needle(text);
    std::vector<int64_t> kept;
    auto r = QueryWhile(
        "SELECT rowid, title, group_name, tags, note, content FROM snippets INDEXED BY idx_snippets_updated "
        "WHERE user_id = ? ORDER BY updated_at DESC",
        {userID}, [&](const Row& row) {
            // Column 0 is the row number. The first column that matches ends the loop, so a row is
            // kept once however many columns hold the text.
            for (int col = 1; col <= 5; ++col) {
                if (!needle.In(row.View(col))) continue;
                kept.push_back(row.Int(0));
                break;
            }
            return kept.size() < kSearchLimit;
        });
    if (!r) return std::nullopt;
    return kept;
}

}  // namespace store
