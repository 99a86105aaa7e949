// The same delete with its result looked at builds, which shows that the one beside it
// fails for the dropped result alone.
#include "store/snippets.h"

int main() { return store::DeleteSnippet("gone", 1) ? 0 : 1; }
