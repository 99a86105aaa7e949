#include "api/snippet_actions.h"

#include <algorithm>

#include <fmt/format.h>

#include "api/auth_actions.h"
#include "api/convert.h"
#include "api/file_actions.h"
#include "api/util.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/timeutil.h"
#include "platform/utf8.h"
#include "store/snippets.h"
#include "store/store.h"

namespace api {

namespace {

constexpr size_t kMaxTitle = 200;
constexpr size_t kMaxNote = 2000;
constexpr size_t kKeptRevisions = 20;
constexpr int kSearchLimit = 200;
constexpr std::string_view kMissingID = "缺少 id";
constexpr std::string_view kNoSnippet = "片段不存在";
constexpr std::string_view kNoRevision = "版本不存在";
constexpr std::string_view kNotCreated = "创建失败";
constexpr std::string_view kNotReadBack = "查询失败";
constexpr std::string_view kNotSaved = "保存失败";

// ---- workspace snapshot readers ----

// A user's settings object; empty when missing, unreadable or not an object.
Json settingsOf(int64_t userID) {
    auto text = store::QueryText("SELECT data FROM user_settings WHERE user_id = ?", {userID});
    auto v = text ? jsonx::Parse(*text) : std::nullopt;
    return v && v->is_object() ? std::move(*v) : Json::object();
}

// The administrator with the lowest identifier, whose settings hold the site's; 0 when none.
int64_t siteOwnerID() {
    return store::QueryInt("SELECT id FROM users WHERE is_admin = 1 ORDER BY id ASC LIMIT 1").value_or(0);
}

struct SiteKey {
    const char* reply;
    const char* setting;
};
constexpr SiteKey kSiteKeys[] = {
    {"headHtml", "head_html"},     {"adTop", "ad_top"},           {"adBottom", "ad_bottom"},
    {"adMiddle", "ad_middle"},     {"adNotice", "ad_notice"},     {"pubNav", "pub_nav"},
    {"pubFooter", "pub_footer"},   {"pageAbout", "page_about"},   {"pagePrivacy", "page_privacy"},
    {"pageContact", "page_contact"}, {"ogImage", "og_image"},     {"manualColls", "manual_colls"},
    {"twikooEnv", "twikoo_env"},   {"adsTxt", "ads_txt"},
};

// The site settings as the workspace edits them: texts, empty when unset or not text.
Json siteSettings() {
    int64_t owner = siteOwnerID();
    Json stored = owner ? settingsOf(owner) : Json::object();
    auto text = [&](const char* key) { return jsonx::Str(stored, key); };
    Json site = Json::object();
    for (const auto& k : kSiteKeys) site[k.reply] = text(k.setting);
    site["adNoticeOn"] = text("ad_notice_on") == "1";
    return site;
}

Json groupColours(int64_t userID) {
    Json settings = settingsOf(userID);
    const Json* groups = jsonx::Field(settings, "groups");
    return groups && groups->is_object() ? *groups : Json::object();
}

int64_t pendingComments(const sess::User& u) {
    if (u.is_admin == 1) return store::QueryInt("SELECT COUNT(*) FROM comments WHERE status = 'pending'").value_or(0);
    return store::QueryInt("SELECT COUNT(*) FROM comments WHERE user_id = ? AND status = 'pending'", {u.id})
        .value_or(0);
}

Json textOrNull(const std::optional<std::string>& v) { return v && !v->empty() ? Json(*v) : Json(nullptr); }

// Every annotation on the user's snippets, whoever wrote it, oldest first.
Json annotationObjects(int64_t userID) {
    Json out = Json::array();
    store::Query(
        "SELECT a.id, a.snippet_id, a.kind, a.block_index, a.line_no, a.offset_start, a.offset_end, a.quote_text, "
        "a.note, a.color, a.parent_id, a.user_id, u.display_name, u.username, a.user_id = ?, a.created_at "
        "FROM annotations a JOIN snippets s ON s.id = a.snippet_id AND s.user_id = ? "
        "LEFT JOIN users u ON u.id = a.user_id ORDER BY a.created_at ASC",
        {userID, userID}, [&](const store::Row& r) {
            std::string author = r.Text(12);
            if (author.empty()) author = r.Text(13);
            out.push_back({
                {"id", r.Text(0)},
                {"snippetId", r.Text(1)},
                {"kind", r.Text(2)},
                {"blockIndex", r.Int(3)},
                {"lineNo", r.Int(4)},
                {"offsetStart", r.Int(5)},
                {"offsetEnd", r.Int(6)},
                {"quoteText", r.Text(7)},
                {"note", r.Text(8)},
                {"color", textOrNull(r.OptText(9))},
                {"parentId", textOrNull(r.OptText(10))},
                {"userId", r.Int(11)},
                {"author", author},
                {"mine", r.Int(14) == 1},
                {"createdAt", r.Text(15)},
            });
        });
    return out;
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
// newest revisions of the snippet.
void snapshotRevision(const store::Snip& stored, int64_t userID) {
    store::Exec(
        "INSERT INTO revisions (id, snippet_id, user_id, title, lang, content, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {store::NewID(), stored.ID, userID, stored.Title, stored.Lang, stored.Content, stored.UpdatedAt});
    store::Exec(
        "DELETE FROM revisions WHERE snippet_id = ?1 AND user_id = ?2 AND id NOT IN "
        "(SELECT id FROM revisions WHERE snippet_id = ?1 AND user_id = ?2 ORDER BY created_at DESC LIMIT ?3)",
        {stored.ID, userID, int64_t(kKeptRevisions)});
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
    auto opt = [](const std::optional<std::string>& v) { return v ? store::Arg(*v) : store::Arg(nullptr); };
    store::Exec(
        "INSERT INTO snippets (id, user_id, title, group_name, lang, tags, content, starred, star_color, note, "
        "fork_of, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, userID, s.title, s.group, s.lang, s.tags, s.content, int64_t(s.starred), opt(s.starColor), s.note,
         opt(s.forkOf), now, now});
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
    p.Title = std::string(utf8::TrimSpace(jsonx::Str(body, "title")));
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

std::string uniqueSnippetTitle(int64_t userID, std::string_view group, std::string_view title,
                               std::string_view excludedID, int maximum) {
    std::string base(utf8::TrimSpace(title));
    auto free = [&](const std::string& t) { return !snippetTitleTaken(userID, group, t, excludedID); };
    if (base.empty() || free(base)) return base;
    int64_t limit = maximum <= 0 ? int64_t(kMaxTitle) : maximum;
    auto now = timeutil::Local(timeutil::Now());
    std::string stamp = fmt::format("-{:02d}{:02d}{:02d}", now.hour, now.minute, now.second);
    // The suffixes are ASCII, so their length in bytes is their length in characters.
    auto with = [&](const std::string& suffix, int64_t room) {
        size_t keep = size_t(std::max<int64_t>(1, room));
        return std::string(utf8::CutRunes(base, keep)) + suffix;
    };
    if (std::string t = with(stamp, limit - int64_t(stamp.size()) - 3); free(t)) return t;
    for (int k = 2; k <= 99; ++k) {
        std::string suffix = stamp + "-" + std::to_string(k);
        if (std::string t = with(suffix, limit - int64_t(suffix.size())); free(t)) return t;
    }
    std::string suffix = stamp + "-" + rnd::Hex(2);
    return with(suffix, limit - int64_t(suffix.size()));
}

// ---- actions ----

void actList(Call& c) {
    const sess::User& u = *c.user;
    Json out = {
        {"tz", serverTZ()},
        {"now", LocalNow()},
        {"items", ListSnippets(u.id)},
        {"annotations", annotationObjects(u.id)},
        {"attachments", listAttachments(u.id)},
        {"groups", groupColours(u.id)},
        {"site", u.is_admin == 1 ? siteSettings() : Json(nullptr)},
        {"user", {{"id", u.id}, {"username", u.username}, {"isAdmin", u.is_admin == 1}}},
        {"pendingComments", pendingComments(u)},
    };
    out["csrf"] = sess::CSRF(c.res, c.req);
    ReplyOK(c.res, std::move(out));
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
            if (versioned) snapshotRevision(*stored, uid);
            auto r = store::Exec(
                "UPDATE snippets SET title = ?, group_name = ?, lang = ?, tags = ?, content = ?, starred = ?, "
                "star_color = ?, note = ?, updated_at = ? WHERE id = ? AND user_id = ?",
                {title, p.Group, p.Lang, tags, p.Content, int64_t(p.Starred),
                 p.StarColor ? store::Arg(*p.StarColor) : store::Arg(nullptr), note,
                 changed ? store::Now() : stored->UpdatedAt, id, uid});
            // A failed update would otherwise answer the old row as if it were saved.
            if (!r) return ReplyError(c.res, 500, kNotSaved);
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

std::optional<std::vector<std::string>> FtsSearchIDs(std::string_view text) {
    if (!store::FtsUsable()) return std::nullopt;
    auto terms = utf8::Fields(text);
    if (terms.empty()) return std::nullopt;
    std::vector<std::string> phrases;
    for (auto t : terms) {
        if (utf8::RuneCount(t) < 3) return std::nullopt;
        phrases.push_back("\"" + str::ReplaceAll(t, "\"", "\"\"") + "\"");
    }
    std::vector<std::string> ids;
    auto r = store::Query("SELECT snippet_id FROM snippets_fts WHERE snippets_fts MATCH ?",
                          {str::Join(phrases, " AND ")}, [&](const store::Row& row) { ids.push_back(row.Text(0)); });
    if (!r) return std::nullopt;
    return ids;
}

void actSearch(Call& c) {
    int64_t uid = c.user->id;
    std::string q(utf8::TrimSpace(c.req.Query("q")));
    auto reply = [&](std::string_view engine, std::vector<store::Snip>& rows) {
        Json items = Json::array();
        for (auto& s : rows) items.push_back(SnipToJSON(std::move(s)));
        ReplyOK(c.res, {{"engine", std::string(engine)}, {"items", std::move(items)}});
    };
    std::vector<store::Snip> rows;
    if (q.empty()) return reply("none", rows);
    std::string limit = " ORDER BY updated_at DESC LIMIT " + std::to_string(kSearchLimit);
    if (auto ids = FtsSearchIDs(q)) {
        if (ids->empty()) return reply("fts", rows);
        store::Args args{uid};
        std::string marks;
        for (auto& id : *ids) {
            marks += marks.empty() ? "?" : ",?";
            args.emplace_back(std::move(id));
        }
        // Too many identifiers for the engine fail here; the substring search still answers.
        // "+user_id" keeps the planner off the owner index, which would walk every row of
        // the owner instead of looking the few identifiers up.
        if (store::QuerySnippets("WHERE +user_id = ? AND id IN (" + marks + ")" + limit, args, rows))
            return reply("fts", rows);
    }
    std::string escaped = str::ReplaceAll(str::ReplaceAll(str::ReplaceAll(q, "\\", "\\\\"), "%", "\\%"), "_", "\\_");
    std::string pattern = "%" + escaped + "%";
    store::QuerySnippets(
        "WHERE user_id = ?1 AND (title LIKE ?2 ESCAPE '\\' OR group_name LIKE ?2 ESCAPE '\\' OR tags LIKE ?2 ESCAPE "
        "'\\' OR note LIKE ?2 ESCAPE '\\' OR content LIKE ?2 ESCAPE '\\')" + limit,
        {uid, pattern}, rows);
    reply("like", rows);
}

void actRevisions(Call& c) {
    std::string id = c.req.Query("id");
    if (id.empty()) return ReplyError(c.res, 400, kMissingID);
    int64_t uid = c.user->id;
    if (!store::FindSnippet(id, uid)) return ReplyError(c.res, 404, kNoSnippet);
    Json items = Json::array();
    // Lengths and line counts come from the engine, so contents are not read out.
    auto r = store::Query(
        "SELECT id, title, lang, LENGTH(content), CASE WHEN content = '' THEN 0 ELSE "
        "LENGTH(content) - LENGTH(REPLACE(content, char(10), '')) + 1 END, created_at "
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
        // The comparison, the snapshot and the update see one state of the snippet.
        store::Conn lock;
        auto rev = findRevision(id, uid);
        if (!rev) return ReplyError(c.res, 404, kNoRevision);
        auto cur = store::FindSnippet(rev->SnippetID, uid);
        if (!cur) return ReplyError(c.res, 404, kNoSnippet);
        if (cur->Title == rev->Title && cur->Lang == rev->Lang && cur->Content == rev->Content)
            return ReplyError(c.res, 400, "当前内容与该版本一致，无需恢复");
        snapshotRevision(*cur, uid);
        auto r = store::Exec(
            "UPDATE snippets SET title = ?, lang = ?, content = ?, updated_at = ? WHERE id = ? AND user_id = ?",
            {rev->Title, rev->Lang, rev->Content, store::Now(), cur->ID, uid});
        if (!r) return ReplyError(c.res, 500, kNotSaved);
        snippetID = cur->ID;
    }
    replyItem(c, snippetID, kNotReadBack);
}

}  // namespace api
