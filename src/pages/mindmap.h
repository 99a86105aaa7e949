#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "http/request.h"
#include "http/response.h"

// The mind map of all of a user's snippets: the page with its node records.
namespace pages {

// "/mindmap.php": every snippet of the logged-in user as a node record, drawn by
// the page script.
void MindmapPage(http::Response& res, http::Request& req);

// A group path split at its first " / "; no child without one. Nothing is trimmed.
struct mmGroup {
    std::string parent;
    std::optional<std::string> child;
};
mmGroup mmGroupParts(std::string_view path);

// Runs of Unicode white space as one blank, both ends trimmed.
std::string mmCollapseSpace(std::string_view text);

// %XX decoded, "+" kept; the text unchanged when an escape is malformed.
std::string mmRawURLDecode(std::string_view text);

// The user's snippets that a content links to, first seen first, each once: the
// targets of Markdown links by public slug or workspace anchor, then every
// workspace anchor anywhere in the text.
using mmSlugs = std::unordered_map<std::string, std::string>;  // public slug -> identifier
using mmIDs = std::unordered_set<std::string>;
std::vector<std::string> mmLinksOf(std::string_view content, const mmSlugs& slugs, const mmIDs& ids);

}  // namespace pages
