// Two doubles in one register (SSE2 on x86-64; the compiler's vector
// extension elsewhere), for the transform's complex arithmetic.
//
// Each lane does exactly the operation the scalar code does on that value:
// no fused multiply-add, no reassociation. A subtraction may be written as
// the addition of a negated value (a - b and a + (-b) round identically), and
// a sum or product with its operands swapped (IEEE addition and
// multiplication are commutative), so the results are bit for bit those of
// the scalar code.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace ombrel::simd {

using v2d = double __attribute__((vector_size(16)));
using v2u = std::uint64_t __attribute__((vector_size(16)));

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
inline v2d splat(double x) {
    return v2d{x, x};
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

// Exact sign changes of one lane (a flip of the sign bit).
inline v2d negate_high(v2d x) {
    return std::bit_cast<v2d>(std::bit_cast<v2u>(x) ^ v2u{0, std::uint64_t{1} << 63});
}
inline v2d negate_low(v2d x) {
    return std::bit_cast<v2d>(std::bit_cast<v2u>(x) ^ v2u{std::uint64_t{1} << 63, 0});
}

}  // namespace ombrel::simd
