/*
 * Tests the administrator's console: its path checks, the processes it starts, the two exports and
 * the zip download. AdminTest makes a temporary project root with the data directory inside,
 * points the environment at it and at a fake interpreter, and sends requests straight to
 * pages::AdminPage. The fake prints its directory, arguments and environment, which the page shows
 * as its log, so the tests read the command line back out of the HTML. The zip tests unpack the
 * reply in memory. Several of them put links, bound files, failing writes or a racing thread in
 * the way and then check what got in and what was left behind.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dash_fixture.h"
#include "failing_files.h"
#include "http/url.h"
#include "pages/admin.h"
#include "platform/fsutil.h"
#include "platform/process.h"
#include "pub/html.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using testutil::DashFixture;
using testutil::ScopedEnv;

// The macro has to be a string literal, as it is joined to the suffix at compile time. Besides
// printing what it was given, the fake leaves index.html and sub/page.txt in the folder named by
// --out.
const std::string kFakePHP = TARNWICK_TEST_FIXTURES "/fake-php";

// The entries of a zip archive in memory, name to content; nothing when it is no archive.
std::optional<std::map<std::string, std::string>> unzip(const std::string& bytes) {
    zip_error_t err;
    zip_error_init(&err);
    // The 0 leaves the bytes with the caller: libzip reads them in place, so they must outlive the
    // archive handle.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    zip_error_fini(&err);
    if (!za) {
        // Opening takes the source over only when it succeeds; after a failure it still has to be
        // freed here.
        if (src) zip_source_free(src);
        return std::nullopt;
    }
    // The map sorts by name, so comparisons do not depend on the order in which the folders were
    // read.
    std::map<std::string, std::string> out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, i, 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, i, 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        // Checked here for each entry, so that a test that unpacks a reply also learns whether the
        // console compressed it.
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
        out[st.name] = data;
    }
    zip_close(za);
    return out;
}

// The names below dir, sorted, "/" after a directory.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    // The iterator does not enter linked folders by default, while is_directory follows links: a
    // link to a folder is listed as its name with "/", without what lies behind it. The order of a
    // directory read is unspecified, hence the sort.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(e.path().lexically_relative(dir).string() + (e.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

// An empty want means refused. What counts is where the path ends, not whether it climbs: from
// /r/proj, "../../r/proj/back" goes up to / and comes back in, while "dist/../../x" ends at /r/x.
// "/r/projX" begins with the root's text but is another folder, so the comparison has to stop at a
// path boundary.
TEST(AdminPaths, OutputDirectoriesStayInsideTheRoot) {
    struct Case {
        std::string requested, want;
    };
    std::vector<Case> cases = {
        {"dist", "/r/proj/dist"},
        {"dist/../other", "/r/proj/other"},
        {" dist/./x//y/ ", "/r/proj/dist/x/y"},
        {"a\\b", "/r/proj/a/b"},
        {".", "/r/proj"},
        {"/r/proj/abs", "/r/proj/abs"},
        {"../../r/proj/back", "/r/proj/back"},
        {"", ""},
        {"   ", ""},
        {"../x", ""},
        {"dist/../../x", ""},
        {"/etc", ""},
        {"/r/projX", ""},
        {"C:/x", ""},
        {"d:x", ""},
        {"dist\x01", ""},
        {"dist\n", "/r/proj/dist"},  // trimmed first
    };
    for (const auto& c : cases) EXPECT_EQ(pages::adOutDir("/r/proj/", c.requested), c.want) << c.requested;
    // A root that is itself "/" must not give "//dist".
    EXPECT_EQ(pages::adOutDir("/", "dist"), "/dist");
}

TEST(AdminPaths, SizesNumbersAndNames) {
    EXPECT_EQ(pages::adSize(1023), "1023 B");
    EXPECT_EQ(pages::adSize(1024), "1 KB");
    EXPECT_EQ(pages::adSize(1536), "1.5 KB");
    EXPECT_EQ(pages::adSize(1048576), "1 MB");
    // 1572864 bytes are 1.5 MB and 10486 more are just over 0.01 MB, so two decimals give 1.51.
    EXPECT_EQ(pages::adSize(1572864 + 10486), "1.51 MB");
    EXPECT_EQ(pages::adNum(2, 1.5), "1.5");
    EXPECT_EQ(pages::adNum(2, 2.0), "2");
    // Zeros are dropped after a decimal point alone; otherwise 10 would come out as 1.
    EXPECT_EQ(pages::adNum(0, 10.0), "10");
    EXPECT_EQ(pages::adRawURLEncode("my dist+1/&"), "my%20dist%2B1%2F%26");
    EXPECT_EQ(pages::adminRelOut("/r/proj", "/r/proj/site/out/"), "site/out");
    // The root itself and an empty path leave no relative part, so both fall back to dist.
    EXPECT_EQ(pages::adminRelOut("/r/proj", "/r/proj"), "dist");
    EXPECT_EQ(pages::adminRelOut("/r/proj", ""), "dist");
}

TEST(AdminRun, ChildGetsExactlyItsArgumentsDirectoryAndEnvironment) {
    testutil::TempDir dir;
    fsutil::WriteFile(dir.path() + "/code.php", "7\n", 0644);
    // No shell stands between, so the space and "$HOME" arrive as they are. code.php is the third
    // argument, the place the script has on the console's own command line, and its 7 becomes the
    // exit code. The two variables replace the parent's environment.
    auto r = proc::Run({kFakePHP, "two words", "$HOME", "code.php", "--out=o"}, dir.path(), {"ONLY=1", "B=x y"});
    EXPECT_EQ(r.code, 7);
    EXPECT_GE(r.seconds, 0);
    EXPECT_EQ(r.output, "cwd=" + dir.path() +
                            "\narg0=two words\narg1=$HOME\narg2=code.php\narg3=--out=o\n"
                            "env: B='x y'\nenv: ONLY='1'\ndone\n");
    EXPECT_TRUE(fs::exists(dir.path() + "/o/sub/page.txt"));

    ScopedEnv mark("TARNWICK_FAKE_MARK", "inherited");
    // An empty list means the parent's environment, not an empty one.
    auto inherit = proc::Run({kFakePHP}, dir.path(), {});
    EXPECT_EQ(inherit.code, 0);
    EXPECT_NE(inherit.output.find("env: TARNWICK_FAKE_MARK='inherited'\n"), std::string::npos);

    // A program that cannot be started and a directory that cannot be entered both give 2, and in
    // the second case nothing has run, so there is no output. A child ended by a signal gives -1,
    // even if it printed something first.
    EXPECT_EQ(proc::Run({"/no/such/interpreter"}, dir.path(), {}).code, 2);
    auto missingDir = proc::Run({kFakePHP}, dir.path() + "/missing", {});
    EXPECT_EQ(missingDir.code, 2);
    EXPECT_EQ(missingDir.output, "");
    EXPECT_EQ(proc::Run({"/bin/sh", "-c", "echo x; kill -9 $$"}, dir.path(), {}).code, -1);
    EXPECT_EQ(proc::Run({"sh", "-c", "echo found"}, dir.path(), {}).output, "found\n") << "found on the search path";
}

// The server ignores SIGPIPE; the tool must not inherit that, or a pipe it writes into
// that closes early would go unnoticed.
TEST(AdminRun, ChildGetsTheDefaultBrokenPipeSignal) {
    testutil::TempDir dir;
    // How a signal is handled belongs to the whole process, so the earlier setting is kept and put
    // back for the tests that follow.
    auto before = ::signal(SIGPIPE, SIG_IGN);
    auto r = proc::Run({"/bin/sh", "-c", "kill -PIPE $$; echo survived"}, dir.path(), {});
    ::signal(SIGPIPE, before);
    // With the default handling the shell dies at its own kill, before the echo. Had it inherited
    // the ignored signal, it would have printed "survived" and ended with 0.
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.output, "");
}

// The project root holds the data directory.
class AdminTest : public DashFixture {
protected:
    void SetUp() override {
        root = project.path();
        // OpenAt returns the error text on failure, so an empty result is the success wanted here.
        ASSERT_FALSE(store::OpenAt(root + "/data"));
        DashFixture::SetUp();
        // exitCode writes its scripts into this folder, so it has to exist before a test calls it.
        fs::create_directories(root + "/tools");
    }

    // Sets the exit code the fake interpreter reads from the named script.
    void exitCode(const std::string& script, int code) {
        fsutil::WriteFile(root + "/tools/" + script, std::to_string(code) + "\n", 0644);
    }

    // Without who the request goes out under the fixture's own session, the administrator's; an
    // empty text makes it a visitor's.
    http::Response get(const std::string& target, std::optional<std::string> who = {}) {
        return serve(pages::AdminPage, target, who);
    }
    // Takes the fields by value because the token is added to them. The token belongs to the
    // fixture's cookie, the session that serve falls back to. Values are escaped but keys are not,
    // so keys have to be plain words. Passing false leaves the token out, to see the request
    // turned down.
    http::Response post(std::vector<std::pair<std::string, std::string>> fields, bool withToken = true) {
        if (withToken) fields.emplace_back("csrf", tokenOf(cookie));
        std::string body;
        for (const auto& [k, v] : fields) body += (body.empty() ? "" : "&") + k + "=" + http::QueryEscape(v);
        return serve(pages::AdminPage, "/admin.php", {}, "POST", body,
                     {{"Content-Type", "application/x-www-form-urlencoded"}});
    }
    // The console's log as plain text.
    static std::string log(const std::string& html) {
        // A page without a log gives "<no log>" rather than empty text, so that a missing console
        // is not taken for a silent script.
        size_t a = html.find("<pre class=\"ad-log\">");
        if (a == std::string::npos) return "<no log>";
        // 20 is the length of the opening tag searched for above; both must change together.
        a += 20;
        return pub::UnescapeHTML(html.substr(a, html.find("</pre>", a) - a));
    }

    // The order of these members matters: rootEnv takes its value from project, and as members go
    // in reverse order, the variables are put back before the directory they point to is removed.
    testutil::TempDir project;
    std::string root;
    ScopedEnv rootEnv{"TARNWICK_ROOT", project.path()};
    ScopedEnv php{"PHP_BINARY", kFakePHP};
    ScopedEnv uploads{"TARNWICK_UPLOAD_DIR", std::nullopt};
    ScopedEnv dbPath{"TARNWICK_DB_PATH", std::nullopt};
    ScopedEnv sessions{"TARNWICK_SESSION_PATH", std::nullopt};
};

TEST_F(AdminTest, VisitorsAndNonAdministrators) {
    auto visitor = get("/admin.php", "");
    EXPECT_EQ(visitor.status, 200);
    // A visitor is answered with status 200 and a page that leads to the login, with next bringing
    // them back to the console.
    EXPECT_NE(visitor.body.find("<a id=\"go\" href=\"index.php?next=admin.php\">没有自动跳转？点这里</a>"), std::string::npos);
    EXPECT_NE(visitor.body.find("encodeURIComponent(\"admin.php\")"), std::string::npos);

    // The script is set to succeed, so a missing dist at the end shows that no export ran, not
    // that one failed.
    exitCode("export.php", 0);
    // This request carries no token either, yet the answer is 403 and not 419: the role is checked
    // before the token.
    auto bobs = serve(pages::AdminPage, "/admin.php", sessionFor(bob), "POST", "act=export&out=dist",
                      {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(bobs.status, 403);
    EXPECT_NE(bobs.body.find("静态导出只有管理员能用。"), std::string::npos);
    EXPECT_FALSE(fs::exists(root + "/dist"));
}

TEST_F(AdminTest, StaticExportRunsTheScriptWithItsCommandLine) {
    exitCode("export.php", 0);
    // The site loses its outer spaces, and "\blog/" reaches the script as "blog" while the form
    // shows it as "/blog".
    auto res = post({{"act", "export"}, {"out", "dist"}, {"site", " https://s.example "}, {"base", "\\blog/"}});
    EXPECT_EQ(res.status, 200);
    std::string text = log(res.body);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // It stops at "env: " because the variables after it depend on the machine.
    EXPECT_EQ(text.rfind("cwd=" + root + "\narg0=-d\narg1=extension=mbstring\narg2=" + root +
                             "/tools/export.php\narg3=--out=" + root + "/dist\narg4=--site=https://s.example\n"
                             "arg5=--base=blog\nenv: ",
                         0),
              0u)
        << text;
    // The script's last newline is gone: the page trims the end of the output.
    EXPECT_TRUE(text.ends_with("\ndone"));
    EXPECT_NE(res.body.find("<span class=\"ad-tag ok\">导出成功</span>"), std::string::npos);
    // The fake's two files hold "home\n" and "page\n", 5 bytes each, which makes 10 B.
    EXPECT_NE(res.body.find(" · 目录里现在有 2 个文件 / 10 B</span>"), std::string::npos);
    EXPECT_NE(res.body.find("name=\"base\" value=\"/blog\""), std::string::npos);
    EXPECT_NE(res.body.find("<a class=\"ad-btn ghost\" href=\"admin.php?act=zip&amp;out=dist\">下载 zip</a>"),
              std::string::npos);

    // "/" alone gives no --base; an empty site the loopback default; a failing script its code.
    exitCode("export.php", 3);
    auto failed = post({{"act", "export"}, {"out", "site out"}, {"base", "/"}});
    text = log(failed.body);
    // "env: " directly after --site shows that no further argument was passed.
    EXPECT_NE(text.find("arg3=--out=" + root + "/site out\narg4=--site=http://127.0.0.1:8091\nenv: "), std::string::npos);
    EXPECT_EQ(text.find("--base"), std::string::npos);
    EXPECT_NE(failed.body.find("<span class=\"ad-tag bad\">导出失败（退出码 3）</span>"), std::string::npos);
    EXPECT_NE(failed.body.find("href=\"admin.php?act=zip&amp;out=site%20out\""), std::string::npos);
}

TEST_F(AdminTest, MarkdownExportAndTheEnvironmentItHandsOn) {
    exitCode("export_md.php", 0);
    {
        ScopedEnv only("TARNWICK_DB_PATH", "/srv/app.sqlite");
        // An empty out falls back to content, and a missing media field, which is how a browser
        // sends an unticked box, turns into --no-media.
        auto res = post({{"act", "export_md"}, {"out", ""}});
        std::string text = log(res.body);
        EXPECT_NE(text.find("arg2=" + root + "/tools/export_md.php\narg3=--out=" + root + "/content\narg4=--no-media\n"
                            "env: TARNWICK_DB_PATH='/srv/app.sqlite'\nout: a folder already\ndone"),
                  std::string::npos)
            << text;
        EXPECT_NE(res.body.find("--out=content --no-media</code>"), std::string::npos);
        EXPECT_EQ(res.body.find("name=\"media\" value=\"1\" checked"), std::string::npos);
    }
    // A variable the console does not know is handed on too, so the child gets the whole
    // environment and not a chosen part.
    ScopedEnv mark("TARNWICK_FAKE_MARK", "inherited");
    auto res = post({{"act", "export_md"}, {"out", "md"}, {"media", "1"}});
    std::string text = log(res.body);
    EXPECT_NE(text.find("arg3=--out=" + root + "/md\nenv: "), std::string::npos) << text;
    EXPECT_NE(text.find("env: TARNWICK_FAKE_MARK='inherited'"), std::string::npos);
    EXPECT_EQ(text.find("--no-media"), std::string::npos);
    EXPECT_NE(res.body.find("name=\"media\" value=\"1\" checked"), std::string::npos);
}

TEST_F(AdminTest, RefusalsAndStartFailures) {
    // The upload folder is moved into the root, since outside it the path check would refuse it
    // first and the guard would go untested.
    ScopedEnv files("TARNWICK_UPLOAD_DIR", root + "/files");
    fs::create_directories(root + "/files");
    exitCode("export.php", 0);
    // The name data-link has nothing to do with data, so this case passes only if the console
    // compares where a path leads and not how it is spelt.
    fs::create_symlink(root + "/data", root + "/data-link");
    struct Case {
        std::string out, logStart;
    };
    std::string outside = "输出目录不合法：只能写在项目目录（" + root + "）里面。";
    std::string guarded = "输出目录不合法：不能写进数据目录或上传目录";
    // The guard works in both directions: "data/export" lies inside a guarded folder, and "." is
    // refused because the root contains one.
    std::vector<Case> cases = {
        {"../elsewhere", outside}, {"/tmp", outside},   {"data", guarded},      {"data/export", guarded},
        {"data-link", guarded},    {".", guarded},      {"files/x", guarded},   {"files", guarded},
    };
    for (const auto& c : cases) {
        auto res = post({{"act", "export"}, {"out", c.out}});
        EXPECT_EQ(log(res.body).rfind(c.logStart, 0), 0u) << c.out << ": " << log(res.body);
        EXPECT_NE(res.body.find("导出失败（退出码 2）"), std::string::npos) << c.out;
        // The zero time shows that the refusal came without starting a process.
        EXPECT_NE(res.body.find("用了 0.00 秒"), std::string::npos) << c.out;
    }
    EXPECT_FALSE(fs::exists(root + "/data/export"));
    EXPECT_FALSE(fs::exists(root + "/files/x"));

    // The path passes its checks this time and the start itself fails. That gives the same exit
    // code 2 as a refusal, so the log text is what tells the two apart.
    ScopedEnv missing("PHP_BINARY", root + "/no-php");
    auto res = post({{"act", "export"}, {"out", "dist"}});
    EXPECT_EQ(log(res.body), "无法启动导出进程。");
    EXPECT_NE(res.body.find("导出失败（退出码 2）"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(root + "/dist")) << "made just before the start";

    // Without the token the request ends before the output folder is made, unlike the failed start
    // above, which leaves dist behind.
    EXPECT_EQ(post({{"act", "export"}, {"out", "dist2"}}, false).status, 419);
    EXPECT_FALSE(fs::exists(root + "/dist2"));
}

TEST_F(AdminTest, ZipOfTheOutputDirectory) {
    testutil::TempDir scratch;
    // Temporary files go to a directory of the test's own, so that a leftover shows up in its
    // listing.
    ScopedEnv tmp("TMPDIR", scratch.path());
    exitCode("export.php", 0);
    post({{"act", "export"}, {"out", "my dist"}});
    fsutil::WriteFile(root + "/secret.txt", "secret", 0644);
    // The link lies in the output folder but leads to a file beside it; the archive compared below
    // has to come without it.
    fs::create_symlink(root + "/secret.txt", root + "/my dist/link.txt");
    fs::create_directories(root + "/empty");
    // Leftovers that look like temporary zips belong to someone else and stay.
    fsutil::WriteFile(root + "/old.zip.123", "x", 0644);

    auto res = get("/admin.php?act=zip&out=my%20dist");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/zip");
    EXPECT_EQ(res.headers.Get("Content-Disposition"), "attachment; filename=\"my dist.zip\"");
    // BodyText reads the reply's content from the open file, so this compares the announced length
    // with the bytes really sent.
    EXPECT_EQ(res.headers.Get("Content-Length"), std::to_string(res.BodyText().size()));
    EXPECT_EQ(res.headers.Get("Cache-Control"), "no-store");
    // Sent from a file that no name leads to any more, while the reply still holds it.
    EXPECT_TRUE(res.body.empty());
    EXPECT_EQ(listing(scratch.path()), std::vector<std::string>{});
    auto entries = unzip(res.BodyText());
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (std::map<std::string, std::string>{{"my dist/index.html", "home\n"},
                                                             {"my dist/sub/page.txt", "page\n"}}));

    // An empty folder still gives a valid archive, which unzip tells apart from broken bytes: an
    // empty map against no value.
    auto empty = get("/admin.php?act=zip&out=empty");
    EXPECT_EQ(empty.status, 200);
    auto none = unzip(empty.BodyText());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    auto missing = get("/admin.php?act=zip&out=nothing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "没有可下载的目录");
    // A path outside the root gets the same 404 as a folder that does not exist. The guarded
    // folders below do exist and get 403.
    EXPECT_EQ(get("/admin.php?act=zip&out=../x").status, 404);
    ScopedEnv files("TARNWICK_UPLOAD_DIR", root + "/files");
    fs::create_directories(root + "/files");
    for (const char* guarded : {"data", ".", "files"}) {
        auto refused = get(std::string("/admin.php?act=zip&out=") + guarded);
        EXPECT_EQ(refused.status, 403) << guarded;
        EXPECT_NE(refused.body.find("不能打包下载"), std::string::npos) << guarded;
    }
    EXPECT_EQ(get("/admin.php").status, 200);
    EXPECT_TRUE(fs::exists(root + "/old.zip.123"));
    EXPECT_EQ(listing(scratch.path()), std::vector<std::string>{});
}

TEST_F(AdminTest, AZipThatDoesNotFitTheTemporaryDirectoryFailsAndLeavesNothing) {
    // 256 KiB of space against 1 MiB of random bytes, which deflate cannot shrink: the archive is
    // about four times too big, so the write has to fail partway.
    testutil::SmallDisk disk{256 << 10};
    // Mounting needs rights that the machine running the test may not give.
    if (!disk.ok()) GTEST_SKIP() << "no file system of our own can be mounted here";
    ScopedEnv tmp("TMPDIR", disk.path());
    std::mt19937 rng(29);
    std::string noise(1 << 20, '\0');
    for (char& ch : noise) ch = static_cast<char>(rng());
    fs::create_directories(root + "/big");
    fsutil::WriteFile(root + "/big/noise.bin", noise, 0644);

    auto res = get("/admin.php?act=zip&out=big");
    EXPECT_EQ(res.status, 500);
    EXPECT_NE(res.body.find("<h1>打包 zip 失败</h1>"), std::string::npos);
    EXPECT_EQ(listing(disk.path()), std::vector<std::string>{});
}

TEST_F(AdminTest, AZipThatCannotBeWrittenFailsAndLeavesNothing) {
    using Call = testutil::FailingFiles::Call;
    testutil::TempDir scratch;
    ScopedEnv tmp("TMPDIR", scratch.path());
    testutil::FailingFiles disk(scratch.path());
    // The same seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(29);
    std::string noise(1 << 20, '\0');
    for (char& ch : noise) ch = static_cast<char>(rng());
    fs::create_directories(root + "/big");
    fsutil::WriteFile(root + "/big/noise.bin", noise, 0644);
    fs::create_directories(root + "/empty");
    struct Case {
        const char* what;
        const char* out;
        std::function<void(testutil::FailingFiles&)> set;
    };
    // Room sets how many bytes can still be written, with a full disk as the error unless another
    // is named. 100000 bytes fall well inside the archive of 1 MiB of noise, so the failure comes
    // after part of it is on disk. An archive without entries still has an end record to write,
    // which is why Room(0) breaks that one too.
    const std::vector<Case> cases = {
        {"a full disk", "big", [](auto& d) { d.Room(0); }},
        {"room for part of the archive", "big", [](auto& d) { d.Room(100000); }},
        {"an I/O error midway", "big", [](auto& d) { d.Room(100000, EIO); }},
        {"no room for a new file", "big", [](auto& d) { d.Fail(Call::CreateTemp, 1, ENOSPC); }},
        {"no room for an empty archive", "empty", [](auto& d) { d.Room(0); }},
    };
    // Runs the cases with unnamed and with named temporary files. An unnamed one vanishes when it
    // is closed, but a named one has to be removed on the failing path as well.
    for (bool named : {false, true}) {
        disk.NamedTemps(named);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (named ? ", named temporary files" : ""));
            c.set(disk);
            auto res = get(std::string("/admin.php?act=zip&out=") + c.out);
            // Healed before the checks, so that the injected failure touches the request alone and
            // does not reach into the next case.
            disk.Heal();
            EXPECT_EQ(res.status, 500);
            EXPECT_NE(res.body.find("<h1>打包 zip 失败</h1>"), std::string::npos);
            EXPECT_NE(res.body.find("<code>" + root + "/" + c.out + "</code>"), std::string::npos);
            EXPECT_EQ(listing(scratch.path()), std::vector<std::string>{});
        }
    }

    // After the failures the same folder must zip whole, which shows that none of them left a
    // lasting state behind.
    auto res = get("/admin.php?act=zip&out=big");
    EXPECT_EQ(res.status, 200);
    auto entries = unzip(res.BodyText());
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (std::map<std::string, std::string>{{"big/noise.bin", noise}}));
    EXPECT_EQ(listing(scratch.path()), std::vector<std::string>{});
}

TEST_F(AdminTest, LinksLeavingTheRootAreRefusedLikeDotDot) {
    testutil::TempDir outside;
    const std::string away = outside.path();
    fsutil::WriteFile(away + "/private.txt", "outside\n", 0644);
    fs::create_symlink(away, root + "/lnk-out");
    fs::create_symlink(root + "/lnk-out", root + "/lnk-lnk");
    fs::create_directories(root + "/mid");
    fs::create_symlink(away, root + "/mid/hop");
    // Works because the two temporary directories have the same parent: from the root, one step up
    // and the other's name lead outside.
    fs::create_symlink("../" + fs::path(away).filename().string(), root + "/rel-out");
    // The target does not exist yet, so a console that simply made its output folder through this
    // link would create it outside the root.
    fs::create_symlink(away + "/new", root + "/dangling");
    // A link to itself resolves to nothing at all and has to be refused rather than followed on
    // and on.
    fs::create_symlink("loop", root + "/loop");
    exitCode("export.php", 0);
    exitCode("export_md.php", 0);

    // The answers to a plain "../" path are the yardstick: the links below must get the same log
    // and the same zip reply, so a reply does not tell that a link was involved.
    auto dotdot = post({{"act", "export"}, {"out", "../elsewhere"}});
    auto dotdotZip = get("/admin.php?act=zip&out=..%2Felsewhere");
    ASSERT_EQ(dotdotZip.status, 404);
    for (const char* out : {"lnk-out", "lnk-out/", "lnk-lnk", "mid/hop", "mid/hop/new/deeper", "rel-out", "dangling",
                            "dangling/sub", "loop"}) {
        for (const char* act : {"export", "export_md"}) {
            auto res = post({{"act", act}, {"out", out}});
            EXPECT_EQ(log(res.body), log(dotdot.body)) << act << " " << out;
            EXPECT_NE(res.body.find("导出失败（退出码 2）"), std::string::npos) << act << " " << out;
        }
        EXPECT_EQ(post({{"act", "export"}, {"out", out}}).body.find("下载 zip</a>"), std::string::npos) << out;
        auto zip = get("/admin.php?act=zip&out=" + http::QueryEscape(out));
        EXPECT_EQ(zip.status, dotdotZip.status) << out;
        EXPECT_EQ(zip.BodyText(), dotdotZip.BodyText()) << out;
    }
    // No refused request made a folder or wrote a file through the links.
    EXPECT_EQ(listing(away), std::vector<std::string>{"private.txt"});
}

TEST_F(AdminTest, LinksThatStayInsideTheRootStillWork) {
    exitCode("export.php", 0);
    fs::create_directories(root + "/real");
    fs::create_symlink(root + "/real", root + "/lnk-in");
    fs::create_directories(root + "/mid");
    fs::create_symlink("../real", root + "/mid/up");
    testutil::TempDir elsewhere;
    // Here the link is above the project: the root is reached through another name, so the root
    // has to be resolved as well before a path is compared with it.
    fs::create_symlink(root, elsewhere.path() + "/proj");

    struct Case {
        std::string root, out, zipName;
    };
    std::vector<Case> cases = {
        {root, "lnk-in", "lnk-in"},
        {root, "mid/up", "up"},
        {elsewhere.path() + "/proj", "real", "real"},  // the root itself reached through a link
    };
    for (const auto& c : cases) {
        ScopedEnv viaLink("TARNWICK_ROOT", c.root);
        // With real gone, lnk-in and mid/up point to nothing for the moment. As their target lies
        // inside the root, the console has to make it anew instead of refusing.
        fs::remove_all(root + "/real");
        auto res = post({{"act", "export"}, {"out", c.out}});
        EXPECT_NE(res.body.find("<span class=\"ad-tag ok\">导出成功</span>"), std::string::npos) << c.out;
        // The script is given the resolved folder, whichever name was asked for.
        EXPECT_NE(log(res.body).find("arg3=--out=" + root + "/real\n"), std::string::npos) << log(res.body);
        EXPECT_NE(log(res.body).find("\nout: a folder already\n"), std::string::npos) << "made before the child starts";
        EXPECT_TRUE(fs::exists(root + "/real/sub/page.txt")) << c.out;
        EXPECT_NE(res.body.find("下载 zip</a>"), std::string::npos) << c.out;
        EXPECT_NE(res.body.find("-t real</code>"), std::string::npos) << c.out;

        auto zip = get("/admin.php?act=zip&out=" + http::QueryEscape(c.out));
        EXPECT_EQ(zip.status, 200) << c.out;
        // The zip, in contrast, is named after the last part of the requested path: "mid/up" gives
        // up.zip with entries under "up/", though the files lie in real.
        EXPECT_EQ(zip.headers.Get("Content-Disposition"), "attachment; filename=\"" + c.zipName + ".zip\"");
        auto entries = unzip(zip.BodyText());
        ASSERT_TRUE(entries) << c.out;
        EXPECT_EQ(*entries, (std::map<std::string, std::string>{{c.zipName + "/index.html", "home\n"},
                                                                 {c.zipName + "/sub/page.txt", "page\n"}}));
    }
}

// The archive that the console made of dir when it still reached the files by their
// paths: every regular file that is no link, in the order the folders list them, read by
// the library's own file source.
std::string zipByPaths(const std::string& dir, const std::string& top) {
    testutil::TempDir scratch;
    std::string file = scratch.path() + "/by-paths.zip";
    int err = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return {};
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // is_regular_file follows links, so the link test is needed to keep linked files out.
        if (e.is_symlink() || !e.is_regular_file()) continue;
        std::string name = top + "/" + e.path().lexically_relative(dir).generic_string();
        zip_int64_t i = zip_file_add(za, name.c_str(), zip_source_file(za, e.path().c_str(), 0, -1),
                                     ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 0);
    }
    // libzip reads the added files and writes the archive at the close, so a file that cannot be
    // read shows up here and not when it is added.
    if (zip_close(za) < 0) return {};
    return fsutil::ReadFile(file).value_or("");
}

TEST_F(AdminTest, OrdinaryOutputZipsByteForByteAsBefore) {
    std::mt19937 rng(7);
    auto noise = [&](size_t n) {
        std::string s(n, '\0');
        // Three letters in random order compress well but not trivially, so a different
        // compression setting would change the bytes.
        for (char& ch : s) ch = static_cast<char>('a' + rng() % 3);
        return s;
    };
    std::string out = root + "/site out";
    fs::create_directories(out + "/post/deep/er");
    fs::create_directories(out + "/media");
    // Folders without files get no entry, so these two must not appear in the count at the end.
    fs::create_directories(out + "/empty/too");
    fsutil::WriteFile(out + "/index.html", "<h1>home</h1>\n", 0644);
    fsutil::WriteFile(out + "/empty.txt", "", 0644);
    fsutil::WriteFile(out + "/文章 one.html", "中文\n", 0644);
    fsutil::WriteFile(out + "/media/big.bin", noise(300000), 0600);
    // i % 3 spreads the files evenly, 40 to a folder, so that files and subfolders mix in the
    // order the directories give. Sizes and modes vary as well, to bring out differences in what
    // an entry records besides its content.
    for (int i = 0; i < 120; ++i) {
        std::string dir = out + (i % 3 == 0 ? "" : i % 3 == 1 ? "/post" : "/post/deep/er");
        fsutil::WriteFile(dir + "/p" + std::to_string(i) + ".html", noise(rng() % 5000), i % 2 ? 0644 : 0640);
    }

    auto res = get("/admin.php?act=zip&out=site%20out");
    ASSERT_EQ(res.status, 200) << res.body;
    std::string want = zipByPaths(out, "site out");
    ASSERT_FALSE(want.empty());
    // Compared as a plain truth value, because EXPECT_EQ would print both archives when they
    // differ.
    EXPECT_TRUE(res.BodyText() == want) << "the archive differs from the one made by paths";
    auto entries = unzip(res.BodyText());
    ASSERT_TRUE(entries);
    // The 120 numbered files and the four written before them: index.html, empty.txt, the one with
    // the Chinese name and big.bin.
    EXPECT_EQ(entries->size(), 124u);
}

TEST_F(AdminTest, AZipCarriesNoFileOfTwoNamesNorAnyOfTheStore) {
    testutil::TempDir outside;
    fsutil::WriteFile(outside.path() + "/private.txt", "outside\n", 0644);
    ScopedEnv files("TARNWICK_UPLOAD_DIR", root + "/files");
    fs::create_directories(root + "/files");
    fsutil::WriteFile(root + "/files/upload.png", "an upload\n", 0644);
    // An older installation's upload folder, whose files attachments are still served from.
    ScopedEnv site("TARNWICK_SITE_ROOT", root + "/site");
    fs::create_directories(root + "/site/media");
    fsutil::WriteFile(root + "/site/media/older.png", "an older upload\n", 0644);
    const std::string out = root + "/dist";
    fs::create_directories(out + "/sub");
    fsutil::WriteFile(out + "/index.html", "home\n", 0644);
    fsutil::WriteFile(out + "/sub/page.txt", "page\n", 0644);
    // The names in the zip, the contents being checked by name.
    auto zipped = [&] {
        auto res = get("/admin.php?act=zip&out=dist");
        EXPECT_EQ(res.status, 200) << res.body;
        std::vector<std::string> names;
        for (const auto& [name, data] : unzip(res.BodyText()).value_or(std::map<std::string, std::string>{}))
            names.push_back(name + (data == "home\n" || data == "page\n" ? "" : " (other bytes)"));
        return names;
    };
    const std::vector<std::string> ordinary = {"dist/index.html", "dist/sub/page.txt"};

    // Where this test may mount: the store's own files bound in place, of one name each,
    // which only their device and inode give away.
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        // The mounts below are made in a mount namespace of this thread's own, set to private
        // first so that they do not spread to the rest of the system.
        struct Bound {
            std::string from, to;
        };
        const std::vector<Bound> binds = {{root + "/data/app.sqlite", out + "/bound.sqlite"},
                                          {root + "/files/upload.png", out + "/sub/bound.png"},
                                          {root + "/files", out + "/bound-files"},
                                          {root + "/site/media/older.png", out + "/sub/older.png"},
                                          {root + "/data", out + "/bound-data"}};
        std::vector<std::string> mounted;
        for (const auto& b : binds) {
            // A bind mount needs a target of its own kind: a folder for a folder, a file for a
            // file.
            if (fs::is_directory(b.from)) fs::create_directories(b.to);
            else fsutil::WriteFile(b.to, "", 0644);
            if (::mount(b.from.c_str(), b.to.c_str(), nullptr, MS_BIND, nullptr) == 0) mounted.push_back(b.to);
        }
        EXPECT_EQ(mounted.size(), binds.size());
        EXPECT_EQ(zipped(), ordinary);
        // Undone in reverse order and before the removal below, since a mount point cannot be
        // removed. Detaching works even where something still has a file open.
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        for (const auto& b : binds) fs::remove(b.to);
    } else {
        std::cout << "[   NOTE   ] nothing can be mounted here: bound files not tried\n";
    }

    // By type these are ordinary files, so a check for links does not see them; it is the second
    // name that marks them. That rule also drops twice-a.txt and twice-b.txt, although both of
    // their names lie inside the output folder.
    fs::create_hard_link(root + "/data/app.sqlite", out + "/db.txt");
    fs::create_hard_link(outside.path() + "/private.txt", out + "/sub/away.txt");
    fs::create_hard_link(root + "/files/upload.png", out + "/upload.png");
    fsutil::WriteFile(out + "/twice-a.txt", "two names\n", 0644);
    fs::create_hard_link(out + "/twice-a.txt", out + "/twice-b.txt");
    fs::create_symlink(outside.path() + "/private.txt", out + "/link.txt");
    ASSERT_EQ(::mkfifo((out + "/pipe").c_str(), 0644), 0);  // neither zipped nor waited for
    EXPECT_EQ(zipped(), ordinary);
}

// A thread swaps a folder for a link to outside and back as fast as it can while the
// console zips, once for the output folder itself and once for a folder inside it.
TEST_F(AdminTest, AFolderSwappedForALinkNeverBringsOutsideFilesIn) {
    testutil::TempDir outside;
    for (int i = 0; i < 3; ++i)
        fsutil::WriteFile(outside.path() + "/private" + std::to_string(i) + ".txt", "outside\n", 0644);
    const std::string out = root + "/dist";
    for (const std::string& flipped : {out, out + "/sub"}) {
        SCOPED_TRACE(flipped);
        fs::remove_all(out);
        fs::create_directories(out + "/sub");
        for (const char* name : {"/index.html", "/sub/page.txt", "/sub/more.txt"})
            fsutil::WriteFile(out + name, "inside\n", 0644);
        std::string parked = root + "/parked";
        std::atomic<bool> stop{false};
        std::thread flipper([&] {
            std::error_code ec;
            // stop is looked at between rounds alone, so the thread ends with the real folder back
            // in its place.
            while (!stop.load()) {
                // The calls take an error code, as an exception leaving the thread would end the
                // whole test program.
                fs::rename(flipped, parked, ec);
                fs::create_symlink(outside.path(), flipped, ec);
                std::this_thread::yield();
                // Removes the link itself and not the folder it leads to.
                fs::remove(flipped, ec);
                fs::rename(parked, flipped, ec);
                std::this_thread::yield();
            }
        });
        int zips = 0, outsideFiles = 0, insideFiles = 0;
        for (int i = 0; i < 200; ++i) {
            auto res = get("/admin.php?act=zip&out=dist");
            // A request that meets the folder while it is away or replaced may be refused; that is
            // a proper outcome and is not counted.
            if (res.status != 200) continue;
            ++zips;
            auto entries = unzip(res.BodyText());
            ASSERT_TRUE(entries);
            // Counted by content, because a file read through the link could stand under an
            // expected name.
            for (const auto& [name, data] : *entries) ++(data == "outside\n" ? outsideFiles : insideFiles);
        }
        // The thread has to be finished before the next round clears and rebuilds the folder it
        // swaps.
        stop = true;
        flipper.join();
        std::cout << "[   NOTE   ] " << flipped << ": " << zips << " of 200 zips made, " << insideFiles
                  << " inside files, " << outsideFiles << " outside files\n";
        EXPECT_EQ(outsideFiles, 0);
        // Without this, a run in which no zip held a file would pass the check above while proving
        // nothing.
        EXPECT_GT(insideFiles, 0) << "the race left no zip to look at";
        EXPECT_EQ(listing(outside.path()),
                  (std::vector<std::string>{"private0.txt", "private1.txt", "private2.txt"}));
    }
}

}  // namespace
