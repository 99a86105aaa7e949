// The media sanitiser: raw audio, video and frame blocks rebuilt from an allow-list.
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/strings.h"
#include "pub/html.h"
#include "pub/markdown.h"
#include "pub/markdown_internal.h"

namespace pub {

namespace {

using md::Groups;

const RE2 reComment("(?s)<!--.*?-->");
const RE2 reMediaTag(R"((?is)<(/?)(audio|video|source|track|iframe)\b)"
                     R"(((?:\s+[a-zA-Z_:][-a-zA-Z0-9_:.]*(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?)*)\s*(/?)>)");
const RE2 reAttribute(R"(([a-zA-Z_:][-a-zA-Z0-9_:.]*)(?:\s*=\s*("[^"]*"|'[^']*'|[^\s"'=<>`]+))?)");
const RE2 reOtherTag("(?s)</?[a-zA-Z][a-zA-Z0-9]*(?:\\s[^>]*)?>");
const RE2 reMarker("\x01(\\d+)\x01");
const RE2 reAcceptedAddress("(?i)^(?:https?:)?//");
const RE2 reAcceptedSize(R"(^\d{1,5}(?:px|%)?$)");

constexpr std::array<std::string_view, 18> kAllowedAttributes = {
    "src",         "type",      "controls",     "width",       "height",         "allowfullscreen",
    "frameborder", "scrolling", "framespacing", "allow",       "referrerpolicy", "poster",
    "preload",     "loop",      "muted",        "playsinline", "title",          "loading"};

bool allowedAttribute(std::string_view name) {
    return std::find(kAllowedAttributes.begin(), kAllowedAttributes.end(), name) != kAllowedAttributes.end();
}

// Elements that hold content; "source" and "track" are void.
bool hasContent(std::string_view name) { return name == "audio" || name == "video" || name == "iframe"; }

struct Rebuilt {
    std::string html;  // empty for a dropped opening tag
    std::string name;
    bool closing = false;
    bool selfClosing = false;
};

Rebuilt rebuild(const Groups& g) {
    Rebuilt tag{"", str::ToLowerASCII(g[2]), g[1] == "/", g[4] == "/"};
    if (tag.closing) {
        tag.html = "</" + tag.name + ">";
        return tag;
    }
    std::vector<std::string> kept;
    bool dropTag = false;
    md::replaceEach(g[3], reAttribute, [&](std::string&, const Groups& a) {
        std::string name = str::ToLowerASCII(a[1]);
        std::string_view value = a[2];
        if (!value.empty() && (value[0] == '"' || value[0] == '\'')) value = value.substr(1, value.size() - 2);
        if (!allowedAttribute(name) || value.find_first_of("<>") != std::string_view::npos) return;
        if (name == "src") {
            value = md::trim(value);
            if (!RE2::PartialMatch(value, reAcceptedAddress)) {
                dropTag = true;
                return;
            }
        }
        if ((name == "width" || name == "height") && !RE2::FullMatch(value, reAcceptedSize)) return;
        kept.push_back(value.empty() ? name : name + "=\"" + H(value) + "\"");
    });
    if (dropTag) return tag;
    tag.html = '<';
    tag.html += tag.name;
    for (const auto& attribute : kept) {
        tag.html += ' ';
        tag.html += attribute;
    }
    tag.html += tag.selfClosing ? " />" : ">";
    return tag;
}

// Puts the rebuilt tags back. A block stands on its own in the page: an audio, video
// or frame element left open would swallow everything after it (a frame even as
// text), and "/>" does not close these elements, so the closing tags are added.
std::string putBack(std::string_view text, const std::vector<Rebuilt>& tags) {
    std::vector<std::string_view> open;
    std::map<std::string_view, size_t> openCount;  // so that a closing tag finds its element at once
    auto closeInnermost = [&](std::string& out) {
        out += "</";
        out += open.back();
        out += '>';
        --openCount[open.back()];
        open.pop_back();
    };
    std::string out = md::replaceEach(text, reMarker, [&](std::string& out, const Groups& g) {
        long long idx = md::parseIndex(g[1]);
        if (idx < 0 || static_cast<size_t>(idx) >= tags.size()) return;
        const Rebuilt& tag = tags[idx];
        if (tag.html.empty()) return;
        if (tag.closing) {
            if (openCount[tag.name] > 0) {
                // Elements opened inside it close with it.
                while (open.back() != tag.name) closeInnermost(out);
                closeInnermost(out);
            } else {
                out += tag.html;
            }
            return;
        }
        out += tag.html;
        if (!hasContent(tag.name)) return;
        if (tag.selfClosing) {
            out += "</" + tag.name + ">";
        } else {
            open.push_back(tag.name);
            ++openCount[tag.name];
        }
    });
    while (!open.empty()) closeInnermost(out);
    return out;
}

}  // namespace

std::string sanitizeMediaHTML(std::string_view raw) {
    std::string s = md::normalizeLineEnds(raw);
    std::erase(s, '\x01');  // the character that marks a rebuilt tag
    RE2::GlobalReplace(&s, reComment, "");
    std::vector<Rebuilt> tags;
    s = md::replaceEach(s, reMediaTag, [&](std::string& out, const Groups& g) {
        out += '\x01';
        out += std::to_string(tags.size());
        out += '\x01';
        tags.push_back(rebuild(g));
    });
    RE2::GlobalReplace(&s, reOtherTag, "");
    s = str::ReplaceAll(str::ReplaceAll(s, "<", "&lt;"), ">", "&gt;");
    s = putBack(s, tags);
    return std::string(md::trim(s));
}

}  // namespace pub
