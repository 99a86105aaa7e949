#include "api/snippet_actions.h"

#include <optional>
#include <string>
#include <vector>

#include "api/auth_actions.h"
#include "api/convert.h"
#include "api/util.h"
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

// ---- annotations ----

namespace {

constexpr size_t kAnnoTextMax = 2000;
constexpr size_t kAnnoColorMax = 16;

// The annotations on the snippets of the reader (bound first, twice), with the
// author's names.
constexpr std::string_view kAnnoSelect =
    "SELECT a.id, a.user_id, a.snippet_id, a.kind, a.block_index, a.line_no, a.offset_start, a.offset_end, "
    "a.quote_text, a.note, a.color, a.parent_id, a.created_at, u.display_name, u.username, a.user_id = ? "
    "FROM annotations a JOIN snippets s ON s.id = a.snippet_id AND s.user_id = ? "
    "LEFT JOIN users u ON u.id = a.user_id ";

annoRow readAnno(const store::Row& r) {
    annoRow a;
    a.ID = r.Text(0);
    a.UserID = r.Int(1);
    a.SnippetID = r.Text(2);
    a.Kind = r.Text(3);
    a.BlockIndex = r.Int(4);
    a.LineNo = r.Int(5);
    a.OffStart = r.Int(6);
    a.OffEnd = r.Int(7);
    a.QuoteText = r.Text(8);
    a.Note = r.Text(9);
    a.Color = r.OptText(10);
    a.ParentID = r.OptText(11);
    a.CreatedAt = r.Text(12);
    a.AuthorName = r.OptText(13);
    a.AuthorUsername = r.OptText(14);
    a.IsMine = r.Int(15);
    return a;
}

std::vector<annoRow> queryAnnos(int64_t reader, std::string_view suffix, store::Args args) {
    args.insert(args.begin(), {reader, reader});
    std::vector<annoRow> out;
    store::Query(std::string(kAnnoSelect) + std::string(suffix), args,
                 [&](const store::Row& r) { out.push_back(readAnno(r)); });
    return out;
}

std::string trimmedField(const Json& body, std::string_view key) {
    return std::string(utf8::TrimSpace(jsonx::Str(body, key)));
}

int64_t notNegative(int64_t v) { return v < 0 ? 0 : v; }

// What anno_save stores, once the body has passed its checks.
struct annoFields {
    std::string kind;
    std::string snippetID;  // new annotations only
    int64_t blockIndex = 0, lineNo = 0, offStart = 0, offEnd = 0;
    std::string quoteText, note;
    std::optional<std::string> color;
    std::optional<std::string> parentID;
};

struct refusal {
    int status;
    std::string_view message;
};
using check = std::optional<refusal>;

check badRequest(std::string_view message) { return refusal{400, message}; }

// The fields of a reply: the parent's anchor, no colour.
check replyFields(const Call& c, const Json& body, annoFields& f) {
    std::string parentID = trimmedField(body, "parentId");
    if (f.kind != "reply") return badRequest("标注类型不合法");
    if (parentID.empty()) return badRequest("缺少父批注");
    auto parent = findAnnotation(parentID, c.user->id, false);
    if (!parent) return refusal{404, "父批注不存在"};
    if (f.note.empty()) return badRequest("回复内容不能为空");
    f.snippetID = parent->SnippetID;
    f.blockIndex = parent->BlockIndex;
    f.lineNo = parent->LineNo;
    f.offStart = parent->OffStart;
    f.offEnd = parent->OffEnd;
    f.quoteText = parent->QuoteText;
    f.parentID = parent->ID;
    return std::nullopt;
}

// The fields of a line or quote annotation from the body.
check anchorFields(const Call& c, const Json& body, bool isNew, annoFields& f) {
    auto number = [&](std::string_view key) {
        const Json* v = jsonx::Field(body, key);
        return v ? toI64(*v) : 0;
    };
    f.blockIndex = number("blockIndex");  // negative: the body text outside code blocks
    f.lineNo = notNegative(number("lineNo"));
    f.offStart = notNegative(number("offsetStart"));
    f.offEnd = notNegative(number("offsetEnd"));
    f.quoteText = TrimCut(jsonx::Str(body, "quoteText"), kAnnoTextMax);
    if (std::string color = jsonx::Str(body, "color"); !color.empty()) f.color = TrimCut(color, kAnnoColorMax);
    if (f.kind == "line" && f.lineNo < 1) return badRequest("行号不合法");
    if (f.kind == "quote" && f.offStart >= f.offEnd) return badRequest("选区不合法");
    if (!isNew) return std::nullopt;
    f.snippetID = trimmedField(body, "snippetId");
    if (f.snippetID.empty()) return badRequest("缺少 snippetId");
    if (!store::FindSnippet(f.snippetID, c.user->id)) return refusal{404, "片段不存在"};
    return std::nullopt;
}

// The stored annotation as the caller's own, else as anyone's on the caller's snippets.
std::optional<annoRow> readBack(const std::string& id, int64_t userID) {
    if (auto own = findAnnotation(id, userID, true)) return own;
    return findAnnotation(id, userID, false);
}

}  // namespace

AnnotationJSON annoToJSON(const annoRow& a) {
    std::string author = a.AuthorName.value_or("");
    if (author.empty()) author = a.AuthorUsername.value_or("");
    return Json::object({
        {"id", a.ID},
        {"snippetId", a.SnippetID},
        {"kind", a.Kind},
        {"blockIndex", a.BlockIndex},
        {"lineNo", a.LineNo},
        {"offsetStart", a.OffStart},
        {"offsetEnd", a.OffEnd},
        {"quoteText", a.QuoteText},
        {"note", a.Note},
        {"color", textOrNull(a.Color)},
        {"parentId", textOrNull(a.ParentID)},
        {"userId", a.UserID},
        {"author", author},
        {"mine", a.IsMine == 1},
        {"createdAt", a.CreatedAt},
    });
}

std::optional<annoRow> findAnnotation(std::string_view id, int64_t userID, bool ownOnly) {
    auto rows = ownOnly ? queryAnnos(userID, "WHERE a.id = ? AND a.user_id = ?", {std::string(id), userID})
                        : queryAnnos(userID, "WHERE a.id = ?", {std::string(id)});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

Json listAnnotations(int64_t userID) {
    Json out = Json::array();
    for (const auto& a : queryAnnos(userID, "ORDER BY a.created_at ASC", {})) out.push_back(annoToJSON(a));
    return out;
}

void actAnnoSave(Call& c) {
    Json body = JSONIn(c.req);
    annoFields f;
    f.kind = jsonx::Str(body, "kind");
    if (f.kind.empty()) f.kind = "line";
    if (f.kind != "line" && f.kind != "quote" && f.kind != "reply") {
        ReplyError(c.res, 400, "标注类型不合法");
        return;
    }
    f.note = TrimCut(jsonx::Str(body, "note"), kAnnoTextMax);
    std::string id = trimmedField(body, "id");
    bool isNew = id.empty();
    bool reply = f.kind == "reply" || !trimmedField(body, "parentId").empty();
    check problem = reply ? replyFields(c, body, f) : anchorFields(c, body, isNew, f);
    if (!problem && reply && !isNew) problem = badRequest("回复不可编辑");
    if (problem) {
        ReplyError(c.res, problem->status, problem->message);
        return;
    }
    store::Arg color = f.color ? store::Arg(*f.color) : store::Arg(nullptr);
    if (!isNew) {
        if (!findAnnotation(id, c.user->id, true)) {
            ReplyError(c.res, 404, "标注不存在");
            return;
        }
        store::Exec(
            "UPDATE annotations SET kind = ?, block_index = ?, line_no = ?, offset_start = ?, offset_end = ?, "
            "quote_text = ?, note = ?, color = ? WHERE id = ? AND user_id = ?",
            {f.kind, f.blockIndex, f.lineNo, f.offStart, f.offEnd, f.quoteText, f.note, color, id, c.user->id});
    } else {
        id = store::NewID();
        store::Arg parent = f.parentID ? store::Arg(*f.parentID) : store::Arg(nullptr);
        store::Exec(
            "INSERT INTO annotations (id, user_id, snippet_id, kind, block_index, line_no, offset_start, offset_end, "
            "quote_text, note, color, parent_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, c.user->id, f.snippetID, f.kind, f.blockIndex, f.lineNo, f.offStart, f.offEnd, f.quoteText, f.note,
             color, parent, store::Now()});
    }
    auto item = readBack(id, c.user->id);
    if (!item) {
        ReplyError(c.res, 500, isNew ? "创建失败" : "查询失败");
        return;
    }
    ReplyOK(c.res, {{"item", annoToJSON(*item)}});
}

void actAnnoDel(Call& c) {
    std::string id = jsonx::Str(JSONIn(c.req), "id");
    if (id.empty()) {
        ReplyError(c.res, 400, "缺少 id");
        return;
    }
    // The annotation and its whole thread, replies to replies included, so that no
    // reply is left pointing at a removed row.
    auto r = store::Exec(
        "WITH RECURSIVE thread(id) AS (SELECT id FROM annotations WHERE id = ? AND user_id = ? "
        "UNION SELECT a.id FROM annotations a JOIN thread t ON a.parent_id = t.id) "
        "DELETE FROM annotations WHERE id IN (SELECT id FROM thread)",
        {id, c.user->id});
    if (!r) {
        ReplyError(c.res, 500, "删除失败");
        return;
    }
    ReplyOK(c.res, {{"deleted", r.changes}});
}

}  // namespace api
