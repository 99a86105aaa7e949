#include "api/pub_actions.h"

#include <chrono>
#include <vector>

#include <re2/re2.h>

#include "api/util.h"
#include "platform/crypto.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/timeutil.h"
#include "platform/utf8.h"
#include "pub/data.h"
#include "store/comments.h"
#include "store/objects.h"
#include "store/snippets.h"

namespace api {

namespace {

constexpr size_t kNameMax = 24;
constexpr size_t kContentMin = 2;
constexpr size_t kContentMax = 1000;
constexpr size_t kEmailMax = 120;
// Replies go through backups, whose import keeps at most this much of one.
constexpr size_t kReplyMax = 5000;
constexpr int kCommentsPerMinute = 3;
constexpr size_t kPublicListMax = 200;
constexpr size_t kExcerptLength = 140;

constexpr std::string_view kNoSnippet = "片段不存在或无权访问";
constexpr std::string_view kNotPublic = "内容不存在或未公开";
constexpr std::string_view kNoComment = "留言不存在或无权操作";
constexpr std::string_view kNotSaved = "保存失败";

const RE2 kEmail(R"([^@\s]+@[^@\s]+\.[^@\s]+)");

std::string trimmed(std::string_view s) { return std::string(utf8::TrimSpace(s)); }

std::string randomAlnum(size_t n) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Bytes from 248 up are dropped so that every character is equally likely.
    constexpr unsigned kUsable = 256 - 256 % kAlphabet.size();
    std::string out;
    while (out.size() < n) {
        for (unsigned char b : rnd::Bytes(n)) {
            if (b < kUsable && out.size() < n) out += kAlphabet[b % kAlphabet.size()];
        }
    }
    return out;
}

std::string addressHash(std::string_view remoteIP) { return crypto::SHA256Hex(std::string(remoteIP) + commentSalt()); }

// The comment when the user may moderate it: an administrator every one, anyone
// else those on their own snippets; another's is not found.
store::Found<store::Comment> moderatable(const sess::User& u, std::string_view id) {
    auto row = store::FindComment(id);
    if (row && u.is_admin != 1 && row->UserID != u.id) return {std::nullopt, store::Status::Missing()};
    return row;
}

// The comment named by the body's id when the caller may moderate it; nothing after
// answering 404, or the failure when it could not be read.
std::optional<store::Comment> moderatedComment(Call& c, const Json& body) {
    auto row = moderatable(*c.user, jsonx::Str(body, "id"));
    if (!row) replyMissing(c.res, row.status, kNoComment);
    return std::move(row.row);
}

// The moderation answer after a change: the comment read back and the pending count.
void answerModerated(Call& c, const std::string& id, Json fields) {
    auto row = moderatable(*c.user, id);
    if (!row) {
        ReplyError(c.res, 500, "查询失败");
        return;
    }
    fields["item"] = store::CommentToJSON(*row);
    fields["pending"] = pendingComments(*c.user);
    ReplyOK(c.res, std::move(fields));
}

// The keys that the list entry and the post view share.
Json publicCommon(const store::PublicPost& p) {
    return Json{
        {"slug", p.Slug},
        {"title", p.Title},
        {"group", p.Group},
        {"lang", p.Lang},
        {"tags", store::TagsArray(p.Tags)},
        {"author", p.Author},  // the user name, never the display name
        {"publishedAt", store::TextOrNull(p.PublishedAt)},
        {"updatedAt", p.UpdatedAt},
    };
}

Json publicListItem(const store::PublicPost& p) {
    Json item = publicCommon(p);
    item["id"] = p.ID;
    item["excerpt"] = pub::publicExcerpt(p.Content, kExcerptLength);
    item["commentCount"] = p.CommentCount;
    item["pinned"] = p.Pinned == 1;
    return item;
}

// A post as readers see it: no identifier.
Json publicViewItem(const store::PublicPost& p) {
    Json item = publicCommon(p);
    item["content"] = p.Content;
    item["note"] = p.Note;
    return item;
}

// The caller's snippet named by the body's id, changed by change (false when its write
// failed) and answered as read back afterwards.
void changeOwnSnippet(Call& c, const std::function<bool(const store::Snip&, const Json&)>& change) {
    Json body = JSONIn(c.req);
    auto snip = store::FindSnippet(jsonx::Str(body, "id"), c.user->id);
    if (!snip) return replyMissing(c.res, snip.status, kNoSnippet);
    // A failed write would otherwise answer the old row as if it were changed.
    if (!change(*snip, body)) return ReplyError(c.res, 500, kNotSaved);
    auto after = store::FindSnippet(snip->ID, c.user->id);
    if (!after) {
        ReplyError(c.res, 500, "查询失败");
        return;
    }
    ReplyOK(c.res, {{"item", store::SnipToJSON(std::move(*after))}});
}

// The snippet's approved comments as comment objects, oldest first; none when they
// cannot be read, as for a post without comments.
Json approvedComments(std::string_view snippetID) {
    Json out = Json::array();
    for (const auto& r : store::ApprovedComments(snippetID).OrEmpty()) out.push_back(store::CommentToJSON(r));
    return out;
}

// The first refusal of a comment's fields, or empty text.
std::string_view commentFieldsProblem(const std::string& name, const std::string& content, const std::string& email) {
    size_t nameLen = utf8::RuneCount(name);
    if (nameLen < 1 || nameLen > kNameMax) return "昵称需为 1-24 个字符";
    size_t contentLen = utf8::RuneCount(content);
    if (contentLen < kContentMin) return "留言至少 2 个字";
    if (contentLen > kContentMax) return "留言过长（上限 1000 字）";
    if (!email.empty() && !RE2::FullMatch(email, kEmail)) return "邮箱格式不正确";
    if (utf8::RuneCount(email) > kEmailMax) return "邮箱过长";
    return {};
}

}  // namespace

const std::string& commentSalt() {
    static const std::string salt = randomAlnum(17);
    return salt;
}

void InitCommentSalt() { commentSalt(); }

int64_t pendingComments(const sess::User& u) { return store::PendingCommentCount(u.id, u.is_admin == 1).value_or(0); }

std::string newPubSlug(const std::function<std::string()>& freshID) {
    for (int i = 0; i < 5; ++i) {
        std::string slug = freshID().substr(0, 12);
        // A candidate that cannot be looked up counts as taken.
        if (!store::SlugTaken(slug).value_or(true)) return slug;
    }
    std::string joined = freshID();
    joined += freshID();
    return joined.substr(0, 20);
}

// ---- publishing flags ----

void actPublish(Call& c) {
    changeOwnSnippet(c, [&](const store::Snip& s, const Json&) {
        // The free-slug check and the write as one commit, so two publishes cannot
        // take the same slug.
        store::Transaction publishing;
        std::string slug = s.PubSlug && !s.PubSlug->empty() ? *s.PubSlug : newPubSlug();
        return publishing && store::Publish(s.ID, c.user->id, slug, store::Now()) && publishing.Commit();
    });
}

void actUnpublish(Call& c) {
    changeOwnSnippet(c, [&](const store::Snip& s, const Json&) { return bool(store::Unpublish(s.ID, c.user->id)); });
}

void actPin(Call& c) {
    changeOwnSnippet(c, [&](const store::Snip& s, const Json& body) {
        return bool(store::SetPinned(s.ID, c.user->id, jsonx::Flag(body, "pinned")));
    });
}

void actAdminUnpublish(Call& c) {
    if (!store::UnpublishSlug(TrimmedStr(JSONIn(c.req), "slug"))) return ReplyError(c.res, 500, kNotSaved);
    ReplyOK(c.res);
}

// ---- public actions ----

void actPublicList(Call& c) {
    auto rows = store::PublicPosts(int64_t(kPublicListMax));
    if (!rows.ok()) {
        ReplyError(c.res, 500, "查询失败");
        return;
    }
    Json items = Json::array();
    for (const auto& p : rows.rows) items.push_back(publicListItem(p));
    ReplyOK(c.res, {{"items", items}});
}

void actPublicView(Call& c) {
    std::string slug = trimmed(c.req.Query("slug"));
    auto post = slug.empty() ? store::Found<store::PublicPost>{std::nullopt, store::Status::Missing()}
                             : store::PublicPostBySlug(slug);
    if (!post) return replyMissing(c.res, post.status, kNotPublic);
    // The visitor's token for commenting; this creates the visitor's session.
    std::string csrf = sess::CSRF(c.res, c.req);
    ReplyOK(c.res, {{"item", publicViewItem(*post)}, {"comments", approvedComments(post->ID)}, {"csrf", csrf}});
}

void actPublicComment(Call& c) {
    Json body = JSONIn(c.req);
    auto target = store::PublishedSnippetOwner(TrimmedStr(body, "slug"));
    if (!target) return replyMissing(c.res, target.status, kNotPublic);
    std::string name = TrimmedStr(body, "name");
    std::string content = trimmed(str::ReplaceAll(jsonx::Str(body, "content"), "\r\n", "\n"));
    std::string email = TrimmedStr(body, "email");
    if (auto problem = commentFieldsProblem(name, content, email); !problem.empty()) {
        ReplyError(c.res, 400, problem);
        return;
    }
    std::string hash = addressHash(c.req.remoteIP);
    std::string id = store::NewID();
    {
        // The count and the insert as one step, so simultaneous comments cannot all
        // pass the limit.
        store::Conn lock;
        auto now = timeutil::Now();
        auto recent = store::CommentsFromSince(hash, timeutil::StampUTC(now - std::chrono::seconds(60)));
        // Without the count the limit cannot be kept.
        if (!recent.ok()) return ReplyError(c.res, 500, "创建失败");
        if (recent.value >= kCommentsPerMinute) {
            ReplyError(c.res, 429, "留言太频繁，请稍后再试");
            return;
        }
        store::Comment comment;
        comment.ID = id;
        comment.SnippetID = target->ID;
        comment.UserID = target->UserID;
        comment.AuthorName = name;
        comment.AuthorEmail = email;
        comment.Content = content;
        comment.IPHash = hash;
        comment.CreatedAt = timeutil::StampUTC(now);
        if (!store::AddPendingComment(comment)) return ReplyError(c.res, 500, "创建失败");
    }
    auto row = store::FindComment(id);
    if (!row) {
        ReplyError(c.res, 500, "创建失败");
        return;
    }
    ReplyOK(c.res, {{"item", store::CommentToJSON(*row)}});
}

void actCommentList(Call& c) {
    bool admin = c.user->is_admin == 1;
    auto items =
        store::ModerationObjects(c.user->id, admin, trimmed(c.req.Query("status")), trimmed(c.req.Query("snippetId")));
    if (!items.ok()) {
        ReplyError(c.res, 500, "查询失败");
        return;
    }
    ReplyOK(c.res, {{"items", std::move(items).OrEmpty()}, {"pending", pendingComments(*c.user)}, {"isAdmin", admin}});
}

void actCommentReview(Call& c) {
    Json body = JSONIn(c.req);
    auto row = moderatedComment(c, body);
    if (!row) return;
    std::string act = jsonx::Str(body, "act");
    if (act == "delete") {
        // A delete that failed must not answer that the comment is gone.
        if (!store::DeleteComment(row->ID)) return ReplyError(c.res, 500, "删除失败");
        ReplyOK(c.res, {{"deleted", true}, {"item", nullptr}, {"pending", pendingComments(*c.user)}});
        return;
    }
    if (act != "approve" && act != "reject") {
        ReplyError(c.res, 400, "未知操作");
        return;
    }
    if (!store::ReviewComment(row->ID, act == "approve" ? "approved" : "rejected", store::Now()))
        return ReplyError(c.res, 500, kNotSaved);
    answerModerated(c, row->ID, {{"deleted", false}});
}

void actCommentReply(Call& c) {
    Json body = JSONIn(c.req);
    auto row = moderatedComment(c, body);
    if (!row) return;
    std::string text = TrimmedStr(body, "text");
    if (utf8::RuneCount(text) > kReplyMax) {
        ReplyError(c.res, 400, "回复过长（上限 5000 字）");
        return;
    }
    // A reply is shown under the post, so it approves the comment (one statement: the
    // reply and the review are written together).
    auto r = text.empty() ? store::ClearReply(row->ID) : store::SetReply(row->ID, text, store::Now());
    if (!r) return ReplyError(c.res, 500, kNotSaved);
    answerModerated(c, row->ID, Json::object());
}

}  // namespace api
