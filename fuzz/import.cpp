// Backup import of any body, by a logged-in administrator into a store of its own; the
// account is emptied again after each input.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "api/api.h"
#include "sess/sess.h"
#include "store/sql.h"
#include "store/store.h"

namespace {

std::string gCookie, gToken;
std::filesystem::path gDir;

// A request of the fuzzing browser.
http::Request request(const std::string& target, std::string body) {
    auto req = http::Request::Make("POST", target, std::move(body));
    req.headers.Set("Cookie", std::string(sess::kCookieName) + "=" + gCookie);
    req.headers.Set("X-CSRF-Token", gToken);
    return req;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory where the system has it: every input writes the store.
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    gDir = base / ("tarnwick-fuzz-import-" + std::to_string(::getpid()));
    std::filesystem::remove_all(gDir);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(gDir, ec);
    });
    setenv("TARNWICK_UPLOAD_DIR", (gDir / "uploads").c_str(), 1);
    if (store::OpenAt(gDir.string())) return 1;
    store::ProbeFTS();
    // Losing the last writes of a crash costs nothing here, and speeds every input up.
    if (!store::Exec("PRAGMA synchronous = OFF")) return 1;
    http::Response meta;
    auto req = http::Request::Make("GET", "/api.php?action=meta");
    api::Handler(meta, req);
    for (auto v : meta.headers.Values("Set-Cookie"))
        if (v.starts_with("TARNSESSID=")) gCookie = std::string(v.substr(11, v.find(';') - 11));
    gToken = sess::CSRF(meta, request("/", ""));
    http::Response installed;
    auto install = request("/api.php?action=install", R"({"username":"fuzzer","password":"secret1"})");
    api::Handler(installed, install);
    for (auto v : installed.headers.Values("Set-Cookie"))
        if (v.starts_with("TARNSESSID=")) gCookie = std::string(v.substr(11, v.find(';') - 11));
    // The logged-in session has a token of its own.
    gToken = sess::CSRF(installed, request("/", ""));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    http::Response res;
    auto req = request("/api.php?action=import", std::string(reinterpret_cast<const char*>(data), size));
    api::Handler(res, req);
    http::Response cleared;
    auto clear = request("/api.php?action=clear_data", R"({"purgeFiles":true})");
    api::Handler(cleared, clear);
    return 0;
}
