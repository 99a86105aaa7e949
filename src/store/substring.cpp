#include "store/substring.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "platform/strings.h"
#include "platform/utf8.h"

namespace store {

namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Substring::Substring(std::string_view text)
    : pattern_("%" + str::ReplaceAll(str::ReplaceAll(str::ReplaceAll(text, "\\", "\\\\"), "%", "\\%"), "_", "\\_") +
               "%"),
      folded_(str::ToLowerASCII(text)),
      ascii_(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // The engine reads U+FFFE and U+FFFF as U+FFFD, and so do broken characters of a
    // text; a NUL ends its pattern. Such a text is left to the engine.
    bool special = text.find('\0') != std::string_view::npos;
    for (const char* odd : {"\xEF\xBF\xBD", "\xEF\xBF\xBE", "\xEF\xBF\xBF"})
        special = special || text.find(odd) != std::string_view::npos;
    bytesDecide_ = !special && utf8::Valid(text);
}

bool Substring::In(std::string_view text) const {
    if (text.empty()) return folded_.empty();
    if (!bytesDecide_) return engineLike(text);
    size_t at = str::FindFoldASCII(text, folded_);
    bool found = at != std::string_view::npos && !std::memchr(text.data(), 0, at);
    if (ascii_) return found;
    // A character that goes on past the found bytes is another character.
    size_t end = at + folded_.size();
    if (found && (end == text.size() || !isContinuation(text[end]))) return true;
    return !utf8::Valid(text) && engineLike(text);
}

bool Substring::engineLike(std::string_view text) const {
    return sqlite3_strlike(pattern_.c_str(), text.data(), '\\') == 0;
}

}  // namespace store
