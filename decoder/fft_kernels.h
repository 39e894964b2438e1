// Fixed-size split-radix FFT kernels (conjugate-pair form), in place.
//
// An N-point transform is the N/2-point transform of the first half plus two
// N/4-point transforms of the last two quarters, joined by one combining pass.
// Inputs arrive already permuted (see fft_order.h), so there is no bit reversal.
// The arithmetic order below is deliberate: outputs are compared bit for bit.
//
// The recursion is written once, over the size and over the element: one
// complex value per register, or as many transforms side by side as the
// register has lanes. Every element runs the same operations in the same
// order, so each transform gets exactly the bits of the single kernel.
//
// Internal linkage throughout: each file that instantiates these for its
// register width keeps its own copies, compiled for its own instruction set.
#pragma once

#include "decoder/simd.h"
#include "decoder/transform.h"

namespace ombrel {
namespace {

using namespace simd;

// One complex value per register: lane 0 the real part, lane 1 the imaginary.
struct single {
    using element = complex_value;
    using value = v2d;
    static value get(const element* p) { return load(&p->re); }
    static void put(element* p, value v) { store(&p->re, v); }
    static value scale(double c, value v) { return splat(c) * v; }
    // -j d = {d.im, -d.re}
    static value minus_j(value d) { return negate_high(swap(d)); }
};

template <typename V>
inline complex_lanes<V> operator+(complex_lanes<V> a, complex_lanes<V> b) {
    return {a.re + b.re, a.im + b.im};
}
template <typename V>
inline complex_lanes<V> operator-(complex_lanes<V> a, complex_lanes<V> b) {
    return {a.re - b.re, a.im - b.im};
}

// As many transforms at once as the register has lanes: each field holds the
// same part of all, lane i transform i's. Adding -j d is subtracting its
// negated part, which rounds alike, so each lane gets the single kernel's bits.
// The fields are moved one by one: a whole-record copy makes the compiler
// stage the records on the stack.
template <typename V>
struct lanes {
    using element = complex_lanes<V>;
    using value = complex_lanes<V>;
    static value get(const element* p) { return {p->re, p->im}; }
    static void put(element* p, value v) {
        p->re = v.re;
        p->im = v.im;
    }
    static value scale(double c, value v) { return {c * v.re, c * v.im}; }
    static value minus_j(value d) { return {d.im, -d.re}; }
};

// a + t and a - t.
template <typename Ops>
[[gnu::always_inline]] inline void sum_difference(typename Ops::value a, typename Ops::value t,
                                                  typename Ops::element* sum,
                                                  typename Ops::element* difference) {
    Ops::put(sum, a + t);
    Ops::put(difference, a - t);
}

// With t = U' + V' and d = U' - V' of one step: E0 + t, E0 - t, E1 - j d and
// E1 + j d, from and into e0, u, e1 and v.
template <typename Ops>
[[gnu::always_inline]] inline void butterfly(typename Ops::element* e0, typename Ops::element* e1,
                                             typename Ops::element* u, typename Ops::element* v,
                                             typename Ops::value t, typename Ops::value d) {
    sum_difference<Ops>(Ops::get(e0), t, e0, u);
    sum_difference<Ops>(Ops::get(e1), Ops::minus_j(d), e1, v);
}

// Joins E = z[0, 2n), U = z[2n, 3n) and V = z[3n, 4n) into the 4n-point
// transform. roots[k - 1] = cos(k pi / 2n); the sine is the same table read
// backwards, roots[n - 1 - k]. Always inlined so that n is a constant in each
// kernel. The first step is taken apart because its twiddle is 1.
template <typename Ops>
[[gnu::always_inline]] inline void combine(typename Ops::element* z, const audio_sample* roots,
                                           int n) {
    auto* e0 = z;
    auto* e1 = z + n;
    auto* u = z + 2 * n;
    auto* v = z + 3 * n;
    {
        const auto uk = Ops::get(u), vk = Ops::get(v);
        butterfly<Ops>(e0, e1, u, v, uk + vk, uk - vk);
    }
    for (int k = 1; k < n; ++k) {
        const double c = roots[k - 1];
        const double s = roots[n - 1 - k];
        const auto uk = Ops::get(u + k), vk = Ops::get(v + k);
        // U (c - js) = {c U.re + s U.im, c U.im - s U.re},
        // V (c + js) = {c V.re - s V.im, c V.im + s V.re}
        const auto ur = Ops::scale(c, uk) + Ops::minus_j(Ops::scale(s, uk));
        const auto vr = Ops::scale(c, vk) - Ops::minus_j(Ops::scale(s, vk));
        butterfly<Ops>(e0 + k, e1 + k, u + k, v + k, ur + vr, ur - vr);
    }
}

// 4-point transform: a 2-point transform of z[0], z[1], joined with z[2] and
// z[3] without any multiplication.
template <typename Ops>
[[gnu::always_inline]] inline void fft_4(typename Ops::element* z) {
    const auto z0 = Ops::get(z), z1 = Ops::get(z + 1), z2 = Ops::get(z + 2), z3 = Ops::get(z + 3);
    sum_difference<Ops>(z0 + z1, z2 + z3, z, z + 2);
    sum_difference<Ops>(z0 - z1, Ops::minus_j(z2 - z3), z + 1, z + 3);
}

// 8-point transform: the last quarters are 2-point transforms, and of the
// pass's two twiddles one is 1 and the other has equal cosine and sine (pi/4),
// so it costs one multiplication per part:
// U' = c {U.re + U.im, U.im - U.re}, V' = c {V.re - V.im, V.im + V.re}.
template <typename Ops>
[[gnu::always_inline]] inline void fft_8(typename Ops::element* z) {
    fft_4<Ops>(z);
    const auto a4 = Ops::get(z + 4), a5 = Ops::get(z + 5);
    const auto a6 = Ops::get(z + 6), a7 = Ops::get(z + 7);
    const auto u0 = a4 + a5, u1 = a4 - a5;
    const auto v0 = a6 + a7, v1 = a6 - a7;
    butterfly<Ops>(z, z + 2, z + 4, z + 6, u0 + v0, u0 - v0);
    const double c = cos_table_16[1];
    const auto ur = Ops::scale(c, u1 + Ops::minus_j(u1));
    const auto vr = Ops::scale(c, v1 - Ops::minus_j(v1));
    butterfly<Ops>(z + 1, z + 3, z + 5, z + 7, ur + vr, ur - vr);
}

// The root table of the N-point combining pass.
template <int N>
const audio_sample* roots_for() {
    if constexpr (N == 16) {
        return cos_table_16;
    } else if constexpr (N == 32) {
        return cos_table_32;
    } else if constexpr (N == 64) {
        return cos_table_64;
    } else {
        static_assert(N == 128);
        return cos_table_128;
    }
}

template <int N, typename Ops>
void split_radix(typename Ops::element* z);

// The N-point transform. The 4- and 8-point cases are written out (see
// above) and inlined into their caller; every larger size is one call of the
// split-radix step over the smaller ones.
template <int N, typename Ops>
[[gnu::always_inline]] inline void fft(typename Ops::element* z) {
    if constexpr (N == 4) {
        fft_4<Ops>(z);
    } else if constexpr (N == 8) {
        fft_8<Ops>(z);
    } else {
        split_radix<N, Ops>(z);
    }
}

template <int N, typename Ops>
void split_radix(typename Ops::element* z) {
    fft<N / 2, Ops>(z);
    fft<N / 4, Ops>(z + N / 2);
    fft<N / 4, Ops>(z + 3 * N / 4);
    combine<Ops>(z, roots_for<N>(), N / 4);
}

}  // namespace
}  // namespace ombrel
