// A page that declares a statement function again, its brace on the next line, so that
// it needs no header of the store's, and calls it unqualified.
#include "store/store.h"

namespace store
{
Result Exec(std::string_view sql, const Args& args);
}

using namespace store;
void touch() { (void)Exec("UPDATE snippets SET pinned = 1", {}); }
