// Copied from the scalar decoder code before it was vectorised; keep as is.
#include "support/plain_transform.h"

#include "decoder/fft_order.h"

namespace ombrel::plain {

namespace {

// Joins E = z[0, 2n), U = z[2n, 3n) and V = z[3n, 4n) into the 4n-point
// transform. roots[k - 1] = cos(k pi / 2n); the sine is the same table read
// backwards, roots[n - 1 - k]. Inlined into each kernel so that n is a
// constant there.
[[gnu::always_inline]] inline void combine(complex_value* z, const audio_sample* roots, int n) {
    // The four quarters of z serve as both input and output: result k lands in e0, k + n in e1, k
    // + 2n in u and k + 3n in v. The smaller transforms must therefore have finished in place
    // before this step runs.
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
        // The old e0[0] and e1[0] are needed twice, so they are copied before the first store
        // replaces them. Adding (dim, -dre) is adding -i times the difference, which is why the
        // parts swap and only one changes sign.
        const complex_value a = e0[0];
        const complex_value b = e1[0];
        e0[0] = {a.re + tre, a.im + tim};
        u[0] = {a.re - tre, a.im - tim};
        e1[0] = {b.re + dim, b.im - dre};
        v[0] = {b.re - dim, b.im + dre};
    }
    // The table has no entry for k = 0, so the loop starts at 1 and reads indices 0 to n - 2. With
    // n = 4 and k = 1, c is roots[0] = cos(pi/8) and s is roots[2] = cos(3 pi/8) = sin(pi/8).
    for (int k = 1; k < n; ++k) {
        const double c = roots[k - 1];
        const double s = roots[n - 1 - k];
        // U is multiplied by c - i s and V by its conjugate c + i s, so one pair of table values
        // serves both.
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
    // Real inputs 1, 2, 3, 4 give sums 3 and 7 and differences -1 and -1, hence the results 10, -1
    // + i, -4, -1 - i in slots 0 to 3.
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

// The joining step of combine for n = 2, written out: z[0..3] becomes E, while U and V are the
// 2-point transforms of z[4..5] and z[6..7].
void fft_8(complex_value* z) {
    fft_4(z);
    const complex_value a4 = z[4], a5 = z[5], a6 = z[6], a7 = z[7];
    // Both k steps draw on these sums and differences, so all are formed before k = 0 stores into
    // z[4] and z[6].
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
        // This table is laid out for n = 4, where index 1 means k = 2: cos(2 pi/8) = cos(pi/4).
        // Adding before multiplying rounds differently from the two products in combine, so the
        // forms are not interchangeable bit for bit.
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

// The three smaller transforms touch separate ranges and could run in any order, but combine must
// come last. The plain:: qualifier rules out argument-dependent lookup, so the call can only reach
// the scalar kernel.
void fft_16(complex_value* z) {
    plain::fft_8(z);
    fft_4(z + 8);
    fft_4(z + 12);
    combine(z, cos_table_16, 4);
}

void fft_32(complex_value* z) {
    plain::fft_16(z);
    plain::fft_8(z + 16);
    plain::fft_8(z + 24);
    combine(z, cos_table_32, 8);
}

void fft_64(complex_value* z) {
    plain::fft_32(z);
    plain::fft_16(z + 32);
    plain::fft_16(z + 48);
    combine(z, cos_table_64, 16);
}

void fft_128(complex_value* z) {
    // The 64-point transform of the first half, written out step by step.
    plain::fft_32(z);
    plain::fft_16(z + 32);
    plain::fft_16(z + 48);
    combine(z, cos_table_64, 16);
    // z[0, 64) now holds E; these two calls make U and V for the final join with n = 32.
    plain::fft_32(z + 64);
    plain::fft_32(z + 96);
    combine(z, cos_table_128, 32);
}

// On entry delay holds 128 values from the previous block; on return it holds those for the next.
// In both inverse transforms delay[m] is weighted by w[255 - m] for data[m] and by w[m] for
// data[255 - m], so long and short blocks can follow each other.
void inverse_transform_long(audio_sample* data, audio_sample* delay, audio_sample bias) {
    const audio_sample* w = kbd_window;
    complex_value z[128];

    // Pre-rotation, reading the coefficient pairs straight into FFT order.
    for (int i = 0; i < 128; ++i) {
        // Each pair's indices add up to 255. All coefficients are consumed into z here, which lets
        // the last loop write its samples over data.
        const int e = fft_input_order[i];
        const double a = data[e];
        const double b = data[255 - e];
        const double c = pre_rotation_long[i].re;
        const double s = pre_rotation_long[i].im;
        z[i].re = c * a + s * b;
        z[i].im = c * b - s * a;
    }

    plain::fft_128(z);

    for (int i = 0; i < 64; ++i) {
        const double c = post_rotation_long[i].re;
        const double s = post_rotation_long[i].im;
        const complex_value p = z[i];
        const complex_value q = z[127 - i];
        // The old overlap is read before this round stores the new one in the same two slots.
        const double d0 = delay[2 * i];
        const double d1 = delay[2 * i + 1];

        const double u = c * p.re + s * p.im;
        const double v = s * q.re + c * q.im;
        // Each round fills two mirrored pairs: i = 0 writes samples 0, 255, 1 and 254, and i = 63
        // writes 126, 129, 127 and 128. The bias goes into the samples only, not into delay, or it
        // would be added again in the next block.
        data[2 * i] = w[255 - 2 * i] * d0 - w[2 * i] * u + bias;
        data[255 - 2 * i] = w[2 * i] * d0 + w[255 - 2 * i] * u + bias;
        delay[2 * i] = s * p.re - c * p.im;
        data[2 * i + 1] = w[254 - 2 * i] * d1 + w[2 * i + 1] * v + bias;
        data[254 - 2 * i] = w[2 * i + 1] * d1 - w[254 - 2 * i] * v + bias;
        delay[2 * i + 1] = c * q.re - s * q.im;
    }
}

void inverse_transform_short(audio_sample* data, audio_sample* delay, audio_sample bias) {
    const audio_sample* w = kbd_window;
    complex_value za[64];  // even coefficients: the first transform
    complex_value zb[64];  // odd coefficients: the second transform

    for (int i = 0; i < 64; ++i) {
        // The 64-point transforms use the first 64 entries of the order table that the long
        // transform reads in full.
        const int e = fft_input_order[i];
        const double c = pre_rotation_short[i].re;
        const double s = pre_rotation_short[i].im;
        const double a0 = data[e];
        const double b0 = data[254 - e];
        za[i].re = c * a0 + s * b0;
        za[i].im = c * b0 - s * a0;
        const double a1 = data[e + 1];
        const double b1 = data[255 - e];
        zb[i].re = c * a1 + s * b1;
        zb[i].im = c * b1 - s * a1;
    }

    plain::fft_64(za);
    plain::fft_64(zb);

    // The first transform and the old delay make all 256 outputs; the second
    // transform only becomes the new delay.
    for (int i = 0; i < 32; ++i) {
        const double c = post_rotation_short[i].re;
        const double s = post_rotation_short[i].im;
        const int m = 63 - i;
        const complex_value ai = za[i];
        const complex_value am = za[m];
        const complex_value bi = zb[i];
        const complex_value bm = zb[m];
        // A round replaces four delay slots, two from each end, so all four old values are saved
        // first. For i = 0 they are 0, 1, 127 and 126.
        const double d0 = delay[2 * i];
        const double d1 = delay[2 * i + 1];
        const double d2 = delay[127 - 2 * i];
        const double d3 = delay[126 - 2 * i];

        const double u0 = c * ai.re + s * ai.im;
        const double u2 = s * ai.re - c * ai.im;
        const double u1 = c * am.re - s * am.im;
        const double u3 = s * am.re + c * am.im;

        // Eight samples per round over 32 rounds give the 256 outputs. The bias is added last in
        // each sum; regrouping the terms could change the low bits.
        data[2 * i] = w[255 - 2 * i] * d0 - w[2 * i] * u0 + bias;
        data[255 - 2 * i] = w[2 * i] * d0 + w[255 - 2 * i] * u0 + bias;
        delay[2 * i] = s * bi.re - c * bi.im;

        data[128 + 2 * i] = w[128 + 2 * i] * u2 + w[127 - 2 * i] * d2 + bias;
        data[127 - 2 * i] = w[128 + 2 * i] * d2 - w[127 - 2 * i] * u2 + bias;
        delay[127 - 2 * i] = c * bi.re + s * bi.im;

        data[254 - 2 * i] = w[2 * i + 1] * d1 + w[254 - 2 * i] * u1 + bias;
        data[2 * i + 1] = w[254 - 2 * i] * d1 - w[2 * i + 1] * u1 + bias;
        delay[2 * i + 1] = s * bm.re + c * bm.im;

        data[129 + 2 * i] = w[126 - 2 * i] * d3 + w[129 + 2 * i] * u3 + bias;
        data[126 - 2 * i] = w[129 + 2 * i] * d3 - w[126 - 2 * i] * u3 + bias;
        // The second transform's values are stored unwindowed; the next call applies the window
        // when it overlaps them.
        delay[126 - 2 * i] = c * bm.re - s * bm.im;
    }
}

}  // namespace ombrel::plain
