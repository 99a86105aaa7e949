// A reader that opens the store's namespace to call its statements unqualified.
#include "store/sql.h"

namespace store {
int64_t countAll() { return QueryInt("SELECT count(*) FROM snippets").value_or(0); }
}  // namespace store
