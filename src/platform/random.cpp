/*
 * Draws bytes from OpenSSL's generator; Hex builds on Bytes, so a failing source throws
 * RandomFailure out of both.
 */
#include "platform/random.h"

#include <openssl/rand.h>

#include "platform/strings.h"

namespace rnd {

std::string Bytes(size_t n) {
    std::string out(n, '\0');
    if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw RandomFailure();
    return out;
}

std::string Hex(size_t n) { return str::HexLower(Bytes(n)); }

}  // namespace rnd
