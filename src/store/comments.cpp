/*
 * Stores readers' comments on snippets with their moderation state and the reply to each. A new
 * comment enters through AddPendingComment, and ReviewComment or SetReply then moves it on;
 * ApprovedComments gives only what has reached "approved". Whole rows share kColumns and
 * readComment, while the activity and pending lists select just what they need. The changes to a
 * single comment match on its id alone, so whether the user may make them has to be settled before
 * the call.
 */
#include "store/comments.h"
#include "store/sql.h"

namespace store {

namespace {

constexpr std::string_view kColumns =
    "SELECT c.id, c.snippet_id, c.user_id, c.author_name, c.author_email, c.content, c.status, c.ip_hash, "
    "c.created_at, c.reviewed_at, c.reply, c.replied_at";
// The index of the first column after the row's own 0 to 11: ModerationComments reads the title at
// 12 and the slug at 13. It has to follow kColumns.
constexpr int kColumnCount = 12;

Comment readComment(const Row& r) {
    Comment c;
    c.ID = r.Text(0);
    c.SnippetID = r.Text(1);
    c.UserID = r.Int(2);
    c.AuthorName = r.Text(3);
    c.AuthorEmail = r.Text(4);
    c.Content = r.Text(5);
    c.Status = r.Text(6);
    c.IPHash = r.Text(7);
    c.CreatedAt = r.Text(8);
    c.ReviewedAt = r.OptText(9);
    c.Reply = r.Text(10);
    c.RepliedAt = r.OptText(11);
    return c;
}

}  // namespace

Found<Comment> FindComment(std::string_view id) {
    return QueryOne<Comment>(std::string(kColumns) + " FROM comments c WHERE c.id = ?", {std::string(id)},
                             readComment);
}

// The owner is looked up through the snippet, so comments whose snippet is gone are left out;
// PendingCommentsOn goes by the comment's own user_id and keeps them.
Listed<Comment> CommentsOnSnippetsOf(int64_t userID) {
    return QueryList<Comment>(std::string(kColumns) +
                                  " FROM comments c JOIN snippets s ON s.id = c.snippet_id WHERE s.user_id = ? "
                                  "ORDER BY c.created_at ASC, c.rowid ASC",
                              {userID}, readComment);
}

Listed<Comment> ApprovedComments(std::string_view snippetID) {
    return QueryList<Comment>(std::string(kColumns) +
                                  " FROM comments c WHERE c.snippet_id = ? AND c.status = 'approved' "
                                  "ORDER BY c.created_at ASC",
                              {std::string(snippetID)}, readComment);
}

Listed<ModeratedComment> ModerationComments(int64_t userID, bool admin, std::string_view status,
                                            std::string_view snippetID) {
    // The snippet's title and slug follow the row's own columns.
    std::string sql = std::string(kColumns) +
                      ", s.title, s.pub_slug FROM comments c LEFT JOIN snippets s ON s.id = c.snippet_id "
                      "WHERE (? OR c.user_id = ?)";
    // The flag is bound as a number: 1 makes the first condition true for every row, and 0 leaves
    // only the rows of userID.
    Args args = {int64_t(admin), userID};
    args.reserve(4);
    // Any other status, empty text included, adds no condition and so gives comments in every
    // state. Each condition appends its argument at once, which keeps the two in step: user 7
    // asking for "pending" on snippet "s1" binds 0, 7, "pending", "s1".
    if (status == "pending" || status == "approved" || status == "rejected") {
        sql += " AND c.status = ?";
        args.emplace_back(std::string(status));
    }
    if (!snippetID.empty()) {
        sql += " AND c.snippet_id = ?";
        args.emplace_back(std::string(snippetID));
    }
    sql += " ORDER BY c.created_at DESC LIMIT 500";
    return QueryList<ModeratedComment>(sql, args, [](const Row& r) {
        return ModeratedComment{readComment(r), r.OptText(kColumnCount), r.OptText(kColumnCount + 1)};
    });
}

// Uses the same owner condition as ModerationComments but no limit, so the count can exceed the
// 500 rows listed there.
Known<int64_t> PendingCommentCount(int64_t userID, bool admin) {
    return QueryNumber("SELECT COUNT(*) FROM comments WHERE status = 'pending' AND (? OR user_id = ?)",
                      {int64_t(admin), userID});
}

// A comment made exactly at since is not counted. The time is bound as text, so it must be written
// in the same format as created_at for the comparison to follow time.
Known<int64_t> CommentsFromSince(const std::string& ipHash, const std::string& since) {
    return QueryNumber("SELECT COUNT(*) FROM comments WHERE ip_hash = ? AND created_at > ?", {ipHash, since});
}

Listed<PendingComment> PendingCommentsOn(int64_t userID) {
    return QueryList<PendingComment>(
        "SELECT c.snippet_id, c.author_name, c.content, c.created_at, s.title FROM comments c "
        "LEFT JOIN snippets s ON s.id = c.snippet_id WHERE c.user_id = ? AND c.status = 'pending'",
        {userID}, [](const Row& row) {
            return PendingComment{row.Text(0), row.Text(1), row.Text(2), row.Text(3), row.OptText(4)};
        });
}

Listed<CommentEvent> CommentActivity(int64_t userID) {
    return QueryList<CommentEvent>(
        "SELECT snippet_id, author_name, content, status, created_at, reviewed_at FROM comments WHERE user_id = ?",
        {userID}, [](const Row& row) {
            return CommentEvent{row.Text(0), row.Text(1), row.Text(2), row.Text(3), row.Text(4), row.OptText(5)};
        });
}

// Whatever the caller put in the state and reply fields is replaced, so a new comment cannot
// arrive already approved or answered. AddComment by itself writes these fields as given.
Result AddPendingComment(Comment c) {
    c.Status = "pending";
    c.ReviewedAt.reset();
    c.Reply.clear();
    c.RepliedAt.reset();
    return AddComment(c);
}

Result AddComment(const Comment& c, Rows into) {
    return Exec(
        "INSERT INTO " + TableIn("comments", into) +
            " (id, snippet_id, user_id, author_name, author_email, content, status, ip_hash, created_at, reviewed_at, "
            "reply, replied_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {c.ID, c.SnippetID, c.UserID, c.AuthorName, c.AuthorEmail, c.Content, c.Status, c.IPHash, c.CreatedAt,
         OptArg(c.ReviewedAt), c.Reply, OptArg(c.RepliedAt)});
}

Result DeleteComment(std::string_view id) { return Exec("DELETE FROM comments WHERE id = ?", {std::string(id)}); }

Result DeleteCommentsOf(std::string_view snippetID, int64_t userID) {
    return Exec("DELETE FROM comments WHERE snippet_id = ? AND user_id = ?", {std::string(snippetID), userID});
}

// The status is stored as passed in; ApprovedComments and the filters compare it exactly, so it
// has to be spelled as they spell it.
Result ReviewComment(std::string_view id, const std::string& status, const std::string& at) {
    return Exec("UPDATE comments SET status = ?, reviewed_at = ? WHERE id = ?", {status, at, std::string(id)});
}

// Replying also approves, even a comment rejected before, and the one time given serves as both
// reply and review time.
Result SetReply(std::string_view id, const std::string& text, const std::string& at) {
    return Exec("UPDATE comments SET reply = ?, replied_at = ?, status = 'approved', reviewed_at = ? WHERE id = ?",
                {text, at, at, std::string(id)});
}

// Only the reply goes: the comment stays approved and keeps its review time. The text becomes
// empty rather than NULL, as readComment reads it with Text, while replied_at is optional.
Result ClearReply(std::string_view id) {
    return Exec("UPDATE comments SET reply = '', replied_at = NULL WHERE id = ?", {std::string(id)});
}

}  // namespace store
