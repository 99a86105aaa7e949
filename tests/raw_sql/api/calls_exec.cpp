// An action that writes with a statement of its own instead of a table module.
#include "store/store.h"

void touch() { (void)store::Exec("UPDATE snippets SET pinned = 1"); }
