// Fixed-size split-radix FFT kernels (conjugate-pair form), in place.
//
// An N-point transform is the N/2-point transform of the first half plus two
// N/4-point transforms of the last two quarters, joined by one combining pass.
// Inputs arrive already permuted (see fft_order.h), so there is no bit reversal.
// The arithmetic order below is deliberate: outputs are compared bit for bit.
#include "decoder/transform.h"

namespace ombrel {
namespace {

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
        const double tre = u[0].re + v[0].re;
        const double tim = u[0].im + v[0].im;
        const double dre = u[0].re - v[0].re;
        const double dim = u[0].im - v[0].im;
        const complex_value a = e0[0];
        const complex_value b = e1[0];
        e0[0] = {a.re + tre, a.im + tim};
        u[0] = {a.re - tre, a.im - tim};
        e1[0] = {b.re + dim, b.im - dre};
        v[0] = {b.re - dim, b.im + dre};
    }
    for (int k = 1; k < n; ++k) {
        const double c = roots[k - 1];
        const double s = roots[n - 1 - k];
        const double ure = c * u[k].re + s * u[k].im;
        const double uim = c * u[k].im - s * u[k].re;
        const double vre = c * v[k].re - s * v[k].im;
        const double vim = c * v[k].im + s * v[k].re;
        const double tre = ure + vre;
        const double tim = uim + vim;
        const double dre = ure - vre;
        const double dim = uim - vim;
        const complex_value a = e0[k];
        const complex_value b = e1[k];
        e0[k] = {a.re + tre, a.im + tim};
        u[k] = {a.re - tre, a.im - tim};
        e1[k] = {b.re + dim, b.im - dre};
        v[k] = {b.re - dim, b.im + dre};
    }
}

// 4-point transform of z[0..3]: a 2-point transform of z[0], z[1], joined
// with z[2] and z[3] without any multiplication.
[[gnu::always_inline]] inline void fft_4(complex_value* z) {
    const double e0re = z[0].re + z[1].re;
    const double e0im = z[0].im + z[1].im;
    const double e1re = z[0].re - z[1].re;
    const double e1im = z[0].im - z[1].im;
    const double tre = z[2].re + z[3].re;
    const double tim = z[2].im + z[3].im;
    const double dre = z[2].re - z[3].re;
    const double dim = z[2].im - z[3].im;
    z[0] = {e0re + tre, e0im + tim};
    z[2] = {e0re - tre, e0im - tim};
    z[1] = {e1re + dim, e1im - dre};
    z[3] = {e1re - dim, e1im + dre};
}

}  // namespace

void fft_8(complex_value* z) {
    fft_4(z);
    const complex_value a4 = z[4], a5 = z[5], a6 = z[6], a7 = z[7];
    const complex_value u0 = {a4.re + a5.re, a4.im + a5.im};
    const complex_value u1 = {a4.re - a5.re, a4.im - a5.im};
    const complex_value v0 = {a6.re + a7.re, a6.im + a7.im};
    const complex_value v1 = {a6.re - a7.re, a6.im - a7.im};

    // k = 0: no twiddle.
    {
        const double tre = u0.re + v0.re;
        const double tim = u0.im + v0.im;
        const double dre = u0.re - v0.re;
        const double dim = u0.im - v0.im;
        const complex_value a = z[0];
        const complex_value b = z[2];
        z[0] = {a.re + tre, a.im + tim};
        z[4] = {a.re - tre, a.im - tim};
        z[2] = {b.re + dim, b.im - dre};
        z[6] = {b.re - dim, b.im + dre};
    }
    // k = 1: cos and sin of pi/4 are equal, one multiplication per part.
    {
        const double c = cos_table_16[1];
        const double ure = c * (u1.re + u1.im);
        const double uim = c * (u1.im - u1.re);
        const double vre = c * (v1.re - v1.im);
        const double vim = c * (v1.im + v1.re);
        const double tre = ure + vre;
        const double tim = uim + vim;
        const double dre = ure - vre;
        const double dim = uim - vim;
        const complex_value a = z[1];
        const complex_value b = z[3];
        z[1] = {a.re + tre, a.im + tim};
        z[5] = {a.re - tre, a.im - tim};
        z[3] = {b.re + dim, b.im - dre};
        z[7] = {b.re - dim, b.im + dre};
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
