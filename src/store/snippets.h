#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace store {

// One row of snippets, fields in column order, with texts of type T. Nullable columns
// keep NULL apart from empty text.
template <class T>
struct SnipRow {
    T ID;
    int64_t UserID = 0;
    T Title;
    T GroupName;
    T Lang;
    T Tags;  // JSON array text
    T Content;
    int64_t Starred = 0;
    std::optional<T> StarColor;
    T Note;
    std::optional<T> ForkOf;
    T CreatedAt;
    T UpdatedAt;
    int64_t IsPublic = 0;
    std::optional<T> PubSlug;
    std::optional<T> PublishedAt;
    int64_t Pinned = 0;
    T TodoStatus;
    std::optional<T> DueAt;
    T ContentFormat;
    T MetaDesc;
    T MetaKeywords;
};

using Snip = SnipRow<std::string>;
// The row as the statement holds it, for readers that write it out at once: the texts
// stay valid until the next row.
using SnipView = SnipRow<std::string_view>;

// Every field of from into to: owned texts from a view keep their buffers, a view of
// owned texts points into them.
template <class T, class U>
void CopySnip(SnipRow<T>& to, const SnipRow<U>& from) {
    to.ID = from.ID;
    to.UserID = from.UserID;
    to.Title = from.Title;
    to.GroupName = from.GroupName;
    to.Lang = from.Lang;
    to.Tags = from.Tags;
    to.Content = from.Content;
    to.Starred = from.Starred;
    to.StarColor = from.StarColor;
    to.Note = from.Note;
    to.ForkOf = from.ForkOf;
    to.CreatedAt = from.CreatedAt;
    to.UpdatedAt = from.UpdatedAt;
    to.IsPublic = from.IsPublic;
    to.PubSlug = from.PubSlug;
    to.PublishedAt = from.PublishedAt;
    to.Pinned = from.Pinned;
    to.TodoStatus = from.TodoStatus;
    to.DueAt = from.DueAt;
    to.ContentFormat = from.ContentFormat;
    to.MetaDesc = from.MetaDesc;
    to.MetaKeywords = from.MetaKeywords;
}

// SELECT of the Snip columns FROM snippets, then a blank and suffix (WHERE, ORDER BY,
// LIMIT). The suffix is fixed text of the caller; every value goes in args. On any
// error out is left empty and the result carries the error.
Result QuerySnippets(std::string_view suffix, const Args& args, std::vector<Snip>& out);
// The same query, each row handed to fn as it is read, while fn asks for more
// (returns true).
Result EachSnippet(std::string_view suffix, const Args& args, const std::function<bool(const SnipView&)>& fn);
// The user's rows with the given row numbers, in that order. A row that is gone or
// another user's is skipped.
Result SnippetsByRowid(const std::vector<int64_t>& rowids, int64_t userID, const std::function<void(const SnipView&)>& fn);

// Where a read of a user's snippets in the workspace order stopped.
struct SnapshotCursor {
    bool started = false, done = false;
    std::string createdAt;  // of the last row read
    int64_t rowid = 0;
};
// The user's snippets newest created first, ties in row order, from the cursor on,
// while fn asks for more (returns true); the cursor moves past each row read. A read in
// parts costs no more than one: each part goes on in the creation index where the last
// one stopped.
Result SnippetsNewestFirst(int64_t userID, SnapshotCursor& at, const std::function<bool(const SnipView&)>& fn);
// The caller's own snippet with that identifier; nothing when missing, another
// user's, or when the query failed (then err, when given, holds the error).
std::optional<Snip> FindSnippet(std::string_view id, int64_t userID, std::string* err = nullptr);

// Older installations kept their uploads in one of these, under the site root.
constexpr std::array<std::string_view, 9> legacyUploadDirs = {
    "/data/uploads", "/uploads", "/data/upload", "/upload", "/data/files",
    "/files",        "/media",   "/public/media", "/assets/uploads",
};

// The existing file of an attachment: only the last element of the stored path
// counts, looked up in the upload directory, then in the legacy directories.
// Empty text when none is found.
std::string AttachmentFilePath(std::string_view storedPath);
bool AttachmentFileMissing(std::string_view storedPath);
// The directories that the attachment check and repair search, in order, each once.
std::vector<std::string> AttachmentSearchDirs();

}  // namespace store
