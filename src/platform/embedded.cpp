/*
 * Looks up a built-in file by binary search, which needs Files() sorted by path in byte order.
 */
#include "platform/embedded.h"

#include <algorithm>

namespace embedded {

const File* Find(std::string_view path) {
    auto files = Files();
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const File& f, std::string_view p) { return f.path < p; });
    if (it == files.end() || it->path != path) return nullptr;
    return &*it;
}

}  // namespace embedded
