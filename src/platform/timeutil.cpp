/*
 * Converts between Time and calendar text. Formatting goes through civil, which splits a Time into
 * fields; parsing checks fixed positions with digits and ValidDate, then joins the fields in
 * fromParts by way of DaysFromCivil. Parsers give nothing on malformed text. The one shared state
 * is the pinned clock value, which Now reads in place of the system clock when it is set.
 */
#include "platform/timeutil.h"

#include <atomic>
#include <ctime>

#include <fmt/format.h>

namespace timeutil {

namespace {

// Checks the range before reading, so short text fails instead of being read past its end. out is
// written only on success.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// Times outside what Time holds (about 1678 to 2262) stand at its ends, so that a far
// expiry still compares as later than now.
Time fromParts(int y, int mo, int d, int h, int mi, int sec, long nanos, long offset) {
    long days = DaysFromCivil(y, mo, d);
    // The offset is subtracted because the fields are local to it: 12:00 at +02:00 is 10:00 UTC.
    long long secs = static_cast<long long>(days) * 86400 + h * 3600LL + mi * 60LL + sec - offset;
    // One second short of the full range, which leaves room for the nanoseconds added at the end.
    constexpr long long most = std::chrono::duration_cast<std::chrono::seconds>(Time::duration::max()).count() - 1;
    if (secs > most) return Time::max();
    if (secs < -most) return Time::min();
    return Time(std::chrono::seconds(secs)) + std::chrono::nanoseconds(nanos);
}

// Broken down by gmtime_r (its offset is 0) or localtime_r.
Civil civil(Time t, std::tm* (*breakDown)(const std::time_t*, std::tm*)) {
    // Rounds down, not towards zero, so nanos stays non-negative before 1970: half a second before
    // the epoch becomes second -1 and 500000000 ns.
    auto secs = std::chrono::floor<std::chrono::seconds>(t);
    long nanos = static_cast<long>((t - secs).count());
    std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm tm{};
    breakDown(&tt, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday, nanos,
            tm.tm_gmtoff};
}

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Months count from 1, so 0 can mean "unknown" and fail the callers' conditions. Case must match
// exactly.
int monthIndex(std::string_view m) {
    for (int i = 0; i < 12; ++i)
        if (m == kMonths[i]) return i + 1;
    return 0;
}

}  // namespace

// Days since 1970-01-01, negative before it. Years are counted from March, which puts the leap day
// last, and grouped in eras of 400 years or 146097 days. 1970-01-01 becomes year 1969, era 4, year
// 369 of the era, day 306: 584388 + 135080 - 719468 = 0.
long DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    // Division truncates towards zero; the shift by 399 makes it round down for negative years.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

bool ValidDate(int y, int m, int d) {
    // The month is checked first because it indexes the table below.
    if (m < 1 || m > 12 || d < 1) return false;
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max = len[m - 1];
    // Century years are leap only when divisible by 400: 2000 is, 1900 is not.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
    return d <= max;
}

namespace {
std::atomic<int64_t> gPinned{0};  // nanoseconds since the epoch; 0: not pinned
}  // namespace

Time Now() {
    if (int64_t pinned = gPinned.load(std::memory_order_relaxed)) return Time(std::chrono::nanoseconds(pinned));
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(Clock::now());
}

// Affects every later Now in the process, on any thread; an empty t brings the system clock back.
void PinNow(std::optional<Time> t) { gPinned.store(t ? t->time_since_epoch().count() : 0, std::memory_order_relaxed); }

Civil UTC(Time t) { return civil(t, gmtime_r); }
Civil Local(Time t) { return civil(t, localtime_r); }

// Milliseconds are cut off, not rounded, so a stamp does not run ahead of its time. With a
// four-digit year the text has 24 characters, the length ParseStamp asks for.
std::string StampUTC(Time t) {
    Civil c = UTC(t);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", c.year, c.month, c.day, c.hour,
                       c.minute, c.second, c.nanos / 1000000);
}

std::string RFC3339Seconds(Time t) {
    Civil c = UTC(t);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", c.year, c.month, c.day, c.hour, c.minute,
                       c.second);
}

std::string LogPrefix(Time t) {
    Civil c = Local(t);
    return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute,
                       c.second);
}

std::optional<Time> ParseRFC3339(std::string_view s) {
    int y, mo, d, h, mi, sec;
    if (s.size() < 20 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
        s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    // Second 60 is refused here, while ParseHTTPDate takes it as 59.
    if (!ValidDate(y, mo, d) || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    size_t pos = 19;
    long nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        size_t start = ++pos;
        // Worth of the first decimal in nanoseconds, a tenth of that for each one after: ".25"
        // gives 200000000 + 50000000.
        long scale = 100000000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (pos - start < 9) nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A point needs one to nine digits behind it.
        if (pos == start || pos - start > 9) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    long offset = 0;
    if (s[pos] == 'Z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        // The length is checked before the colon is read, as the two digits may end the text.
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
            return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    return fromParts(y, mo, d, h, mi, sec, nanos, offset);
}

// Stricter than ParseRFC3339: exactly three decimals and "Z", so offsets and other precisions are
// refused before it is called.
std::optional<Time> ParseStamp(std::string_view s) {
    if (s.size() != 24 || s[19] != '.' || s[23] != 'Z') return std::nullopt;
    for (size_t i = 20; i < 23; ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    return ParseRFC3339(s);
}

std::string HTTPDate(Time t) {
    Civil c = UTC(t);
    return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[c.weekday], c.day,
                       kMonths[c.month - 1], c.year, c.hour, c.minute, c.second);
}

// Tells the three forms apart by length and punctuation. Once a text looks like one of the first
// two, a fault in it ends the attempt without trying the next.
std::optional<Time> ParseHTTPDate(std::string_view s) {
    int y, mo, d, h, mi, sec;
    // Reads s by reference, at positions the callers' length checks have made valid.
    auto clock = [&](size_t pos) {
        return digits(s, pos, 2, h) && s[pos + 2] == ':' && digits(s, pos + 3, 2, mi) && s[pos + 5] == ':' &&
               digits(s, pos + 6, 2, sec) && h <= 23 && mi <= 59 && sec <= 60;
    };
    // IMF-fixdate: "Mon, 02 Jan 2006 15:04:05 GMT"
    if (s.size() == 29 && s[3] == ',' && s[4] == ' ') {
        bool dayOk = false;
        // The name must be a known weekday but is not compared with the date.
        for (auto* name : kDays) dayOk |= s.substr(0, 3) == name;
        if (dayOk && digits(s, 5, 2, d) && s[7] == ' ' && (mo = monthIndex(s.substr(8, 3))) && s[11] == ' ' &&
            digits(s, 12, 4, y) && s[16] == ' ' && clock(17) && s.substr(25) == " GMT" && ValidDate(y, mo, d))
            return fromParts(y, mo, d, h, mi, sec > 59 ? 59 : sec, 0, 0);
        return std::nullopt;
    }
    // RFC 850: "Monday, 02-Jan-06 15:04:05 GMT"
    size_t comma = s.find(", ");
    // The shortest full weekday names have six letters.
    if (comma != std::string_view::npos && comma >= 6) {
        bool dayOk = false;
        for (auto* name : kLongDays) dayOk |= s.substr(0, comma) == name;
        std::string_view r = s.substr(comma + 2);
        if (dayOk && r.size() == 22 && digits(r, 0, 2, d) && r[2] == '-' && (mo = monthIndex(r.substr(3, 3))) &&
            r[6] == '-' && digits(r, 7, 2, y) && r[9] == ' ' && r.substr(18) == " GMT") {
            // clock looks at s, so s is moved to the part after the comma, where the time starts
            // at 10.
            s = r;
            if (!clock(10)) return std::nullopt;
            // Two-digit years from 69 up fall in the 1900s, the rest in the 2000s: 69 is 1969, 68
            // is 2068.
            y += y >= 69 ? 1900 : 2000;
            if (!ValidDate(y, mo, d)) return std::nullopt;
            return fromParts(y, mo, d, h, mi, sec > 59 ? 59 : sec, 0, 0);
        }
        return std::nullopt;
    }
    // asctime: "Mon Jan  2 15:04:05 2006"
    if (s.size() == 24 && s[3] == ' ' && s[7] == ' ' && s[10] == ' ' && s[19] == ' ') {
        mo = monthIndex(s.substr(4, 3));
        std::string day(s.substr(8, 2));
        // One-digit days are padded with a blank, which digits would refuse: " 2" is read as "02".
        if (day[0] == ' ') day[0] = '0';
        if (mo && digits(day, 0, 2, d) && clock(11) && digits(s, 20, 4, y) && ValidDate(y, mo, d))
            return fromParts(y, mo, d, h, mi, sec > 59 ? 59 : sec, 0, 0);
    }
    return std::nullopt;
}

}  // namespace timeutil
