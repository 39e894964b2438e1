// Inverse MDCT and the FFT kernels and tables behind it.
#pragma once

#include <cstdint>

#include "decoder/decoder.h"

namespace ombrel {

struct complex_value {
    audio_sample re;
    audio_sample im;
};

using fft_routine = void (*)(complex_value* data);

// Process-wide tables, filled by transform_init.
extern audio_sample kbd_window[256];
extern complex_value pre_rotation_long[128];
extern complex_value post_rotation_long[64];
extern complex_value pre_rotation_short[64];
extern complex_value post_rotation_short[32];
extern audio_sample cos_table_16[3];
extern audio_sample cos_table_32[7];
extern audio_sample cos_table_64[15];
extern audio_sample cos_table_128[31];
extern fft_routine long_fft;
extern fft_routine short_fft;

// Fills the tables and routine pointers; the mask does not change them.
void transform_init(unsigned accel);

// In-place forward FFTs of inputs stored in the recursive split-radix order.
void fft_8(complex_value* z);
void fft_16(complex_value* z);
void fft_32(complex_value* z);
void fft_64(complex_value* z);
void fft_128(complex_value* z);
void fft_combine(complex_value* z, const audio_sample* roots, int n);

// 256 coefficients in `data` become 256 output samples (overlapped with and
// updating `delay`, entries 0..127), with `bias` added to every sample.
void inverse_transform_long(audio_sample* data, audio_sample* delay, audio_sample bias);
void inverse_transform_short(audio_sample* data, audio_sample* delay, audio_sample bias);

}  // namespace ombrel
