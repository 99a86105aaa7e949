#pragma once
#include "http/request.h"
#include "http/response.h"

namespace api {

// The action API of "/api.php": one action by the query parameter "action".
void Handler(http::Response& res, http::Request& req);

}  // namespace api
