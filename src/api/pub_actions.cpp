#include "api/pub_actions.h"

#include <chrono>
#include <vector>

#include <re2/re2.h>

#include "api/convert.h"
#include "api/util.h"
#include "platform/crypto.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/timeutil.h"
#include "platform/utf8.h"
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

const RE2 kFence(R"((?s)```.*?```)");
const RE2 kInlineCode(R"(`([^`]*)`)");
const RE2 kHeadingMark(R"((?m)^\s{0,3}#{1,6}\s*)");
const RE2 kImage(R"(!\[[^\]]*\]\([^)]*\))");
const RE2 kLink(R"(\[([^\]]*)\]\([^)]*\))");
const RE2 kMarkRun(R"([>*_\[\]()!|-]+)");
const RE2 kEmail(R"([^@\s]+@[^@\s]+\.[^@\s]+)");

std::string trimmed(std::string_view s) { return std::string(utf8::TrimSpace(s)); }

// Words of s joined by single blanks.
std::string collapseSpace(std::string_view s) {
    std::string out;
    bool gap = false;
    for (size_t i = 0; i < s.size();) {
        size_t w = 0;
        char32_t cp = utf8::Decode(s, i, w);
        if (utf8::IsSpace(cp)) {
            gap = true;
        } else {
            if (gap && !out.empty()) out += ' ';
            gap = false;
            out.append(s.substr(i, w));
        }
        i += w;
    }
    return out;
}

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

// ---- comments ----

constexpr std::string_view kCommentColumns =
    "SELECT c.id, c.snippet_id, c.user_id, c.author_name, c.author_email, c.content, c.status, c.ip_hash, "
    "c.created_at, c.reviewed_at, c.reply, c.replied_at";

commentRow readComment(const store::Row& r) {
    commentRow c;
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
    if (r.Count() > 13) {
        c.SnippetTitle = r.OptText(12);
        c.SnippetSlug = r.OptText(13);
    }
    return c;
}

std::vector<commentRow> queryComments(const std::string& sql, const store::Args& args,
                                      store::Result* result = nullptr) {
    std::vector<commentRow> out;
    auto r = store::Query(sql, args, [&](const store::Row& row) { out.push_back(readComment(row)); });
    if (result) *result = r;
    return out;
}

// The comment when the user may moderate it: an administrator every one, anyone
// else those on their own snippets.
std::optional<commentRow> moderatable(const sess::User& u, std::string_view id) {
    auto row = findCommentRow(id);
    if (row && (u.is_admin == 1 || row->UserID == u.id)) return row;
    return std::nullopt;
}

// The comment named by the body's id when the caller may moderate it; nothing after
// answering 404.
std::optional<commentRow> moderatedComment(Call& c, const Json& body) {
    auto row = moderatable(*c.user, jsonx::Str(body, "id"));
    if (!row) ReplyError(c.res, 404, kNoComment);
    return row;
}

// The moderation answer after a change: the comment read back and the pending count.
void answerModerated(Call& c, const std::string& id, Json fields) {
    auto row = moderatable(*c.user, id);
    if (!row) {
        ReplyError(c.res, 500, "查询失败");
        return;
    }
    fields["item"] = commentToJSON(*row);
    fields["pending"] = pendingCommentCount(c.user->id, c.user->is_admin == 1);
    ReplyOK(c.res, std::move(fields));
}

// ---- public snippets ----

constexpr std::string_view kPublicSelect =
    "SELECT s.id, s.pub_slug, s.title, s.group_name, s.lang, s.tags, s.content, s.note, u.username, "
    "s.published_at, s.updated_at, s.pinned, "
    "(SELECT COUNT(*) FROM comments c WHERE c.snippet_id = s.id AND c.status = 'approved') "
    "FROM snippets s JOIN users u ON u.id = s.user_id WHERE s.is_public = 1 ";

// The keys that the list entry and the post view share.
Json publicCommon(const pubRow& p) {
    return Json{
        {"slug", p.Slug},
        {"title", p.Title},
        {"group", p.Group},
        {"lang", p.Lang},
        {"tags", tagsArray(p.Tags)},
        {"author", p.Author},  // the user name, never the display name
        {"publishedAt", textOrNull(p.PublishedAt)},
        {"updatedAt", p.UpdatedAt},
    };
}

Json publicListItem(const pubRow& p) {
    Json item = publicCommon(p);
    item["id"] = p.ID;
    item["excerpt"] = publicExcerpt(p.Content, kExcerptLength);
    item["commentCount"] = p.CommentCount;
    item["pinned"] = p.Pinned == 1;
    return item;
}

// A post as readers see it: no identifier.
Json publicViewItem(const pubRow& p) {
    Json item = publicCommon(p);
    item["content"] = p.Content;
    item["note"] = p.Note;
    return item;
}

// The caller's snippet named by the body's id, changed by change and answered as
// read back afterwards.
void changeOwnSnippet(Call& c, const std::function<void(const store::Snip&, const Json&)>& change) {
    Json body = JSONIn(c.req);
    auto snip = store::FindSnippet(jsonx::Str(body, "id"), c.user->id);
    if (!snip) {
        ReplyError(c.res, 404, kNoSnippet);
        return;
    }
    change(*snip, body);
    auto after = store::FindSnippet(snip->ID, c.user->id);
    if (!after) {
        ReplyError(c.res, 500, "查询失败");
        return;
    }
    ReplyOK(c.res, {{"item", SnipToJSON(*after)}});
}

struct commentTarget {
    std::string snippetID;
    int64_t owner = 0;
};

std::optional<commentTarget> publicSnippetBySlug(const std::string& slug) {
    std::optional<commentTarget> t;
    store::Query("SELECT id, user_id FROM snippets WHERE pub_slug = ? AND is_public = 1 LIMIT 1", {slug},
                 [&](const store::Row& r) { t = commentTarget{r.Text(0), r.Int(1)}; });
    return t;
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

// ---- shared helpers ----

std::vector<pubRow> queryPublic(std::string_view suffix, const store::Args& args, store::Result* result) {
    std::vector<pubRow> out;
    auto done = store::Query(std::string(kPublicSelect) + std::string(suffix), args, [&](const store::Row& r) {
        if (r.IsNull(1)) return;  // a public snippet without slug has no address
        out.push_back(pubRow{r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Text(5), r.Text(6),
                             r.Text(7), r.Text(8), r.OptText(9), r.Text(10), r.Int(11), r.Int(12)});
    });
    if (result) *result = done;
    return out;
}

const std::string& commentSalt() {
    static const std::string salt = randomAlnum(17);
    return salt;
}

void InitCommentSalt() { commentSalt(); }

Json commentToJSON(const commentRow& c) {
    return Json{
        {"id", c.ID},
        {"snippetId", c.SnippetID},
        {"authorName", c.AuthorName},
        {"content", c.Content},
        {"status", c.Status},
        {"createdAt", c.CreatedAt},
        {"reviewedAt", textOrNull(c.ReviewedAt)},
        {"reply", c.Reply},
        {"repliedAt", textOrNull(c.RepliedAt)},
    };
}

std::string newPubSlug(const std::function<std::string()>& freshID) {
    for (int i = 0; i < 5; ++i) {
        std::string slug = freshID().substr(0, 12);
        if (store::QueryInt("SELECT COUNT(*) FROM snippets WHERE pub_slug = ?", {slug}).value_or(1) == 0) return slug;
    }
    std::string joined = freshID();
    joined += freshID();
    return joined.substr(0, 20);
}

std::optional<commentRow> findCommentRow(std::string_view id) {
    auto rows = queryComments(std::string(kCommentColumns) + " FROM comments c WHERE c.id = ?", {std::string(id)});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

std::vector<commentRow> commentsOnSnippetsOf(int64_t userID) {
    return queryComments(std::string(kCommentColumns) +
                             " FROM comments c JOIN snippets s ON s.id = c.snippet_id WHERE s.user_id = ? "
                             "ORDER BY c.created_at ASC, c.rowid ASC",
                         {userID});
}

std::vector<commentRow> approvedCommentRows(std::string_view snippetID) {
    return queryComments(std::string(kCommentColumns) +
                             " FROM comments c WHERE c.snippet_id = ? AND c.status = 'approved' "
                             "ORDER BY c.created_at ASC",
                         {std::string(snippetID)});
}

Json approvedComments(std::string_view snippetID) {
    Json out = Json::array();
    for (const auto& r : approvedCommentRows(snippetID)) out.push_back(commentToJSON(r));
    return out;
}

int64_t pendingCommentCount(int64_t userID, bool isAdmin) {
    return store::QueryInt("SELECT COUNT(*) FROM comments WHERE status = 'pending' AND (? OR user_id = ?)",
                           {int64_t(isAdmin), userID})
        .value_or(0);
}

std::string publicExcerpt(std::string_view content, size_t n) {
    std::string s(content);
    RE2::GlobalReplace(&s, kFence, " ");
    RE2::GlobalReplace(&s, kInlineCode, " \\1 ");
    RE2::GlobalReplace(&s, kHeadingMark, "");
    RE2::GlobalReplace(&s, kImage, " ");
    RE2::GlobalReplace(&s, kLink, "\\1");
    RE2::GlobalReplace(&s, kMarkRun, " ");
    return std::string(utf8::CutRunes(collapseSpace(s), n));
}

// ---- publishing flags ----

void actPublish(Call& c) {
    changeOwnSnippet(c, [&](const store::Snip& s, const Json&) {
        // The free-slug check and the write as one step, so two publishes cannot
        // take the same slug.
        store::Conn lock;
        std::string slug = s.PubSlug && !s.PubSlug->empty() ? *s.PubSlug : newPubSlug();
        store::Exec("UPDATE snippets SET is_public = 1, pub_slug = ?, published_at = ? WHERE id = ? AND user_id = ?",
                    {slug, store::Now(), s.ID, c.user->id});
    });
}

void actUnpublish(Call& c) {
    changeOwnSnippet(c, [&](const store::Snip& s, const Json&) {
        store::Exec("UPDATE snippets SET is_public = 0 WHERE id = ? AND user_id = ?", {s.ID, c.user->id});
    });
}

void actPin(Call& c) {
    changeOwnSnippet(c, [&](const store::Snip& s, const Json& body) {
        store::Exec("UPDATE snippets SET pinned = ? WHERE id = ? AND user_id = ?",
                    {int64_t(jsonx::Flag(body, "pinned")), s.ID, c.user->id});
    });
}

void actAdminUnpublish(Call& c) {
    store::Exec("UPDATE snippets SET is_public = 0 WHERE pub_slug = ? AND is_public = 1",
                {TrimmedStr(JSONIn(c.req), "slug")});
    ReplyOK(c.res);
}

// ---- public actions ----

void actPublicList(Call& c) {
    store::Result res;
    auto rows = queryPublic(std::string(kPublicOrder) + " LIMIT ?", {int64_t(kPublicListMax)}, &res);
    if (!res) {
        ReplyError(c.res, 500, "查询失败");
        return;
    }
    Json items = Json::array();
    for (const auto& p : rows) items.push_back(publicListItem(p));
    ReplyOK(c.res, {{"items", items}});
}

void actPublicView(Call& c) {
    std::string slug = trimmed(c.req.Query("slug"));
    std::vector<pubRow> rows;
    if (!slug.empty()) rows = queryPublic("AND s.pub_slug = ? LIMIT 1", {slug});
    if (rows.empty()) {
        ReplyError(c.res, 404, kNotPublic);
        return;
    }
    // The visitor's token for commenting; this creates the visitor's session.
    std::string csrf = sess::CSRF(c.res, c.req);
    ReplyOK(c.res, {{"item", publicViewItem(rows.front())}, {"comments", approvedComments(rows.front().ID)},
                    {"csrf", csrf}});
}

void actPublicComment(Call& c) {
    Json body = JSONIn(c.req);
    auto target = publicSnippetBySlug(TrimmedStr(body, "slug"));
    if (!target) {
        ReplyError(c.res, 404, kNotPublic);
        return;
    }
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
        auto recent = store::QueryInt("SELECT COUNT(*) FROM comments WHERE ip_hash = ? AND created_at > ?",
                                      {hash, timeutil::StampUTC(now - std::chrono::seconds(60))});
        if (recent.value_or(0) >= kCommentsPerMinute) {
            ReplyError(c.res, 429, "留言太频繁，请稍后再试");
            return;
        }
        store::Exec(
            "INSERT INTO comments (id, snippet_id, user_id, author_name, author_email, content, status, ip_hash, "
            "created_at) VALUES (?, ?, ?, ?, ?, ?, 'pending', ?, ?)",
            {id, target->snippetID, target->owner, name, email, content, hash, timeutil::StampUTC(now)});
    }
    auto row = findCommentRow(id);
    if (!row) {
        ReplyError(c.res, 500, "创建失败");
        return;
    }
    ReplyOK(c.res, {{"item", commentToJSON(*row)}});
}

// ---- moderation ----

std::optional<Json> moderationItems(int64_t userID, bool admin, std::string_view status, std::string_view snippetID) {
    std::string sql = std::string(kCommentColumns) +
                      ", s.title, s.pub_slug FROM comments c LEFT JOIN snippets s ON s.id = c.snippet_id "
                      "WHERE (? OR c.user_id = ?)";
    store::Args args = {int64_t(admin), userID};
    args.reserve(4);
    if (status == "pending" || status == "approved" || status == "rejected") {
        sql += " AND c.status = ?";
        args.emplace_back(std::string(status));
    }
    if (!snippetID.empty()) {
        sql += " AND c.snippet_id = ?";
        args.emplace_back(std::string(snippetID));
    }
    sql += " ORDER BY c.created_at DESC LIMIT 500";
    store::Result res;
    auto rows = queryComments(sql, args, &res);
    if (!res) return std::nullopt;
    Json items = Json::array();
    for (const auto& r : rows) {
        Json item = commentToJSON(r);
        item["snippetTitle"] = r.SnippetTitle.value_or("");
        item["snippetSlug"] = r.SnippetSlug.value_or("");
        items.push_back(std::move(item));
    }
    return items;
}

void actCommentList(Call& c) {
    bool admin = c.user->is_admin == 1;
    auto items = moderationItems(c.user->id, admin, trimmed(c.req.Query("status")), trimmed(c.req.Query("snippetId")));
    if (!items) {
        ReplyError(c.res, 500, "查询失败");
        return;
    }
    ReplyOK(c.res, {{"items", std::move(*items)}, {"pending", pendingCommentCount(c.user->id, admin)}, {"isAdmin", admin}});
}

void actCommentReview(Call& c) {
    Json body = JSONIn(c.req);
    auto row = moderatedComment(c, body);
    if (!row) return;
    std::string act = jsonx::Str(body, "act");
    if (act == "delete") {
        store::Exec("DELETE FROM comments WHERE id = ?", {row->ID});
        ReplyOK(c.res, {{"deleted", true},
                        {"item", nullptr},
                        {"pending", pendingCommentCount(c.user->id, c.user->is_admin == 1)}});
        return;
    }
    if (act != "approve" && act != "reject") {
        ReplyError(c.res, 400, "未知操作");
        return;
    }
    store::Exec("UPDATE comments SET status = ?, reviewed_at = ? WHERE id = ?",
                {std::string(act == "approve" ? "approved" : "rejected"), store::Now(), row->ID});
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
    if (text.empty()) {
        store::Exec("UPDATE comments SET reply = '', replied_at = NULL WHERE id = ?", {row->ID});
    } else {
        // A reply is shown under the post, so it approves the comment.
        std::string now = store::Now();
        store::Exec("UPDATE comments SET reply = ?, replied_at = ?, status = 'approved', reviewed_at = ? WHERE id = ?",
                    {text, now, now, row->ID});
    }
    answerModerated(c, row->ID, Json::object());
}

}  // namespace api
