/*
 * Trims the heap with malloc_trim, gated by one timestamp that all threads share.
 */
#include "platform/alloc.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace alloc {

void GiveBackFreed() {
    // Half the minimum lets the first call through without overflowing now - seen.
    static std::atomic<int64_t> last{INT64_MIN / 2};
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    int64_t seen = last.load();
    // Of threads racing on one timestamp, a single exchange succeeds.
    if (now - seen < 1000 || !last.compare_exchange_strong(seen, now)) return;
    ::malloc_trim(0);
}

}  // namespace alloc
