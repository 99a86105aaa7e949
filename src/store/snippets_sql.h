#pragma once
// The snippets read by SQL text of the caller's, for the store's own modules: every other
// room reads them through the readers of store/snippets.h, which the check raw_sql under
// ctest holds it to (a header of the store named *sql.h is the store's own).
#include <functional>
#include <string_view>

#include "store/snippets.h"

namespace store {

// SELECT of the Snip columns FROM snippets, then a blank and suffix (WHERE, ORDER BY,
// LIMIT). The suffix is fixed text of the caller; every value goes in args.
Listed<Snip> QuerySnippets(std::string_view suffix, const Args& args);
// The same query, each row handed to fn as it is read, while fn asks for more
// (returns true).
Result EachSnippet(std::string_view suffix, const Args& args, const std::function<bool(const SnipView&)>& fn);

}  // namespace store
