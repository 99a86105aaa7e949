/*
 * Turns stored snippet rows into the JSON objects of the replies. A listing first reads the user's
 * rows, then converts them one by one, with helpers settling what an absent or malformed column
 * becomes.
 */
#include "api/convert.h"

#include <utility>
#include <vector>

namespace api {

Json textOrNull(const std::optional<std::string>& v) { return v && !v->empty() ? Json(*v) : Json(nullptr); }

// Unlike in textOrNull, an empty text stays a text here; just an absent one binds NULL.
store::Arg argOrNull(const std::optional<std::string>& v) { return v ? store::Arg(*v) : store::Arg(nullptr); }

// Elements are not checked: [1,"a"] passes unchanged, while {"a":1} or broken JSON gives [].
Json tagsArray(const std::string& stored) {
    auto v = jsonx::Parse(stored);
    return v && v->is_array() ? std::move(*v) : Json::array();
}

// A flag is true for exactly 1, so a stored 2 reads as false; an empty format becomes "md".
Json SnipToJSON(store::Snip s) {
    return Json{
        {"id", std::move(s.ID)},
        {"title", std::move(s.Title)},
        {"group", std::move(s.GroupName)},
        {"lang", std::move(s.Lang)},
        {"tags", tagsArray(s.Tags)},
        {"content", std::move(s.Content)},
        {"starred", s.Starred == 1},
        {"starColor", textOrNull(s.StarColor)},
        {"note", std::move(s.Note)},
        {"forkOf", textOrNull(s.ForkOf)},
        {"createdAt", std::move(s.CreatedAt)},
        {"updatedAt", std::move(s.UpdatedAt)},
        {"isPublic", s.IsPublic == 1},
        {"pubSlug", textOrNull(s.PubSlug)},
        {"publishedAt", textOrNull(s.PublishedAt)},
        {"pinned", s.Pinned == 1},
        {"todoStatus", std::move(s.TodoStatus)},
        {"dueAt", textOrNull(s.DueAt)},
        {"contentFormat", s.ContentFormat.empty() ? std::string("md") : std::move(s.ContentFormat)},
        {"metaDesc", std::move(s.MetaDesc)},
        {"metaKeywords", std::move(s.MetaKeywords)},
    };
}

std::vector<store::Snip> ListSnippetRows(int64_t userID) {
    std::vector<store::Snip> rows;
    store::QuerySnippets("WHERE user_id = ? ORDER BY created_at DESC", {userID}, rows);
    return rows;
}

// The loop keeps the returned rows alive to its end, so each can be moved from.
Json ListSnippets(int64_t userID) {
    Json out = Json::array();
    for (auto& s : ListSnippetRows(userID)) out.push_back(SnipToJSON(std::move(s)));
    return out;
}

}  // namespace api
