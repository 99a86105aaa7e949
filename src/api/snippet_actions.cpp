#include "api/snippet_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/auth_actions.h"
#include "api/file_actions.h"
#include "api/pub_actions.h"
#include "api/util.h"
#include "platform/handoff.h"
#include "platform/json.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/timeutil.h"
#include "platform/utf8.h"
#include "store/activity.h"
#include "store/annotations.h"
#include "store/attachments.h"
#include "store/comments.h"
#include "store/objects.h"
#include "store/revisions.h"
#include "store/search.h"
#include "store/settings.h"
#include "store/snippets.h"
#include "store/store.h"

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
// The snapshot gives what it could read: a part that cannot be read is empty.

// The site settings as the workspace edits them: texts, empty when unset or not text.
Json siteSettings() {
    Json stored = store::SiteOwnerSettings().value_or(Json::object());
    auto text = [&](std::string_view key) { return jsonx::Str(stored, key); };
    Json site = Json::object();
    for (const auto& k : store::kSiteKeys) site[std::string(k.listKey)] = text(k.key);
    site["adNoticeOn"] = text("ad_notice_on") == "1";
    return site;
}

Json groupColours(int64_t userID) {
    Json settings = store::SettingGet(userID).value_or(Json::object());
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
            store::AppendSnippetJSON(json, view);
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

// Keeps the stored version, current since its updated_at, and prunes all but the
// newest revisions of the snippet. False when the version could not be kept: the
// caller must then not overwrite it, or it would be lost.
bool snapshotRevision(const store::Snip& stored) {
    return store::KeepVersion(stored) && store::PruneRevisions(stored.ID, stored.UserID, int64_t(kKeptRevisions));
}

// ---- writing snippets ----

// The row as read back after a write, answered with extra keys; 500 when it is gone.
void replyItem(Call& c, const std::string& id, std::string_view missing, Json extra = Json::object()) {
    auto row = store::FindSnippet(id, c.user->id);
    if (!row) return ReplyError(c.res, 500, missing);
    extra["item"] = store::SnipToJSON(std::move(*row));
    ReplyOK(c.res, std::move(extra));
}

// Inserts a row owned by the caller under a fresh identifier, created and updated now;
// its identifier, nothing when the insert failed.
std::optional<std::string> insertSnippet(int64_t userID, const store::NewSnippet& s) {
    auto in = store::InsertSnippet(userID, s, store::Now());
    if (!in.result) return std::nullopt;
    return in.id;
}

// What a snippet's delete removed: its row count and the attachment rows whose files go.
struct Removed {
    int64_t snippets = 0;
    std::vector<store::Attachment> attachments;
};

// The snippet and everything that hangs on it, in one commit; nothing when any of it
// failed, and then nothing is removed.
std::optional<Removed> removeSnippet(const std::string& id, int64_t uid) {
    store::Transaction removing;
    if (!removing) return std::nullopt;
    auto snippet = store::DeleteSnippet(id, uid);
    auto attachments = store::AttachmentsOfSnippet(id, uid);
    bool removed = snippet && store::DeleteAnnotationsOf(id, uid) && store::DeleteCommentsOf(id, uid) &&
                   store::DeleteRevisionsOf(id, uid) && store::DeleteEventsOf(id, uid) && attachments.ok() &&
                   store::DeleteAttachmentsOf(id, uid) && removing.Commit();
    if (!removed) return std::nullopt;
    return Removed{snippet.changes, std::move(attachments).OrEmpty()};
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

bool snippetTitleTaken(int64_t userID, std::string_view group, std::string_view title, std::string_view excludedID,
                       store::Rows in) {
    std::string t(utf8::TrimSpace(title));
    if (t.empty()) return false;
    // Unknown, a title counts as free: the save goes on with it as sent.
    return store::SnippetTitleTaken(userID, group, t, excludedID, in).value_or(false);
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
    auto free = [&](const std::string& t) { return !snippetTitleTaken(userID_, group, t, "", in_); };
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
        {"annotations", store::AnnotationObjects(u.id).OrEmpty()},
        {"attachments", listAttachments(u.id).OrEmpty()},
        {"groups", groupColours(u.id)},
        {"site", u.is_admin == 1 ? siteSettings() : Json(nullptr)},
        {"user", {{"id", u.id}, {"username", u.username}, {"isAdmin", u.is_admin == 1}}},
        {"pendingComments", pendingComments(u)},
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
    Payload& p = *in.payload;
    int64_t uid = c.user->id;
    std::string id = jsonx::Str(body, "id");
    const Json* noteField = jsonx::Field(body, "note");

    std::string savedID;
    std::string_view unreadable = kNotReadBack;
    Json flags;
    {
        // Lookup, title check and write form one step: two overlapping saves cannot
        // both take the same free title.
        store::Conn lock;
        auto stored = store::FindSnippet(id, uid);
        // A failed lookup must not turn an update into a second copy.
        if (!stored && !stored.status.NotFound()) return ReplyError(c.res, 500, kNotReadBack);
        store::NewSnippet fields{uniqueSnippetTitle(uid, p.Group, p.Title, id, int(kMaxTitle)),
                                 p.Group,
                                 p.Lang,
                                 TagsJSON(p.Tags),
                                 std::move(p.Content),
                                 p.Starred,
                                 p.StarColor,
                                 noteField ? TrimCut(noteField->is_string() ? noteField->get<std::string>() : "", kMaxNote)
                                           : (stored ? stored->Note : ""),
                                 {}};
        flags = {{"titleAdjusted", fields.title != p.Title}, {"changed", true}};
        if (!stored) {
            auto inserted = insertSnippet(uid, fields);
            if (!inserted) return ReplyError(c.res, 500, kNotCreated);
            savedID = *inserted;
            unreadable = kNotCreated;
        } else {
            bool versioned =
                fields.title != stored->Title || fields.lang != stored->Lang || fields.content != stored->Content;
            bool changed = versioned || fields.group != stored->GroupName || normalTags(stored->Tags) != fields.tags;
            // The kept version and the new row go to disk together, in one commit.
            store::Transaction edit;
            if (!edit) return ReplyError(c.res, 500, kNotSaved);
            if (versioned && !snapshotRevision(*stored)) return ReplyError(c.res, 500, kNotSaved);
            auto r = store::UpdateSnippet(id, uid, fields, changed ? store::Now() : stored->UpdatedAt);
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
    auto removed = removeSnippet(id, c.user->id);
    if (!removed) return ReplyError(c.res, 500, "删除失败");
    // Files only after the commit: the file removal keeps files that a row still names.
    purgeAttachmentFiles(removed->attachments);
    ReplyOK(c.res, {{"deleted", removed->snippets}});
}

void actNote(Call& c) {
    Json body = JSONIn(c.req);
    std::string id = jsonx::Str(body, "id");
    if (id.empty()) return ReplyError(c.res, 400, kMissingID);
    std::string note = TrimCut(jsonx::Str(body, "note"), kMaxNote);
    auto r = store::SetSnippetNote(id, c.user->id, note);
    if (!r) return ReplyError(c.res, 500, kNotSaved);
    ReplyOK(c.res, {{"id", id}, {"note", note}});
}

void actFork(Call& c) {
    Json body = JSONIn(c.req);
    std::string id = jsonx::Str(body, "id");
    if (id.empty()) return ReplyError(c.res, 400, kMissingID);
    auto src = store::FindSnippet(id, c.user->id);
    if (!src) return replyMissing(c.res, src.status, "源卡片不存在");
    std::string title = TrimCut(jsonx::Str(body, "title"), kMaxTitle);
    if (title.empty()) title = src->Title;
    auto newID =
        insertSnippet(c.user->id, {title, src->GroupName, src->Lang, src->Tags, std::move(src->Content), false, {}, "", id});
    if (!newID) return ReplyError(c.res, 500, kNotCreated);
    replyItem(c, *newID, kNotCreated);
}

void actSearch(Call& c) {
    int64_t uid = c.user->id;
    std::string q(utf8::TrimSpace(c.req.Query("q")));
    if (std::string why = store::SearchRefusal(q); !why.empty()) return ReplyError(c.res, 400, why);
    store::Deadline deadline(store::kSearchTime);
    // The rows are written straight into the reply: a search may answer megabytes.
    std::optional<ArrayReply> reply;
    auto start = [&](std::string_view engine) { reply.emplace(c.res, Json{{"engine", std::string(engine)}}, "items"); };
    auto add = [&](const store::SnipView& s) { store::AppendSnippetJSON(reply->Add(), s); };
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
        if (auto hits = store::FtsHitRows(q)) {
            start("fts");
            if (hits->empty()) return finish();
            if (auto kept = store::NewestHits(uid, std::move(*hits)); kept && addRows(*kept)) return finish();
        }
    }
    if (deadline.Passed()) return finish();
    start("like");
    {
        store::Transaction reading(store::Transaction::Kind::Read);
        auto kept = store::NewestContaining(uid, q);
        if (!kept || !addRows(*kept)) start("like");
    }
    finish();
}

void actRevisions(Call& c) {
    std::string id = c.req.Query("id");
    if (id.empty()) return ReplyError(c.res, 400, kMissingID);
    int64_t uid = c.user->id;
    if (auto snippet = store::FindSnippet(id, uid); !snippet)
        return replyMissing(c.res, snippet.status, kNoSnippet, kNotReadBack);
    auto entries = store::RevisionEntries(id, uid);
    if (!entries.ok()) return ReplyError(c.res, 500, kNotReadBack);
    Json items = Json::array();
    for (const auto& e : entries.rows)
        items.push_back({{"id", e.ID},
                         {"title", e.Title},
                         {"lang", e.Lang},
                         {"bytes", e.Bytes},
                         {"lines", e.Lines},
                         {"createdAt", e.CreatedAt}});
    ReplyOK(c.res, {{"items", std::move(items)}});
}

void actRevisionGet(Call& c) {
    auto rev = store::FindRevision(c.req.Query("id"), c.user->id);
    if (!rev) return replyMissing(c.res, rev.status, kNoRevision);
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
        auto rev = store::FindRevision(id, uid);
        if (!rev) return replyMissing(c.res, rev.status, kNoRevision);
        auto cur = store::FindSnippet(rev->SnippetID, uid);
        if (!cur) return replyMissing(c.res, cur.status, kNoSnippet);
        if (cur->Title == rev->Title && cur->Lang == rev->Lang && cur->Content == rev->Content)
            return ReplyError(c.res, 400, "当前内容与该版本一致，无需恢复");
        store::Transaction restore;
        if (!restore || !snapshotRevision(*cur)) return ReplyError(c.res, 500, kNotSaved);
        auto r = store::RestoreSnippetVersion(cur->ID, uid, rev->Title, rev->Lang, rev->Content, store::Now());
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

// The number of snippets moved; nothing when the move failed.
std::optional<int64_t> moveSnippets(int64_t userID, const GroupRename& r) {
    auto res = store::MoveGroup(userID, r.from, r.to, r.withChildren);
    if (!res) return std::nullopt;
    return res.changes;
}

// The number of group colours moved; nothing when they could not be written back.
std::optional<int64_t> moveGroupColors(int64_t userID, const GroupRename& r) {
    int64_t moved = 0;
    bool saved = store::SettingUpdate(userID, [&](Json& s) {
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
    if (!saved) return std::nullopt;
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
    // The snippets and their group colours move in one commit.
    store::Transaction renaming;
    auto renamed = renaming ? moveSnippets(c.user->id, r) : std::nullopt;
    auto starMoved = renamed ? moveGroupColors(c.user->id, r) : std::nullopt;
    if (!starMoved || !renaming.Commit()) return ReplyError(c.res, 500, "重命名失败");
    ReplyOK(c.res, {{"from", r.from}, {"to", r.to}, {"renamed", *renamed}, {"starMoved", *starMoved}});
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
    auto res = store::SetTodo(id, c.user->id, status, due.empty() ? std::nullopt : std::optional<std::string>(due));
    // A failed update would otherwise answer the old state as if it were set.
    if (!res) return ReplyError(c.res, 500, kNotSaved);
    auto item = store::FindSnippet(id, c.user->id);
    if (!item) {
        // Found by neither the update nor the read: none of the caller's.
        if (item.status.NotFound() && res.changes == 0) return ReplyError(c.res, 404, "片段不存在或无权修改");
        return replyReadFailed(c.res, item.status, kNotReadBack);
    }
    ReplyOK(c.res, {{"item", store::SnipToJSON(std::move(*item))}});
}

void actTodoList(Call& c) {
    auto rows = store::TodoSnippets(c.user->id);
    if (!rows.ok()) {
        ReplyError(c.res, 500, "查询失败");
        return;
    }
    Json items = Json::array();
    for (auto& s : rows.rows) items.push_back(store::SnipToJSON(std::move(s)));
    ReplyOK(c.res, {{"items", items}});
}

// ---- annotations ----

namespace {

constexpr size_t kAnnoTextMax = 2000;
constexpr size_t kAnnoColorMax = 16;

int64_t notNegative(int64_t v) { return v < 0 ? 0 : v; }

struct refusal {
    int status;
    std::string_view message;
};
using check = std::optional<refusal>;

check badRequest(std::string_view message) { return refusal{400, message}; }

// A read by key that gave no row: 404 when the key names none, else the read's failure.
check missingOrFailed(const store::Status& read, std::string_view missing) {
    if (read.NotFound()) return refusal{404, missing};
    auto [status, text] = readFailure(read);
    return refusal{status, text};
}

// The fields of a reply: the parent's anchor, no colour.
check replyFields(const Call& c, const Json& body, store::Annotation& f) {
    std::string parentID = TrimmedStr(body, "parentId");
    if (f.Kind != "reply") return badRequest("标注类型不合法");
    if (parentID.empty()) return badRequest("缺少父批注");
    auto parent = store::FindAnnotation(parentID, c.user->id, false);
    if (!parent) return missingOrFailed(parent.status, "父批注不存在");
    if (f.Note.empty()) return badRequest("回复内容不能为空");
    f.SnippetID = parent->SnippetID;
    f.BlockIndex = parent->BlockIndex;
    f.LineNo = parent->LineNo;
    f.OffStart = parent->OffStart;
    f.OffEnd = parent->OffEnd;
    f.QuoteText = parent->QuoteText;
    f.ParentID = parent->ID;
    return std::nullopt;
}

// The fields of a line or quote annotation from the body.
check anchorFields(const Call& c, const Json& body, bool isNew, store::Annotation& f) {
    f.BlockIndex = NumberField(body, "blockIndex");  // negative: the body text outside code blocks
    f.LineNo = notNegative(NumberField(body, "lineNo"));
    f.OffStart = notNegative(NumberField(body, "offsetStart"));
    f.OffEnd = notNegative(NumberField(body, "offsetEnd"));
    f.QuoteText = TrimCut(jsonx::Str(body, "quoteText"), kAnnoTextMax);
    if (std::string color = jsonx::Str(body, "color"); !color.empty()) f.Color = TrimCut(color, kAnnoColorMax);
    if (f.Kind == "line" && f.LineNo < 1) return badRequest("行号不合法");
    if (f.Kind == "quote" && f.OffStart >= f.OffEnd) return badRequest("选区不合法");
    if (!isNew) return std::nullopt;
    f.SnippetID = TrimmedStr(body, "snippetId");
    if (f.SnippetID.empty()) return badRequest("缺少 snippetId");
    if (auto snippet = store::FindSnippet(f.SnippetID, c.user->id); !snippet)
        return missingOrFailed(snippet.status, "片段不存在");
    return std::nullopt;
}

// Checks the body and writes the annotation it describes, a new one when id is empty:
// the refusal, or nothing with id naming the written annotation.
check writeAnnotation(const Call& c, const Json& body, std::string& id) {
    store::Annotation f;
    f.Kind = jsonx::Str(body, "kind");
    if (f.Kind.empty()) f.Kind = "line";
    if (f.Kind != "line" && f.Kind != "quote" && f.Kind != "reply") return badRequest("标注类型不合法");
    f.Note = TrimCut(jsonx::Str(body, "note"), kAnnoTextMax);
    bool isNew = id.empty();
    // The checks and the write are one commit: an annotation never outlives a snippet
    // that a delete removes meanwhile.
    store::Transaction writing;
    if (!writing) return refusal{500, isNew ? kNotCreated : kNotSaved};
    bool reply = f.Kind == "reply" || !TrimmedStr(body, "parentId").empty();
    check problem = reply ? replyFields(c, body, f) : anchorFields(c, body, isNew, f);
    if (!problem && reply && !isNew) problem = badRequest("回复不可编辑");
    if (problem) return problem;
    f.UserID = c.user->id;
    if (!isNew) {
        auto stored = store::FindAnnotation(id, c.user->id, true);
        if (!stored) return missingOrFailed(stored.status, "标注不存在");
        // Sent as a line or quote, a reply would become one that still answers its parent.
        if (stored->Kind == "reply" || stored->ParentID.value_or("") != "") return badRequest("回复不可编辑");
        f.ID = id;
        if (!store::UpdateAnnotation(f) || !writing.Commit()) return refusal{500, kNotSaved};
    } else {
        id = store::NewID();
        f.ID = id;
        f.CreatedAt = store::Now();
        if (!store::AddAnnotation(f) || !writing.Commit()) return refusal{500, kNotCreated};
    }
    return std::nullopt;
}

// The stored annotation as the caller's own, else as anyone's on the caller's snippets.
store::Found<store::Annotation> readBack(const std::string& id, int64_t userID) {
    if (auto own = store::FindAnnotation(id, userID, true)) return own;
    return store::FindAnnotation(id, userID, false);
}

}  // namespace

void actAnnoSave(Call& c) {
    Json body = JSONIn(c.req);
    std::string id = TrimmedStr(body, "id");
    bool isNew = id.empty();
    if (auto problem = writeAnnotation(c, body, id)) return ReplyError(c.res, problem->status, problem->message);
    auto item = readBack(id, c.user->id);
    if (!item) return ReplyError(c.res, 500, isNew ? "创建失败" : "查询失败");
    ReplyOK(c.res, {{"item", store::AnnotationToJSON(*item)}});
}

void actAnnoDel(Call& c) {
    std::string id = jsonx::Str(JSONIn(c.req), "id");
    if (id.empty()) {
        ReplyError(c.res, 400, "缺少 id");
        return;
    }
    auto r = store::DeleteAnnotationThread(id, c.user->id);
    if (!r) {
        ReplyError(c.res, 500, "删除失败");
        return;
    }
    ReplyOK(c.res, {{"deleted", r.changes}});
}

}  // namespace api
