#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "pages/dashboard.h"

// "/summary.php": the activity timeline of one user's material, with its calendar,
// due todos, group progress and year review.
namespace pages {

// One event of the stream.
struct sumEvent {
    std::string day;  // local date of ts
    std::string ts;   // as stored
    std::string kind, icon, text, snippetID, extra;
    Time at;  // ts as an instant
};

// The user's events from snippets, annotations, received comments and revisions,
// in collection order; events whose time does not parse are left out.
std::vector<sumEvent> sumCollect(int64_t userID);

// Display columns of a code point: 2 for the wide East Asian ranges, else 1.
int sumRuneWidth(char32_t cp);
// The text when it fits width columns, else its longest start that fits with the
// marker after it.
std::string mbStrimwidth(std::string_view text, int width, std::string_view marker);
// The weekday of a date "YYYY-MM-DD" (0 = Sunday).
std::optional<int> sumWeekdayOf(std::string_view date);
// Activity level of a day with n events: 0 for none, 1 to 4 as the count grows.
int calLevel(int n);

void SummaryPage(http::Response& res, http::Request& req);
// The same page as it reads at the instant now.
void SummaryPageAt(http::Response& res, http::Request& req, Time now);

}  // namespace pages
