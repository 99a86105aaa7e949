/*
 * Reads and writes the snippets table. Reads of whole rows go through readSnip, which gives views
 * into the statement's current row: the functions with a callback pass that view on, and those
 * that return rows copy it with ownSnip first. Digests read fewer columns for work that needs no
 * content. Updates and deletes by identifier also name the owner, so another user's row is left
 * alone, and a Rows argument chooses which set of rows a function works on.
 */
#include "store/snippets.h"

#include <algorithm>

#include "platform/json.h"
#include "platform/strings.h"
#include "platform/utf8.h"
#include "store/snippets_sql.h"
#include "store/sql.h"

namespace store {

namespace {

// The columns of a row in their order.
constexpr std::string_view kColumnList =
    "id, user_id, title, group_name, lang, tags, content, starred, star_color, note, fork_of, created_at, "
    "updated_at, is_public, pub_slug, published_at, pinned, todo_status, due_at, content_format, meta_desc, "
    "meta_keywords";
// The 22 columns have to stand in the order of kColumnList, because readSnip reads both by
// position. A new column goes into all three lists, readSnip and insertSnippet.
constexpr std::string_view kSnipColumns =
    "SELECT id, user_id, title, group_name, lang, tags, content, starred, star_color, note, fork_of, created_at, "
    "updated_at, is_public, pub_slug, published_at, pinned, todo_status, due_at, content_format, meta_desc, "
    "meta_keywords FROM snippets";
// The same with the row number after the columns, for a reader that goes on from a row.
constexpr std::string_view kSnipColumnsAndRowid =
    "SELECT id, user_id, title, group_name, lang, tags, content, starred, star_color, note, fork_of, created_at, "
    "updated_at, is_public, pub_slug, published_at, pinned, todo_status, due_at, content_format, meta_desc, "
    "meta_keywords, rowid FROM snippets";

// Keeps a NULL column apart from one that holds empty text.
std::optional<std::string_view> optView(const Row& r, int i) {
    if (r.IsNull(i)) return std::nullopt;
    return r.View(i);
}

// The texts point into the engine's memory for the current row and end when the statement steps on
// or is reset; whatever must last longer goes through ownSnip.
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

}  // namespace

// The suffix becomes part of the SQL, so values belong in args, behind ? marks.
Listed<Snip> QuerySnippets(std::string_view suffix, const Args& args) {
    Listed<Snip> out;
    out.status = EachSnippet(suffix, args, [&](const SnipView& s) {
        out.rows.push_back(ownSnip(s));
        return true;
    });
    // A read that breaks off halfway gives no rows, so that a part is not taken for the whole.
    if (!out.ok()) out.rows.clear();
    return out;
}

// fn returns false to end the walk early. The view it gets holds only during the call.
Result EachSnippet(std::string_view suffix, const Args& args, const std::function<bool(const SnipView&)>& fn) {
    std::string sql(kSnipColumns);
    sql += ' ';
    sql += suffix;
    return QueryWhile(sql, args, [&](const Row& r) { return fn(readSnip(r)); });
}

// Calls fn in the order of rowids, so the order a search found is kept. A number whose row is gone
// or belongs to another user is passed over without an error.
Result SnippetsByRowid(const std::vector<int64_t>& rowids, int64_t userID,
                       const std::function<void(const SnipView&)>& fn) {
    std::string sql(kSnipColumns);
    sql += " WHERE rowid = ? AND user_id = ?";
    try {
        // One statement for all the rows, in one reading transaction: preparing it, or
        // locking the file, anew for each would cost more than reading the row.
        Conn c;
        // Declared after the connection, so it ends first, while the connection is still held.
        Transaction reading(Transaction::Kind::Read);
        SQLite::Statement st(Handle(c), sql);
        Row row(st);
        for (int64_t rowid : rowids) {
            st.bind(1, rowid);
            st.bind(2, userID);
            if (st.executeStep()) fn(readSnip(row));
            // SQLite refuses to bind to a statement that has been stepped and not reset, so the
            // next round depends on this.
            st.reset();
        }
    } catch (const std::exception& e) {
        // An exception from the statement, or from fn, ends the walk and comes back as a failed
        // status; rows handed to fn before it stay handed out.
        Result failed;
        static_cast<Status&>(failed) = Status::Of(e);
        return failed;
    }
    return {};
}

// Walks from the newest creation time down, equal times by rising row number, and notes in the
// cursor the last row given. With rows 4 and 7 of 10:00 and row 2 of 9:00, a call that stops at
// row 4 lets the next one read row 7 with the first statement and row 2 with the second.
Result SnippetsNewestFirst(int64_t userID, SnapshotCursor& at, const std::function<bool(const SnipView&)>& fn) {
    Conn c;
    // Both statements read the same state of the table, so no row is missed or repeated between
    // them because of a write in the meantime.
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
            // The place is noted before fn runs, so a row at which fn stops counts as given and is
            // not repeated. The time is copied because the view ends with the row.
            at.createdAt.assign(s.CreatedAt);
            // The columns take 0 to 21, which puts the row number at 22.
            at.rowid = r.Int(22);
            more = fn(s);
            return more;
        });
        if (!res) return res;
        // fn stopped the walk, so done stays unset even if this was the last row; only a further
        // call finds the end.
        if (!more) return res;
    }
    at.done = true;
    return {};
}

Found<Snip> FindSnippet(std::string_view id, int64_t userID, Rows from) {
    return QueryOne<Snip>("SELECT " + std::string(kColumnList) + " FROM " + TableIn("snippets", from) +
                              " WHERE id = ? AND user_id = ?",
                          {std::string(id), userID}, [](const Row& r) { return ownSnip(readSnip(r)); });
}

namespace {

// Shared, so that the list and the walk over a user's snippets give the same order.
constexpr std::string_view kNewestCreated = "WHERE user_id = ? ORDER BY created_at DESC";

}  // namespace

Listed<Snip> ListSnippetRows(int64_t userID) { return QuerySnippets(kNewestCreated, {userID}); }

Result EachSnippetOf(int64_t userID, const std::function<bool(const SnipView&)>& fn) {
    return EachSnippet(kNewestCreated, {userID}, fn);
}

// Three identifiers make the marks "?,?,?"; with none, SQLite takes the empty IN () as matching
// nothing. The rows come by creation time, not in the order of ids, and SQLite's limit on bound
// values caps how many identifiers one call can take.
Result EachSnippetAmong(int64_t userID, const std::vector<std::string>& ids,
                        const std::function<bool(const SnipView&)>& fn) {
    std::string marks;
    Args args{userID};
    for (const auto& id : ids) {
        marks += marks.empty() ? "?" : ",?";
        args.emplace_back(id);
    }
    return EachSnippet("WHERE user_id = ? AND id IN (" + marks + ") ORDER BY created_at DESC", args, fn);
}

Listed<Snip> TodoSnippets(int64_t userID) {
    return QuerySnippets(
        "WHERE user_id = ? AND todo_status <> '' ORDER BY "
        "CASE todo_status WHEN 'doing' THEN 0 WHEN 'todo' THEN 1 ELSE 2 END, "
        "CASE WHEN due_at IS NULL OR due_at = '' THEN 1 ELSE 0 END, due_at ASC, updated_at DESC",
        {userID});
}

Known<int64_t> CountSnippets(int64_t userID) {
    return QueryNumber("SELECT COUNT(*) FROM snippets WHERE user_id = ?", {userID});
}

// The stored title is trimmed for the comparison but the passed one is not, so the caller has to
// trim it: a stored " Notes " matches "notes", while a passed " notes" matches neither. SQLite's
// own LOWER folds only ASCII letters. The excluded identifier lets a snippet keep its own title.
Known<bool> SnippetTitleTaken(int64_t userID, std::string_view group, const std::string& title,
                              std::string_view excludedID, Rows in) {
    return QueryExists("SELECT 1 FROM " + TableIn("snippets", in) +
                           " WHERE user_id = ? AND group_name = ? AND LOWER(TRIM(title)) = LOWER(?) AND id <> ? LIMIT 1",
                       {userID, std::string(group), title, std::string(excludedID)});
}

Result EachSnippetText(int64_t userID,
                       const std::function<void(std::string_view id, std::string_view content, std::string_view note)>& fn) {
    return Query("SELECT id, content, note FROM snippets WHERE user_id = ?", {userID},
                 [&](const Row& r) { fn(r.View(0), r.View(1), r.View(2)); });
}

namespace {

// In the staged set: by a staged row, or by a live row of another user than the set's.
constexpr std::string_view kTakenBesideStaged =
    " UNION ALL SELECT 1 FROM snippets WHERE {} = ? AND user_id NOT IN (SELECT user_id FROM staged_import) LIMIT 1";

// The column name becomes part of the SQL, so it has to be a fixed one. Outside the live rows the
// value is bound twice, once for each half of the UNION. An identifier that user 5 holds live is
// free for a staged set of user 5, but taken for one of user 6.
Known<bool> takenIn(Rows in, std::string_view column, const std::string& value) {
    std::string sql = "SELECT 1 FROM " + TableIn("snippets", in) + " WHERE " + std::string(column) + " = ?";
    if (in == Rows::Live) return QueryExists(sql + " LIMIT 1", {value});
    return QueryExists(sql + str::ReplaceAll(kTakenBesideStaged, "{}", column), {value, value});
}

}  // namespace

Known<bool> SnippetIDTaken(const std::string& id, Rows in) { return takenIn(in, "id", id); }

// ---- digests ----

namespace {

// The suffix follows the condition on the user, so it starts with AND or ORDER BY. The digest's
// texts are views that end when fn returns.
Result digests(int64_t userID, std::string_view suffix, Args args, const DigestFn& fn) {
    std::string sql =
        "SELECT id, title, group_name, tags, created_at, updated_at, is_public, pub_slug, published_at, todo_status, "
        "due_at FROM snippets WHERE user_id = ?";
    if (!suffix.empty()) sql += " " + std::string(suffix);
    // The user's mark comes first in the SQL, so the number has to come first here: user 7 with a
    // limit of 20 binds 7, then 20.
    args.insert(args.begin(), userID);
    return Query(sql, args, [&](const Row& row) {
        SnipDigest s;
        s.ID = row.View(0);
        s.Title = row.View(1);
        s.GroupName = row.View(2);
        s.Tags = row.View(3);
        s.CreatedAt = row.View(4);
        s.UpdatedAt = row.View(5);
        s.IsPublic = row.Int(6);
        s.PubSlug = row.View(7);
        s.PublishedAt = row.View(8);
        s.TodoStatus = row.View(9);
        s.DueAt = row.View(10);
        fn(s);
    });
}

}  // namespace

Result SnippetDigests(int64_t userID, const DigestFn& fn) { return digests(userID, {}, {}, fn); }

Result TodoDigests(int64_t userID, const DigestFn& fn) {
    // "> ''" is every status but none, and unlike "<>" it reads the todo index.
    return digests(userID, "AND todo_status > ''", {}, fn);
}

Result RecentDigests(int64_t userID, int64_t limit, const DigestFn& fn) {
    return digests(userID, "ORDER BY updated_at DESC LIMIT ?", {limit}, fn);
}

Result OpenTodoDigests(int64_t userID, const DigestFn& fn) {
    return digests(userID, "AND todo_status IN ('todo', 'doing') ORDER BY updated_at ASC", {}, fn);
}

// Due times are compared as text with both ends included, so first and last need the form of the
// stored values. If last were only a day, a due time on that day with an hour after it would fall
// outside, because a longer text sorts after its own beginning.
Result OpenTodosDue(int64_t userID, const std::string& first, const std::string& last,
                    const std::function<void(const DueTodo&)>& fn) {
    return Query(
        "SELECT id, title, due_at, todo_status FROM snippets WHERE user_id = ? AND todo_status IN ('todo', 'doing') "
        "AND due_at IS NOT NULL AND due_at <> '' AND due_at >= ? AND due_at <= ? ORDER BY due_at ASC, title ASC",
        {userID, first, last},
        [&](const Row& row) { fn({row.View(0), row.View(1), row.View(2), row.View(3)}); });
}

Result GroupsAndTodos(int64_t userID, const std::function<void(const GroupTodo&)>& fn) {
    return Query("SELECT group_name, todo_status FROM snippets WHERE user_id = ?", {userID},
                 [&](const Row& row) { fn({row.View(0), row.View(1)}); });
}

// ---- publishing ----

namespace {

// Ends inside the WHERE clause with a space, so a suffix starts with AND or ORDER BY. The inner
// join leaves out snippets whose user is gone, and the last column counts approved comments only.
// queryPublic reads the 13 columns by position.
constexpr std::string_view kPublicSelect =
    "SELECT s.id, s.pub_slug, s.title, s.group_name, s.lang, s.tags, s.content, s.note, u.username, "
    "s.published_at, s.updated_at, s.pinned, "
    "(SELECT COUNT(*) FROM comments c WHERE c.snippet_id = s.id AND c.status = 'approved') "
    "FROM snippets s JOIN users u ON u.id = s.user_id WHERE s.is_public = 1 ";

Listed<PublicPost> queryPublic(std::string_view suffix, const Args& args) {
    Listed<PublicPost> out;
    out.status = Query(std::string(kPublicSelect) + std::string(suffix), args, [&](const Row& r) {
        if (r.IsNull(1)) return;  // a public snippet without slug has no address
        out.rows.push_back(PublicPost{r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Text(5), r.Text(6),
                                      r.Text(7), r.Text(8), r.OptText(9), r.Text(10), r.Int(11), r.Int(12)});
    });
    if (!out.ok()) out.rows.clear();
    return out;
}

}  // namespace

// n is an upper bound: a row without a slug counts toward the LIMIT before queryPublic leaves it
// out.
Listed<PublicPost> PublicPosts(int64_t n) {
    return queryPublic("ORDER BY s.pinned DESC, s.published_at DESC, s.id DESC LIMIT ?", {n});
}

Found<PublicPost> PublicPostBySlug(const std::string& slug) {
    auto read = queryPublic("AND s.pub_slug = ? LIMIT 1", {slug});
    return FirstOf(std::move(read.rows), read.status);
}

Found<Snip> PublishedSnippet(const std::string& slug) {
    auto read = QuerySnippets("WHERE pub_slug = ? AND is_public = 1", {slug});
    return FirstOf(std::move(read.rows), read.status);
}

Found<SnippetOwner> PublishedSnippetOwner(const std::string& slug) {
    return QueryOne<SnippetOwner>("SELECT id, user_id FROM snippets WHERE pub_slug = ? AND is_public = 1 LIMIT 1",
                                  {slug}, [](const Row& r) { return SnippetOwner{r.Text(0), r.Int(1)}; });
}

// Unpublished snippets count as well, since Unpublish leaves the slug in its row.
Known<bool> SlugTaken(const std::string& slug, Rows in) { return takenIn(in, "pub_slug", slug); }

// ---- writing ----

namespace {

// The marks and arguments follow kColumnList one for one; two texts swapped here would be stored
// in each other's columns without an error.
Result insertSnippet(const Snip& s, Rows into) {
    return Exec("INSERT INTO " + TableIn("snippets", into) + " (" + std::string(kColumnList) +
                    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {s.ID, s.UserID, s.Title, s.GroupName, s.Lang, s.Tags, s.Content, s.Starred, OptArg(s.StarColor),
                 s.Note, OptArg(s.ForkOf), s.CreatedAt, s.UpdatedAt, s.IsPublic, OptArg(s.PubSlug),
                 OptArg(s.PublishedAt), s.Pinned, s.TodoStatus, OptArg(s.DueAt), s.ContentFormat, s.MetaDesc,
                 s.MetaKeywords});
}

}  // namespace

Inserted InsertSnippet(int64_t userID, const NewSnippet& s, const std::string& stamp) {
    Snip row;
    row.ID = NewID();
    row.UserID = userID;
    row.Title = s.title;
    row.GroupName = s.group;
    row.Lang = s.lang;
    row.Tags = s.tags;
    row.Content = s.content;
    row.Starred = int64_t(s.starred);
    row.StarColor = s.starColor;
    row.Note = s.note;
    row.ForkOf = s.forkOf;
    row.CreatedAt = row.UpdatedAt = stamp;
    row.ContentFormat = "md";
    return {row.ID, insertSnippet(row, Rows::Live)};
}

// Identifier, times and slug go in as given; SnippetIDTaken and SlugTaken can tell beforehand
// whether they are free.
Result RestoreSnippet(const Snip& s, Rows into) { return insertSnippet(s, into); }

Result UpdateSnippet(std::string_view id, int64_t userID, const NewSnippet& s, const std::string& updatedAt) {
    return Exec(
        "UPDATE snippets SET title = ?, group_name = ?, lang = ?, tags = ?, content = ?, starred = ?, "
        "star_color = ?, note = ?, updated_at = ? WHERE id = ? AND user_id = ?",
        {s.title, s.group, s.lang, s.tags, s.content, int64_t(s.starred), OptArg(s.starColor), s.note, updatedAt,
         std::string(id), userID});
}

// Writes back just the texts a revision holds; group, tags and note stay as they are now. The
// version being replaced is lost unless KeepVersion stored it first.
Result RestoreSnippetVersion(std::string_view id, int64_t userID, const std::string& title, const std::string& lang,
                             const std::string& content, const std::string& updatedAt) {
    return Exec("UPDATE snippets SET title = ?, lang = ?, content = ?, updated_at = ? WHERE id = ? AND user_id = ?",
                {title, lang, content, updatedAt, std::string(id), userID});
}

// Names only the snippets row; revisions and comments have delete functions of their own.
Result DeleteSnippet(std::string_view id, int64_t userID) {
    return Exec("DELETE FROM snippets WHERE id = ? AND user_id = ?", {std::string(id), userID});
}

// The update time stays, so editing a note does not move the snippet up in lists ordered by latest
// change.
Result SetSnippetNote(std::string_view id, int64_t userID, const std::string& note) {
    return Exec("UPDATE snippets SET note = ? WHERE id = ? AND user_id = ?", {note, std::string(id), userID});
}

Result SetSnippetTexts(std::string_view id, int64_t userID, const std::string& content, const std::string& note,
                       Rows in) {
    return Exec("UPDATE " + TableIn("snippets", in) + " SET content = ?, note = ? WHERE id = ? AND user_id = ?",
                {content, note, std::string(id), userID});
}

Result SetForkOf(std::string_view id, int64_t userID, const std::string& forkOf, Rows in) {
    return Exec("UPDATE " + TableIn("snippets", in) + " SET fork_of = ? WHERE id = ? AND user_id = ?",
                {forkOf, std::string(id), userID});
}

// Status and due time are written together, so a caller that changes only the status has to pass
// the stored due time again.
Result SetTodo(std::string_view id, int64_t userID, const std::string& status, const std::optional<std::string>& due) {
    return Exec("UPDATE snippets SET todo_status = ?, due_at = ? WHERE id = ? AND user_id = ?",
                {status, OptArg(due), std::string(id), userID});
}

// Moving "Work" to "Job" with children gives n = 4. "Work / A" matches because its first 7
// characters are "Work / ", and it becomes "Job" plus the text from character 5, " / A". "Work"
// itself becomes "Job", while "Workshop" is left alone.
Result MoveGroup(int64_t userID, const std::string& from, const std::string& to, bool withChildren) {
    if (!withChildren)
        return Exec("UPDATE snippets SET group_name = ? WHERE user_id = ? AND group_name = ?", {to, userID, from});
    constexpr std::string_view kLevel = " / ";
    // SQLite's substr counts characters in text, so n must too: a name of two Chinese characters
    // takes 6 bytes, but n is 2.
    auto n = static_cast<int64_t>(utf8::RuneCount(from));
    // Comparing a cut-out prefix takes the name literally; with LIKE, a % or _ in a group name
    // would match other groups.
    return Exec(
        "UPDATE snippets SET group_name = ? || substr(group_name, ?) "
        "WHERE user_id = ? AND (group_name = ? OR substr(group_name, 1, ?) = ?)",
        {to, n + 1, userID, from, n + int64_t(kLevel.size()), from + std::string(kLevel)});
}

// Slug and publishing time are overwritten on each call, so keeping the earlier ones means passing
// them again. Whether the slug is free is for SlugTaken to answer beforehand.
Result Publish(std::string_view id, int64_t userID, const std::string& slug, const std::string& at) {
    return Exec("UPDATE snippets SET is_public = 1, pub_slug = ?, published_at = ? WHERE id = ? AND user_id = ?",
                {slug, at, std::string(id), userID});
}

// Slug and publishing time stay in the row: readers no longer find the snippet by its slug, but
// SlugTaken still reports it as used.
Result Unpublish(std::string_view id, int64_t userID) {
    return Exec("UPDATE snippets SET is_public = 0 WHERE id = ? AND user_id = ?", {std::string(id), userID});
}

Result SetPinned(std::string_view id, int64_t userID, bool pinned) {
    return Exec("UPDATE snippets SET pinned = ? WHERE id = ? AND user_id = ?",
                {int64_t(pinned), std::string(id), userID});
}

// Goes by the slug alone, whoever owns the snippet, so the right to do this has to be settled by
// the caller.
Result UnpublishSlug(const std::string& slug) {
    return Exec("UPDATE snippets SET is_public = 0 WHERE pub_slug = ? AND is_public = 1", {slug});
}

// ---- the stored values ----

bool IsLang(std::string_view s) { return std::find(kLangs.begin(), kLangs.end(), s) != kLangs.end(); }
bool IsColor(std::string_view s) { return std::find(kColors.begin(), kColors.end(), s) != kColors.end(); }

// Trims and lowers the name before looking it up, so case and outer spaces do not matter; a name
// that is not in kLangs becomes "plaintext".
std::string NormLang(std::string_view s) {
    std::string lang = utf8::ToLower(utf8::TrimSpace(s));
    return IsLang(lang) ? lang : "plaintext";
}

// Keeps the first 30 usable tags in their order; skipped parts do not count toward the 30. A tag
// has 1 to 32 characters after trimming, and a longer one is dropped, not cut. With unique set, "
// a", "a" and "" leave one tag, while "A" and "a" both stay, as case counts.
std::vector<std::string> KeepTags(const std::vector<std::string>& parts, bool unique) {
    std::vector<std::string> kept;
    for (const auto& p : parts) {
        if (kept.size() >= 30) break;
        std::string t(utf8::TrimSpace(p));
        size_t n = utf8::RuneCount(t);
        if (n < 1 || n > 32) continue;
        if (unique && std::find(kept.begin(), kept.end(), t) != kept.end()) continue;
        kept.push_back(std::move(t));
    }
    return kept;
}

// Encodes with the same flag as SettingSave, so "<", ">" and "&" are stored escaped; a list with
// such a tag holds a backslash, and AppendSnippetJSON parses it instead of copying it.
std::string TagsJSON(const std::vector<std::string>& tags) { return jsonx::Encode(Json(tags), true); }

}  // namespace store
