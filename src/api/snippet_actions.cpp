#include "api/snippet_actions.h"

#include <optional>
#include <string>
#include <vector>

#include "api/auth_actions.h"
#include "api/convert.h"
#include "platform/json.h"
#include "platform/timeutil.h"
#include "platform/utf8.h"
#include "store/snippets.h"
#include "store/store.h"

namespace api {

// ---- Group rename and todo states ----

namespace {

constexpr std::string_view kLevel = " / ";

struct GroupRename {
    std::string from, to;
    bool withChildren;

    // The new name of a group path, or nothing when the rename leaves it.
    std::optional<std::string> Apply(const std::string& group) const {
        if (group == from) return to;
        if (withChildren && group.starts_with(from + std::string(kLevel))) return to + group.substr(from.size());
        return std::nullopt;
    }
};

std::string_view groupRenameProblem(const std::string& from, const std::string& to) {
    if (from.empty()) return "缺少原分组名";
    if (to.empty()) return "新分组名不能为空";
    if (utf8::RuneCount(from) > 200 || utf8::RuneCount(to) > 200) return "分组名过长（最多 200 字）";
    if (to.find_first_of("\r\n") != std::string::npos) return "分组名不能包含换行";
    if (to == from) return "新旧分组名相同";
    if (to.starts_with('/') || to.ends_with('/')) return "分组名不能以「/」开头或结尾";
    if (to.starts_with(from + std::string(kLevel))) return "新名称不能是原分组的下级分组";
    return {};
}

// Moves the caller's snippets; group paths are compared as text, since "%" and "_"
// are ordinary characters of a name.
int64_t moveSnippets(int64_t userID, const GroupRename& r) {
    store::Result res;
    if (r.withChildren) {
        auto n = static_cast<int64_t>(utf8::RuneCount(r.from));
        res = store::Exec(
            "UPDATE snippets SET group_name = ? || substr(group_name, ?) "
            "WHERE user_id = ? AND (group_name = ? OR substr(group_name, 1, ?) = ?)",
            {r.to, n + 1, userID, r.from, n + int64_t(kLevel.size()), r.from + std::string(kLevel)});
    } else {
        res = store::Exec("UPDATE snippets SET group_name = ? WHERE user_id = ? AND group_name = ?",
                          {r.to, userID, r.from});
    }
    return res ? res.changes : 0;
}

int64_t moveGroupColors(int64_t userID, const GroupRename& r) {
    int64_t moved = 0;
    SettingUpdate(userID, [&](Json& s) {
        const Json* groups = jsonx::Field(s, "groups");
        if (!groups || !groups->is_object()) return false;
        Json renamed = Json::object();
        for (const auto& [name, color] : groups->items()) {
            auto to = r.Apply(name);
            if (to) ++moved;
            renamed[to.value_or(name)] = color;
        }
        if (moved == 0) return false;
        s["groups"] = std::move(renamed);
        return true;
    });
    return moved;
}

// YYYY-MM-DD naming a day of the calendar.
bool isDate(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return false;
    auto num = [&](size_t at, size_t len) {
        int v = 0;
        for (size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    return timeutil::ValidDate(num(0, 4), num(5, 2), num(8, 2));
}

bool isTodoStatus(std::string_view s) { return s.empty() || s == "todo" || s == "doing" || s == "done"; }

}  // namespace

void actGroupRename(Call& c) {
    Json body = JSONIn(c.req);
    GroupRename r{std::string(utf8::TrimSpace(jsonx::Str(body, "from"))),
                  std::string(utf8::TrimSpace(jsonx::Str(body, "to"))), jsonx::Flag(body, "withChildren")};
    if (auto problem = groupRenameProblem(r.from, r.to); !problem.empty()) {
        ReplyError(c.res, 400, problem);
        return;
    }
    int64_t renamed = moveSnippets(c.user->id, r);
    int64_t starMoved = moveGroupColors(c.user->id, r);
    ReplyOK(c.res, {{"from", r.from}, {"to", r.to}, {"renamed", renamed}, {"starMoved", starMoved}});
}

void actTodoSet(Call& c) {
    Json body = JSONIn(c.req);
    std::string id(utf8::TrimSpace(jsonx::Str(body, "id")));
    std::string status = jsonx::Str(body, "status");
    std::string due(utf8::TrimSpace(jsonx::Str(body, "due")));
    std::string_view problem;
    if (id.empty()) problem = "缺少片段 id";
    else if (!isTodoStatus(status)) problem = "状态取值不合法";
    else if (!due.empty() && !isDate(due)) problem = "提醒日期格式应为 YYYY-MM-DD";
    if (!problem.empty()) {
        ReplyError(c.res, 400, problem);
        return;
    }
    auto res = store::Exec("UPDATE snippets SET todo_status = ?, due_at = ? WHERE id = ? AND user_id = ?",
                           {status, due.empty() ? store::Arg(nullptr) : store::Arg(due), id, c.user->id});
    auto item = store::FindSnippet(id, c.user->id);
    if (!item) {
        bool changed = res && res.changes > 0;
        ReplyError(c.res, changed ? 500 : 404, changed ? "查询失败" : "片段不存在或无权修改");
        return;
    }
    ReplyOK(c.res, {{"item", SnipToJSON(*item)}});
}

void actTodoList(Call& c) {
    std::vector<store::Snip> rows;
    auto res = store::QuerySnippets(
        "WHERE user_id = ? AND todo_status <> '' ORDER BY "
        "CASE todo_status WHEN 'doing' THEN 0 WHEN 'todo' THEN 1 ELSE 2 END, "
        "CASE WHEN due_at IS NULL OR due_at = '' THEN 1 ELSE 0 END, due_at ASC, updated_at DESC",
        {c.user->id}, rows);
    if (!res) {
        ReplyError(c.res, 500, "查询失败");
        return;
    }
    Json items = Json::array();
    for (const auto& s : rows) items.push_back(SnipToJSON(s));
    ReplyOK(c.res, {{"items", items}});
}

// ---- End of group rename and todo states ----

}  // namespace api
