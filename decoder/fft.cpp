// Fixed-size split-radix FFT kernels (conjugate-pair form), in place.
//
// An N-point transform is the N/2-point transform of the first half plus two
// N/4-point transforms of the last two quarters, joined by one combining pass.
// Inputs arrive already permuted (see fft_order.h), so there is no bit reversal.
// The arithmetic order below is deliberate: outputs are compared bit for bit.
#include "decoder/simd.h"
#include "decoder/transform.h"

namespace ombrel {
namespace {

using namespace simd;

// One complex value per register: lane 0 the real part, lane 1 the imaginary.
inline v2d load(const complex_value* p) {
    return simd::load(&p->re);
}
inline void store(complex_value* p, v2d v) {
    simd::store(&p->re, v);
}

// a + (-j) d and a - (-j) d: {a.re + d.im, a.im - d.re} and
// {a.re - d.im, a.im + d.re}.
inline void butterfly_j(v2d a, v2d d, complex_value* plus, complex_value* minus) {
    const v2d jd = negate_high(swap(d));  // {d.im, -d.re}
    store(plus, a + jd);
    store(minus, a - jd);
}

// Joins E = z[0, 2n), U = z[2n, 3n) and V = z[3n, 4n) into the 4n-point
// transform. roots[k - 1] = cos(k pi / 2n); the sine is the same table read
// backwards, roots[n - 1 - k]. Inlined into each kernel so that n is a
// constant there.
[[gnu::always_inline]] inline void combine(complex_value* z, const audio_sample* roots, int n) {
    complex_value* e0 = z;
    complex_value* e1 = z + n;
    complex_value* u = z + 2 * n;
    complex_value* v = z + 3 * n;

    // k = 0: the twiddle is 1.
    {
        const v2d uk = load(u), vk = load(v);
        const v2d t = uk + vk, d = uk - vk;
        const v2d a = load(e0);
        store(e0, a + t);
        store(u, a - t);
        butterfly_j(load(e1), d, e1, v);
    }
    for (int k = 1; k < n; ++k) {
        const v2d c = splat(roots[k - 1]);
        const v2d s = splat(roots[n - 1 - k]);
        const v2d uk = load(u + k), vk = load(v + k);
        // {c u.re + s u.im, c u.im - s u.re} and {c v.re - s v.im, c v.im + s v.re}
        const v2d ur = c * uk + negate_high(s * swap(uk));
        const v2d vr = c * vk + negate_low(s * swap(vk));
        const v2d t = ur + vr, d = ur - vr;
        const v2d a = load(e0 + k);
        store(e0 + k, a + t);
        store(u + k, a - t);
        butterfly_j(load(e1 + k), d, e1 + k, v + k);
    }
}

// 4-point transform of z[0..3]: a 2-point transform of z[0], z[1], joined
// with z[2] and z[3] without any multiplication.
[[gnu::always_inline]] inline void fft_4(complex_value* z) {
    const v2d z0 = load(z), z1 = load(z + 1), z2 = load(z + 2), z3 = load(z + 3);
    const v2d e0 = z0 + z1, e1 = z0 - z1;
    const v2d t = z2 + z3, d = z2 - z3;
    store(z, e0 + t);
    store(z + 2, e0 - t);
    butterfly_j(e1, d, z + 1, z + 3);
}

}  // namespace

void fft_8(complex_value* z) {
    fft_4(z);
    const v2d a4 = load(z + 4), a5 = load(z + 5), a6 = load(z + 6), a7 = load(z + 7);
    const v2d u0 = a4 + a5, u1 = a4 - a5;
    const v2d v0 = a6 + a7, v1 = a6 - a7;

    // k = 0: no twiddle.
    {
        const v2d t = u0 + v0, d = u0 - v0;
        const v2d a = load(z);
        store(z, a + t);
        store(z + 4, a - t);
        butterfly_j(load(z + 2), d, z + 2, z + 6);
    }
    // k = 1: cos and sin of pi/4 are equal, one multiplication per part:
    // {c (u.re + u.im), c (u.im - u.re)} and {c (v.re - v.im), c (v.im + v.re)}.
    {
        const v2d c = splat(cos_table_16[1]);
        const v2d ur = c * (u1 + negate_high(swap(u1)));
        const v2d vr = c * (v1 + negate_low(swap(v1)));
        const v2d t = ur + vr, d = ur - vr;
        const v2d a = load(z + 1);
        store(z + 1, a + t);
        store(z + 5, a - t);
        butterfly_j(load(z + 3), d, z + 3, z + 7);
    }
}

void fft_16(complex_value* z) {
    fft_8(z);
    fft_4(z + 8);
    fft_4(z + 12);
    combine(z, cos_table_16, 4);
}

void fft_32(complex_value* z) {
    fft_16(z);
    fft_8(z + 16);
    fft_8(z + 24);
    combine(z, cos_table_32, 8);
}

void fft_64(complex_value* z) {
    fft_32(z);
    fft_16(z + 32);
    fft_16(z + 48);
    combine(z, cos_table_64, 16);
}

void fft_128(complex_value* z) {
    // The 64-point transform of the first half, written out step by step.
    fft_32(z);
    fft_16(z + 32);
    fft_16(z + 48);
    combine(z, cos_table_64, 16);
    fft_32(z + 64);
    fft_32(z + 96);
    combine(z, cos_table_128, 32);
}

void fft_combine(complex_value* z, const audio_sample* roots, int n) {
    combine(z, roots, n);
}

}  // namespace ombrel

// Two transforms at once, one per vector lane: the scalar algorithm written
// once over the value type, so each lane does exactly the scalar operations.
namespace ombrel {
namespace {

template <typename C>
[[gnu::always_inline]] inline void fft_4_lanes(C* z) {
    const auto e0re = z[0].re + z[1].re;
    const auto e0im = z[0].im + z[1].im;
    const auto e1re = z[0].re - z[1].re;
    const auto e1im = z[0].im - z[1].im;
    const auto tre = z[2].re + z[3].re;
    const auto tim = z[2].im + z[3].im;
    const auto dre = z[2].re - z[3].re;
    const auto dim = z[2].im - z[3].im;
    z[0] = {e0re + tre, e0im + tim};
    z[2] = {e0re - tre, e0im - tim};
    z[1] = {e1re + dim, e1im - dre};
    z[3] = {e1re - dim, e1im + dre};
}

// The last three outputs of a butterfly whose first parts are t and d.
template <typename C, typename T>
[[gnu::always_inline]] inline void butterfly_lanes(C* e0, C* e1, C* u, C* v, T tre, T tim, T dre,
                                                   T dim) {
    const C a = *e0;
    const C b = *e1;
    *e0 = {a.re + tre, a.im + tim};
    *u = {a.re - tre, a.im - tim};
    *e1 = {b.re + dim, b.im - dre};
    *v = {b.re - dim, b.im + dre};
}

template <typename C>
[[gnu::always_inline]] inline void combine_lanes(C* z, const audio_sample* roots, int n) {
    C* e0 = z;
    C* e1 = z + n;
    C* u = z + 2 * n;
    C* v = z + 3 * n;
    butterfly_lanes(e0, e1, u, v, u[0].re + v[0].re, u[0].im + v[0].im, u[0].re - v[0].re,
                    u[0].im - v[0].im);
    for (int k = 1; k < n; ++k) {
        const double c = roots[k - 1];
        const double s = roots[n - 1 - k];
        const auto ure = c * u[k].re + s * u[k].im;
        const auto uim = c * u[k].im - s * u[k].re;
        const auto vre = c * v[k].re - s * v[k].im;
        const auto vim = c * v[k].im + s * v[k].re;
        butterfly_lanes(e0 + k, e1 + k, u + k, v + k, ure + vre, uim + vim, ure - vre, uim - vim);
    }
}

template <typename C>
[[gnu::always_inline]] inline void fft_8_lanes(C* z) {
    fft_4_lanes(z);
    const C a4 = z[4], a5 = z[5], a6 = z[6], a7 = z[7];
    const C u0 = {a4.re + a5.re, a4.im + a5.im};
    const C u1 = {a4.re - a5.re, a4.im - a5.im};
    const C v0 = {a6.re + a7.re, a6.im + a7.im};
    const C v1 = {a6.re - a7.re, a6.im - a7.im};
    butterfly_lanes(z, z + 2, z + 4, z + 6, u0.re + v0.re, u0.im + v0.im, u0.re - v0.re,
                    u0.im - v0.im);
    const double c = cos_table_16[1];
    const auto ure = c * (u1.re + u1.im);
    const auto uim = c * (u1.im - u1.re);
    const auto vre = c * (v1.re - v1.im);
    const auto vim = c * (v1.im + v1.re);
    butterfly_lanes(z + 1, z + 3, z + 5, z + 7, ure + vre, uim + vim, ure - vre, uim - vim);
}

template <typename C>
void fft_16_lanes(C* z) {
    fft_8_lanes(z);
    fft_4_lanes(z + 8);
    fft_4_lanes(z + 12);
    combine_lanes(z, cos_table_16, 4);
}

template <typename C>
void fft_32_lanes(C* z) {
    fft_16_lanes(z);
    fft_8_lanes(z + 16);
    fft_8_lanes(z + 24);
    combine_lanes(z, cos_table_32, 8);
}

template <typename C>
void fft_64_lanes(C* z) {
    fft_32_lanes(z);
    fft_16_lanes(z + 32);
    fft_16_lanes(z + 48);
    combine_lanes(z, cos_table_64, 16);
}

}  // namespace

void fft_64_pair(complex_pair* z) {
    fft_64_lanes(z);
}

void fft_128_pair(complex_pair* z) {
    fft_32_lanes(z);
    fft_16_lanes(z + 32);
    fft_16_lanes(z + 48);
    combine_lanes(z, cos_table_64, 16);
    fft_32_lanes(z + 64);
    fft_32_lanes(z + 96);
    combine_lanes(z, cos_table_128, 32);
}

}  // namespace ombrel
