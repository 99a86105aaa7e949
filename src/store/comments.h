#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

// The comments table: visitors' comments on published snippets, their review and the
// owner's reply.
namespace store {

// One row of comments.
struct Comment {
    std::string ID;
    std::string SnippetID;
    int64_t UserID = 0;  // the snippet's owner when the comment was written
    std::string AuthorName;
    std::string AuthorEmail;
    std::string Content;
    std::string Status;
    std::string IPHash;
    std::string CreatedAt;
    std::optional<std::string> ReviewedAt;
    std::string Reply;
    std::optional<std::string> RepliedAt;
};

// A comment of the moderation list, with its snippet's title and slug (none when the
// snippet is gone).
struct ModeratedComment {
    Comment comment;
    std::optional<std::string> SnippetTitle;
    std::optional<std::string> SnippetSlug;
};

// A comment waiting for its review, with its snippet's title.
struct PendingComment {
    std::string SnippetID;
    std::string AuthorName;
    std::string Content;
    std::string CreatedAt;
    std::optional<std::string> SnippetTitle;
};

// A comment as the activity timeline tells it.
struct CommentEvent {
    std::string SnippetID;
    std::string AuthorName;
    std::string Content;
    std::string Status;
    std::string CreatedAt;
    std::optional<std::string> ReviewedAt;
};

// The comment with that identifier, whoever owns it.
Found<Comment> FindComment(std::string_view id);
// Every comment on the user's snippets, whoever's they were, oldest first.
Listed<Comment> CommentsOnSnippetsOf(int64_t userID);
// The snippet's approved comments, oldest first.
Listed<Comment> ApprovedComments(std::string_view snippetID);
// The moderation list, newest first, at most 500; every user's for an administrator,
// else those on the user's snippets. A status of the three and a snippet filter when
// given.
Listed<ModeratedComment> ModerationComments(int64_t userID, bool admin, std::string_view status,
                                            std::string_view snippetID);
// Pending comments on the user's snippets, or on every snippet for an administrator.
Known<int64_t> PendingCommentCount(int64_t userID, bool admin);
// Comments from one address hash written after a time.
Known<int64_t> CommentsFromSince(const std::string& ipHash, const std::string& since);
// The pending comments on the user's snippets.
Listed<PendingComment> PendingCommentsOn(int64_t userID);
// The comments on the user's snippets for the activity timeline.
Listed<CommentEvent> CommentActivity(int64_t userID);

// A visitor's new comment, pending review (every field but the review and reply).
Result AddPendingComment(Comment c);
// A comment of a backup, every field as given.
Result AddComment(const Comment& c, Rows into = Rows::Live);
Result DeleteComment(std::string_view id);
Result DeleteCommentsOf(std::string_view snippetID, int64_t userID);
Result ReviewComment(std::string_view id, const std::string& status, const std::string& at);
// A reply approves the comment; an empty one is taken back and leaves the status.
Result SetReply(std::string_view id, const std::string& text, const std::string& at);
Result ClearReply(std::string_view id);

}  // namespace store
