/*
 * Turns loosely typed request input into plain values and checks or formats dates as text.
 * NumberField looks up a key and hands the value to toI64, which sends text on to fmtSscan; input
 * that cannot be read as a number ends as 0. The functions share no state.
 */
#include "api/util.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/timeutil.h"
#include "platform/utf8.h"

namespace api {

std::optional<int64_t> fmtSscan(std::string_view s) {
    s = utf8::TrimSpace(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulated as a negative number, which also holds the lowest value.
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        // Division truncates toward zero, so this holds exactly when v * 10 - d would fall below
        // lowest. With v at -922337203685477580, a digit 8 still fits and a digit 9 is refused.
        if (v < (lowest + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (negative) return v;
    // The lowest value has no positive counterpart, so negating it would overflow.
    if (v == lowest) return std::nullopt;
    return -v;
}

int64_t toI64(const Json& v) {
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    // An unsigned number also counts as is_number_integer, so it must be tested first or large
    // values would turn negative.
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        return u > uint64_t(highest) ? highest : int64_t(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        // Converting a double outside the range is undefined, so clamp first; 2^63
        // itself is the first double above the range.
        double d = v.get<double>();
        if (std::isnan(d)) return 0;
        if (d >= 9223372036854775808.0) return highest;
        if (d <= -9223372036854775808.0) return lowest;
        return static_cast<int64_t>(d);
    }
    if (v.is_string()) return fmtSscan(v.get<std::string>()).value_or(0);
    return 0;
}

std::string TrimmedStr(const Json& body, std::string_view key) {
    return std::string(utf8::TrimSpace(jsonx::Str(body, key)));
}

int64_t NumberField(const Json& body, std::string_view key) {
    const Json* v = jsonx::Field(body, key);
    return v ? toI64(*v) : 0;
}

std::vector<std::string> ArrayTexts(const Json& arr) {
    std::vector<std::string> out;
    if (!arr.is_array()) return out;
    // A non-string element still takes a place, so positions match the input array.
    for (const auto& e : arr) out.push_back(e.is_string() ? e.get<std::string>() : std::string());
    return out;
}

bool DateShaped(std::string_view s) {
    // The length test comes first because the fixed indexes below rely on it.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

std::string LocalNow() {
    auto t = timeutil::Local(timeutil::Now());
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour, t.minute,
                       t.second);
}

}  // namespace api
