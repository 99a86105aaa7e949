// A delete whose result nobody looks at: a failed write would pass for a done one, so
// this must not compile.
#include "store/snippets.h"

int main() {
    store::DeleteSnippet("gone", 1);
    return 0;
}
