/*
 * Keeps earlier versions of snippets and reads them back. Both ways of adding a row end in
 * insertRevision: AddRevision takes a complete row, and KeepVersion makes one from a snippet,
 * which has to be read before an update overwrites it. Adding does not limit the number kept; that
 * takes a separate call of PruneRevisions.
 */
#include "store/revisions.h"
#include "store/sql.h"

namespace store {

namespace {

// Every column of a revision row, of the table as "t".
constexpr std::string_view kColumns = "SELECT t.id, t.snippet_id, t.user_id, t.title, t.lang, t.content, t.created_at";

// Reads by position, so the indexes have to follow the order of kColumns.
Revision readRevision(const Row& r) {
    return Revision{r.Text(0), r.Text(1), r.Int(2), r.Text(3), r.Text(4), r.Text(5), r.Text(6)};
}

}  // namespace

// The owner is part of the condition, so another user's revision is not found, just like one that
// does not exist.
Found<Revision> FindRevision(std::string_view id, int64_t userID) {
    return QueryOne<Revision>(std::string(kColumns) + " FROM revisions t WHERE t.id = ? AND t.user_id = ?",
                              {std::string(id), userID}, readRevision);
}

// "a", a line feed and "b" are 3 bytes, 2 without the line feed, so the line count is 3 - 2 + 1 =
// 2. Empty content needs its own case, as the formula would give it 1.
Listed<RevisionEntry> RevisionEntries(std::string_view snippetID, int64_t userID) {
    // Lengths and line counts come from the engine, so contents are not read out; line
    // feeds are counted in bytes, since LENGTH of text stops at a NUL character.
    return QueryList<RevisionEntry>(
        "SELECT id, title, lang, LENGTH(content), CASE WHEN content = '' THEN 0 ELSE "
        "LENGTH(CAST(content AS BLOB)) - LENGTH(CAST(REPLACE(content, char(10), '') AS BLOB)) + 1 END, created_at "
        "FROM revisions WHERE snippet_id = ? AND user_id = ? ORDER BY created_at DESC",
        {std::string(snippetID), userID}, [](const Row& row) {
            return RevisionEntry{row.Text(0), row.Text(1), row.Text(2), row.Int(3), row.Int(4), row.Text(5)};
        });
}

// Ownership goes by the snippet here, so a revision whose snippet is gone drops out of the join;
// RevisionActivity goes by the revision's own user and still returns it. The row number settles
// the order of equal times.
Listed<Revision> RevisionsOfSnippetsOf(int64_t userID) {
    return QueryList<Revision>(std::string(kColumns) +
                                   " FROM revisions t JOIN snippets s ON s.id = t.snippet_id WHERE s.user_id = ? "
                                   "ORDER BY t.created_at ASC, t.rowid ASC",
                               {userID}, readRevision);
}

Listed<RevisionEvent> RevisionActivity(int64_t userID) {
    return QueryList<RevisionEvent>("SELECT snippet_id, title, created_at FROM revisions WHERE user_id = ?", {userID},
                                    [](const Row& row) { return RevisionEvent{row.Text(0), row.Text(1), row.Text(2)}; });
}

namespace {

Result insertRevision(const std::string& id, const std::string& snippetID, int64_t userID, const std::string& title,
                      const std::string& lang, const std::string& content, const std::string& createdAt,
                      Rows into = Rows::Live) {
    return Exec(
        "INSERT INTO " + TableIn("revisions", into) +
            " (id, snippet_id, user_id, title, lang, content, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id, snippetID, userID, title, lang, content, createdAt});
}

}  // namespace

Result AddRevision(const Revision& r, Rows into) {
    return insertRevision(r.ID, r.SnippetID, r.UserID, r.Title, r.Lang, r.Content, r.CreatedAt, into);
}

// The time is the snippet's last update, not the present: a version saved at 10:00 and replaced at
// 11:00 is kept with 10:00. Tags, group and note are not part of a revision.
Result KeepVersion(const Snip& current) {
    return insertRevision(NewID(), current.ID, current.UserID, current.Title, current.Lang, current.Content,
                          current.UpdatedAt);
}

// The inner query picks the rows to spare: with 5 revisions and keep 3, the 2 oldest go; with 2
// revisions nothing does, and keep 0 removes them all. SQLite reads a negative LIMIT as none, so a
// negative keep deletes nothing. The numbered marks let each value be bound once and used twice.
Result PruneRevisions(std::string_view snippetID, int64_t userID, int64_t keep) {
    return Exec(
        "DELETE FROM revisions WHERE snippet_id = ?1 AND user_id = ?2 AND id NOT IN "
        "(SELECT id FROM revisions WHERE snippet_id = ?1 AND user_id = ?2 ORDER BY created_at DESC LIMIT ?3)",
        {std::string(snippetID), userID, keep});
}

Result DeleteRevisionsOf(std::string_view snippetID, int64_t userID) {
    return Exec("DELETE FROM revisions WHERE snippet_id = ? AND user_id = ?", {std::string(snippetID), userID});
}

}  // namespace store
