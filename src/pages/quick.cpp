/*
 * Serves a small capture form and stores what it posts as one new snippet. QuickPageAt handles
 * both showing and saving: a request that is no save, or a save stopped by size or a failed
 * insert, ends in the form with the posted title, text and source. A good save ends in the
 * confirmation view. Login comes first, then body size, then the CSRF token, before captureOf
 * settles the fields and insertCapture stores them. The time is passed in, so the default title
 * and the stored stamp come from one instant.
 */
#include "pages/quick.h"

#include <fmt/format.h>

#include "pages/common.h"
#include "pages/dashkit.h"
#include "pages/form.h"
#include "platform/strings.h"
#include "platform/utf8.h"
#include "pub/html.h"
#include "store/snippets.h"

namespace pages {

using pub::H;

namespace {

// Compared with the decoded text in bytes, not characters.
constexpr size_t kTextLimit = store::kMaxContentBytes;
// A URL-encoded body spends up to three bytes per byte of text; the rest is room for
// the other fields.
constexpr size_t kBodyLimit = 3 * kTextLimit + (size_t(1) << 20);
constexpr std::string_view kTooLarge = "内容过大（上限 5MB）";

// What the form shows again after a refusal: the posted title, text and source.
struct Shown {
    std::string title, text, url, error;
};

// Each pair is the posted value and its label. formView writes both without H, so they must stay
// free of markup characters.
constexpr std::pair<std::string_view, std::string_view> kLangChoices[] = {
    {"plaintext", "自动/纯文本"}, {"php", "PHP"},       {"js", "JS"},     {"html", "HTML"},
    {"css", "CSS"},             {"python", "Python"}, {"bash", "Bash"}, {"sql", "SQL"},
    {"json", "JSON"},           {"markdown", "Markdown"},
};

// The title is escaped here, but the body goes in as it is and must already be finished HTML.
std::string page(std::string_view postedTitle, std::string_view body) {
    std::string title = postedTitle.empty() ? "新片段" : std::string(postedTitle);
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\" />\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n<title>快速采集 · " +
           H(title) + "</title>\n<style>\n" + std::string(dashFile("quick.css")) +
           "</style>\n</head>\n<body>\n<div class=\"box\">\n" + std::string(body) + "</div>\n</body>\n</html>\n";
}

// Shown carries no language, group or tags, so after a refusal those fields are back at their
// defaults.
std::string formView(const Shown& s, std::string_view csrf) {
    std::string out = "<h1>快速采集<small>QUICK CAPTURE</small></h1>\n";
    if (!s.error.empty()) out += "<div class=\"err\">" + H(s.error) + "</div>\n";
    out += "<form id=\"qf\" method=\"post\" action=\"quick.php\">\n"
           "<input type=\"hidden\" name=\"save\" value=\"1\" />\n"
           "<input type=\"hidden\" name=\"csrf\" value=\"" + H(csrf) + "\" />\n"
           "<input type=\"hidden\" name=\"url\" value=\"" + H(s.url) + "\" />\n"
           "<label for=\"q-title\">标题</label><input id=\"q-title\" name=\"title\" value=\"" + H(s.title) +
           "\" maxlength=\"200\" placeholder=\"未填则自动用「快速采集 + 日期」\" />\n"
           "<div class=\"row\"><div><label for=\"q-lang\">语言</label><select id=\"q-lang\" name=\"lang\">";
    for (const auto& [value, label] : kLangChoices)
        out += std::string("<option value=\"") + std::string(value) + "\"" + (value == "plaintext" ? " selected" : "") +
               ">" + std::string(label) + "</option>";
    out += "</select></div><div><label for=\"q-group\">分组（可选）</label><input id=\"q-group\" name=\"group\" "
           "value=\"快速采集\" maxlength=\"200\" /></div></div>\n"
           "<label for=\"q-tags\">标签（逗号分隔，可选）</label><input id=\"q-tags\" name=\"tags\" "
           "placeholder=\"例如: css, 布局\" />\n"
           // The line break after the tag keeps a text that starts with one: parsers drop the first.
           "<label for=\"q-text\">内容</label><textarea id=\"q-text\" name=\"text\">\n" + H(s.text) + "</textarea>\n"
           "<button type=\"submit\">保存到片段库</button>\n<div class=\"hint\" id=\"src\">" +
           (s.url.empty() ? std::string("（本页手动粘贴）") : "来自网页：" + H(s.url)) + "</div>\n</form>\n";
    return out + "<script>\n" + std::string(dashFile("quick.js")) + "</script>\n";
}

std::string savedView(std::string_view group) {
    return "<div class=\"ok\"><div class=\"big\">✓</div>\n<p>已保存到片段库（分组「" + H(group) +
           "»）</p>\n<p><a href=\"app.html\" target=\"_blank\">打开看板查看</a><a href=\"quick.php\">再存一条</a></p>\n"
           "</div>\n<script>\n" + std::string(dashFile("quick-saved.js")) + "</script>\n";
}

struct Capture {
    std::string title, group, lang, tags, content, note;
};

Capture captureOf(const http::Values& form, timeutil::Time now) {
    Capture c;
    c.content = form.Get("text");
    c.title = utf8::TrimCut(form.Get("title"), 200);
    if (c.title.empty()) {
        auto t = timeutil::Local(now);
        // Uses local time, so a capture on 7 March at 9:05 is titled "快速采集 03-07 09:05".
        c.title = fmt::format("快速采集 {:02d}-{:02d} {:02d}:{:02d}", t.month, t.day, t.hour, t.minute);
    }
    c.group = utf8::TrimCut(form.Get("group"), 200);
    if (c.group.empty()) c.group = "快速采集";
    c.lang = store::NormLang(form.Get("lang"));
    // Splits at the ASCII comma only: "css, 布局" reaches KeepTags as "css" and " 布局".
    c.tags = store::TagsJSON(store::KeepTags(str::Split(form.Get("tags"), ","), true));
    std::string note(utf8::TrimSpace(form.Get("note")));
    std::string url(utf8::TrimSpace(form.Get("url")));
    // The source goes on a line of its own below an existing note, and stands alone when there is
    // none.
    if (!url.empty()) note += (note.empty() ? "" : "\n") + ("来自：" + url);
    // Cut after the source is appended, so a note that fills the limit loses its end, source line
    // included.
    c.note = std::string(utf8::CutRunes(note, 2000));
    return c;
}

bool insertCapture(int64_t userID, Capture c, timeutil::Time now) {
    // Filled by position, so the values must follow the field order of NewSnippet.
    store::NewSnippet s{std::move(c.title), std::move(c.group), std::move(c.lang), std::move(c.tags),
                        std::move(c.content), false, {}, std::move(c.note), {}};
    return bool(store::InsertSnippet(userID, s, timeutil::StampUTC(now)).result);
}

}  // namespace

void QuickPageAt(http::Response& res, http::Request& req, timeutil::Time now) {
    denyFraming(res);
    auto user = sess::CurrentUser(req);
    // Answers with status 200 and a login page of its own, before any of the body is read.
    if (!user) return writeHTML(res, 200, loginTripPage("quick.php", true));
    // Obtained up front because every form shown below, also after a refusal, embeds it.
    std::string csrf = sess::CSRF(res, req);
    PostedForm posted = readPostedForm(req, kBodyLimit);
    const http::Values& form = posted.values;
    // Taken before the checks, so each refusal can show the posted text again.
    Shown shown{form.Get("title"), form.Get("text"), form.Get("url"), {}};
    if (posted.tooLarge) {
        shown.error = kTooLarge;
    } else if (form.Get("save") == "1") {
        std::string token(req.headers.Get("X-CSRF-Token"));
        // The header takes precedence; the hidden form field counts only when the header is
        // missing or empty.
        if (token.empty()) token = form.Get("csrf");
        // Nothing is written here after a failed check; the answer is left to VerifyCSRF.
        if (!sess::VerifyCSRF(res, req, token)) return;
        if (shown.text.size() > kTextLimit) {
            shown.error = kTooLarge;
        } else {
            Capture c = captureOf(form, now);
            // Copied before c is moved away, because the confirmation names the group as stored,
            // default included.
            std::string group = c.group;
            if (insertCapture(user->id, std::move(c), now))
                return writeHTML(res, 200, page(shown.title, savedView(group)));
            shown.error = "保存失败，内容还在下面，请稍后再试。";
        }
    }
    writeHTML(res, 200, page(shown.title, formView(shown, csrf)));
}

void QuickPage(http::Response& res, http::Request& req) { QuickPageAt(res, req, timeutil::Now()); }

// Ignores the request, so every method and parameter gets the same 403.
void ResetPasswordPage(http::Response& res, http::Request&) {
    http::Error(res, "403 Forbidden：本脚本只能在服务器命令行运行。", 403);
}

}  // namespace pages
