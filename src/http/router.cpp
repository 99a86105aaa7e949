/*
 * Picks a handler by request path: an exact pattern first, then the longest matching subtree, else
 * 404. Unclean paths are redirected before matching. Serve reads the maps without a lock, so
 * register all patterns before serving in parallel.
 */
#include "http/router.h"

#include "http/url.h"

namespace http {

void Router::Handle(const std::string& pattern, Handler h) {
    // Registering a pattern again replaces its handler.
    if (!pattern.empty() && pattern.back() == '/') subtrees_[pattern] = std::move(h);
    else exact_[pattern] = std::move(h);
}

namespace {
void redirectKeepingQuery(Response& res, const Request& req, const std::string& path) {
    // The path is decoded and needs escaping again; the query is still as sent.
    std::string url = EscapePath(path);
    if (!req.rawQuery.empty()) url += "?" + req.rawQuery;
    Redirect(res, req, url, 301);
}
}  // namespace

void Router::Serve(Response& res, Request& req) const {
    std::string clean = CleanRequestPath(req.path);
    // A subtree root without its slash goes straight to the slashed form, also from an unclean path.
    if (clean.back() != '/' && !exact_.count(clean) && subtrees_.count(clean + "/")) {
        redirectKeepingQuery(res, req, clean + "/");
        return;
    }
    if (clean != req.path) {
        redirectKeepingQuery(res, req, clean);
        return;
    }
    if (auto it = exact_.find(req.path); it != exact_.end()) {
        it->second(res, req);
        return;
    }
    const Handler* best = nullptr;
    size_t bestLen = 0;
    for (const auto& [pattern, h] : subtrees_) {
        // For "/a/b", "/a/" beats "/".
        if (req.path.starts_with(pattern) && pattern.size() >= bestLen) {
            best = &h;
            bestLen = pattern.size();
        }
    }
    if (best) (*best)(res, req);
    else NotFound(res);
}

}  // namespace http
