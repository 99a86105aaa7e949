#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

// The activity_events table: per-user events, which come only from backups.
namespace store {

// One row of activity_events.
struct ActivityEvent {
    std::string ID;
    int64_t UserID = 0;
    std::string SnippetID;
    std::string Kind;
    std::string Detail;
    std::string CreatedAt;
};

// The events of the user's snippets, oldest first, for a backup.
Listed<ActivityEvent> EventsOfSnippetsOf(int64_t userID);
Result AddEvent(const ActivityEvent& e, Rows into = Rows::Live);
Result DeleteEventsOf(std::string_view snippetID, int64_t userID);

}  // namespace store
