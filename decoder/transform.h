// Inverse MDCT and the FFT kernels and tables behind it.
#pragma once

#include <cstdint>

#include "decoder/decoder.h"
#include "decoder/simd.h"

namespace ombrel {

struct complex_value {
    audio_sample re;
    audio_sample im;
};

// A complex value as one register: lane 0 the real part, lane 1 the imaginary.
inline simd::v2d load(const complex_value* p) {
    return simd::load(&p->re);
}
inline void store(complex_value* p, simd::v2d v) {
    simd::store(&p->re, v);
}

using fft_routine = void (*)(complex_value* data);

// Position i of two transforms computed side by side, one in each lane.
struct complex_pair {
    simd::v2d re;
    simd::v2d im;
};

// Constant tables (see transform_tables.cpp).
extern const audio_sample kbd_window[256];
extern const complex_value pre_rotation_long[128];
extern const complex_value post_rotation_long[64];
extern const complex_value pre_rotation_short[64];
extern const complex_value post_rotation_short[32];
extern const audio_sample cos_table_16[3];
extern const audio_sample cos_table_32[7];
extern const audio_sample cos_table_64[15];
extern const audio_sample cos_table_128[31];

// The FFT routines of the two transform sizes, fixed at build time.
extern const fft_routine long_fft;
extern const fft_routine short_fft;

// In-place forward FFTs of inputs stored in the recursive split-radix order.
void fft_8(complex_value* z);
void fft_16(complex_value* z);
void fft_32(complex_value* z);
void fft_64(complex_value* z);
void fft_128(complex_value* z);
void fft_combine(complex_value* z, const audio_sample* roots, int n);

// fft_64 and fft_128 of two inputs at once, lane 0 and lane 1: each lane's
// result is bit for bit that of the single kernel.
void fft_64_pair(complex_pair* z);
void fft_128_pair(complex_pair* z);

// 256 coefficients in `data` become 256 output samples (overlapped with and
// updating `delay`, entries 0..127), with `bias` added to every sample.
void inverse_transform_long(audio_sample* data, audio_sample* delay, audio_sample bias);
void inverse_transform_short(audio_sample* data, audio_sample* delay, audio_sample bias);

// inverse_transform_long of two blocks at once (each with its own delay and
// bias); the results are bit for bit those of two single calls.
void inverse_transform_long_pair(audio_sample* data0, audio_sample* delay0, audio_sample bias0,
                                 audio_sample* data1, audio_sample* delay1, audio_sample bias1);

}  // namespace ombrel
