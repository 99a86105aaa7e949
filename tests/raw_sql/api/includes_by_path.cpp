// An action that reaches the statements by a path of its own, and calls one with blanks
// around the colons.
#include "../store/sql.h"

void touch() { (void)store :: Exec("UPDATE snippets SET pinned = 1"); }
