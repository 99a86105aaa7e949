#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/base.h"
#include "platform/json.h"
#include "store/store.h"

namespace api {

void actPublish(Call& c);
void actUnpublish(Call& c);
void actPin(Call& c);
void actAdminUnpublish(Call& c);
void actPublicList(Call& c);
void actPublicView(Call& c);
void actPublicComment(Call& c);
void actCommentList(Call& c);
void actCommentReview(Call& c);
void actCommentReply(Call& c);

// A comment as read. The snippet's title and slug are read only for the moderation list.
struct commentRow {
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
    std::optional<std::string> SnippetTitle;
    std::optional<std::string> SnippetSlug;
};

// A published snippet as the public actions and pages read it.
struct pubRow {
    std::string ID, Slug, Title, Group, Lang, Tags, Content, Note, Author;
    std::optional<std::string> PublishedAt;
    std::string UpdatedAt;
    int64_t Pinned = 0;
    int64_t CommentCount = 0;
};
// The order of every public list: pinned first, then the newest publication (snippets
// without one last), then the identifier descending.
constexpr std::string_view kPublicOrder = "ORDER BY s.pinned DESC, s.published_at DESC, s.id DESC";
// Published snippets with their owner's user name and approved-comment count; suffix
// (fixed text of the caller) follows the condition on the public flag, values go in
// args. A public snippet without slug is left out.
std::vector<pubRow> queryPublic(std::string_view suffix, const store::Args& args, store::Result* result = nullptr);

// The comment object of the replies: never the e-mail address or the address hash.
Json commentToJSON(const commentRow& c);

// A free public slug: the first 12 characters of a fresh identifier that no snippet
// uses as its slug, tried 5 times; then 20 characters of two identifiers, unchecked.
std::string newPubSlug(const std::function<std::string()>& freshID = store::NewID);
// The comment with that identifier, whoever owns it.
std::optional<commentRow> findCommentRow(std::string_view id);
// Every comment on the user's snippets, whoever's they were, oldest first.
std::vector<commentRow> commentsOnSnippetsOf(int64_t userID);
// The snippet's approved comments, oldest first: as rows and as comment objects.
std::vector<commentRow> approvedCommentRows(std::string_view snippetID);
Json approvedComments(std::string_view snippetID);
// The moderation list: comments with their snippet's title and slug (empty text when
// gone), newest first, at most 500; every user's for an administrator, else those on
// the user's snippets. A status of the three and a snippet filter when given.
// Nothing when the query fails.
std::optional<Json> moderationItems(int64_t userID, bool admin, std::string_view status = {},
                                    std::string_view snippetID = {});
// Pending comments on the user's snippets, or on every snippet for an administrator.
int64_t pendingCommentCount(int64_t userID, bool isAdmin);
// Content reduced to plain words for a list entry: code, markup and punctuation runs
// dropped, white space collapsed, at most n code points.
std::string publicExcerpt(std::string_view content, size_t n);

// Chooses the salt of the commenters' address hashes. Called once at start-up; throws
// rnd::RandomFailure when the random source fails.
void InitCommentSalt();
// 17 random letters and digits, the same for the whole process.
const std::string& commentSalt();

}  // namespace api
