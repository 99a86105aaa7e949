// A namespace inside the store's, whose code calls the store's names unqualified.
#include "store/store.h"

namespace store::reach {
void touch() { (void)Exec("UPDATE snippets SET pinned = 1"); }
}  // namespace store::reach
