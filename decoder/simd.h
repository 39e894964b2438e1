// Two doubles in one register (SSE2 on x86-64; the compiler's vector
// extension elsewhere), for the transform's complex arithmetic, and four
// doubles (AVX) used as two such halves side by side.
//
// Each lane does exactly the operation the scalar code does on that value:
// no fused multiply-add, no reassociation. A subtraction may be written as
// the addition of a negated value (a - b and a + (-b) round identically), and
// a sum or product with its operands swapped (IEEE addition and
// multiplication are commutative), so the results are bit for bit those of
// the scalar code.
//
// The four-lane helpers act on each 128-bit half as the two-lane ones act on
// the whole register, so code written once over the register type runs one
// or two independent data sets. Everything here has internal linkage: a file
// built for AVX must not lend its copies of these helpers to the baseline
// code.
#pragma once

#include <cstdint>
#include <cstring>
#ifdef __AVX__
#include <immintrin.h>
#endif

namespace ombrel::simd {

using v2d = double __attribute__((vector_size(16)));
using v2u = std::uint64_t __attribute__((vector_size(16)));
using v4d = double __attribute__((vector_size(32)));
using v4u = std::uint64_t __attribute__((vector_size(32)));

namespace {

// How many halves (two-lane groups) a register type holds.
template <typename V>
inline constexpr int halves = sizeof(V) / sizeof(v2d);

inline v2d load(const double* p) {
    v2d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, v2d v) {
    std::memcpy(p, &v, sizeof v);
}
inline v2d pair(double lo, double hi) {
    return v2d{lo, hi};
}
template <typename V = v2d>
inline V splat(double x) {
    if constexpr (halves<V> == 1)
        return V{x, x};
    else
        return V{x, x, x, x};
}

inline v2d swap(v2d x) {
    return __builtin_shufflevector(x, x, 1, 0);
}
inline v2d low_halves(v2d a, v2d b) {
    return __builtin_shufflevector(a, b, 0, 2);
}
inline v2d high_halves(v2d a, v2d b) {
    return __builtin_shufflevector(a, b, 1, 3);
}
inline v2d low_twice(v2d x) {
    return __builtin_shufflevector(x, x, 0, 0);
}
inline v2d high_twice(v2d x) {
    return __builtin_shufflevector(x, x, 1, 1);
}

// A four-lane register made of two halves (a template, so that only files
// built for AVX instantiate it).
template <typename V>
inline V join(v2d lo, v2d hi) {
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
}

// Exact sign changes of one lane of each half (a flip of the sign bit).
inline constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
inline v2d negate_high(v2d x) {
    return __builtin_bit_cast(v2d, __builtin_bit_cast(v2u, x) ^ v2u{0, sign_bit});
}
inline v2d negate_low(v2d x) {
    return __builtin_bit_cast(v2d, __builtin_bit_cast(v2u, x) ^ v2u{sign_bit, 0});
}

#ifdef __AVX__
// Four lanes: only in files built for AVX, so that no other file passes or
// returns them (their calling convention differs without AVX). The halves
// of a four-lane register:
inline v2d low_part(v4d x) {
    return __builtin_shufflevector(x, x, 0, 1);
}
inline v2d high_part(v4d x) {
    return _mm256_extractf128_pd(x, 1);  // one operation where a shuffle may take three
}
// and the two-lane operations above, on each half.
inline v4d swap(v4d x) {
    return __builtin_shufflevector(x, x, 1, 0, 3, 2);
}
inline v4d low_halves(v4d a, v4d b) {
    return __builtin_shufflevector(a, b, 0, 4, 2, 6);
}
inline v4d high_halves(v4d a, v4d b) {
    return __builtin_shufflevector(a, b, 1, 5, 3, 7);
}
inline v4d low_twice(v4d x) {
    return __builtin_shufflevector(x, x, 0, 0, 2, 2);
}
inline v4d high_twice(v4d x) {
    return __builtin_shufflevector(x, x, 1, 1, 3, 3);
}
inline v4d negate_high(v4d x) {
    return __builtin_bit_cast(v4d, __builtin_bit_cast(v4u, x) ^ v4u{0, sign_bit, 0, sign_bit});
}
inline v4d negate_low(v4d x) {
    return __builtin_bit_cast(v4d, __builtin_bit_cast(v4u, x) ^ v4u{sign_bit, 0, sign_bit, 0});
}
#endif

}  // namespace
}  // namespace ombrel::simd
