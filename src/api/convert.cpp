#include "api/convert.h"

#include <vector>

namespace api {

Json textOrNull(const std::optional<std::string>& v) { return v && !v->empty() ? Json(*v) : Json(nullptr); }

Json tagsArray(const std::string& stored) {
    auto v = jsonx::Parse(stored);
    return v && v->is_array() ? std::move(*v) : Json::array();
}

SnippetJSON SnipToJSON(const store::Snip& s) {
    return Json{
        {"id", s.ID},
        {"title", s.Title},
        {"group", s.GroupName},
        {"lang", s.Lang},
        {"tags", tagsArray(s.Tags)},
        {"content", s.Content},
        {"starred", s.Starred == 1},
        {"starColor", textOrNull(s.StarColor)},
        {"note", s.Note},
        {"forkOf", textOrNull(s.ForkOf)},
        {"createdAt", s.CreatedAt},
        {"updatedAt", s.UpdatedAt},
        {"isPublic", s.IsPublic == 1},
        {"pubSlug", textOrNull(s.PubSlug)},
        {"publishedAt", textOrNull(s.PublishedAt)},
        {"pinned", s.Pinned == 1},
        {"todoStatus", s.TodoStatus},
        {"dueAt", textOrNull(s.DueAt)},
        {"contentFormat", s.ContentFormat.empty() ? std::string("md") : s.ContentFormat},
        {"metaDesc", s.MetaDesc},
        {"metaKeywords", s.MetaKeywords},
    };
}

Json ListSnippets(int64_t userID) {
    std::vector<store::Snip> rows;
    store::QuerySnippets("WHERE user_id = ? ORDER BY created_at DESC", {userID}, rows);
    Json out = Json::array();
    for (const auto& s : rows) out.push_back(SnipToJSON(s));
    return out;
}

}  // namespace api
