#include "store/snippets.h"

#include "platform/fsutil.h"
#include "platform/strings.h"

namespace store {

namespace {

constexpr std::string_view kSnipColumns =
    "SELECT id, user_id, title, group_name, lang, tags, content, starred, star_color, note, fork_of, created_at, "
    "updated_at, is_public, pub_slug, published_at, pinned, todo_status, due_at, content_format, meta_desc, "
    "meta_keywords FROM snippets";

Snip readSnip(const Row& r) {
    Snip s;
    s.ID = r.Text(0);
    s.UserID = r.Int(1);
    s.Title = r.Text(2);
    s.GroupName = r.Text(3);
    s.Lang = r.Text(4);
    s.Tags = r.Text(5);
    s.Content = r.Text(6);
    s.Starred = r.Int(7);
    s.StarColor = r.OptText(8);
    s.Note = r.Text(9);
    s.ForkOf = r.OptText(10);
    s.CreatedAt = r.Text(11);
    s.UpdatedAt = r.Text(12);
    s.IsPublic = r.Int(13);
    s.PubSlug = r.OptText(14);
    s.PublishedAt = r.OptText(15);
    s.Pinned = r.Int(16);
    s.TodoStatus = r.Text(17);
    s.DueAt = r.OptText(18);
    s.ContentFormat = r.Text(19);
    s.MetaDesc = r.Text(20);
    s.MetaKeywords = r.Text(21);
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
    std::string sql(kSnipColumns);
    sql += ' ';
    sql += suffix;
    auto res = Query(sql, args, [&](const Row& r) { out.push_back(readSnip(r)); });
    if (!res) out.clear();
    return res;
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
