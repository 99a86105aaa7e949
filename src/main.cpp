// tarnwick/local: start-up, configuration and the route table.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "api/api.h"
#include "api/pub_actions.h"
#include "http/router.h"
#include "http/server.h"
#include "pages.h"
#include "pages/admin.h"
#include "pages/blog.h"
#include "pages/collection.h"
#include "pages/common.h"
#include "pages/dictionary.h"
#include "pages/feed.h"
#include "pages/fixedpage.h"
#include "pages/media.h"
#include "pages/mindmap.h"
#include "pages/post.h"
#include "pages/quick.h"
#include "pages/robots.h"
#include "pages/summary.h"
#include "pages/today.h"
#include "pages/topic.h"
#include "platform/fsutil.h"
#include "platform/scan.h"
#include "platform/timeutil.h"
#include "sess/sess.h"
#include "store/store.h"

namespace {

[[noreturn]] void fatal(const std::string& message) {
    std::cerr << timeutil::LogPrefix(timeutil::Now()) << " " << message << std::endl;
    std::exit(1);
}

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(fallback);
}

// The command line, read the way the platform's standard option parser reads it:
// "-port N", "-port=N", with one or two dashes; parsing stops at the first
// non-option argument or at "--".
struct Options {
    std::string port;
};

void usage(const char* program, const std::string& defaultPort) {
    std::cerr << "Usage of " << program << ":\n"
              << "  -port string\n"
              << "    \t监听端口 (default \"" << defaultPort << "\")\n";
}

Options parseOptions(int argc, char** argv) {
    Options opt;
    opt.port = envOr("TARNWICK_PORT", "8091");
    std::string defaultPort = opt.port;
    auto fail = [&](const std::string& message) {
        std::cerr << message << "\n";
        usage(argv[0], defaultPort);
        std::exit(2);
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') break;
        size_t dashes = arg[1] == '-' ? 2 : 1;
        if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
        std::string name = arg.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') fail("bad flag syntax: " + arg);
        std::optional<std::string> value;
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "help" || name == "h") {
            usage(argv[0], defaultPort);
            std::exit(0);
        }
        if (name != "port") fail("flag provided but not defined: -" + name);
        if (!value) {
            if (i + 1 >= argc) fail("flag needs an argument: -" + name);
            value = argv[++i];
        }
        opt.port = *value;
    }
    return opt;
}


void rootHandler(http::Response& res, http::Request& req) {
    if (req.path == "/") {
        http::Redirect(res, req, "/index.php", 302);
        return;
    }
    http::NotFound(res);
}

http::Router buildRouter() {
    http::Router r;
    r.Handle("/api.php", api::Handler);
    r.Handle("/assets/", web::webAssets);
    r.Handle("/index.php", web::handleIndex);
    r.Handle("/app.html", web::handleIndex);
    r.Handle("/cards.html", web::handleIndex);
    r.Handle("/blog.php", pages::BlogPage);
    r.Handle("/page.php", pages::StaticPage);
    r.Handle("/post.php", pages::PostPage);
    r.Handle("/topic.php", pages::TopicPage);
    r.Handle("/collection.php", pages::CollectionPage);
    r.Handle("/rss.xml", pages::RSSXml);
    r.Handle("/sitemap.xml", pages::SitemapXml);
    r.Handle("/robots.txt", pages::RobotsTxt);
    r.Handle("/media.php", pages::MediaPage);
    r.Handle("/mindmap.php", pages::MindmapPage);
    r.Handle("/today.php", pages::TodayPage);
    r.Handle("/summary.php", pages::SummaryPage);
    r.Handle("/dictionary.php", pages::DictionaryPage);
    r.Handle("/quick.php", pages::QuickPage);
    r.Handle("/admin.php", pages::AdminPage);
    r.Handle("/reset_password.php", pages::ResetPasswordPage);
    r.Handle("/", rootHandler);
    return r;
}

// Logs every request without a user in as the configured one. Only requests that
// name the loopback interface qualify, so a foreign page that rebinds its host name
// to this machine is not logged in. A session that cannot be read is left to the
// handler, which answers that in the form of its route.
http::Handler autoLogin(http::Handler next, int64_t uid) {
    return [next = std::move(next), uid](http::Response& res, http::Request& req) {
        try {
            if (req.NamesLoopback() && !sess::CurrentUser(req)) {
                std::string id = sess::SetUID(res, req, uid);
                if (!id.empty()) req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + id);
            }
        } catch (const sess::Unreadable&) {
        } catch (const store::AccountBusy&) {
        }
        next(res, req);
    };
}

}  // namespace

int main(int argc, char** argv) {
    Options opt = parseOptions(argc, argv);
    // Every connection holds a descriptor; take all the system allows.
    fsutil::RaiseOpenFileLimit();
    try {
        // Once per start, so stored address hashes cannot be tried against every address.
        api::InitCommentSalt();
        if (auto err = store::Open()) fatal("打开数据库失败: " + *err);
        store::ProbeFTS();
        sess::GC();
    } catch (const std::exception& e) {
        fatal(e.what());
    }

    auto router = std::make_shared<http::Router>(buildRouter());
    http::Server server;
    if (auto err = server.Listen("127.0.0.1", opt.port); !err.empty()) fatal("端口被占用: " + err);

    http::Handler handler = [router](http::Response& res, http::Request& req) { router->Serve(res, req); };
    std::string uidText = envOr("TARNWICK_AUTOLOGIN_UID", "");
    if (!uidText.empty()) {
        auto uid = scan::FormattedInt(uidText);
        if (uid && *uid > 0) handler = autoLogin(handler, *uid);
    }
    handler = pages::WithReadableSessions(handler);

    std::cout << "tarnwick/local (本地) 已启动 → http://127.0.0.1:" << opt.port << "\n"
              << "数据目录: " << store::DataDir() << "\n";
    if (std::string refusal = store::WriteRefusal(); !refusal.empty())
        std::cout << "注意: 数据目录无法写入（" << refusal << "），只能浏览，保存、上传和登录都会失败\n";
    std::cout << std::flush;
    fatal(server.Serve(handler));
}
