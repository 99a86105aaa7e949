#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "pages/dashboard.h"

// "/today.php": the user's open todos by urgency, what waits for an answer, what
// happened today, and the snippets left alone or touched last.
namespace pages {

// How urgent a todo is, relative to today's local date.
struct Urgency {
    std::string cls;  // "over", "today", "soon", "doing", "todo" or "done"
    std::string txt;
    int rank = 0;
};

// A row of the todo list.
struct tdItem : todoSnip {
    std::string cls, txt;
    int rank = 0;
};

// The days of "due soon": the board's days ahead and the urgency's "soon" alike.
constexpr int kSoonDays = 3;

Urgency tdUrgency(std::string_view today, const todoSnip& todo);
// "刚刚", "5 分钟前", ... up to six days; then the local "MM-DD". Empty when unparsable.
std::string tdAgo(std::string_view stamp, Time now);
// The local clock time "HH:MM"; empty when unparsable.
std::string tdHM(std::string_view stamp);
// Whole days since the time; 0 when unparsable.
int64_t staleDays(std::string_view stamp, Time now);
// The public post of a published snippet, else its place in the workspace.
std::string tdLink(const todoSnip& todo);

void TodayPage(http::Response& res, http::Request& req);
// The same page as it reads at the instant now.
void TodayPageAt(http::Response& res, http::Request& req, Time now);

}  // namespace pages
