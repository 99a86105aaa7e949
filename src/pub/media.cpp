// Attachment references in public content: the workspace's private file address
// becomes the public media address wherever the attachment exists.
#include <re2/re2.h>

#include <algorithm>

#include "platform/utf8.h"
#include "pub/data.h"
#include "pub/html.h"
#include "pub/markdown_internal.h"
#include "store/attachments.h"

namespace pub {

namespace {

// The prefix before the address reaches back to a quote, white space or "(" (so a
// scheme and host or "./" go with it), and never past "<" or ">", which would take
// the end of a tag with it.
const RE2 reWorkspaceInHTML(R"re((?i)(?:[^"'\s(<>]*?)api\.php\?action=file&(?:amp;)?id=([A-Za-z0-9_-]+))re");
const RE2 reMediaInHTML(R"re((?i)(?:[^"'\s(<>]*?)media\.php\?id=([A-Za-z0-9_-]+))re");
const RE2 reMarkdownTarget(
    R"re((?i)(\]\()(?:[^)\s]*?)api\.php\?action=file&(?:amp;)?id=([A-Za-z0-9_-]+)([^)]*)\))re");
const RE2 reFirstMarkdownImage(R"re(!\[[^\]]*\]\(([^)\s]+))re");
const RE2 reFirstImgTag(R"re((?i)<img[^>]+src=["']([^"']+))re");
const RE2 reAbsolute(R"re((?i)^https?://)re");
const RE2 reBareID(R"re(^[A-Za-z0-9_-]+$)re");
const RE2 reIDInRef(R"re((?i)(?:id=|/media/)([A-Za-z0-9_-]+))re");

using Exts = std::map<std::string, std::string, std::less<>>;

std::string mediaURL(std::string_view id) { return PubURL("media", {{"id", std::string(id)}}); }

// Every match of re whose identifier (group idGroup) exists becomes the public
// media address through rebuild; others stay as written.
template <class Rebuild>
std::string rewriteKnown(std::string_view text, const RE2& re, const Exts& exts, int idGroup, Rebuild&& rebuild) {
    return md::replaceEach(text, re, [&](std::string& out, const md::Groups& g) {
        if (exts.contains(g[idGroup])) rebuild(out, g);
        else out.append(g[0]);
    });
}

}  // namespace

std::vector<std::string> PubMediaIDsIn(std::string_view text) {
    std::vector<std::string> ids;
    if (text.find("id=") == std::string_view::npos) return ids;
    re2::StringPiece rest(text.data(), text.size());
    std::string id;
    while (RE2::FindAndConsume(&rest, md::attachmentRefRE(), &id))
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    return ids;
}

Exts PubMediaExts(const std::vector<std::string>& ids) {
    Exts exts;
    for (const auto& id : ids) {
        if (auto ext = store::AttachmentExt(id))
            exts[id] = ext->empty() ? "bin" : utf8::ToLower(*ext);
    }
    return exts;
}

std::string PubContentMedia(std::string_view markdown) {
    auto exts = PubMediaExts(PubMediaIDsIn(markdown));
    if (exts.empty()) return std::string(markdown);
    return rewriteKnown(markdown, reMarkdownTarget, exts, 2, [](std::string& out, const md::Groups& g) {
        out.append(g[1]);
        out += mediaURL(g[2]);
        out.append(g[3]);
        out += ')';
    });
}

std::string PubRewriteMedia(std::string_view html) {
    if (html.find("id=") == std::string_view::npos) return std::string(html);
    auto exts = PubMediaExts(PubMediaIDsIn(html));
    auto toMedia = [](std::string& out, const md::Groups& g) { out += mediaURL(g[1]); };
    std::string once = rewriteKnown(html, reWorkspaceInHTML, exts, 1, toMedia);
    return rewriteKnown(once, reMediaInHTML, exts, 1, toMedia);
}

std::string PubShareImage(std::string_view scheme, std::string_view host, std::string_view markdown,
                          const SiteSettings& site) {
    if (!markdown.empty()) {
        std::string candidate;
        re2::StringPiece text(markdown.data(), markdown.size());
        if (!RE2::PartialMatch(text, reFirstMarkdownImage, &candidate)) RE2::PartialMatch(text, reFirstImgTag, &candidate);
        if (std::string url = pubMediaURLAbs(scheme, host, candidate); !url.empty()) return url;
    }
    std::string fallback(site.Trimmed("og_image"));
    if (fallback.empty() || RE2::PartialMatch(fallback, reAbsolute)) return fallback;
    return pubMediaURLAbs(scheme, host, fallback);
}

std::string pubMediaURLAbs(std::string_view scheme, std::string_view host, std::string_view ref) {
    std::string r(utf8::TrimSpace(ref));
    if (r.empty() || RE2::PartialMatch(r, reAbsolute)) return r;
    std::string id;
    if (RE2::FullMatch(r, reBareID)) id = r;
    else if (!RE2::PartialMatch(r, reIDInRef, &id)) return {};
    if (PubMediaExts({id}).empty()) return {};
    return std::string(scheme) + "://" + std::string(host) + mediaURL(id);
}

}  // namespace pub
