#pragma once
#include <string>
#include <string_view>

namespace store {

// A search text looked for inside texts as the engine's LIKE '%text%' looks for it,
// with "\" escaping the wildcards: ASCII letters in either case, a text read up to its
// first NUL. A byte search decides wherever the engine would read the same characters;
// a text that is not valid UTF-8 (which the engine decodes its own way) goes to the
// engine's LIKE.
class Substring {
public:
    explicit Substring(std::string_view text);
    // The text must have a NUL after its end, as the engine's texts have.
    bool In(std::string_view text) const;

private:
    bool engineLike(std::string_view text) const;

    std::string pattern_;  // for the engine's LIKE
    std::string folded_;   // the text with its ASCII letters in lower case
    bool bytesDecide_;     // the text is valid UTF-8 that every text reads alike
    bool ascii_;
};

}  // namespace store
