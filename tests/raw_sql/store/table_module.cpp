// A table module: its statements are its own.
#include "store/sql.h"

namespace store {
Result PinAll() { return Exec("UPDATE snippets SET pinned = 1"); }
}  // namespace store
