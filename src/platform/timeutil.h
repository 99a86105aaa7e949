#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace timeutil {

using Clock = std::chrono::system_clock;
using Time = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

Time Now();
// Tests: Now answers t from here on (nothing: the clock again), so that what is made of
// the time does not depend on how fast a test runs.
void PinNow(std::optional<Time> t);

// 2024-03-05T07:08:09.010Z: UTC with exactly three fraction digits.
std::string StampUTC(Time t);
// 2024-03-05T07:08:09Z: UTC with whole seconds.
std::string RFC3339Seconds(Time t);
// RFC 3339 with "Z" or a numeric offset, with or without a fraction (up to 9 digits).
std::optional<Time> ParseRFC3339(std::string_view s);
// Only the form StampUTC writes.
std::optional<Time> ParseStamp(std::string_view s);

// "Mon, 02 Jan 2006 15:04:05 GMT"
std::string HTTPDate(Time t);
// The HTTP date forms: IMF-fixdate, RFC 850 and asctime.
std::optional<Time> ParseHTTPDate(std::string_view s);

// Broken-down local time (by the process's TZ) and UTC.
struct Civil {
    int year, month, day, hour, minute, second, weekday;  // weekday 0 = Sunday
    long nanos;
    long offsetSeconds;  // east of UTC
};
Civil Local(Time t);
Civil UTC(Time t);
// "2024/03/05 07:08:09" in local time, the form of fatal log lines.
std::string LogPrefix(Time t);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long DaysFromCivil(int y, int m, int d);
bool ValidDate(int y, int m, int d);

}  // namespace timeutil
