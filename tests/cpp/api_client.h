#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api.h"
#include "http/request.h"
#include "http/response.h"
#include "platform/json.h"
#include "sess/sess.h"

namespace testutil {

// A browser talking to the action API in-process: it keeps the session cookie
// and sends the CSRF token it was given.
class ApiClient {
public:
    struct Reply {
        int status = 0;
        Json json;         // the parsed body (null when it is not JSON)
        std::string body;  // as sent
        http::Response res;
    };

    // Loads meta, as a page would, to get a session and its token.
    void Start() { csrf = Get("meta").json.value("csrf", ""); }

    Reply Get(std::string_view action, const Json& body = nullptr) { return Send("GET", action, body); }
    Reply Post(std::string_view action, const Json& body = Json::object(),
               std::vector<std::pair<std::string, std::string>> headers = {}) {
        return Send("POST", action, body, std::move(headers));
    }

    Reply Send(std::string_view method, std::string_view action, const Json& body,
               std::vector<std::pair<std::string, std::string>> headers = {}, bool withToken = true) {
        auto req = http::Request::Make(method, "/api.php?action=" + std::string(action),
                                       body.is_null() ? std::string() : jsonx::Encode(body));
        if (withToken && !csrf.empty()) req.headers.Set("X-CSRF-Token", csrf);
        for (const auto& [k, v] : headers) req.headers.Set(k, v);
        return Run(req);
    }

    // Runs any request with this client's cookie.
    Reply Run(http::Request& req) {
        if (!cookie.empty()) req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + cookie);
        Reply r;
        api::Handler(r.res, req);
        r.status = r.res.status;
        r.body = r.res.BodyText();
        if (auto v = jsonx::Parse(r.body)) r.json = *v;
        std::string before = cookie;
        for (auto sc : r.res.headers.Values("Set-Cookie")) {
            std::string prefix = std::string(sess::kCookieName) + "=";
            if (!sc.starts_with(prefix)) continue;
            sc.remove_prefix(prefix.size());
            cookie = std::string(sc.substr(0, sc.find(';')));
        }
        // A successful post that renamed the session logged it in, with a new token: the
        // browser then loads its next page, which brings that token.
        if (req.method == "POST" && r.status == 200 && !before.empty() && !cookie.empty() && cookie != before) Start();
        return r;
    }

    std::string cookie;
    std::string csrf;
};

}  // namespace testutil
