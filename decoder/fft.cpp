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
