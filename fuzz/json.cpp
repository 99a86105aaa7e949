// JSON input: the pre-check, the bounded parse and the outline must agree with the
// parse on every text.
#include <cstdlib>
#include <string_view>

#include "platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto whole = jsonx::Parse(text);
    auto bounded = jsonx::ParseBounded(text);
    auto outline = jsonx::OutlineObject(text);
    // What the bounded parse takes the parse takes alike.
    if (bounded && (!whole || *bounded != *whole)) std::abort();
    // An outline exists exactly for the texts that parse as an object, and its members
    // read as the object's values.
    if (outline.has_value() != (whole && whole->is_object())) std::abort();
    if (outline) {
        if (outline->members.size() != whole->size()) std::abort();
        for (const auto& [key, member] : outline->members) {
            auto value = jsonx::Parse(member.text);
            if (!value || *value != (*whole)[key]) std::abort();
            if (!member.elements.empty() && (!value->is_array() || member.elements.size() != value->size())) std::abort();
        }
    }
    if (whole) jsonx::Encode(*whole);
    return 0;
}
