/*
 * Reads, adds and deletes rows of activity_events. The read goes by who owns the snippet, while
 * the delete goes by the event's own user_id.
 */
#include "store/activity.h"

#include "store/content.h"
#include "store/sql.h"

namespace store {

Listed<ActivityEvent> EventsOfSnippetsOf(int64_t userID) {
    Listed<ActivityEvent> out;
    out.status = EachRowOnSnippetsOf(
        "activity_events", {"id", "user_id", "snippet_id", "kind", "detail", "created_at"}, userID, [&](const Row& row) {
            out.rows.push_back({row.Text(0), row.Int(1), row.Text(2), row.Text(3), row.Text(4), row.Text(5)});
        });
    // A read that fails midway may already have pushed rows; they are dropped so that a partial
    // list is not taken for a whole one.
    if (!out.ok()) out.rows.clear();
    return out;
}

Result AddEvent(const ActivityEvent& e, Rows into) {
    return Exec("INSERT INTO " + TableIn("activity_events", into) +
                    " (id, user_id, snippet_id, kind, detail, created_at) VALUES (?, ?, ?, ?, ?, ?)",
        {e.ID, e.UserID, e.SnippetID, e.Kind, e.Detail, e.CreatedAt});
}

Result DeleteEventsOf(std::string_view snippetID, int64_t userID) {
    return Exec("DELETE FROM activity_events WHERE snippet_id = ? AND user_id = ?", {std::string(snippetID), userID});
}

}  // namespace store
