#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace crypto {

std::string SHA256(std::string_view data);     // 32 raw bytes
std::string SHA256Hex(std::string_view data);  // 64 lowercase hex characters
std::string Base64Encode(std::string_view data);
// Standard alphabet with padding; CR and LF are skipped. Nothing on malformed input.
std::optional<std::string> Base64Decode(std::string_view text);
// The length of the Base64 of n bytes.
constexpr uint64_t Base64Size(uint64_t n) { return (n + 2) / 3 * 4; }

// Base64Encode over bytes that come in stretches: the same text, handed out as it is made.
class Base64Encoder {
public:
    // Appends the text of whole groups of three bytes; the rest waits for more.
    void Add(std::string_view data, std::string& out);
    // Appends the text of what waits, padded.
    void Finish(std::string& out);

private:
    unsigned char held_[2] = {};
    int n_ = 0;
};

// Base64Decode over text that comes in stretches: the same bytes and the same refusals,
// handed out as they are decoded.
class Base64Decoder {
public:
    // Appends the bytes of each whole group of four characters; false once the text
    // is malformed.
    bool Add(std::string_view text, std::string& out);
    // Whether the whole text was well-formed: no group left unfinished.
    bool Finish() const { return !bad_ && n_ == 0; }

private:
    uint32_t bits_ = 0;
    int n_ = 0;    // characters of the current group
    int pad_ = 0;  // of them, padding
    bool ended_ = false;  // a padded group came: nothing may follow
    bool bad_ = false;
};

}  // namespace crypto
