#include "platform/alloc.h"

#include <malloc.h>

namespace alloc {

void BoundArenas() { ::mallopt(M_ARENA_MAX, kMaxArenas); }

}  // namespace alloc
