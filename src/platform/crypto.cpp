/*
 * Hashes bytes with SHA-256 and turns bytes into Base64 and back. The one-shot Base64 functions
 * run the streaming encoder or decoder once over the whole input, so both forms agree on text and
 * refusals. Between calls the encoder carries at most two bytes and the decoder the bits of an
 * unfinished group, so input may be cut anywhere. Finish has to follow the last Add, or an
 * incomplete end goes unnoticed.
 */
#include "platform/crypto.h"

#include <openssl/sha.h>

#include <array>

#include "platform/strings.h"

namespace crypto {

std::string SHA256(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string SHA256Hex(std::string_view data) { return str::HexLower(SHA256(data)); }

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The table's marks for what is not a character of the alphabet.
constexpr int8_t kNone = -1, kLineBreak = -2, kPad = -3;

constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = kNone;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    t['\r'] = t['\n'] = kLineBreak;
    t['='] = kPad;
    return t;
}
constexpr auto kDecode = makeDecodeTable();

// The four characters of three bytes, or the first chars of them.
char* putGroup(char* d, uint32_t v, int chars = 4) {
    // Splits 24 bits into four 6-bit indexes, highest first: "Man" is 0x4D616E, which gives 19,
    // 22, 5, 46 and so "TWFu".
    const char group[4] = {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                           kAlphabet[v & 63]};
    for (int k = 0; k < chars; ++k) *d++ = group[k];
    return d;
}

uint32_t bytesOf(unsigned char a, unsigned char b, unsigned char c) { return (uint32_t(a) << 16) | (uint32_t(b) << 8) | c; }
}  // namespace

void Base64Encoder::Add(std::string_view data, std::string& out) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
    size_t i = 0;
    // A group the last stretch began is finished first.
    unsigned char group[3] = {held_[0], held_[1], 0};
    while (n_ > 0 && n_ < 3 && i < data.size()) group[n_++] = byte(i++);
    // Still short of three bytes, so data is used up; n_ already counts what it added.
    if (n_ > 0 && n_ < 3) {
        held_[0] = group[0];
        held_[1] = group[1];
        return;
    }
    size_t at = out.size(), whole = (data.size() - i) / 3;
    // Grows out once and writes in place. With 2 bytes held and 8 coming, one completes the group,
    // 7 remain, whole is 2, and out grows by 4 + 8 characters; the last byte is held.
    out.resize(at + (n_ == 3 ? 4 : 0) + whole * 4);
    char* d = out.data() + at;
    if (n_ == 3) d = putGroup(d, bytesOf(group[0], group[1], group[2]));
    for (size_t k = 0; k < whole; ++k, i += 3) d = putGroup(d, bytesOf(byte(i), byte(i + 1), byte(i + 2)));
    n_ = 0;
    for (; i < data.size(); ++i) held_[n_++] = byte(i);
}

void Base64Encoder::Finish(std::string& out) {
    // What putGroup leaves untouched stays '=': one held byte "M" becomes "TQ==".
    char tail[4] = {'=', '=', '=', '='};
    if (n_ == 1) putGroup(tail, bytesOf(held_[0], 0, 0), 2);
    if (n_ == 2) putGroup(tail, bytesOf(held_[0], held_[1], 0), 3);
    if (n_ > 0) out.append(tail, 4);
    n_ = 0;
}

bool Base64Decoder::Add(std::string_view text, std::string& out) {
    if (bad_) return false;
    size_t at = out.size();
    // Up to three characters may wait from earlier calls, so this is the most groups one call can
    // complete: a single character can release 3 bytes. The surplus is cut off below.
    out.resize(at + (text.size() + 3) / 4 * 3);
    char* d = out.data() + at;
    for (char c : text) {
        int v = kDecode[static_cast<unsigned char>(c)];
        if (v == kLineBreak) continue;
        // Padding only in the last group, in its last one or two places.
        if (ended_ || v == kNone || (v == kPad && n_ < 2) || (v >= 0 && pad_ > 0)) {
            // This sticks: later calls and Finish fail too, while bytes of groups completed
            // earlier stay in out.
            bad_ = true;
            break;
        }
        if (v == kPad) {
            ++pad_;
            // Padding enters as six zero bits, so the shifts stay the same and pad_ decides how
            // many bytes to drop.
            v = 0;
        }
        bits_ = (bits_ << 6) | static_cast<uint32_t>(v);
        if (++n_ < 4) continue;
        *d++ = static_cast<char>((bits_ >> 16) & 0xFF);
        if (pad_ < 2) *d++ = static_cast<char>((bits_ >> 8) & 0xFF);
        if (pad_ < 1) *d++ = static_cast<char>(bits_ & 0xFF);
        ended_ = pad_ > 0;
        bits_ = 0;
        n_ = 0;
    }
    out.resize(static_cast<size_t>(d - out.data()));
    return !bad_;
}

std::string Base64Encode(std::string_view data) {
    std::string out;
    Base64Encoder e;
    e.Add(data, out);
    e.Finish(out);
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    std::string out;
    Base64Decoder d;
    // Finish catches text that stops inside a group, such as "TWF". Empty text decodes to an empty
    // string, not to nullopt.
    if (!d.Add(text, out) || !d.Finish()) return std::nullopt;
    return out;
}

}  // namespace crypto
