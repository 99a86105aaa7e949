/*
 * Keeps fields in a single vector scanned from the front, so repeated names survive side by side
 * and lookups cost linear time.
 */
#include "http/headers.h"

#include <algorithm>

#include "platform/strings.h"

namespace http {

// The view points into the stored field, so changing the fields can invalidate it; Has tells an
// empty value from an absent one.
std::string_view Headers::Get(std::string_view name) const {
    for (const auto& [k, v] : fields_)
        if (str::EqualFoldASCII(k, name)) return v;
    return {};
}

bool Headers::Has(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [&](const Field& f) { return str::EqualFoldASCII(f.first, name); });
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [k, v] : fields_)
        if (str::EqualFoldASCII(k, name)) out.push_back(v);
    return out;
}

void Headers::Add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Headers::Set(std::string_view name, std::string_view value) {
    // Del frees the old strings before Add copies, so neither argument may view them; the new
    // field lands last.
    Del(name);
    Add(name, value);
}

void Headers::Del(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return str::EqualFoldASCII(f.first, name); });
}

}  // namespace http
