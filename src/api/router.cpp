/*
 * Maps the API's action names to the functions that carry them out. A request names its action in
 * the query string; the handler looks that name up in one constant table and passes the matching
 * entry, with its method, token and login guards, on to be served. A name without an entry is
 * answered with 404. The same table is also handed out read-only.
 */
#include <array>
#include <string>

#include "api/api.h"
#include "api/auth_actions.h"
#include "api/backup_actions.h"
#include "api/base.h"
#include "api/file_actions.h"
#include "api/pub_actions.h"
#include "api/snippet_actions.h"

namespace api {

namespace {

// The entries with this method ask for no request token, so an action that changes stored data
// belongs under P instead; quick_add is the exception, with its own capture token.
constexpr Method A = Method::Any;
// Each entry with this method also names where its token comes from: the header, or the form for
// upload_file.
constexpr Method P = Method::Post;

// Every action of the API with its guards.
const std::array<Route, 44> kRoutes = {{
    {"meta", A, Token::None, Need::None, actMeta},
    {"install", P, Token::Header, Need::None, actInstall},
    {"register", P, Token::Header, Need::None, actRegister},
    {"login", P, Token::Header, Need::None, actLogin},
    {"logout", P, Token::Header, Need::None, actLogout},
    {"change_name", P, Token::Header, Need::Login, actChangeName},
    {"change_pwd", P, Token::Header, Need::Login, actChangePwd},
    {"token_get", A, Token::None, Need::Login, actTokenGet},
    {"token_new", P, Token::Header, Need::Login, actTokenNew},
    {"quick_add", A, Token::None, Need::None, actQuickAdd},  // the capture token instead
    {"list", A, Token::None, Need::Login, actList},
    {"save", P, Token::Header, Need::Login, actSave},
    {"delete", P, Token::Header, Need::Login, actDelete},
    {"note", P, Token::Header, Need::Login, actNote},
    {"fork", P, Token::Header, Need::Login, actFork},
    {"search", A, Token::None, Need::Login, actSearch},
    {"revisions", A, Token::None, Need::Login, actRevisions},
    {"revision_get", A, Token::None, Need::Login, actRevisionGet},
    {"revision_restore", P, Token::Header, Need::Login, actRevisionRestore},
    {"publish", P, Token::Header, Need::Login, actPublish},
    {"unpublish", P, Token::Header, Need::Login, actUnpublish},
    {"pin", P, Token::Header, Need::Login, actPin},
    {"admin_unpublish", P, Token::Header, Need::Admin, actAdminUnpublish},
    {"public_list", A, Token::None, Need::None, actPublicList},
    {"public_view", A, Token::None, Need::None, actPublicView},
    {"public_comment", P, Token::Header, Need::None, actPublicComment},
    {"comment_list", A, Token::None, Need::Login, actCommentList},
    {"comment_review", P, Token::Header, Need::Login, actCommentReview},
    {"anno_save", P, Token::Header, Need::Login, actAnnoSave},
    {"anno_del", P, Token::Header, Need::Login, actAnnoDel},
    {"upload_file", P, Token::Form, Need::Login, actUploadFile},
    {"att_list", A, Token::None, Need::Login, actAttList},
    {"att_del", P, Token::Header, Need::Login, actAttDel},
    {"file", A, Token::None, Need::Login, actFile},
    {"att_check", A, Token::None, Need::Login, actAttCheck},
    {"att_repair", P, Token::Header, Need::Login, actAttRepair},
    {"todo_set", P, Token::Header, Need::Login, actTodoSet},
    {"todo_list", A, Token::None, Need::Login, actTodoList},
    {"settings", P, Token::Header, Need::Login, actSettings},  // site keys: administrators only
    {"group_rename", P, Token::Header, Need::Login, actGroupRename},
    {"comment_reply", P, Token::Header, Need::Login, actCommentReply},
    {"export", A, Token::None, Need::Login, actExport},
    {"clear_data", P, Token::Header, Need::Admin, actClearData},
    {"import", P, Token::Header, Need::Login, actImport},
}};

}  // namespace

// The span owns nothing but stays valid, since the table lives as long as the process.
std::span<const Route> Routes() { return kRoutes; }

// Handlers such as actList and actSave use the caller's user without checking that there is one,
// so their entries must keep Need::Login or Need::Admin.
void Handler(http::Response& res, http::Request& req) {
    std::string name = req.Query("action");
    // Names are compared whole and in table order, so "List" does not find "list", and of two
    // entries with one name the second would never be reached.
    for (const auto& r : kRoutes) {
        if (r.name == name) {
            serveRoute(r, res, req);
            // Without this return the loop would run out and the 404 below would be written over
            // the action's answer.
            return;
        }
    }
    ReplyError(res, 404, "未知操作: " + name);
}

}  // namespace api
