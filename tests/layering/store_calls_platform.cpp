// A store file that calls down into the platform room: it builds like the wrong-way
// files beside it, which shows that they fail for the direction of their call alone.
#include <string>

#include "platform/utf8.h"
#include "store/store.h"

namespace store {

std::string RightWayTitle() { return utf8::TrimCut("  title  ", 3); }

}  // namespace store

int main() { return store::RightWayTitle() == "tit" ? 0 : 1; }
