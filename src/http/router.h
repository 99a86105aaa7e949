#pragma once
#include <functional>
#include <map>
#include <string>

#include "http/request.h"
#include "http/response.h"

namespace http {

using Handler = std::function<void(Response&, Request&)>;

// A path router: exact patterns, and subtrees for patterns ending in "/" ("/" is the
// catch-all). Unclean paths and subtree roots without their slash are redirected (301).
class Router {
public:
    void Handle(const std::string& pattern, Handler h);
    void Serve(Response& res, Request& req) const;

private:
    std::map<std::string, Handler, std::less<>> exact_;
    std::map<std::string, Handler, std::less<>> subtrees_;
};

}  // namespace http
