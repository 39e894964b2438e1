// Window, rotation and root tables of the inverse transform, computed once
// per process.
#include <cmath>
#include <numbers>

#include "decoder/fft_order.h"
#include "decoder/transform.h"

namespace ombrel {

audio_sample kbd_window[256];
complex_value pre_rotation_long[128];
complex_value post_rotation_long[64];
complex_value pre_rotation_short[64];
complex_value post_rotation_short[32];
audio_sample cos_table_16[3];
audio_sample cos_table_32[7];
audio_sample cos_table_64[15];
audio_sample cos_table_128[31];
const fft_routine long_fft = fft_128;
const fft_routine short_fft = fft_64;

namespace {

constexpr double pi = std::numbers::pi;

// Rising half of the 512-point Kaiser-Bessel-derived window, alpha 5: the
// normalised running sum of the Kaiser kernel I0(x), square-rooted.
void fill_kbd_window() {
    const double k = 5.0 * pi / 256.0;
    double sum = 0.0;
    for (int j = 0; j < 256; ++j) {
        // d = (x / 2)^2 of the Bessel argument; I0 by its power series in
        // Horner form, summed from the smallest term up.
        const double d = (256 - j) * j * k * k;
        double c = 1.0;
        for (int n = 100; n >= 1; --n) c = c * d / (n * n) + 1.0;
        sum += c;
        kbd_window[j] = sum;
    }
    // The kernel has 257 values; the last one is I0(0) = 1.
    const double total = sum + 1.0;
    for (double& w : kbd_window) w = std::sqrt(w / total);
}

template <int Size>
void fill_roots(audio_sample (&table)[Size], double step) {
    for (int i = 0; i < Size; ++i) table[i] = std::cos((i + 1) * step);
}

void fill_tables() {
    fill_kbd_window();

    fill_roots(cos_table_16, pi / 8.0);
    fill_roots(cos_table_32, pi / 16.0);
    fill_roots(cos_table_64, pi / 32.0);
    fill_roots(cos_table_128, pi / 64.0);

    // Entry i belongs to the coefficient pair read into FFT position i; the
    // second half is negated so the long transform needs no sign fix-up.
    for (int i = 0; i < 128; ++i) {
        const int k = fft_input_order[i] / 2;
        const double a = (k + 64 - 0.25) * pi / 256.0;
        const double sign = i < 64 ? 1.0 : -1.0;
        pre_rotation_long[i] = {sign * std::cos(a), sign * std::sin(a)};
    }
    for (int i = 0; i < 64; ++i) {
        const double a = (i + 0.5) * pi / 256.0;
        post_rotation_long[i] = {std::cos(a), std::sin(a)};
    }
    for (int i = 0; i < 64; ++i) {
        const int k = fft_input_order[i] / 4;
        const double a = (k - 0.25) * pi / 128.0;
        pre_rotation_short[i] = {std::cos(a), std::sin(a)};
    }
    for (int i = 0; i < 32; ++i) {
        const double a = (i + 0.5) * pi / 128.0;
        post_rotation_short[i] = {std::cos(a), std::sin(a)};
    }
}

}  // namespace

void transform_init(unsigned /*accel: every machine runs the same kernels*/) {
    // The first call fills the tables; any other, in any thread, waits until
    // they are complete and leaves them alone, so a decoder being created
    // never writes what another decoder is reading. A local static's
    // initialisation is that guard (std::call_once would also export a
    // symbol from the shared library).
    static const bool filled = (fill_tables(), true);
    (void)filled;
}

}  // namespace ombrel
