#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace store {

// One row of snippets, fields in column order. Nullable columns keep NULL apart
// from empty text.
struct Snip {
    std::string ID;
    int64_t UserID = 0;
    std::string Title;
    std::string GroupName;
    std::string Lang;
    std::string Tags;  // JSON array text
    std::string Content;
    int64_t Starred = 0;
    std::optional<std::string> StarColor;
    std::string Note;
    std::optional<std::string> ForkOf;
    std::string CreatedAt;
    std::string UpdatedAt;
    int64_t IsPublic = 0;
    std::optional<std::string> PubSlug;
    std::optional<std::string> PublishedAt;
    int64_t Pinned = 0;
    std::string TodoStatus;
    std::optional<std::string> DueAt;
    std::string ContentFormat;
    std::string MetaDesc;
    std::string MetaKeywords;
};

// SELECT of the Snip columns FROM snippets, then a blank and suffix (WHERE, ORDER BY,
// LIMIT). The suffix is fixed text of the caller; every value goes in args. On any
// error out is left empty and the result carries the error.
Result QuerySnippets(std::string_view suffix, const Args& args, std::vector<Snip>& out);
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
