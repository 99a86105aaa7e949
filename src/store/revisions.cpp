#include "store/revisions.h"

#include <tuple>

#include "store/content.h"

namespace store {

Found<Revision> FindRevision(std::string_view id, int64_t userID) {
    return QueryOne<Revision>(
        "SELECT id, snippet_id, title, lang, content, created_at FROM revisions WHERE id = ? AND user_id = ?",
        {std::string(id), userID}, [](const Row& r) {
            Revision rev;
            rev.ID = r.Text(0);
            rev.SnippetID = r.Text(1);
            rev.Title = r.Text(2);
            rev.Lang = r.Text(3);
            rev.Content = r.Text(4);
            rev.CreatedAt = r.Text(5);
            return rev;
        });
}

std::vector<RevisionEntry> RevisionEntries(std::string_view snippetID, int64_t userID, Result* result) {
    std::vector<RevisionEntry> out;
    // Lengths and line counts come from the engine, so contents are not read out; line
    // feeds are counted in bytes, since LENGTH of text stops at a NUL character.
    *result = Query(
        "SELECT id, title, lang, LENGTH(content), CASE WHEN content = '' THEN 0 ELSE "
        "LENGTH(CAST(content AS BLOB)) - LENGTH(CAST(REPLACE(content, char(10), '') AS BLOB)) + 1 END, created_at "
        "FROM revisions WHERE snippet_id = ? AND user_id = ? ORDER BY created_at DESC",
        {std::string(snippetID), userID}, [&](const Row& row) {
            RevisionEntry e;
            e.rev.ID = row.Text(0);
            e.rev.Title = row.Text(1);
            e.rev.Lang = row.Text(2);
            e.Bytes = row.Int(3);
            e.Lines = row.Int(4);
            e.rev.CreatedAt = row.Text(5);
            out.push_back(std::move(e));
        });
    return out;
}

std::vector<Revision> RevisionsOfSnippetsOf(int64_t userID, Result* result) {
    std::vector<Revision> out;
    *result = EachRowOnSnippetsOf("revisions", {"id", "snippet_id", "title", "lang", "content", "created_at"}, userID,
                                  [&](const Row& row) {
                                      Revision rev;
                                      rev.ID = row.Text(0);
                                      rev.SnippetID = row.Text(1);
                                      rev.Title = row.Text(2);
                                      rev.Lang = row.Text(3);
                                      rev.Content = row.Text(4);
                                      rev.CreatedAt = row.Text(5);
                                      out.push_back(std::move(rev));
                                  });
    return out;
}

std::vector<Revision> RevisionActivity(int64_t userID) {
    std::vector<Revision> out;
    std::ignore = Query("SELECT snippet_id, title, created_at FROM revisions WHERE user_id = ?", {userID}, [&](const Row& row) {
        Revision rev;
        rev.SnippetID = row.Text(0);
        rev.Title = row.Text(1);
        rev.CreatedAt = row.Text(2);
        out.push_back(std::move(rev));
    });
    return out;
}

namespace {

Result insertRevision(const std::string& id, const std::string& snippetID, int64_t userID, const std::string& title,
                      const std::string& lang, const std::string& content, const std::string& createdAt) {
    return Exec(
        "INSERT INTO revisions (id, snippet_id, user_id, title, lang, content, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id, snippetID, userID, title, lang, content, createdAt});
}

}  // namespace

Result AddRevision(const Revision& r) {
    return insertRevision(r.ID, r.SnippetID, r.UserID, r.Title, r.Lang, r.Content, r.CreatedAt);
}

Result KeepVersion(const Snip& current) {
    return insertRevision(NewID(), current.ID, current.UserID, current.Title, current.Lang, current.Content,
                          current.UpdatedAt);
}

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
