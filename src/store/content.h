#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "store/store.h"

// What spans the content tables: counting and emptying them, emptying one user's
// rows in slices, and the rows of a table that hang on a user's snippets.
namespace store {

// The tables whose rows belong to a user's snippets, and the snippets.
enum class Table { Attachments, Annotations, Comments, Revisions, ActivityEvents, Snippets };
std::string_view TableName(Table t);

// The rows of a table, all of them.
Known<int64_t> CountRows(Table t);
Result DeleteRows(Table t);

// The named columns of table ("t") whose snippet the user owns, oldest first; the row
// is read with store/sql.h, inside the store.
class Row;
Result EachRowOnSnippetsOf(std::string_view table, std::initializer_list<std::string_view> columns, int64_t userID,
                           const std::function<void(const Row&)>& fn);

}  // namespace store
