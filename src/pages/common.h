#pragma once
#include <string>
#include <string_view>

namespace pages {

// ---- Asset versions -------------------------------------------------------------
// Browsers cache assets; a version suffix that changes with the executable makes
// them fetch fresh scripts and styles after an upgrade.

// The executable's modification time in Unix seconds, computed once; empty when unknown.
const std::string& AssetVer();
// Every script and style reference under "assets/" in page gets "?v=" + version;
// an empty version leaves the page as it is.
std::string AddAssetVer(std::string_view page, std::string_view version);
std::string AddAssetVer(std::string_view page);
// "/assets/" + name (one leading "/" dropped), with the version suffix when known.
std::string assetPath(std::string_view name);

}  // namespace pages
