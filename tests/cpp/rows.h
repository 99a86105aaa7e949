/*
 * Gives tests short structs with defaults for users, snippets, annotations, comments, attachments
 * and events, and functions that copy them into the store's own records and insert them. The
 * caller picks the identifiers of these rows except for users, whose number comes back from
 * AddUser. Owners default to user 1, so a test with several accounts passes the returned number on
 * to the rows that belong to them. A failed write is reported through EXPECT_TRUE with the row's
 * identifier or name, and the test goes on.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json.h"
#include "store/activity.h"
#include "store/annotations.h"
#include "store/attachments.h"
#include "store/comments.h"
#include "store/revisions.h"
#include "store/settings.h"
#include "store/snippets.h"
#include "store/sql.h"
#include "store/store.h"
#include "store/users.h"

// Rows written straight into the store for a test, through the writers the server
// uses. Every field not given keeps the schema's default.
namespace testutil::rows {

// Nothing (NULL) for empty text.
inline std::optional<std::string> NullIfEmpty(const std::string& s) {
    // "" becomes nullopt and "a" stays "a", for columns where NULL and empty text are different
    // things.
    if (s.empty()) return std::nullopt;
    return s;
}

struct User {
    std::string name;
    bool admin = false;
    std::optional<std::string> displayName;  // none: NULL, as a new account has
    // Handed to the store as it stands; nothing is hashed here.
    std::string passwordHash = "x";
    std::string createdAt = "c";
};
// The new account's identifier.
inline int64_t AddUser(const User& u) {
    auto r = store::AddUser(u.name, u.passwordHash, u.admin, u.createdAt);
    EXPECT_TRUE(r) << u.name << ": " << r.error;
    // No action writes a display name; accounts of older installations have them.
    if (u.displayName) {
        // This needs the identifier made by the insert, so it runs as a second statement. An empty
        // display name is still written as empty text; only nullopt leaves the column alone.
        EXPECT_TRUE(store::Exec("UPDATE users SET display_name = ? WHERE id = ?", {*u.displayName, r.lastInsertID}));
    }
    // Returned even when the insert failed; the failure has been recorded by then.
    return r.lastInsertID;
}

// A snippet row; slug, published and due are NULL when not given.
struct Snippet {
    // There is no default, so each snippet in a test needs an identifier of its own.
    std::string id;
    int64_t user = 1;
    std::string title = "t", group = "未分组", lang = "plaintext", tags = "[]", content;
    std::string note;
    std::string created = "2024-01-01T00:00:00.000Z";
    std::string updated;  // empty: as created
    bool isPublic = false;
    std::optional<std::string> slug, published;
    bool pinned = false;
    std::string todo;
    std::optional<std::string> due;
};
// Uses the restoring writer, which accepts a complete row, so that a test can fix the identifier,
// both timestamps and the publishing state. The identifier is returned for use in rows that refer
// to the snippet.
inline std::string AddSnippet(const Snippet& s) {
    store::Snip row;
    row.ID = s.id;
    row.UserID = s.user;
    row.Title = s.title;
    row.GroupName = s.group;
    row.Lang = s.lang;
    row.Tags = s.tags;
    row.Content = s.content;
    row.Note = s.note;
    row.CreatedAt = s.created;
    // With neither time given, both become 2024-01-01T00:00:00.000Z; with only `created` given,
    // the row looks never edited.
    row.UpdatedAt = s.updated.empty() ? s.created : s.updated;
    row.IsPublic = s.isPublic;
    row.PubSlug = s.slug;
    row.PublishedAt = s.published;
    row.Pinned = s.pinned;
    row.TodoStatus = s.todo;
    row.DueAt = s.due;
    // Fixed for every row, as Snippet has no field for it.
    row.ContentFormat = "md";
    EXPECT_TRUE(store::RestoreSnippet(row)) << s.id;
    return s.id;
}

struct Annotation {
    std::string id, snippet;
    int64_t user = 1;
    std::string kind = "line", note, quote;
    // Left unset, it reaches the record as no value rather than as empty text.
    std::optional<std::string> parent;
    std::string created = "2024-03-01T00:00:00.000Z";
};
inline void AddAnnotation(const Annotation& a) {
    store::Annotation row;
    row.ID = a.id;
    row.UserID = a.user;
    row.SnippetID = a.snippet;
    row.Kind = a.kind;
    row.Note = a.note;
    row.QuoteText = a.quote;
    row.ParentID = a.parent;
    row.CreatedAt = a.created;
    EXPECT_TRUE(store::AddAnnotation(row)) << a.id;
}

// `owner` fills the record's UserID, while the writer of the comment is known only by the `author`
// text. `created` starts empty, so tests that depend on times must set it.
struct Comment {
    std::string id, snippet;
    int64_t owner = 1;
    std::string author, content, status = "pending", created;
    std::optional<std::string> reviewed;
};
inline void AddComment(const Comment& c) {
    store::Comment row;
    row.ID = c.id;
    row.SnippetID = c.snippet;
    row.UserID = c.owner;
    row.AuthorName = c.author;
    row.Content = c.content;
    row.Status = c.status;
    row.CreatedAt = c.created;
    row.ReviewedAt = c.reviewed;
    EXPECT_TRUE(store::AddComment(row)) << c.id;
}

inline void AddRevision(const std::string& id, const std::string& snippet, const std::string& title,
                        const std::string& created, int64_t user = 1, const std::string& content = "") {
    // The record is filled by position and its order differs from the parameters: `created` comes
    // last there but fourth here. Most members are strings, so a mix-up would compile.
    EXPECT_TRUE(store::AddRevision({id, snippet, user, title, "plaintext", content, created})) << id;
}

struct Attachment {
    std::string id, snippet;
    int64_t user = 1;
    std::string filename, mime, ext, path, created;
    int64_t size = 0;
};
// Inserts the row only; no file is created at `path`.
inline void AddAttachment(const Attachment& a) {
    store::Attachment row;
    row.ID = a.id;
    row.UserID = a.user;
    row.SnippetID = a.snippet;
    row.Filename = a.filename;
    row.Mime = a.mime;
    row.Ext = a.ext;
    row.Path = a.path;
    row.CreatedAt = a.created;
    row.Size = a.size;
    EXPECT_TRUE(store::AddAttachment(row)) << a.id;
}

struct Event {
    std::string id, snippet;
    int64_t user = 1;
    std::string kind, detail, created;
};
inline void AddEvent(const Event& e) {
    // Filled by position too, with the user before the snippet, the reverse of the order in Event.
    EXPECT_TRUE(store::AddEvent({e.id, e.user, e.snippet, e.kind, e.detail, e.created})) << e.id;
}

// Replaces the user's settings object.
inline void SetSettings(int64_t user, const Json& settings) { EXPECT_TRUE(store::SettingSave(user, settings)); }

}  // namespace testutil::rows
