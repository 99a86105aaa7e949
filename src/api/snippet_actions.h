#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/base.h"
#include "platform/json.h"

namespace api {

// ---- Group rename and todo states ----

void actGroupRename(Call& c);
void actTodoSet(Call& c);
void actTodoList(Call& c);

// ---- End of group rename and todo states ----

// ---- annotations ----

void actAnnoSave(Call& c);
void actAnnoDel(Call& c);

// An annotation as read, with its author's names and whether the reader wrote it.
struct annoRow {
    std::string ID;
    int64_t UserID = 0;
    std::string SnippetID;
    std::string Kind;
    int64_t BlockIndex = 0;
    int64_t LineNo = 0;
    int64_t OffStart = 0;
    int64_t OffEnd = 0;
    std::string QuoteText;
    std::string Note;
    std::optional<std::string> Color;
    std::optional<std::string> ParentID;
    std::string CreatedAt;
    std::optional<std::string> AuthorName;      // display name
    std::optional<std::string> AuthorUsername;
    int64_t IsMine = 0;
};

// The annotation object of the replies (15 keys).
using AnnotationJSON = Json;
AnnotationJSON annoToJSON(const annoRow& a);

// The annotation on one of the user's snippets, whoever wrote it; with ownOnly,
// only when the user also wrote it.
std::optional<annoRow> findAnnotation(std::string_view id, int64_t userID, bool ownOnly);
// Every annotation on the user's snippets, oldest first; empty when the query fails.
Json listAnnotations(int64_t userID);

}  // namespace api
