#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "store/snippets.h"

namespace api {

// A nullable text column as a reply value: null when NULL or empty.
Json textOrNull(const std::optional<std::string>& v);
// An optional text as a bound value: NULL when there is none.
store::Arg argOrNull(const std::optional<std::string>& v);
// The JSON array a stored tags text holds; an empty array for anything else.
Json tagsArray(const std::string& stored);

// The snippet object of the replies: 21 keys, flags as booleans, empty optional
// texts as null. A row passed as an rvalue gives up its texts instead of copying them.
Json SnipToJSON(store::Snip s);
// All of the user's snippet rows, newest created first; empty when the query fails.
std::vector<store::Snip> ListSnippetRows(int64_t userID);
// The same as snippet objects.
Json ListSnippets(int64_t userID);

}  // namespace api
