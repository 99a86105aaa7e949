// A page that reads snippets by SQL text of its own, through the store's own header.
#include "store/snippets_sql.h"

void list() { (void)store::QuerySnippets("WHERE is_public = 1 ORDER BY title", {}); }
