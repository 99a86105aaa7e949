/*
 * Builds its SQL at run time: table and column names are spliced into the text, since the engine
 * cannot bind them as parameters, while the user's number is bound.
 */
#include "store/content.h"
#include "store/sql.h"

#include <string>

namespace store {

std::string_view TableName(Table t) {
    switch (t) {
        case Table::Attachments: return "attachments";
        case Table::Annotations: return "annotations";
        case Table::Comments: return "comments";
        case Table::Revisions: return "revisions";
        case Table::ActivityEvents: return "activity_events";
        case Table::Snippets: return "snippets";
    }
    // Reached only by a value outside the enum; the empty name would leave the SQL of CountRows or
    // DeleteRows without a table.
    return {};
}

Known<int64_t> CountRows(Table t) { return QueryNumber("SELECT COUNT(*) FROM " + std::string(TableName(t))); }

Result DeleteRows(Table t) { return Exec("DELETE FROM " + std::string(TableName(t))); }

Result EachRowOnSnippetsOf(std::string_view table, std::initializer_list<std::string_view> columns, int64_t userID,
                           const std::function<void(const Row&)>& fn) {
    std::string select;
    // Columns id and note give "t.id, t.note"; the prefix keeps a name that snippets also has from
    // being ambiguous in the join.
    for (auto c : columns) select += (select.empty() ? "t." : ", t.") + std::string(c);
    std::string sql = "SELECT " + select + " FROM " + std::string(table) +
                      " t JOIN snippets s ON s.id = t.snippet_id WHERE s.user_id = ? ORDER BY t.created_at ASC, "
                      "t.rowid ASC";
    return Query(sql, {userID}, fn);
}

}  // namespace store
