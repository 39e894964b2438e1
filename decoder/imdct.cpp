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

// The two 64-point transforms of a short block run side by side: lane 0 holds
// the even coefficients' transform, lane 1 the odd ones'.
void inverse_transform_short(audio_sample* data, audio_sample* delay, audio_sample bias) {
    const audio_sample* w = kbd_window;
    complex_pair z[64];

    for (int i = 0; i < 64; ++i) {
        const int e = fft_input_order[i];
        const double c = pre_rotation_short[i].re;
        const double s = pre_rotation_short[i].im;
        const v2d a = pair(data[e], data[e + 1]);
        const v2d b = pair(data[254 - e], data[255 - e]);
        z[i] = {c * a + s * b, c * b - s * a};
    }

    fft_64_pair(z);

    // The first transform and the old delay make all 256 outputs; the second
    // transform only becomes the new delay.
    const v2d bv = splat(bias);
    for (int i = 0; i < 32; ++i) {
        const v2d cs = load(post_rotation_short + i);
        const v2d c = low_twice(cs), s = high_twice(cs);
        const int m = 63 - i;
        // {ai.re, am.re}, {ai.im, am.im} of the first transform, the same of
        // the second
        const v2d a_re = low_halves(z[i].re, z[m].re), a_im = low_halves(z[i].im, z[m].im);
        const v2d b_re = high_halves(z[i].re, z[m].re), b_im = high_halves(z[i].im, z[m].im);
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
        store(data + 2 * i, (wr * d01 - wf * u01) + bv);
        store(data + 254 - 2 * i, swap((wf * d01 + wr * u01) + bv));
        // data[128 + 2i], data[129 + 2i] and data[127 - 2i], data[126 - 2i]
        store(data + 128 + 2 * i, (wf2 * u23 + wr2 * d23) + bv);
        store(data + 126 - 2 * i, swap((wf2 * d23 - wr2 * u23) + bv));
        // delay[2i], delay[2i + 1] = {s bi.re - c bi.im, s bm.re + c bm.im}
        store(delay + 2 * i, s * b_re + negate_low(c * b_im));
        // delay[127 - 2i], delay[126 - 2i] = {c bi.re + s bi.im, c bm.re - s bm.im}
        store(delay + 126 - 2 * i, swap(c * b_re + negate_high(s * b_im)));
    }
}

// Two long blocks at once, one per lane; each lane computes exactly what
// inverse_transform_long computes for its block.
void inverse_transform_long_pair(audio_sample* data0, audio_sample* delay0, audio_sample bias0,
                                 audio_sample* data1, audio_sample* delay1, audio_sample bias1) {
    const audio_sample* w = kbd_window;
    complex_pair z[128];

    for (int i = 0; i < 128; ++i) {
        const int e = fft_input_order[i];
        const double c = pre_rotation_long[i].re;
        const double s = pre_rotation_long[i].im;
        const v2d a = pair(data0[e], data1[e]);
        const v2d b = pair(data0[255 - e], data1[255 - e]);
        z[i] = {c * a + s * b, c * b - s * a};
    }

    fft_128_pair(z);

    const v2d bias = pair(bias0, bias1);
    for (int i = 0; i < 64; ++i) {
        const double c = post_rotation_long[i].re;
        const double s = post_rotation_long[i].im;
        const complex_pair p = z[i];
        const complex_pair q = z[127 - i];
        // Both blocks' delay entries 2i and 2i + 1, lane by lane.
        const v2d delay_0 = load(delay0 + 2 * i), delay_1 = load(delay1 + 2 * i);
        const v2d d0 = low_halves(delay_0, delay_1), d1 = high_halves(delay_0, delay_1);
        const double w0 = w[2 * i], w1 = w[2 * i + 1], w254 = w[254 - 2 * i], w255 = w[255 - 2 * i];

        const v2d u = c * p.re + s * p.im;
        const v2d v = s * q.re + c * q.im;
        const v2d out_0 = w255 * d0 - w0 * u + bias;    // data[2i]
        const v2d out_255 = w0 * d0 + w255 * u + bias;  // data[255 - 2i]
        const v2d new_0 = s * p.re - c * p.im;          // delay[2i]
        const v2d out_1 = w254 * d1 + w1 * v + bias;    // data[2i + 1]
        const v2d out_254 = w1 * d1 - w254 * v + bias;  // data[254 - 2i]
        const v2d new_1 = c * q.re - s * q.im;          // delay[2i + 1]

        store(data0 + 2 * i, low_halves(out_0, out_1));
        store(data1 + 2 * i, high_halves(out_0, out_1));
        store(data0 + 254 - 2 * i, low_halves(out_254, out_255));
        store(data1 + 254 - 2 * i, high_halves(out_254, out_255));
        store(delay0 + 2 * i, low_halves(new_0, new_1));
        store(delay1 + 2 * i, high_halves(new_0, new_1));
    }
}

}  // namespace ombrel
