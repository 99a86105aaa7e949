#include "store/snippets.h"

#include "platform/fsutil.h"
#include "platform/strings.h"

namespace store {

namespace {

constexpr std::string_view kSnipColumns =
    "SELECT id, user_id, title, group_name, lang, tags, content, starred, star_color, note, fork_of, created_at, "
    "updated_at, is_public, pub_slug, published_at, pinned, todo_status, due_at, content_format, meta_desc, "
    "meta_keywords FROM snippets";
// The same with the row number after the columns, for a reader that goes on from a row.
constexpr std::string_view kSnipColumnsAndRowid =
    "SELECT id, user_id, title, group_name, lang, tags, content, starred, star_color, note, fork_of, created_at, "
    "updated_at, is_public, pub_slug, published_at, pinned, todo_status, due_at, content_format, meta_desc, "
    "meta_keywords, rowid FROM snippets";

std::optional<std::string_view> optView(const Row& r, int i) {
    if (r.IsNull(i)) return std::nullopt;
    return r.View(i);
}

SnipView readSnip(const Row& r) {
    SnipView s;
    s.ID = r.View(0);
    s.UserID = r.Int(1);
    s.Title = r.View(2);
    s.GroupName = r.View(3);
    s.Lang = r.View(4);
    s.Tags = r.View(5);
    s.Content = r.View(6);
    s.Starred = r.Int(7);
    s.StarColor = optView(r, 8);
    s.Note = r.View(9);
    s.ForkOf = optView(r, 10);
    s.CreatedAt = r.View(11);
    s.UpdatedAt = r.View(12);
    s.IsPublic = r.Int(13);
    s.PubSlug = optView(r, 14);
    s.PublishedAt = optView(r, 15);
    s.Pinned = r.Int(16);
    s.TodoStatus = r.View(17);
    s.DueAt = optView(r, 18);
    s.ContentFormat = r.View(19);
    s.MetaDesc = r.View(20);
    s.MetaKeywords = r.View(21);
    return s;
}

Snip ownSnip(const SnipView& v) {
    Snip s;
    CopySnip(s, v);
    return s;
}

std::string slashes(std::string_view p) { return str::ReplaceAll(p, "\\", "/"); }

// The site root as the legacy directories hang below it: forward slashes, no
// trailing slash, so "/" becomes "" and root + "/uploads" stays absolute.
std::string legacyRoot() {
    std::string root = slashes(SiteRoot());
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

}  // namespace

Result QuerySnippets(std::string_view suffix, const Args& args, std::vector<Snip>& out) {
    out.clear();
    auto res = EachSnippet(suffix, args, [&](const SnipView& s) {
        out.push_back(ownSnip(s));
        return true;
    });
    if (!res) out.clear();
    return res;
}

Result EachSnippet(std::string_view suffix, const Args& args, const std::function<bool(const SnipView&)>& fn) {
    std::string sql(kSnipColumns);
    sql += ' ';
    sql += suffix;
    return QueryWhile(sql, args, [&](const Row& r) { return fn(readSnip(r)); });
}

Result SnippetsByRowid(const std::vector<int64_t>& rowids, int64_t userID,
                       const std::function<void(const SnipView&)>& fn) {
    std::string sql(kSnipColumns);
    sql += " WHERE rowid = ? AND user_id = ?";
    try {
        // One statement for all the rows, in one reading transaction: preparing it, or
        // locking the file, anew for each would cost more than reading the row.
        Conn c(Conn::ReadsOnly{});
        Transaction reading(Transaction::Kind::Read);
        SQLite::Statement st(c.db(), sql);
        Row row(st);
        for (int64_t rowid : rowids) {
            st.bind(1, rowid);
            st.bind(2, userID);
            if (st.executeStep()) fn(readSnip(row));
            st.reset();
        }
    } catch (const std::exception& e) {
        Result failed;
        static_cast<Status&>(failed) = Status::Of(e);
        return failed;
    }
    return {};
}

Result SnippetsNewestFirst(int64_t userID, SnapshotCursor& at, const std::function<bool(const SnipView&)>& fn) {
    Conn c(Conn::ReadsOnly{});
    Transaction reading(Transaction::Kind::Read);
    // Each statement walks the creation index; the first finishes the rows that tie
    // with the last one read, the second goes on below its time.
    std::vector<std::pair<std::string, Args>> steps;
    std::string select(kSnipColumnsAndRowid);
    if (!at.started) {
        steps.push_back({select + " WHERE user_id = ? ORDER BY created_at DESC, rowid", {userID}});
    } else {
        steps.push_back({select + " WHERE user_id = ? AND created_at = ? AND rowid > ? ORDER BY rowid",
                         {userID, at.createdAt, at.rowid}});
        steps.push_back(
            {select + " WHERE user_id = ? AND created_at < ? ORDER BY created_at DESC, rowid", {userID, at.createdAt}});
    }
    at.started = true;
    bool more = true;
    for (const auto& [sql, args] : steps) {
        auto res = QueryWhile(sql, args, [&](const Row& r) {
            SnipView s = readSnip(r);
            at.createdAt.assign(s.CreatedAt);
            at.rowid = r.Int(22);
            more = fn(s);
            return more;
        });
        if (!res) return res;
        if (!more) return res;
    }
    at.done = true;
    return {};
}

std::optional<Snip> FindSnippet(std::string_view id, int64_t userID, std::string* err) {
    std::vector<Snip> rows;
    auto res = QuerySnippets("WHERE id = ? AND user_id = ?", {std::string(id), userID}, rows);
    if (!res && err) *err = res.error;
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

std::string AttachmentFilePath(std::string_view storedPath) {
    std::string name = fsutil::Base(slashes(storedPath));
    if (name.empty() || name == "." || name == "..") return {};
    std::vector<std::string> candidates;
    if (std::string up = UploadDir(); !up.empty()) candidates.push_back(fsutil::Join(up, name));
    std::string root = legacyRoot();
    for (auto dir : legacyUploadDirs) candidates.push_back(root + std::string(dir) + "/" + name);
    for (const auto& c : candidates)
        if (fsutil::IsRegularFile(c)) return c;
    return {};
}

bool AttachmentFileMissing(std::string_view storedPath) { return AttachmentFilePath(storedPath).empty(); }

std::vector<std::string> AttachmentSearchDirs() {
    std::vector<std::string> dirs;
    auto add = [&](std::string_view d) {
        std::string s = slashes(d);
        if (s.empty()) return;
        for (const auto& seen : dirs)
            if (seen == s) return;
        dirs.push_back(std::move(s));
    };
    add(UploadDir());
    std::string root = legacyRoot();
    for (auto dir : {"/data/uploads", "/uploads", "/data/upload", "/upload", "/media"}) add(root + dir);
    return dirs;
}

}  // namespace store
