#pragma once
// Registers of bytes, sixteen or (with AVX2) thirty-two at a time, and the checks that
// the JSON escaper and the UTF-8 check share.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace byteblock {

#define TARNWICK_AVX2 __attribute__((target("avx2")))
// clang will not pass the registers below into the inlined checks outside AVX2 code;
// its builds (the fuzz targets) take the 16-byte blocks only.
#if defined(__clang__)
#define TARNWICK_WIDE_BLOCKS 0
#else
#define TARNWICK_WIDE_BLOCKS 1
#endif
// The checks below take and return AVX2 registers without being compiled for AVX2
// themselves; they are always inlined into the AVX2 entry point, so no call passes a
// register across the two conventions that the warning is about. (The compiler speaks
// of their instances at the end of the file, so the warning stays off to the end.)
#pragma GCC diagnostic ignored "-Wpsabi"

// The operations on a register of bytes that the checks are written in.
struct Sse2 {
    using V = __m128i;
    static constexpr size_t kWidth = 16;
    static V load(const void* p) { return _mm_loadu_si128(static_cast<const V*>(p)); }
    static void store(void* p, V v) { _mm_storeu_si128(static_cast<V*>(p), v); }
    static V zero() { return _mm_setzero_si128(); }
    static V all(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
    static V either(V a, V b) { return _mm_or_si128(a, b); }
    static V both(V a, V b) { return _mm_and_si128(a, b); }
    static V differ(V a, V b) { return _mm_xor_si128(a, b); }
    static V eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
    static V greater(V a, V b) { return _mm_cmpgt_epi8(a, b); }
    static V least(V a, V b) { return _mm_min_epu8(a, b); }
    static uint32_t bits(V v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
    // The block moved up by K bytes, the last K bytes of the block before coming in.
    template <int K>
    static V after(V cur, V prev) {
        return _mm_or_si128(_mm_slli_si128(cur, K), _mm_srli_si128(prev, 16 - K));
    }
};

#if TARNWICK_WIDE_BLOCKS
struct Avx2 {
    using V = __m256i;
    static constexpr size_t kWidth = 32;
    TARNWICK_AVX2 static V load(const void* p) { return _mm256_loadu_si256(static_cast<const V*>(p)); }
    TARNWICK_AVX2 static void store(void* p, V v) { _mm256_storeu_si256(static_cast<V*>(p), v); }
    TARNWICK_AVX2 static V zero() { return _mm256_setzero_si256(); }
    TARNWICK_AVX2 static V all(unsigned char c) { return _mm256_set1_epi8(static_cast<char>(c)); }
    TARNWICK_AVX2 static V either(V a, V b) { return _mm256_or_si256(a, b); }
    TARNWICK_AVX2 static V both(V a, V b) { return _mm256_and_si256(a, b); }
    TARNWICK_AVX2 static V differ(V a, V b) { return _mm256_xor_si256(a, b); }
    TARNWICK_AVX2 static V eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
    TARNWICK_AVX2 static V greater(V a, V b) { return _mm256_cmpgt_epi8(a, b); }
    TARNWICK_AVX2 static V least(V a, V b) { return _mm256_min_epu8(a, b); }
    TARNWICK_AVX2 static uint32_t bits(V v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
    template <int K>
    TARNWICK_AVX2 static V after(V cur, V prev) {
        return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 16 - K);
    }
};
#endif

// Unsigned comparisons through the signed one: flip the top bit of both sides.
template <class B>
[[gnu::always_inline]] inline typename B::V flipped(const typename B::V& v) {
    return B::differ(v, B::all(0x80));
}
template <class B>
[[gnu::always_inline]] inline typename B::V atLeast(const typename B::V& flippedV, unsigned char c) {
    return B::greater(flippedV, B::all(static_cast<unsigned char>((c - 1) ^ 0x80)));
}
template <class B>
[[gnu::always_inline]] inline typename B::V below(const typename B::V& flippedV, unsigned char c) {
    return B::greater(B::all(static_cast<unsigned char>(c ^ 0x80)), flippedV);
}
template <class B>
[[gnu::always_inline]] inline typename B::V is(const typename B::V& v, unsigned char c) {
    return B::eq(v, B::all(c));
}

inline bool HasAVX2() {
    static const bool avx2 = TARNWICK_WIDE_BLOCKS && __builtin_cpu_supports("avx2");
    return avx2;
}

// The bytes of the block, after prev, that break UTF-8: a continuation byte where none
// is due or none where one is, a byte no character starts with, and second bytes out
// of range (overlong forms, surrogates, beyond U+10FFFF). A character that the block
// leaves unfinished is judged with the next.
template <class B>
[[gnu::always_inline]] inline typename B::V brokenUTF8(const typename B::V& v, const typename B::V& prev) {
    auto f = flipped<B>(v), pf = flipped<B>(prev);
    auto cont = is<B>(B::both(v, B::all(0xC0)), 0x80);
    auto due = B::either(B::template after<1>(atLeast<B>(f, 0xC0), atLeast<B>(pf, 0xC0)),
                         B::either(B::template after<2>(atLeast<B>(f, 0xE0), atLeast<B>(pf, 0xE0)),
                                   B::template after<3>(atLeast<B>(f, 0xF0), atLeast<B>(pf, 0xF0))));
    auto bad = B::differ(due, cont);
    bad = B::either(bad, B::either(is<B>(v, 0xC0), B::either(is<B>(v, 0xC1), atLeast<B>(f, 0xF5))));
    auto p1 = B::template after<1>(v, prev);
    bad = B::either(bad, B::both(is<B>(p1, 0xE0), below<B>(f, 0xA0)));
    bad = B::either(bad, B::both(is<B>(p1, 0xED), atLeast<B>(f, 0xA0)));
    bad = B::either(bad, B::both(is<B>(p1, 0xF0), below<B>(f, 0x90)));
    bad = B::either(bad, B::both(is<B>(p1, 0xF4), atLeast<B>(f, 0x90)));
    return bad;
}

}  // namespace byteblock
