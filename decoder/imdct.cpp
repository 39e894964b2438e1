// Inverse MDCT of long (512-point) and short (2 x 256-point) blocks, with
// windowing and overlap-add against the channel's delay block.
//
// Both sizes leave the delay in one format, entry n = -y[256 + n] of the
// block just transformed (no bias), so a channel may switch block length
// freely. Each post-rotation step yields four output samples by using the
// symmetries of the window and of the delayed half.
#include "decoder/fft_order.h"
#include "decoder/transform.h"

namespace ombrel {

void inverse_transform_long(audio_sample* data, audio_sample* delay, audio_sample bias) {
    const audio_sample* w = kbd_window;
    complex_value z[128];

    // Pre-rotation, reading the coefficient pairs straight into FFT order.
    for (int i = 0; i < 128; ++i) {
        const int e = fft_input_order[i];
        const double a = data[e];
        const double b = data[255 - e];
        const double c = pre_rotation_long[i].re;
        const double s = pre_rotation_long[i].im;
        z[i].re = c * a + s * b;
        z[i].im = c * b - s * a;
    }

    long_fft(z);

    for (int i = 0; i < 64; ++i) {
        const double c = post_rotation_long[i].re;
        const double s = post_rotation_long[i].im;
        const complex_value p = z[i];
        const complex_value q = z[127 - i];
        const double d0 = delay[2 * i];
        const double d1 = delay[2 * i + 1];

        const double u = c * p.re + s * p.im;
        const double v = s * q.re + c * q.im;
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

    short_fft(za);
    short_fft(zb);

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
        const double d0 = delay[2 * i];
        const double d1 = delay[2 * i + 1];
        const double d2 = delay[127 - 2 * i];
        const double d3 = delay[126 - 2 * i];

        const double u0 = c * ai.re + s * ai.im;
        const double u2 = s * ai.re - c * ai.im;
        const double u1 = c * am.re - s * am.im;
        const double u3 = s * am.re + c * am.im;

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
        delay[126 - 2 * i] = c * bm.re - s * bm.im;
    }
}

}  // namespace ombrel
