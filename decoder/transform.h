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

using fft_routine = void (*)(complex_value* data);

// Position i of as many transforms as V has lanes, computed side by side,
// one in each lane.
template <typename V>
struct complex_lanes {
    V re;
    V im;
};
using complex_pair = complex_lanes<simd::v2d>;
using complex_quad = complex_lanes<simd::v4d>;

// One block for an inverse transform: its coefficients (its samples on
// return), its overlap and the bias its samples get.
struct transform_job {
    audio_sample* data;
    audio_sample* delay;
    audio_sample bias;
};

// The inverse transforms of one instruction set, each of a fixed number of
// blocks (the job arrays hold that many). Those a set lacks are null.
struct transform_set {
    void (*long_one)(const transform_job* job);
    void (*long_two)(const transform_job* jobs);
    void (*long_four)(const transform_job* jobs);
    void (*short_one)(const transform_job* job);
    void (*short_two)(const transform_job* jobs);
};

// The two-lane set, which every x86-64 processor runs, and the four-lane one
// (null when the build has none).
extern const transform_set baseline_transforms;
extern const transform_set* const avx2_transforms;

// The set a decoder created with this acceleration mask uses: the AVX2 one
// when the mask allows it (bit 0) and the processor has AVX2.
const transform_set* choose_transforms(unsigned accel);

// Runs the long and the short jobs with as many blocks per call as the set
// allows. The jobs' blocks and overlaps must not overlap each other; then
// the order of the calls does not matter.
void run_transforms(const transform_set& set, const transform_job* longs, int long_count,
                    const transform_job* shorts, int short_count);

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

// The same three as transform-set entries.
void long_transform(const transform_job* job);
void long_transform_pair(const transform_job* jobs);
void short_transform(const transform_job* job);

// The four-lane kernels (transform_avx2.cpp), only for processors with AVX2:
// four FFTs side by side, one per lane; four long blocks, one per lane; two
// short blocks, one per register half (each half runs the two-lane short
// transform). Each lane's or half's result is bit for bit that of the
// two-lane code.
void fft_64_quad(complex_quad* z);
void fft_128_quad(complex_quad* z);
void long_transform_four(const transform_job* jobs);
void short_transform_two(const transform_job* jobs);
// long_transform, long_transform_pair and short_transform built for AVX2
// (the same two-lane code, in fewer instructions).
void long_transform_avx2(const transform_job* job);
void long_transform_pair_avx2(const transform_job* jobs);
void short_transform_avx2(const transform_job* job);

}  // namespace ombrel
