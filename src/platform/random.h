#pragma once
#include <stdexcept>
#include <string>

// The cryptographic random source. It never hands out weak bytes: when the source
// fails, RandomFailure is thrown and the request (or start-up) fails instead.
namespace rnd {

struct RandomFailure : std::runtime_error {
    RandomFailure() : std::runtime_error("random source failed") {}
};

std::string Bytes(size_t n);
// n random bytes as 2n lowercase hexadecimal characters, high half first.
std::string Hex(size_t n);

}  // namespace rnd
