#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

// The attachments table, the accepted types of its files and where those files are.
namespace store {

// The accepted attachment types: lower-case extension, media type, image check.
struct AttType {
    std::string_view ext;
    std::string_view mime;
    bool image;
};
constexpr std::array<AttType, 18> kAttTypes = {{
    {"jpg", "image/jpeg", true},    {"jpeg", "image/jpeg", true},       {"png", "image/png", true},
    {"gif", "image/gif", true},     {"webp", "image/webp", true},       {"bmp", "image/bmp", true},
    {"mp4", "video/mp4", false},    {"webm", "video/webm", false},      {"mov", "video/quicktime", false},
    {"mp3", "audio/mpeg", false},   {"wav", "audio/wav", false},        {"m4a", "audio/mp4", false},
    {"pdf", "application/pdf", false}, {"txt", "text/plain", false},    {"md", "text/markdown", false},
    {"csv", "text/csv", false},     {"json", "application/json", false}, {"zip", "application/zip", false},
}};
// The type of a lower-case extension; nullptr when it is not accepted.
const AttType* attType(std::string_view ext);

// One row of attachments.
struct Attachment {
    std::string ID;
    int64_t UserID = 0;
    std::string SnippetID;
    std::string Filename;
    std::string Mime;
    std::string Ext;
    int64_t Size = 0;
    std::string Path;
    std::string CreatedAt;
};

// An attachment with the title of its snippet.
struct TitledAttachment {
    Attachment attachment;
    std::string SnippetTitle;
};

// An attachment with its snippet's publication flag (0 when the snippet is gone).
struct ServedAttachment {
    Attachment attachment;
    int64_t SnippetPublic = 0;
};

Found<Attachment> FindAttachment(std::string_view id, int64_t userID);
// Any owner's attachment.
Found<ServedAttachment> FindAttachmentWithSnippet(std::string_view id);
// All of the user's attachments, oldest first.
Listed<Attachment> AttachmentsOf(int64_t userID);
Listed<Attachment> AttachmentsOfSnippet(std::string_view snippetID, int64_t userID);
// Every attachment row of every user; of one user.
Listed<Attachment> AllAttachments();
Listed<Attachment> AllAttachmentsOf(int64_t userID);
// The attachments of the user's snippets, oldest first, for a backup.
Listed<Attachment> AttachmentsOfSnippetsOf(int64_t userID);
// The user's newest attachments (the title empty text when the snippet is gone), at
// most 500.
Listed<TitledAttachment> NewestAttachmentsOf(int64_t userID);
// The user's attachments whose snippet is there, oldest first.
Result EachAttachmentWithSnippet(int64_t userID, const std::function<void(const TitledAttachment&)>& fn);
// The extension and the file name of any owner's attachment.
Found<std::string> AttachmentExt(std::string_view id);
Found<std::string> AttachmentFilename(std::string_view id);
// Whether a row has the identifier; in the staged set: a live row or one of the set.
Known<bool> AttachmentIDTaken(std::string_view id, Rows in = Rows::Live);
// Whether any attachment row, or one of a user other than userID, names a stored
// file of this name.
Known<bool> StoredNameUsed(const std::string& name);
Known<bool> StoredNameUsedByOthers(const std::string& name, int64_t userID);

Result AddAttachment(const Attachment& a, Rows into = Rows::Live);
Result DeleteAttachment(std::string_view id, int64_t userID);
Result DeleteAttachmentsOf(std::string_view snippetID, int64_t userID);

// Older installations kept their uploads in one of these, under the site root.
constexpr std::array<std::string_view, 9> legacyUploadDirs = {
    "/data/uploads", "/uploads", "/data/upload", "/upload", "/data/files",
    "/files",        "/media",   "/public/media", "/assets/uploads",
};

// The directories an attachment's file is looked up in, in order: the upload
// directory, then the legacy directories.
std::vector<std::string> AttachmentFileDirs();
// The existing file of an attachment: only the last element of the stored path
// counts, looked up in AttachmentFileDirs. Empty text when none is found.
std::string AttachmentFilePath(std::string_view storedPath);
bool AttachmentFileMissing(std::string_view storedPath);
// The directories that the attachment check and repair search, in order, each once.
std::vector<std::string> AttachmentSearchDirs();
// The last element of a stored path, backslashes read as slashes; empty when unusable
// (".", "..", or a name holding a control character, which names no file).
std::string storedName(std::string_view path);
// The file of a stored path: found in the upload or an older directory, else where
// the upload directory would hold it; empty for an unusable path.
std::string storedFile(std::string_view path);
// Removes the files of these stored paths that no attachment row names; a file that a
// row may still name stays, also when that cannot be told (then false).
[[nodiscard]] bool RemoveUnnamedFiles(const std::vector<std::string>& paths);

}  // namespace store
