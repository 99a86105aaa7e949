/*
 * Reads and writes the rows of annotations. Full rows go through queryAnnos, which limits them to
 * snippets the reader owns, and readAnno, which turns each into a record; the narrower lists carry
 * their own SQL and column order. Restored notes and replies are adjusted first and then share the
 * insert of new ones. Updates and deletions start from the annotation's author, not from the
 * snippet's owner.
 */
#include "store/annotations.h"
#include "store/sql.h"

namespace store {

namespace {

// The annotations on the snippets of the reader (bound first, twice), with the
// author's names.
constexpr std::string_view kSelect =
    "SELECT a.id, a.user_id, a.snippet_id, a.kind, a.block_index, a.line_no, a.offset_start, a.offset_end, "
    "a.quote_text, a.note, a.color, a.parent_id, a.created_at, u.display_name, u.username, a.user_id = ? "
    "FROM annotations a JOIN snippets s ON s.id = a.snippet_id AND s.user_id = ? "
    "LEFT JOIN users u ON u.id = a.user_id ";

// The indexes follow the column order of kSelect, so a column added there in the middle shifts
// every later one here. Color, the parent and the author's names may be NULL; the names are so
// when the LEFT JOIN finds no user.
Annotation readAnno(const Row& r) {
    Annotation a;
    a.ID = r.Text(0);
    a.UserID = r.Int(1);
    a.SnippetID = r.Text(2);
    a.Kind = r.Text(3);
    a.BlockIndex = r.Int(4);
    a.LineNo = r.Int(5);
    a.OffStart = r.Int(6);
    a.OffEnd = r.Int(7);
    a.QuoteText = r.Text(8);
    a.Note = r.Text(9);
    a.Color = r.OptText(10);
    a.ParentID = r.OptText(11);
    a.CreatedAt = r.Text(12);
    a.AuthorName = r.OptText(13);
    a.AuthorUsername = r.OptText(14);
    a.IsMine = r.Int(15);
    return a;
}

// Puts the reader in front twice, for the IsMine comparison and the join on snippets, since
// placeholders are bound in the order they stand in the text. For reader 7 and the suffix "WHERE
// a.id = ?" with "x", the arguments become 7, 7, "x".
Listed<Annotation> queryAnnos(int64_t reader, std::string_view suffix, Args args) {
    args.insert(args.begin(), {reader, reader});
    return QueryList<Annotation>(std::string(kSelect) + std::string(suffix), args, readAnno);
}

}  // namespace

Found<Annotation> FindAnnotation(std::string_view id, int64_t reader, bool ownOnly) {
    auto read = ownOnly ? queryAnnos(reader, "WHERE a.id = ? AND a.user_id = ?", {std::string(id), reader})
                        : queryAnnos(reader, "WHERE a.id = ?", {std::string(id)});
    return FirstOf(std::move(read.rows), read.status);
}

Listed<Annotation> AnnotationsOnSnippetsOf(int64_t reader) { return queryAnnos(reader, "ORDER BY a.created_at ASC", {}); }

// The LEFT JOIN keeps annotations whose snippet is gone. The title is taken whoever owns the
// snippet, and the order of the rows is left open.
Listed<WrittenAnnotation> AnnotationsWrittenBy(int64_t userID) {
    return QueryList<WrittenAnnotation>(
        "SELECT a.snippet_id, a.parent_id, a.created_at, s.title FROM annotations a "
        "LEFT JOIN snippets s ON s.id = a.snippet_id WHERE a.user_id = ?",
        {userID}, [](const Row& row) {
            return WrittenAnnotation{row.Text(0), row.OptText(1), row.Text(2), row.OptText(3)};
        });
}

// Annotations the user wrote on their own snippets are included too; a caller that wants only
// those of others has to compare UserID.
Listed<AddressedAnnotation> AnnotationsAddressedTo(int64_t userID) {
    return QueryList<AddressedAnnotation>(
        "SELECT a.id, a.user_id, a.snippet_id, a.note, a.parent_id, a.created_at, u.display_name, u.username, "
        "s.title FROM annotations a JOIN snippets s ON s.id = a.snippet_id LEFT JOIN users u ON u.id = a.user_id "
        "WHERE s.user_id = ?",
        {userID}, [](const Row& row) {
            return AddressedAnnotation{row.Text(0),    row.Int(1),     row.Text(2),    row.Text(3),   row.OptText(4),
                                       row.Text(5),    row.OptText(6), row.OptText(7), row.OptText(8)};
        });
}

Listed<AnnotationEvent> AnnotationActivity(int64_t userID) {
    return QueryList<AnnotationEvent>(
        "SELECT snippet_id, kind, parent_id, quote_text, note, created_at FROM annotations WHERE user_id = ?", {userID},
        [](const Row& row) {
            return AnnotationEvent{row.Text(0), row.Text(1), row.OptText(2), row.Text(3), row.Text(4), row.Text(5)};
        });
}

Result AddAnnotation(const Annotation& a, Rows into) {
    return Exec("INSERT INTO " + TableIn("annotations", into) +
                    " (id, user_id, snippet_id, kind, block_index, line_no, offset_start, offset_end, quote_text, note, "
                    "color, parent_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {a.ID, a.UserID, a.SnippetID, a.Kind, a.BlockIndex, a.LineNo, a.OffStart, a.OffEnd, a.QuoteText,
                 a.Note, OptArg(a.Color), OptArg(a.ParentID), a.CreatedAt});
}

// The copy is taken by value, so clearing the parent leaves the caller's record as it was.
Result AddRestoredAnnotation(Annotation a, Rows into) {
    a.ParentID.reset();
    return AddAnnotation(a, into);
}

Result AddRestoredReply(Annotation a, Rows into) {
    a.Kind = "reply";
    a.Color.reset();
    return AddAnnotation(a, into);
}

// The row is matched by ID and author together, so with another UserID nothing changes. The
// snippet, parent and creation time are not written, even if they differ in the record.
Result UpdateAnnotation(const Annotation& a) {
    return Exec(
        "UPDATE annotations SET kind = ?, block_index = ?, line_no = ?, offset_start = ?, offset_end = ?, "
        "quote_text = ?, note = ?, color = ? WHERE id = ? AND user_id = ?",
        {a.Kind, a.BlockIndex, a.LineNo, a.OffStart, a.OffEnd, a.QuoteText, a.Note, OptArg(a.Color), a.ID, a.UserID});
}

// The author is checked only for the starting rows; below them replies by anyone go too. If user 7
// answered someone else's note N, deleting N as 7 keeps N but removes that answer and all under
// it. UNION drops rows already found, so even a loop of parents comes to an end.
Result DeleteAnnotationThread(std::string_view id, int64_t userID) {
    std::string key(id);
    return Exec(
        "WITH RECURSIVE thread(id) AS (SELECT id FROM annotations WHERE (id = ? OR parent_id = ?) AND user_id = ? "
        "UNION SELECT a.id FROM annotations a JOIN thread t ON a.parent_id = t.id) "
        "DELETE FROM annotations WHERE id IN (SELECT id FROM thread)",
        {key, key, userID});
}

Result DeleteAnnotationsOf(std::string_view snippetID, int64_t userID) {
    return Exec("DELETE FROM annotations WHERE snippet_id = ? AND user_id = ?", {std::string(snippetID), userID});
}

}  // namespace store
