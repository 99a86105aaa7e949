#include "store/activity.h"

#include "store/content.h"

namespace store {

std::vector<ActivityEvent> EventsOfSnippetsOf(int64_t userID, Result* result) {
    std::vector<ActivityEvent> out;
    *result = EachRowOnSnippetsOf("activity_events", {"id", "snippet_id", "kind", "detail", "created_at"}, userID,
                                  [&](const Row& row) {
                                      ActivityEvent e;
                                      e.ID = row.Text(0);
                                      e.SnippetID = row.Text(1);
                                      e.Kind = row.Text(2);
                                      e.Detail = row.Text(3);
                                      e.CreatedAt = row.Text(4);
                                      out.push_back(std::move(e));
                                  });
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
