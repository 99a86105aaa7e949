#include "api/snippet_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/auth_actions.h"
#include "api/convert.h"
#include "api/file_actions.h"
#include "api/pub_actions.h"
#include "api/util.h"
#include "platform/handoff.h"
#include "platform/json.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/timeutil.h"
#include "platform/utf8.h"
#include "store/snippets.h"
#include "store/store.h"
#include "store/substring.h"

namespace api {

// ---- snippets ----

namespace {

constexpr size_t kMaxTitle = 200;
constexpr size_t kMaxNote = 2000;
constexpr size_t kKeptRevisions = 20;
// Room reserved for each row a search answers, so that a large reply is written into
// one buffer instead of growing through copies.
constexpr size_t kRowBytesGuess = 16 * 1024;
constexpr std::string_view kMissingID = "缺少 id";
constexpr std::string_view kNoSnippet = "片段不存在";
constexpr std::string_view kNoRevision = "版本不存在";
constexpr std::string_view kNotCreated = "创建失败";
constexpr std::string_view kNotReadBack = "查询失败";
constexpr std::string_view kNotSaved = "保存失败";

// ---- workspace snapshot readers ----

// The site settings as the workspace edits them: texts, empty when unset or not text.
Json siteSettings() {
    Json stored = SiteOwnerSettings();
    auto text = [&](std::string_view key) { return jsonx::Str(stored, key); };
    Json site = Json::object();
    for (const auto& k : kSiteKeys) site[std::string(k.listKey)] = text(k.key);
    site["adNoticeOn"] = text("ad_notice_on") == "1";
    return site;
}

Json groupColours(int64_t userID) {
    Json settings = SettingGet(userID);
    const Json* groups = jsonx::Field(settings, "groups");
    return groups && groups->is_object() ? *groups : Json::object();
}

constexpr size_t kSnapshotBatchBytes = 1 << 20;
// A batch whose texts hold more room than this gives it back before it is filled again.
constexpr size_t kSnapshotKeptBytes = 4 * kSnapshotBatchBytes;

// Snapshot rows read, about a batch's bytes of them; the rows past used are room.
struct SnapshotBatch {
    std::vector<store::Snip> rows;
    size_t used = 0;
};

size_t textBytes(const store::SnipView& s) {
    return s.Content.size() + s.Title.size() + s.Note.size() + s.Tags.size() + s.MetaDesc.size() + 256;
}

// The workspace's snippets, newest created first, a batch at a time: the connection is
// held while a batch is read, and the batch read before is encoded and sent meanwhile
// in a thread of its own, so reading, encoding and sending overlap. A list that cannot
// be read is empty, as long as nothing of it has been read; later, the reply breaks off.
void streamSnapshotItems(int64_t userID, const http::BodySink& send) {
    std::string json;
    bool first = true;
    handoff::Worker<SnapshotBatch> encoder([&](SnapshotBatch& batch) {
        json.clear();
        store::SnipView view;
        for (size_t i = 0; i < batch.used; ++i) {
            if (!first) json += ',';
            first = false;
            store::CopySnip(view, batch.rows[i]);
            AppendSnippetJSON(json, view);
        }
        send(json);
        size_t room = 0;
        for (const auto& row : batch.rows) room += row.Content.capacity();
        if (room > kSnapshotKeptBytes) batch.rows = {};
    });
    store::SnapshotCursor at;
    SnapshotBatch batch;
    bool read = false;
    while (!at.done) {
        batch.used = 0;
        size_t bytes = 0;
        auto res = store::SnippetsNewestFirst(userID, at, [&](const store::SnipView& s) {
            if (batch.used == batch.rows.size()) batch.rows.emplace_back();
            store::CopySnip(batch.rows[batch.used++], s);
            bytes += textBytes(s);
            return bytes < kSnapshotBatchBytes;
        });
        if (!res && !read) return;
        if (!res) throw std::runtime_error(res.error);
        read = read || batch.used > 0;
        encoder.Give(batch);
        store::GiveWay();
    }
    encoder.Finish();
}


// ---- revisions ----

struct Revision {
    std::string ID, SnippetID, Title, Lang, Content, CreatedAt;
};

std::optional<Revision> findRevision(std::string_view id, int64_t userID) {
    std::optional<Revision> rev;
    store::Query("SELECT id, snippet_id, title, lang, content, created_at FROM revisions WHERE id = ? AND user_id = ?",
                 {std::string(id), userID}, [&](const store::Row& r) {
                     if (!rev) rev = Revision{r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Text(5)};
                 });
    return rev;
}

// Keeps the stored version, current since its updated_at, and prunes all but the
// newest revisions of the snippet. False when the version could not be kept: the
// caller must then not overwrite it, or it would be lost.
bool snapshotRevision(const store::Snip& stored, int64_t userID) {
    auto kept = store::Exec(
        "INSERT INTO revisions (id, snippet_id, user_id, title, lang, content, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {store::NewID(), stored.ID, userID, stored.Title, stored.Lang, stored.Content, stored.UpdatedAt});
    if (!kept) return false;
    store::Exec(
        "DELETE FROM revisions WHERE snippet_id = ?1 AND user_id = ?2 AND id NOT IN "
        "(SELECT id FROM revisions WHERE snippet_id = ?1 AND user_id = ?2 ORDER BY created_at DESC LIMIT ?3)",
        {stored.ID, userID, int64_t(kKeptRevisions)});
    return true;
}

// ---- writing snippets ----

// The row as read back after a write, answered with extra keys; 500 when it is gone.
void replyItem(Call& c, const std::string& id, std::string_view missing, Json extra = Json::object()) {
    auto row = store::FindSnippet(id, c.user->id);
    if (!row) return ReplyError(c.res, 500, missing);
    extra["item"] = SnipToJSON(std::move(*row));
    ReplyOK(c.res, std::move(extra));
}

struct NewSnippet {
    std::string title, group, lang, tags, content;
    bool starred = false;
    std::optional<std::string> starColor;
    std::string note;
    std::optional<std::string> forkOf;
};

// Inserts a row owned by the caller under a fresh identifier, created and updated now.
std::string insertSnippet(int64_t userID, const NewSnippet& s) {
    std::string id = store::NewID();
    std::string now = store::Now();
    store::Exec(
        "INSERT INTO snippets (id, user_id, title, group_name, lang, tags, content, starred, star_color, note, "
        "fork_of, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, userID, s.title, s.group, s.lang, s.tags, s.content, int64_t(s.starred), argOrNull(s.starColor), s.note,
         argOrNull(s.forkOf), now, now});
    return id;
}

// The stored tag text in the form new tags are written in, so equal lists compare equal.
std::string normalTags(const std::string& stored) {
    auto v = jsonx::Parse(stored);
    return v ? jsonx::Encode(*v, true) : stored;
}

}  // namespace

// ---- validation ----

Sanitized Sanitize(const Json& body, bool lenient) {
    Payload p;
    p.Title = TrimmedStr(body, "title");
    if (p.Title.empty()) return {std::nullopt, lenient ? "" : "标题不能为空"};
    if (utf8::RuneCount(p.Title) > kMaxTitle) {
        if (!lenient) return {std::nullopt, "标题过长"};
        p.Title = std::string(utf8::CutRunes(p.Title, kMaxTitle));
    }
    p.Group = TrimCut(jsonx::Str(body, "group"), kMaxTitle);
    if (p.Group.empty()) p.Group = "未分组";
    p.Lang = NormLang(jsonx::Str(body, "lang"));
    if (const Json* tags = jsonx::Field(body, "tags"); tags && tags->is_array())
        p.Tags = KeepTags(ArrayTexts(*tags), true);
    p.Content = jsonx::Str(body, "content");
    if (p.Content.size() > kMaxContentBytes) {
        if (!lenient) return {std::nullopt, "内容过大（上限 5MB）"};
        // Cut between characters, so the kept text stays valid.
        p.Content = std::string(utf8::CutBytes(p.Content, kMaxContentBytes));
    }
    p.Starred = jsonx::Flag(body, "starred");
    if (std::string color = jsonx::Str(body, "starColor"); IsColor(color)) p.StarColor = color;
    return {std::move(p), ""};
}

bool snippetTitleTaken(int64_t userID, std::string_view group, std::string_view title, std::string_view excludedID) {
    std::string t(utf8::TrimSpace(title));
    if (t.empty()) return false;
    return store::QueryInt(
               "SELECT 1 FROM snippets WHERE user_id = ? AND group_name = ? AND LOWER(TRIM(title)) = LOWER(?) "
               "AND id <> ? LIMIT 1",
               {userID, std::string(group), t, std::string(excludedID)})
        .has_value();
}

namespace {

// The titles tried in turn for a taken one: the title with "-" and the local time as six
// digits, then with a counter from 2 to 99 after that, each cut to fit within maximum
// characters; past them one with random digits, which is used unchecked.
class SuffixedTitles {
public:
    static constexpr int kChecked = 99;

    SuffixedTitles(std::string_view base, int maximum)
        : base_(base), limit_(maximum <= 0 ? int64_t(kMaxTitle) : maximum) {
        auto now = timeutil::Local(timeutil::Now());
        stamp_ = fmt::format("-{:02d}{:02d}{:02d}", now.hour, now.minute, now.second);
    }
    const std::string& Stamp() const { return stamp_; }
    // The checked ones, from 0 to kChecked - 1.
    std::string At(int i) const {
        if (i == 0) return with(stamp_, limit_ - int64_t(stamp_.size()) - 3);
        std::string suffix = stamp_ + "-" + std::to_string(i + 1);
        return with(suffix, limit_ - int64_t(suffix.size()));
    }
    std::string Unchecked() const {
        std::string suffix = stamp_ + "-" + rnd::Hex(2);
        return with(suffix, limit_ - int64_t(suffix.size()));
    }

private:
    // The suffixes are ASCII, so their length in bytes is their length in characters.
    std::string with(const std::string& suffix, int64_t room) const {
        size_t keep = size_t(std::max<int64_t>(1, room));
        return std::string(utf8::CutRunes(base_, keep)) + suffix;
    }

    std::string_view base_;
    int64_t limit_;
    std::string stamp_;
};

}  // namespace

std::string uniqueSnippetTitle(int64_t userID, std::string_view group, std::string_view title,
                               std::string_view excludedID, int maximum) {
    std::string base(utf8::TrimSpace(title));
    auto free = [&](const std::string& t) { return !snippetTitleTaken(userID, group, t, excludedID); };
    if (base.empty() || free(base)) return base;
    SuffixedTitles tries(base, maximum);
    for (int i = 0; i < SuffixedTitles::kChecked; ++i)
        if (std::string t = tries.At(i); free(t)) return t;
    return tries.Unchecked();
}

std::string UniqueTitles::Next(std::string_view group, std::string_view title) {
    std::string base(utf8::TrimSpace(title));
    if (base.empty()) return base;
    auto free = [&](const std::string& t) { return !snippetTitleTaken(userID_, group, t, ""); };
    Tried& seen = tried_[{std::string(group), base}];
    // A title seen taken stays taken: the caller writes each title it is given.
    if (!std::exchange(seen.taken, true) && free(base)) return base;
    SuffixedTitles tries(base, maximum_);
    if (seen.stamp != tries.Stamp()) seen = {true, tries.Stamp(), 0};
    while (seen.suffixes < SuffixedTitles::kChecked)
        if (std::string t = tries.At(seen.suffixes++); free(t)) return t;
    return tries.Unchecked();
}

// ---- actions ----

void actList(Call& c) {
    const sess::User& u = *c.user;
    Json out = {
        {"tz", serverTZ()},
        {"now", LocalNow()},
        {"annotations", listAnnotations(u.id)},
        {"attachments", listAttachments(u.id)},
        {"groups", groupColours(u.id)},
        {"site", u.is_admin == 1 ? siteSettings() : Json(nullptr)},
        {"user", {{"id", u.id}, {"username", u.username}, {"isAdmin", u.is_admin == 1}}},
        {"pendingComments", pendingCommentCount(u.id, u.is_admin == 1)},
    };
    out["csrf"] = sess::CSRF(c.res, c.req);
    int64_t uid = u.id;
    ReplyOKStreaming(c.res, std::move(out), "items",
                     [uid](const http::BodySink& send) { streamSnapshotItems(uid, send); });
}

void actSave(Call& c) {
    Json body = JSONIn(c.req);
    Sanitized in = Sanitize(body, false);
    if (!in.payload) return ReplyError(c.res, 400, in.error);
    const Payload& p = *in.payload;
    int64_t uid = c.user->id;
    std::string id = jsonx::Str(body, "id");
    std::string tags = TagsJSON(p.Tags);
    const Json* noteField = jsonx::Field(body, "note");

    std::string savedID;
    std::string_view unreadable = kNotReadBack;
    Json flags;
    {
        // Lookup, title check and write form one step: two overlapping saves cannot
        // both take the same free title.
        store::Conn lock;
        std::string lookupError;
        auto stored = store::FindSnippet(id, uid, &lookupError);
        // A failed lookup must not turn an update into a second copy.
        if (!lookupError.empty()) return ReplyError(c.res, 500, kNotReadBack);
        std::string title = uniqueSnippetTitle(uid, p.Group, p.Title, id, int(kMaxTitle));
        flags = {{"titleAdjusted", title != p.Title}, {"changed", true}};
        std::string note = noteField ? TrimCut(noteField->is_string() ? noteField->get<std::string>() : "", kMaxNote)
                                     : (stored ? stored->Note : "");
        if (!stored) {
            savedID = insertSnippet(uid, {title, p.Group, p.Lang, tags, p.Content, p.Starred, p.StarColor, note, {}});
            unreadable = kNotCreated;
        } else {
            bool versioned = title != stored->Title || p.Lang != stored->Lang || p.Content != stored->Content;
            bool changed = versioned || p.Group != stored->GroupName || normalTags(stored->Tags) != tags;
            // The kept version and the new row go to disk together, in one commit.
            store::Transaction edit;
            if (!edit) return ReplyError(c.res, 500, kNotSaved);
            if (versioned && !snapshotRevision(*stored, uid)) return ReplyError(c.res, 500, kNotSaved);
            auto r = store::Exec(
                "UPDATE snippets SET title = ?, group_name = ?, lang = ?, tags = ?, content = ?, starred = ?, "
                "star_color = ?, note = ?, updated_at = ? WHERE id = ? AND user_id = ?",
                {title, p.Group, p.Lang, tags, p.Content, int64_t(p.Starred),
                 argOrNull(p.StarColor), note,
                 changed ? store::Now() : stored->UpdatedAt, id, uid});
            // A failed update would otherwise answer the old row as if it were saved.
            if (!r || !edit.Commit()) return ReplyError(c.res, 500, kNotSaved);
            savedID = id;
            flags["changed"] = changed;
        }
    }
    replyItem(c, savedID, unreadable, std::move(flags));
}

void actDelete(Call& c) {
    std::string id = jsonx::Str(JSONIn(c.req), "id");
    if (id.empty()) return ReplyError(c.res, 400, kMissingID);
    int64_t uid = c.user->id;
    auto r = store::Exec("DELETE FROM snippets WHERE id = ? AND user_id = ?", {id, uid});
    // While the snippet may still be there, nothing that hangs on it goes.
    if (!r) return ReplyError(c.res, 500, "删除失败");
    store::Args args{id, uid};
    store::Exec("DELETE FROM annotations WHERE snippet_id = ? AND user_id = ?", args);
    store::Exec("DELETE FROM comments WHERE snippet_id = ? AND user_id = ?", args);
    store::Exec("DELETE FROM revisions WHERE snippet_id = ? AND user_id = ?", args);
    store::Exec("DELETE FROM activity_events WHERE snippet_id = ? AND user_id = ?", args);
    // Rows first: the file removal keeps files that a remaining row still names.
    auto attachments = attachmentsOfSnippet(id, uid);
    store::Exec("DELETE FROM attachments WHERE snippet_id = ? AND user_id = ?", args);
    purgeAttachmentFiles(attachments);
    ReplyOK(c.res, {{"deleted", r.changes}});
}

void actNote(Call& c) {
    Json body = JSONIn(c.req);
    std::string id = jsonx::Str(body, "id");
    if (id.empty()) return ReplyError(c.res, 400, kMissingID);
    std::string note = TrimCut(jsonx::Str(body, "note"), kMaxNote);
    auto r = store::Exec("UPDATE snippets SET note = ? WHERE id = ? AND user_id = ?", {note, id, c.user->id});
    if (!r) return ReplyError(c.res, 500, kNotSaved);
    ReplyOK(c.res, {{"id", id}, {"note", note}});
}

void actFork(Call& c) {
    Json body = JSONIn(c.req);
    std::string id = jsonx::Str(body, "id");
    if (id.empty()) return ReplyError(c.res, 400, kMissingID);
    auto src = store::FindSnippet(id, c.user->id);
    if (!src) return ReplyError(c.res, 404, "源卡片不存在");
    std::string title = TrimCut(jsonx::Str(body, "title"), kMaxTitle);
    if (title.empty()) title = src->Title;
    std::string newID =
        insertSnippet(c.user->id, {title, src->GroupName, src->Lang, src->Tags, src->Content, false, {}, "", id});
    replyItem(c, newID, kNotCreated);
}

namespace {

// The full-text query for a search text: every term as a phrase; nothing when the
// mirror cannot serve it (no mirror, no terms, a term under 3 characters).
std::optional<std::string> ftsQuery(std::string_view text) {
    if (!store::FtsUsable()) return std::nullopt;
    auto terms = utf8::Fields(text);
    if (terms.empty()) return std::nullopt;
    std::vector<std::string> phrases;
    for (auto t : terms) {
        if (utf8::RuneCount(t) < 3) return std::nullopt;
        phrases.push_back("\"" + str::ReplaceAll(t, "\"", "\"\"") + "\"");
    }
    return str::Join(phrases, " AND ");
}

// The row numbers of the full-text hits, which are the snippets' own; nothing as for
// FtsSearchIDs.
std::optional<std::vector<int64_t>> ftsHits(std::string_view text) {
    auto query = ftsQuery(text);
    if (!query) return std::nullopt;
    std::vector<int64_t> rows;
    auto r = store::Query("SELECT rowid FROM snippets_fts WHERE snippets_fts MATCH ?", {*query},
                          [&](const store::Row& row) { rows.push_back(row.Int(0)); });
    if (!r) return std::nullopt;
    return rows;
}

// The caller's newest hits, at most the limit, in the search order: the order comes
// from the index alone, so only the kept rows are read. Nothing when it fails.
std::optional<std::vector<int64_t>> newestHits(int64_t userID, std::vector<int64_t> hits) {
    std::sort(hits.begin(), hits.end());
    std::vector<int64_t> kept;
    auto r = store::QueryWhile(
        "SELECT rowid FROM snippets INDEXED BY idx_snippets_updated WHERE user_id = ? ORDER BY updated_at DESC",
        {userID}, [&](const store::Row& row) {
            if (std::binary_search(hits.begin(), hits.end(), row.Int(0))) kept.push_back(row.Int(0));
            return kept.size() < kSearchLimit;
        });
    if (!r) return std::nullopt;
    return kept;
}

// The caller's newest rows that hold the search text in a searched column, at most
// the limit, in the search order. Only the searched columns are read, each once.
std::optional<std::vector<int64_t>> newestContaining(int64_t userID, std::string_view text) {
    store::Substring needle(text);
    std::vector<int64_t> kept;
    auto r = store::QueryWhile(
        "SELECT rowid, title, group_name, tags, note, content FROM snippets INDEXED BY idx_snippets_updated "
        "WHERE user_id = ? ORDER BY updated_at DESC",
        {userID}, [&](const store::Row& row) {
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

}  // namespace

std::optional<std::vector<std::string>> FtsSearchIDs(std::string_view text) {
    auto query = ftsQuery(text);
    if (!query) return std::nullopt;
    std::vector<std::string> ids;
    auto r = store::Query("SELECT snippet_id FROM snippets_fts WHERE snippets_fts MATCH ?", {*query},
                          [&](const store::Row& row) { ids.push_back(row.Text(0)); });
    if (!r) return std::nullopt;
    return ids;
}

namespace {

// Search texts the engine would take too long over are refused before it is asked.
constexpr size_t kSearchTerms = 32;
constexpr size_t kSearchChars = 500;

}  // namespace

std::string SearchRefusal(std::string_view q) {
    if (utf8::Fields(q).size() > kSearchTerms) return "搜索词过多（最多 32 个词）";
    if (utf8::RuneCount(q) > kSearchChars) return "搜索内容过长（最多 500 个字符）";
    return {};
}

void actSearch(Call& c) {
    int64_t uid = c.user->id;
    std::string q(utf8::TrimSpace(c.req.Query("q")));
    if (std::string why = SearchRefusal(q); !why.empty()) return ReplyError(c.res, 400, why);
    store::Deadline deadline(kSearchTime);
    // The rows are written straight into the reply: a search may answer megabytes.
    std::optional<ArrayReply> reply;
    auto start = [&](std::string_view engine) { reply.emplace(c.res, Json{{"engine", std::string(engine)}}, "items"); };
    auto add = [&](const store::SnipView& s) { AppendSnippetJSON(reply->Add(), s); };
    auto finish = [&] {
        if (deadline.Passed()) return ReplyError(c.res, 503, "搜索超时，请换用更具体的搜索词");
        reply->Finish();
    };
    auto addRows = [&](const std::vector<int64_t>& rowids) {
        c.res.body.reserve(c.res.body.size() + rowids.size() * kRowBytesGuess);
        return bool(store::SnippetsByRowid(rowids, uid, add));
    };
    if (q.empty()) {
        start("none");
        return finish();
    }
    {
        // The hits, their order and their rows as one state of the store.
        store::Transaction reading(store::Transaction::Kind::Read);
        if (auto hits = ftsHits(q)) {
            start("fts");
            if (hits->empty()) return finish();
            if (auto kept = newestHits(uid, std::move(*hits)); kept && addRows(*kept)) return finish();
        }
    }
    if (deadline.Passed()) return finish();
    start("like");
    {
        store::Transaction reading(store::Transaction::Kind::Read);
        auto kept = newestContaining(uid, q);
        if (!kept || !addRows(*kept)) start("like");
    }
    finish();
}

void actRevisions(Call& c) {
    std::string id = c.req.Query("id");
    if (id.empty()) return ReplyError(c.res, 400, kMissingID);
    int64_t uid = c.user->id;
    if (!store::FindSnippet(id, uid)) return ReplyError(c.res, 404, kNoSnippet);
    Json items = Json::array();
    // Lengths and line counts come from the engine, so contents are not read out; line
    // feeds are counted in bytes, since LENGTH of text stops at a NUL character.
    auto r = store::Query(
        "SELECT id, title, lang, LENGTH(content), CASE WHEN content = '' THEN 0 ELSE "
        "LENGTH(CAST(content AS BLOB)) - LENGTH(CAST(REPLACE(content, char(10), '') AS BLOB)) + 1 END, created_at "
        "FROM revisions WHERE snippet_id = ? AND user_id = ? ORDER BY created_at DESC",
        {id, uid}, [&](const store::Row& row) {
            items.push_back({{"id", row.Text(0)},
                             {"title", row.Text(1)},
                             {"lang", row.Text(2)},
                             {"bytes", row.Int(3)},
                             {"lines", row.Int(4)},
                             {"createdAt", row.Text(5)}});
        });
    if (!r) return ReplyError(c.res, 500, kNotReadBack);
    ReplyOK(c.res, {{"items", std::move(items)}});
}

void actRevisionGet(Call& c) {
    auto rev = findRevision(c.req.Query("id"), c.user->id);
    if (!rev) return ReplyError(c.res, 404, kNoRevision);
    ReplyOK(c.res, {{"revision",
                     {{"id", rev->ID},
                      {"snippetId", rev->SnippetID},
                      {"title", rev->Title},
                      {"lang", rev->Lang},
                      {"content", rev->Content},
                      {"createdAt", rev->CreatedAt}}}});
}

void actRevisionRestore(Call& c) {
    std::string id = jsonx::Str(JSONIn(c.req), "id");
    int64_t uid = c.user->id;
    std::string snippetID;
    {
        // The comparison, the snapshot and the update see one state of the snippet, and
        // the snapshot and the update reach the disk in one commit.
        store::Conn lock;
        auto rev = findRevision(id, uid);
        if (!rev) return ReplyError(c.res, 404, kNoRevision);
        auto cur = store::FindSnippet(rev->SnippetID, uid);
        if (!cur) return ReplyError(c.res, 404, kNoSnippet);
        if (cur->Title == rev->Title && cur->Lang == rev->Lang && cur->Content == rev->Content)
            return ReplyError(c.res, 400, "当前内容与该版本一致，无需恢复");
        store::Transaction restore;
        if (!restore || !snapshotRevision(*cur, uid)) return ReplyError(c.res, 500, kNotSaved);
        auto r = store::Exec(
            "UPDATE snippets SET title = ?, lang = ?, content = ?, updated_at = ? WHERE id = ? AND user_id = ?",
            {rev->Title, rev->Lang, rev->Content, store::Now(), cur->ID, uid});
        if (!r || !restore.Commit()) return ReplyError(c.res, 500, kNotSaved);
        snippetID = cur->ID;
    }
    replyItem(c, snippetID, kNotReadBack);
}

// ---- group rename and todo states ----

namespace {

constexpr std::string_view kLevel = " / ";

struct GroupRename {
    std::string from, to;
    bool withChildren;

    // The new name of a group path, or nothing when the rename leaves it.
    std::optional<std::string> Apply(const std::string& group) const {
        if (group == from) return to;
        if (withChildren && group.starts_with(from + std::string(kLevel))) return to + group.substr(from.size());
        return std::nullopt;
    }
};

std::string_view groupRenameProblem(const std::string& from, const std::string& to) {
    if (from.empty()) return "缺少原分组名";
    if (to.empty()) return "新分组名不能为空";
    if (utf8::RuneCount(from) > 200 || utf8::RuneCount(to) > 200) return "分组名过长（最多 200 字）";
    if (to.find_first_of("\r\n") != std::string::npos) return "分组名不能包含换行";
    if (to == from) return "新旧分组名相同";
    if (to.starts_with('/') || to.ends_with('/')) return "分组名不能以「/」开头或结尾";
    if (to.starts_with(from + std::string(kLevel))) return "新名称不能是原分组的下级分组";
    return {};
}

// Moves the caller's snippets; group paths are compared as text, since "%" and "_"
// are ordinary characters of a name.
int64_t moveSnippets(int64_t userID, const GroupRename& r) {
    store::Result res;
    if (r.withChildren) {
        auto n = static_cast<int64_t>(utf8::RuneCount(r.from));
        res = store::Exec(
            "UPDATE snippets SET group_name = ? || substr(group_name, ?) "
            "WHERE user_id = ? AND (group_name = ? OR substr(group_name, 1, ?) = ?)",
            {r.to, n + 1, userID, r.from, n + int64_t(kLevel.size()), r.from + std::string(kLevel)});
    } else {
        res = store::Exec("UPDATE snippets SET group_name = ? WHERE user_id = ? AND group_name = ?",
                          {r.to, userID, r.from});
    }
    return res ? res.changes : 0;
}

int64_t moveGroupColors(int64_t userID, const GroupRename& r) {
    int64_t moved = 0;
    SettingUpdate(userID, [&](Json& s) {
        const Json* groups = jsonx::Field(s, "groups");
        if (!groups || !groups->is_object()) return false;
        Json renamed = Json::object();
        for (const auto& [name, color] : groups->items()) {
            auto to = r.Apply(name);
            if (to) ++moved;
            renamed[to.value_or(name)] = color;
        }
        if (moved == 0) return false;
        s["groups"] = std::move(renamed);
        return true;
    });
    return moved;
}

// YYYY-MM-DD naming a day of the calendar.
bool isDate(std::string_view s) {
    if (!DateShaped(s)) return false;
    auto num = [&](size_t at, size_t len) {
        int v = 0;
        for (size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    return timeutil::ValidDate(num(0, 4), num(5, 2), num(8, 2));
}

bool isTodoStatus(std::string_view s) { return s.empty() || s == "todo" || s == "doing" || s == "done"; }

}  // namespace

void actGroupRename(Call& c) {
    Json body = JSONIn(c.req);
    GroupRename r{TrimmedStr(body, "from"), TrimmedStr(body, "to"), jsonx::Flag(body, "withChildren")};
    if (auto problem = groupRenameProblem(r.from, r.to); !problem.empty()) {
        ReplyError(c.res, 400, problem);
        return;
    }
    int64_t renamed = moveSnippets(c.user->id, r);
    int64_t starMoved = moveGroupColors(c.user->id, r);
    ReplyOK(c.res, {{"from", r.from}, {"to", r.to}, {"renamed", renamed}, {"starMoved", starMoved}});
}

void actTodoSet(Call& c) {
    Json body = JSONIn(c.req);
    std::string id = TrimmedStr(body, "id");
    std::string status = jsonx::Str(body, "status");
    std::string due = TrimmedStr(body, "due");
    std::string_view problem;
    if (id.empty()) problem = "缺少片段 id";
    else if (!isTodoStatus(status)) problem = "状态取值不合法";
    else if (!due.empty() && !isDate(due)) problem = "提醒日期格式应为 YYYY-MM-DD";
    if (!problem.empty()) {
        ReplyError(c.res, 400, problem);
        return;
    }
    auto res = store::Exec("UPDATE snippets SET todo_status = ?, due_at = ? WHERE id = ? AND user_id = ?",
                           {status, due.empty() ? store::Arg(nullptr) : store::Arg(due), id, c.user->id});
    auto item = store::FindSnippet(id, c.user->id);
    if (!item) {
        bool changed = res && res.changes > 0;
        ReplyError(c.res, changed ? 500 : 404, changed ? "查询失败" : "片段不存在或无权修改");
        return;
    }
    ReplyOK(c.res, {{"item", SnipToJSON(*item)}});
}

void actTodoList(Call& c) {
    std::vector<store::Snip> rows;
    auto res = store::QuerySnippets(
        "WHERE user_id = ? AND todo_status <> '' ORDER BY "
        "CASE todo_status WHEN 'doing' THEN 0 WHEN 'todo' THEN 1 ELSE 2 END, "
        "CASE WHEN due_at IS NULL OR due_at = '' THEN 1 ELSE 0 END, due_at ASC, updated_at DESC",
        {c.user->id}, rows);
    if (!res) {
        ReplyError(c.res, 500, "查询失败");
        return;
    }
    Json items = Json::array();
    for (const auto& s : rows) items.push_back(SnipToJSON(s));
    ReplyOK(c.res, {{"items", items}});
}

// ---- annotations ----

namespace {

constexpr size_t kAnnoTextMax = 2000;
constexpr size_t kAnnoColorMax = 16;

// The annotations on the snippets of the reader (bound first, twice), with the
// author's names.
constexpr std::string_view kAnnoSelect =
    "SELECT a.id, a.user_id, a.snippet_id, a.kind, a.block_index, a.line_no, a.offset_start, a.offset_end, "
    "a.quote_text, a.note, a.color, a.parent_id, a.created_at, u.display_name, u.username, a.user_id = ? "
    "FROM annotations a JOIN snippets s ON s.id = a.snippet_id AND s.user_id = ? "
    "LEFT JOIN users u ON u.id = a.user_id ";

annoRow readAnno(const store::Row& r) {
    annoRow a;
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

std::vector<annoRow> queryAnnos(int64_t reader, std::string_view suffix, store::Args args) {
    args.insert(args.begin(), {reader, reader});
    std::vector<annoRow> out;
    store::Query(std::string(kAnnoSelect) + std::string(suffix), args,
                 [&](const store::Row& r) { out.push_back(readAnno(r)); });
    return out;
}

int64_t notNegative(int64_t v) { return v < 0 ? 0 : v; }

// What anno_save stores, once the body has passed its checks.
struct annoFields {
    std::string kind;
    std::string snippetID;  // new annotations only
    int64_t blockIndex = 0, lineNo = 0, offStart = 0, offEnd = 0;
    std::string quoteText, note;
    std::optional<std::string> color;
    std::optional<std::string> parentID;
};

struct refusal {
    int status;
    std::string_view message;
};
using check = std::optional<refusal>;

check badRequest(std::string_view message) { return refusal{400, message}; }

// The fields of a reply: the parent's anchor, no colour.
check replyFields(const Call& c, const Json& body, annoFields& f) {
    std::string parentID = TrimmedStr(body, "parentId");
    if (f.kind != "reply") return badRequest("标注类型不合法");
    if (parentID.empty()) return badRequest("缺少父批注");
    auto parent = findAnnotation(parentID, c.user->id, false);
    if (!parent) return refusal{404, "父批注不存在"};
    if (f.note.empty()) return badRequest("回复内容不能为空");
    f.snippetID = parent->SnippetID;
    f.blockIndex = parent->BlockIndex;
    f.lineNo = parent->LineNo;
    f.offStart = parent->OffStart;
    f.offEnd = parent->OffEnd;
    f.quoteText = parent->QuoteText;
    f.parentID = parent->ID;
    return std::nullopt;
}

// The fields of a line or quote annotation from the body.
check anchorFields(const Call& c, const Json& body, bool isNew, annoFields& f) {
    f.blockIndex = NumberField(body, "blockIndex");  // negative: the body text outside code blocks
    f.lineNo = notNegative(NumberField(body, "lineNo"));
    f.offStart = notNegative(NumberField(body, "offsetStart"));
    f.offEnd = notNegative(NumberField(body, "offsetEnd"));
    f.quoteText = TrimCut(jsonx::Str(body, "quoteText"), kAnnoTextMax);
    if (std::string color = jsonx::Str(body, "color"); !color.empty()) f.color = TrimCut(color, kAnnoColorMax);
    if (f.kind == "line" && f.lineNo < 1) return badRequest("行号不合法");
    if (f.kind == "quote" && f.offStart >= f.offEnd) return badRequest("选区不合法");
    if (!isNew) return std::nullopt;
    f.snippetID = TrimmedStr(body, "snippetId");
    if (f.snippetID.empty()) return badRequest("缺少 snippetId");
    if (!store::FindSnippet(f.snippetID, c.user->id)) return refusal{404, "片段不存在"};
    return std::nullopt;
}

// The stored annotation as the caller's own, else as anyone's on the caller's snippets.
std::optional<annoRow> readBack(const std::string& id, int64_t userID) {
    if (auto own = findAnnotation(id, userID, true)) return own;
    return findAnnotation(id, userID, false);
}

}  // namespace

Json annoToJSON(const annoRow& a) {
    std::string author = a.AuthorName.value_or("");
    if (author.empty()) author = a.AuthorUsername.value_or("");
    return Json::object({
        {"id", a.ID},
        {"snippetId", a.SnippetID},
        {"kind", a.Kind},
        {"blockIndex", a.BlockIndex},
        {"lineNo", a.LineNo},
        {"offsetStart", a.OffStart},
        {"offsetEnd", a.OffEnd},
        {"quoteText", a.QuoteText},
        {"note", a.Note},
        {"color", textOrNull(a.Color)},
        {"parentId", textOrNull(a.ParentID)},
        {"userId", a.UserID},
        {"author", author},
        {"mine", a.IsMine == 1},
        {"createdAt", a.CreatedAt},
    });
}

std::optional<annoRow> findAnnotation(std::string_view id, int64_t userID, bool ownOnly) {
    auto rows = ownOnly ? queryAnnos(userID, "WHERE a.id = ? AND a.user_id = ?", {std::string(id), userID})
                        : queryAnnos(userID, "WHERE a.id = ?", {std::string(id)});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

Json listAnnotations(int64_t userID) {
    Json out = Json::array();
    for (const auto& a : queryAnnos(userID, "ORDER BY a.created_at ASC", {})) out.push_back(annoToJSON(a));
    return out;
}

void actAnnoSave(Call& c) {
    Json body = JSONIn(c.req);
    annoFields f;
    f.kind = jsonx::Str(body, "kind");
    if (f.kind.empty()) f.kind = "line";
    if (f.kind != "line" && f.kind != "quote" && f.kind != "reply") {
        ReplyError(c.res, 400, "标注类型不合法");
        return;
    }
    f.note = TrimCut(jsonx::Str(body, "note"), kAnnoTextMax);
    std::string id = TrimmedStr(body, "id");
    bool isNew = id.empty();
    bool reply = f.kind == "reply" || !TrimmedStr(body, "parentId").empty();
    check problem = reply ? replyFields(c, body, f) : anchorFields(c, body, isNew, f);
    if (!problem && reply && !isNew) problem = badRequest("回复不可编辑");
    if (problem) {
        ReplyError(c.res, problem->status, problem->message);
        return;
    }
    store::Arg color = argOrNull(f.color);
    if (!isNew) {
        auto stored = findAnnotation(id, c.user->id, true);
        if (!stored) {
            ReplyError(c.res, 404, "标注不存在");
            return;
        }
        // Sent as a line or quote, a reply would become one that still answers its parent.
        if (stored->Kind == "reply" || stored->ParentID.value_or("") != "") {
            ReplyError(c.res, 400, "回复不可编辑");
            return;
        }
        store::Exec(
            "UPDATE annotations SET kind = ?, block_index = ?, line_no = ?, offset_start = ?, offset_end = ?, "
            "quote_text = ?, note = ?, color = ? WHERE id = ? AND user_id = ?",
            {f.kind, f.blockIndex, f.lineNo, f.offStart, f.offEnd, f.quoteText, f.note, color, id, c.user->id});
    } else {
        id = store::NewID();
        store::Exec(
            "INSERT INTO annotations (id, user_id, snippet_id, kind, block_index, line_no, offset_start, offset_end, "
            "quote_text, note, color, parent_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, c.user->id, f.snippetID, f.kind, f.blockIndex, f.lineNo, f.offStart, f.offEnd, f.quoteText, f.note,
             color, argOrNull(f.parentID), store::Now()});
    }
    auto item = readBack(id, c.user->id);
    if (!item) {
        ReplyError(c.res, 500, isNew ? "创建失败" : "查询失败");
        return;
    }
    ReplyOK(c.res, {{"item", annoToJSON(*item)}});
}

void actAnnoDel(Call& c) {
    std::string id = jsonx::Str(JSONIn(c.req), "id");
    if (id.empty()) {
        ReplyError(c.res, 400, "缺少 id");
        return;
    }
    // The caller's annotation and the caller's replies to it (also when someone else
    // wrote it), each with its whole thread, replies to replies included, so that no
    // reply is left pointing at a removed row.
    auto r = store::Exec(
        "WITH RECURSIVE thread(id) AS (SELECT id FROM annotations WHERE (id = ? OR parent_id = ?) AND user_id = ? "
        "UNION SELECT a.id FROM annotations a JOIN thread t ON a.parent_id = t.id) "
        "DELETE FROM annotations WHERE id IN (SELECT id FROM thread)",
        {id, id, c.user->id});
    if (!r) {
        ReplyError(c.res, 500, "删除失败");
        return;
    }
    ReplyOK(c.res, {{"deleted", r.changes}});
}

}  // namespace api
