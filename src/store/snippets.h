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
// The caller's own snippet with that identifier; NotFound when missing or another
// user's.
Found<Snip> FindSnippet(std::string_view id, int64_t userID, Rows from = Rows::Live);
// All of the user's snippets, newest created first.
Listed<Snip> ListSnippetRows(int64_t userID);
// The same order as views, while fn asks for more; of the given identifiers only.
Result EachSnippetOf(int64_t userID, const std::function<bool(const SnipView&)>& fn);
Result EachSnippetAmong(int64_t userID, const std::vector<std::string>& ids,
                        const std::function<bool(const SnipView&)>& fn);
// The user's todos: doing, then todo, then done; those with a due date first, by
// date, then the latest changed first.
Listed<Snip> TodoSnippets(int64_t userID);
Known<int64_t> CountSnippets(int64_t userID);
// Whether another of the user's snippets in exactly this group has the title,
// ignoring ASCII case and blanks around the stored title.
Known<bool> SnippetTitleTaken(int64_t userID, std::string_view group, const std::string& title,
                              std::string_view excludedID, Rows in = Rows::Live);
// The texts the user's snippets link from: identifier, content and note.
Result EachSnippetText(int64_t userID,
                       const std::function<void(std::string_view id, std::string_view content, std::string_view note)>& fn);
// Whether a snippet has the identifier. In the staged set: one of the set, or a live
// one of another user than the set's (whose own live rows the swap takes away).
Known<bool> SnippetIDTaken(const std::string& id, Rows in = Rows::Live);

// ---- the dashboards' digests: every column but the texts ----
// Each row is handed to fn as it is read; its texts stay valid until the next row, and
// NULL reads as empty text.

struct SnipDigest {
    std::string_view ID, Title, GroupName;
    std::string_view Tags;  // JSON array text
    std::string_view CreatedAt, UpdatedAt;
    int64_t IsPublic = 0;
    std::string_view PubSlug, PublishedAt, TodoStatus, DueAt;
};
using DigestFn = std::function<void(const SnipDigest&)>;
Result SnippetDigests(int64_t userID, const DigestFn& fn);
// Those with a todo state.
Result TodoDigests(int64_t userID, const DigestFn& fn);
// The latest changed, at most limit.
Result RecentDigests(int64_t userID, int64_t limit, const DigestFn& fn);
// Open todos, the longest unchanged first.
Result OpenTodoDigests(int64_t userID, const DigestFn& fn);
// Open todos due from first to last ("YYYY-MM-DD", both included), by date then title.
struct DueTodo {
    std::string_view ID, Title, DueAt, TodoStatus;
};
Result OpenTodosDue(int64_t userID, const std::string& first, const std::string& last,
                    const std::function<void(const DueTodo&)>& fn);
// The group and the todo state of every snippet of the user.
struct GroupTodo {
    std::string_view GroupName, TodoStatus;
};
Result GroupsAndTodos(int64_t userID, const std::function<void(const GroupTodo&)>& fn);

// ---- publishing ----

// A published snippet as the public actions and pages read it, with its owner's user
// name and its approved-comment count.
struct PublicPost {
    std::string ID, Slug, Title, Group, Lang, Tags, Content, Note, Author;
    std::optional<std::string> PublishedAt;
    std::string UpdatedAt;
    int64_t Pinned = 0;
    int64_t CommentCount = 0;
};
// The first n published snippets: pinned first, then the newest publication (snippets
// without one last), then the identifier descending. A public snippet without slug is
// left out.
Listed<PublicPost> PublicPosts(int64_t n);
Found<PublicPost> PublicPostBySlug(const std::string& slug);
// The published snippet with that slug, every column.
Found<Snip> PublishedSnippet(const std::string& slug);
// A snippet and its owner.
struct SnippetOwner {
    std::string ID;
    int64_t UserID = 0;
};
Found<SnippetOwner> PublishedSnippetOwner(const std::string& slug);
// Whether any snippet has the slug, published or not; in the staged set as above.
Known<bool> SlugTaken(const std::string& slug, Rows in = Rows::Live);

// ---- writing ----

// The fields of a new snippet as a save, a fork or a capture writes them.
struct NewSnippet {
    std::string title, group, lang, tags, content;
    bool starred = false;
    std::optional<std::string> starColor;
    std::string note;
    std::optional<std::string> forkOf;
};
struct [[nodiscard]] Inserted {
    std::string id;
    Result result;
};
// A row owned by the user under a fresh identifier, created and updated at stamp.
Inserted InsertSnippet(int64_t userID, const NewSnippet& s, const std::string& stamp);
// A row of a backup with its own identifier and every column as given (fork_of is
// linked once every item is in).
Result RestoreSnippet(const Snip& s, Rows into = Rows::Live);
// The edited fields of a save (not forkOf), changed at updatedAt.
Result UpdateSnippet(std::string_view id, int64_t userID, const NewSnippet& s, const std::string& updatedAt);
// Title, language and content back to a revision's.
Result RestoreSnippetVersion(std::string_view id, int64_t userID, const std::string& title, const std::string& lang,
                             const std::string& content, const std::string& updatedAt);
Result DeleteSnippet(std::string_view id, int64_t userID);
Result SetSnippetNote(std::string_view id, int64_t userID, const std::string& note);
Result SetSnippetTexts(std::string_view id, int64_t userID, const std::string& content, const std::string& note,
                       Rows in = Rows::Live);
Result SetForkOf(std::string_view id, int64_t userID, const std::string& forkOf, Rows in = Rows::Live);
Result SetTodo(std::string_view id, int64_t userID, const std::string& status, const std::optional<std::string>& due);
// The user's snippets of group from move to group to; with children, those of the
// paths below it too. Group paths are compared as text, since "%" and "_" are
// ordinary characters of a name.
Result MoveGroup(int64_t userID, const std::string& from, const std::string& to, bool withChildren);
Result Publish(std::string_view id, int64_t userID, const std::string& slug, const std::string& at);
Result Unpublish(std::string_view id, int64_t userID);
Result SetPinned(std::string_view id, int64_t userID, bool pinned);
// Any owner's published snippet of that slug.
Result UnpublishSlug(const std::string& slug);

// ---- the stored values ----

// The languages a snippet may have; anything else is stored as "plaintext".
constexpr std::array<std::string_view, 20> kLangs = {
    "php",      "sql",  "html",      "css",  "js",   "ts",         "json",       "bash", "python", "go",
    "rust",     "markdown", "diff", "plaintext", "xml", "typescript", "javascript", "md", "shell", "text",
};
constexpr size_t kMaxContentBytes = 5242880;  // a snippet's content, 5 MiB

// Colour keys of stars and groups.
constexpr std::array<std::string_view, 6> kColors = {"gold", "red", "green", "blue", "purple", "cyan"};

bool IsLang(std::string_view s);
bool IsColor(std::string_view s);
// Trimmed and lower-cased; "plaintext" unless it names a language of the set.
std::string NormLang(std::string_view s);
// Candidate tag texts, each trimmed and kept when 1 to 32 characters long, at most
// 30 kept; with unique, a text already kept is dropped.
std::vector<std::string> KeepTags(const std::vector<std::string>& parts, bool unique);
// The stored form of a tag list: compact JSON with "<", ">" and "&" escaped.
std::string TagsJSON(const std::vector<std::string>& tags);

}  // namespace store
