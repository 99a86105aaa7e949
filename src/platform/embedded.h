#pragma once
#include <span>
#include <string_view>

// The front-end files built into the executable.
namespace embedded {

struct File {
    std::string_view path;  // relative to web/, e.g. "app.html" or "assets/app.js"
    std::string_view data;
};

// Every embedded file, sorted by path. Defined in the generated source of the executable.
std::span<const File> Files();

// The file with exactly this path, or nullptr.
const File* Find(std::string_view path);

}  // namespace embedded
