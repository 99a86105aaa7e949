#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "api/base.h"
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

// The pending comments the user moderates, as replies show them: 0 when the count
// cannot be read.
int64_t pendingComments(const sess::User& u);
// A free public slug: the first 12 characters of a fresh identifier that no snippet
// uses as its slug, tried 5 times; then 20 characters of two identifiers, unchecked.
std::string newPubSlug(const std::function<std::string()>& freshID = store::NewID);
// Chooses the salt of the commenters' address hashes. Called once at start-up; throws
// rnd::RandomFailure when the random source fails.
void InitCommentSalt();
// 17 random letters and digits, the same for the whole process.
const std::string& commentSalt();

}  // namespace api
