// Inverse MDCT of long (512-point) and short (2 x 256-point) blocks, with
// windowing and overlap-add against the channel's delay block.
//
// Both sizes leave the delay in one format, entry n = -y[256 + n] of the
// block just transformed (no bias), so a channel may switch block length
// freely. Each post-rotation step yields four output samples by using the
// symmetries of the window and of the delayed half.
#include "decoder/fft_order.h"
#include "decoder/simd.h"
#include "decoder/transform.h"

namespace ombrel {
namespace {

using namespace simd;

inline v2d load(const complex_value* p) {
    return simd::load(&p->re);
}
inline void store(complex_value* p, v2d v) {
    simd::store(&p->re, v);
}

// {c a + s b, c b - s a}: the rotation of the pair {a, b} by the table entry
// {c, s}.
inline v2d rotate(v2d ab, v2d cs) {
    return low_twice(cs) * ab + negate_high(high_twice(cs) * swap(ab));
}

}  // namespace

// The loops work on pairs of values that the scalar formulas give side by
// side (see simd.h): lane 0 and lane 1 of each line are the two formulas of
// that pair.
void inverse_transform_long(audio_sample* data, audio_sample* delay, audio_sample bias) {
    const audio_sample* w = kbd_window;
    complex_value z[128];

    // Pre-rotation, reading the coefficient pairs straight into FFT order.
    for (int i = 0; i < 128; ++i) {
        const int e = fft_input_order[i];
        store(z + i, rotate(pair(data[e], data[255 - e]), load(pre_rotation_long + i)));
    }

    long_fft(z);

    const v2d b = splat(bias);
    for (int i = 0; i < 64; ++i) {
        const v2d cs = load(post_rotation_long + i);
        const v2d sc = swap(cs);
        const v2d p = load(z + i), q = load(z + 127 - i);
        const v2d re = low_halves(p, q), im = high_halves(p, q);
        // {u, v} = {c p.re + s p.im, s q.re + c q.im}
        const v2d uv = cs * re + sc * im;
        const v2d d = load(delay + 2 * i);
        const v2d wf = load(w + 2 * i);              // w[2i], w[2i + 1]
        const v2d wr = swap(load(w + 254 - 2 * i));  // w[255 - 2i], w[254 - 2i]
        // data[2i], data[2i + 1]
        store(data + 2 * i, (wr * d - negate_high(wf * uv)) + b);
        // data[255 - 2i], data[254 - 2i]
        store(data + 254 - 2 * i, swap((wf * d + negate_high(wr * uv)) + b));
        // delay[2i], delay[2i + 1] = {s p.re - c p.im, c q.re - s q.im}
        store(delay + 2 * i, sc * re - cs * im);
    }
}

void inverse_transform_short(audio_sample* data, audio_sample* delay, audio_sample bias) {
    const audio_sample* w = kbd_window;
    complex_value za[64];  // even coefficients: the first transform
    complex_value zb[64];  // odd coefficients: the second transform

    for (int i = 0; i < 64; ++i) {
        const int e = fft_input_order[i];
        const v2d cs = load(pre_rotation_short + i);
        store(za + i, rotate(pair(data[e], data[254 - e]), cs));
        store(zb + i, rotate(pair(data[e + 1], data[255 - e]), cs));
    }

    short_fft(za);
    short_fft(zb);

    // The first transform and the old delay make all 256 outputs; the second
    // transform only becomes the new delay.
    const v2d b = splat(bias);
    for (int i = 0; i < 32; ++i) {
        const v2d cs = load(post_rotation_short + i);
        const v2d c = low_twice(cs), s = high_twice(cs);
        const int m = 63 - i;
        const v2d ai = load(za + i), am = load(za + m);
        const v2d bi = load(zb + i), bm = load(zb + m);
        const v2d a_re = low_halves(ai, am), a_im = high_halves(ai, am);
        const v2d b_re = low_halves(bi, bm), b_im = high_halves(bi, bm);
        // {u0, u1} = {c ai.re + s ai.im, c am.re - s am.im}
        const v2d u01 = c * a_re + negate_high(s * a_im);
        // {u2, u3} = {s ai.re - c ai.im, s am.re + c am.im}
        const v2d u23 = s * a_re + negate_low(c * a_im);
        const v2d d01 = load(delay + 2 * i);              // d0, d1
        const v2d d23 = swap(load(delay + 126 - 2 * i));  // d2, d3
        const v2d wf = load(w + 2 * i);                   // w[2i], w[2i + 1]
        const v2d wr = swap(load(w + 254 - 2 * i));       // w[255 - 2i], w[254 - 2i]
        const v2d wf2 = load(w + 128 + 2 * i);            // w[128 + 2i], w[129 + 2i]
        const v2d wr2 = swap(load(w + 126 - 2 * i));      // w[127 - 2i], w[126 - 2i]

        // data[2i], data[2i + 1] and data[255 - 2i], data[254 - 2i]
        store(data + 2 * i, (wr * d01 - wf * u01) + b);
        store(data + 254 - 2 * i, swap((wf * d01 + wr * u01) + b));
        // data[128 + 2i], data[129 + 2i] and data[127 - 2i], data[126 - 2i]
        store(data + 128 + 2 * i, (wf2 * u23 + wr2 * d23) + b);
        store(data + 126 - 2 * i, swap((wf2 * d23 - wr2 * u23) + b));
        // delay[2i], delay[2i + 1] = {s bi.re - c bi.im, s bm.re + c bm.im}
        store(delay + 2 * i, s * b_re + negate_low(c * b_im));
        // delay[127 - 2i], delay[126 - 2i] = {c bi.re + s bi.im, c bm.re - s bm.im}
        store(delay + 126 - 2 * i, swap(c * b_re + negate_high(s * b_im)));
    }
}

}  // namespace ombrel
