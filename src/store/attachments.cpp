/*
 * Keeps the attachments table and finds the files its rows name. Reads of whole rows share one
 * column list and readAtt, with joined columns placed after it. A stored path counts only by its
 * last element: storedName extracts it, and the lookups try it in the upload directory and then in
 * the legacy ones. Deleting a row leaves its file alone, so a caller collects the paths, deletes
 * the rows and then calls RemoveUnnamedFiles, which asks the table whether each name is still in
 * use.
 */
#include "store/attachments.h"

#include "platform/fsutil.h"
#include "platform/strings.h"
#include "platform/utf8.h"
#include "store/sql.h"

namespace store {

namespace {

constexpr std::string_view kColumns =
    "SELECT a.id, a.user_id, a.snippet_id, a.filename, a.mime, a.ext, a.size, a.path, a.created_at";
// The index of the first joined column: the row's own are 0 to 8, so an extra one is read at 9. It
// must change together with kColumns and readAtt.
constexpr int kColumnCount = 9;

Attachment readAtt(const Row& r) {
    Attachment a;
    a.ID = r.Text(0);
    a.UserID = r.Int(1);
    a.SnippetID = r.Text(2);
    a.Filename = r.Text(3);
    a.Mime = r.Text(4);
    a.Ext = r.Text(5);
    a.Size = r.Int(6);
    a.Path = r.Text(7);
    a.CreatedAt = r.Text(8);
    return a;
}

// Rows of the table as "a", with the extra columns after the row's own, each made by read.
template <class T, class Read>
Listed<T> queryAtts(std::string_view extra, std::string_view suffix, const Args& args, Read&& read) {
    return QueryList<T>(std::string(kColumns) + std::string(extra) + " FROM attachments a " + std::string(suffix), args,
                        read);
}

// Without a join the suffix may name columns bare; with one, a column that both tables have, such
// as id or created_at, needs its "a." prefix.
Listed<Attachment> plainAtts(std::string_view suffix, const Args& args) {
    return queryAtts<Attachment>("", suffix, args, readAtt);
}

// Paths ending in the name, compared as bytes: as text, length() would stop at a NUL.
constexpr std::string_view kEndsInName = "substr(CAST(path AS BLOB), -length(CAST(? AS BLOB))) = CAST(? AS BLOB)";

// Whether a row that a query over paths gives names a file of this name.
Known<bool> namesFile(std::string_view sql, const Args& args, const std::string& name) {
    // The SQL only narrows the rows by their ending; the exact comparison is made here. For
    // "a.png" it also gives "/uploads/ba.png", whose stored name is "ba.png" and so does not
    // count.
    Known<bool> used;
    used.status = Query(sql, args, [&](const Row& r) {
        if (storedName(r.Text(0)) == name) used.value = true;
    });
    return used;
}

std::string slashes(std::string_view p) { return str::ReplaceAll(p, "\\", "/"); }

// A control character in a file name: the system would read a NUL as the name's end,
// and no upload is ever named with one.
bool holdsControl(std::string_view name) {
    // Whole code points are tested, not bytes, because UTF-8 uses bytes 0x80 to 0x9F inside
    // ordinary letters: "À" is C3 80 and would otherwise count as a control character.
    for (size_t i = 0, n; i < name.size(); i += n)
        if (char32_t cp = utf8::Decode(name, i, n); cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    return false;
}

// The site root as the legacy directories hang below it: forward slashes, no
// trailing slash, so "/" becomes "" and root + "/uploads" stays absolute.
std::string legacyRoot() {
    std::string root = slashes(SiteRoot());
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

}  // namespace

// The comparison is exact, so "PNG" finds nothing. The pointer leads into the constant table and
// stays valid for the whole run.
const AttType* attType(std::string_view ext) {
    for (const auto& t : kAttTypes)
        if (t.ext == ext) return &t;
    return nullptr;
}

Found<Attachment> FindAttachment(std::string_view id, int64_t userID) {
    auto rows = plainAtts("WHERE id = ? AND user_id = ?", {std::string(id), userID});
    return FirstOf(std::move(rows.rows), rows.status);
}

// The LEFT JOIN keeps an attachment whose snippet is gone, and COALESCE turns the missing flag
// into 0, so it reads as not public. The owner is not part of the condition; UserID in the result
// tells whose it is.
Found<ServedAttachment> FindAttachmentWithSnippet(std::string_view id) {
    auto rows = queryAtts<ServedAttachment>(", COALESCE(s.is_public, 0)",
                                            "LEFT JOIN snippets s ON s.id = a.snippet_id WHERE a.id = ?",
                                            {std::string(id)}, [](const Row& r) {
                                                return ServedAttachment{readAtt(r), r.Int(kColumnCount)};
                                            });
    return FirstOf(std::move(rows.rows), rows.status);
}

Listed<Attachment> AttachmentsOf(int64_t userID) { return plainAtts("WHERE user_id = ? ORDER BY created_at ASC", {userID}); }

Listed<Attachment> AttachmentsOfSnippet(std::string_view snippetID, int64_t userID) {
    return plainAtts("WHERE snippet_id = ? AND user_id = ?", {std::string(snippetID), userID});
}

Listed<Attachment> AllAttachments() { return plainAtts("", {}); }

Listed<Attachment> AllAttachmentsOf(int64_t userID) { return plainAtts("WHERE a.user_id = ?", {userID}); }

// The snippet's owner decides here, not the attachment's user_id as in AllAttachmentsOf, so a file
// another user put on the snippet is included. The rowid settles the order of equal times.
Listed<Attachment> AttachmentsOfSnippetsOf(int64_t userID) {
    // The attachments outside, each snippet found by its key: left to itself the engine
    // walks every user's attachments once for each of the user's snippets, seconds long
    // for a large account while everyone waits for the connection.
    return plainAtts(
        "CROSS JOIN snippets s ON s.id = a.snippet_id WHERE s.user_id = ? ORDER BY a.created_at ASC, a.rowid ASC",
        {userID});
}

// A snippet that belongs to another user counts as gone, so its title comes back empty as well.
Listed<TitledAttachment> NewestAttachmentsOf(int64_t userID) {
    return queryAtts<TitledAttachment>(", COALESCE(s.title, '')",
                                       "LEFT JOIN snippets s ON s.id = a.snippet_id AND s.user_id = a.user_id "
                                       "WHERE a.user_id = ? ORDER BY a.created_at DESC, a.rowid DESC LIMIT 500",
                                       {userID}, [](const Row& r) {
                                           return TitledAttachment{readAtt(r), r.Text(kColumnCount)};
                                       });
}

// Rows go to fn one at a time instead of into a list. The record is a temporary, so fn must copy
// what it wants to keep after it returns.
Result EachAttachmentWithSnippet(int64_t userID, const std::function<void(const TitledAttachment&)>& fn) {
    return Query(std::string(kColumns) +
                     ", s.title FROM attachments a JOIN snippets s ON s.id = a.snippet_id AND s.user_id = a.user_id "
                     "WHERE a.user_id = ? ORDER BY a.created_at ASC",
                 {userID}, [&](const Row& r) { fn({readAtt(r), r.Text(kColumnCount)}); });
}

Found<std::string> AttachmentExt(std::string_view id) {
    return QueryOne<std::string>("SELECT ext FROM attachments WHERE id = ?", {std::string(id)},
                                 [](const Row& r) { return r.Text(0); });
}

Found<std::string> AttachmentFilename(std::string_view id) {
    return QueryOne<std::string>("SELECT filename FROM attachments WHERE id = ?", {std::string(id)},
                                 [](const Row& r) { return r.Text(0); });
}

// For the staged set the live table is searched as well, and the identifier is bound once for each
// half of the UNION. The LIMIT applies to both halves together.
Known<bool> AttachmentIDTaken(std::string_view id, Rows in) {
    std::string sql = "SELECT 1 FROM attachments WHERE id = ?";
    Args args = {std::string(id)};
    if (in == Rows::Staged) {
        sql += " UNION ALL SELECT 1 FROM " + TableIn("attachments", in) + " WHERE id = ?";
        args.push_back(std::string(id));
    }
    return QueryExists(sql + " LIMIT 1", args);
}

// The name is bound three ways in effect: twice for the ending in SQL, for its length and its
// bytes, and once for the exact check in namesFile.
Known<bool> StoredNameUsed(const std::string& name) {
    return namesFile("SELECT path FROM attachments WHERE " + std::string(kEndsInName), {name, name}, name);
}

Known<bool> StoredNameUsedByOthers(const std::string& name, int64_t userID) {
    return namesFile("SELECT path FROM attachments WHERE user_id <> ? AND " + std::string(kEndsInName),
                     {userID, name, name}, name);
}

// Size comes before ext here, while kColumns reads ext before size; the arguments follow this
// statement's own order.
Result AddAttachment(const Attachment& a, Rows into) {
    return Exec(
        "INSERT INTO " + TableIn("attachments", into) +
            " (id, user_id, snippet_id, filename, mime, size, ext, path, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {a.ID, a.UserID, a.SnippetID, a.Filename, a.Mime, a.Size, a.Ext, a.Path, a.CreatedAt});
}

Result DeleteAttachment(std::string_view id, int64_t userID) {
    return Exec("DELETE FROM attachments WHERE id = ? AND user_id = ?", {std::string(id), userID});
}

Result DeleteAttachmentsOf(std::string_view snippetID, int64_t userID) {
    return Exec("DELETE FROM attachments WHERE snippet_id = ? AND user_id = ?", {std::string(snippetID), userID});
}

// The order decides which file wins when two directories hold the same name. An unset upload
// directory is left out, so that only the legacy ones remain.
std::vector<std::string> AttachmentFileDirs() {
    std::vector<std::string> dirs;
    if (std::string up = UploadDir(); !up.empty()) dirs.push_back(std::move(up));
    std::string root = legacyRoot();
    for (auto dir : legacyUploadDirs) dirs.push_back(root + std::string(dir));
    return dirs;
}

std::string AttachmentFilePath(std::string_view storedPath) {
    std::string name = storedName(storedPath);
    if (name.empty()) return {};
    for (const auto& dir : AttachmentFileDirs())
        if (std::string c = fsutil::Join(dir, name); fsutil::IsRegularFile(c)) return c;
    return {};
}

bool AttachmentFileMissing(std::string_view storedPath) { return AttachmentFilePath(storedPath).empty(); }

// Shorter than AttachmentFileDirs: five of the legacy directories are searched. An upload
// directory that is itself root + "/data/uploads" is listed once, at the front.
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

// Backslashes are turned before the last element is taken, or "uploads\a.png" would remain one
// long name where only "/" separates.
std::string storedName(std::string_view path) {
    std::string name = fsutil::Base(slashes(path));
    if (name.empty() || name == "." || name == ".." || name == "/" || holdsControl(name)) return {};
    return name;
}

// A path in the result does not mean that the file exists; when the lookup fails it is the place
// in the upload directory where the file would belong.
std::string storedFile(std::string_view path) {
    std::string name = storedName(path);
    if (name.empty()) return {};
    std::string found = AttachmentFilePath(path);
    return found.empty() ? fsutil::Join(UploadDir(), name) : found;
}

// Call it after the rows are deleted, since a row still there keeps its file. One failed query
// does not stop the loop; the other paths are still handled and the result is false.
bool RemoveUnnamedFiles(const std::vector<std::string>& paths) {
    bool told = true;
    for (const auto& path : paths) {
        std::string name = storedName(path);
        if (name.empty()) continue;
        auto used = StoredNameUsed(name);
        told = told && used.ok();
        // An unanswered query counts as "in use", because a file left over can be removed later
        // but a removed one is lost.
        if (!used.value_or(true)) fsutil::Remove(storedFile(path));
    }
    return told;
}

}  // namespace store
