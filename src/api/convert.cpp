#include "api/convert.h"

#include <utility>
#include <vector>

#include "platform/utf8.h"

namespace api {

Json textOrNull(const std::optional<std::string>& v) { return v && !v->empty() ? Json(*v) : Json(nullptr); }

store::Arg argOrNull(const std::optional<std::string>& v) { return v ? store::Arg(*v) : store::Arg(nullptr); }

Json tagsArray(const std::string& stored) {
    auto v = jsonx::Parse(stored);
    return v && v->is_array() ? std::move(*v) : Json::array();
}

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

namespace {

// A stored tag list that encodes to itself: compact, strings only, none with a byte
// that is escaped or repaired. Stored lists are nearly always of this form.
bool encodesToItself(std::string_view tags) {
    if (tags.size() < 2 || tags.front() != '[' || tags.back() != ']') return false;
    std::string_view rest = tags.substr(1, tags.size() - 2);
    while (!rest.empty()) {
        if (rest.front() != '"') return false;
        size_t close = 1;
        for (; close < rest.size() && rest[close] != '"'; ++close) {
            auto c = static_cast<unsigned char>(rest[close]);
            if (c < 0x20 || c == '\\') return false;
        }
        if (close == rest.size()) return false;
        rest.remove_prefix(close + 1);
        if (rest.empty()) break;
        if (rest.front() != ',' || rest.size() == 1) return false;
        rest.remove_prefix(1);
    }
    return utf8::Valid(tags) && tags.find("\xE2\x80\xA8") == std::string_view::npos &&
           tags.find("\xE2\x80\xA9") == std::string_view::npos;
}

}  // namespace

void AppendSnippetJSON(std::string& out, const store::SnipView& s) {
    auto text = [&](std::string_view key, std::string_view v) {
        out += key;
        jsonx::AppendString(out, v);
    };
    auto textOrNull = [&](std::string_view key, const std::optional<std::string_view>& v) {
        if (v && !v->empty()) return text(key, *v);
        out += key;
        out += "null";
    };
    auto flag = [&](std::string_view key, int64_t v) {
        out += key;
        out += v == 1 ? "true" : "false";
    };
    text("{\"content\":", s.Content);
    text(",\"contentFormat\":", s.ContentFormat.empty() ? std::string_view("md") : s.ContentFormat);
    text(",\"createdAt\":", s.CreatedAt);
    textOrNull(",\"dueAt\":", s.DueAt);
    textOrNull(",\"forkOf\":", s.ForkOf);
    text(",\"group\":", s.GroupName);
    text(",\"id\":", s.ID);
    flag(",\"isPublic\":", s.IsPublic);
    text(",\"lang\":", s.Lang);
    text(",\"metaDesc\":", s.MetaDesc);
    text(",\"metaKeywords\":", s.MetaKeywords);
    text(",\"note\":", s.Note);
    flag(",\"pinned\":", s.Pinned);
    textOrNull(",\"pubSlug\":", s.PubSlug);
    textOrNull(",\"publishedAt\":", s.PublishedAt);
    textOrNull(",\"starColor\":", s.StarColor);
    flag(",\"starred\":", s.Starred);
    out += ",\"tags\":";
    if (encodesToItself(s.Tags)) out += s.Tags;
    else out += jsonx::Encode(tagsArray(std::string(s.Tags)));
    text(",\"title\":", s.Title);
    text(",\"todoStatus\":", s.TodoStatus);
    text(",\"updatedAt\":", s.UpdatedAt);
    out += '}';
}

std::vector<store::Snip> ListSnippetRows(int64_t userID) {
    std::vector<store::Snip> rows;
    store::QuerySnippets("WHERE user_id = ? ORDER BY created_at DESC", {userID}, rows);
    return rows;
}

Json ListSnippets(int64_t userID) {
    Json out = Json::array();
    for (auto& s : ListSnippetRows(userID)) out.push_back(SnipToJSON(std::move(s)));
    return out;
}

}  // namespace api
