#pragma once
#include "http/request.h"
#include "http/response.h"
#include "platform/timeutil.h"

// "/quick.php", the target of the capture bookmarklet: a small form that saves one
// new snippet and closes itself; "/reset_password.php", a fixed refusal.
namespace pages {

void QuickPage(http::Response& res, http::Request& req);
// The same page as it reads at the instant now (the default title carries the time).
void QuickPageAt(http::Response& res, http::Request& req, timeutil::Time now);
void ResetPasswordPage(http::Response& res, http::Request& req);

}  // namespace pages
