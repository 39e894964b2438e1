// The inverse transforms of the baseline build (two-lane registers); the
// transforms themselves are in imdct_kernels.h.
#include "decoder/imdct_kernels.h"

namespace ombrel {

void long_transform(const transform_job* job) {
    long_single<fft_128>(job);
}
void long_transform_pair(const transform_job* jobs) {
    long_by_lanes<v2d, fft_128_pair>(jobs);
}
// Takes a single block: its two 64-point transforms fill the two lanes, so no second block is
// needed.
void short_transform(const transform_job* job) {
    short_by_halves<v2d, fft_64_pair>(job);
}

// Works in place: data goes in as coefficients and comes out as samples, while delay is used up
// and replaced for the channel's next block.
void inverse_transform_long(audio_sample* data, audio_sample* delay, audio_sample bias) {
    const transform_job job = {data, delay, bias};
    long_transform(&job);
}

void inverse_transform_short(audio_sample* data, audio_sample* delay, audio_sample bias) {
    const transform_job job = {data, delay, bias};
    short_transform(&job);
}

void inverse_transform_long_pair(audio_sample* data0, audio_sample* delay0, audio_sample bias0,
                                 audio_sample* data1, audio_sample* delay1, audio_sample bias1) {
    // Both blocks are written in the same pass, so they must not share data or delay arrays.
    const transform_job jobs[2] = {{data0, delay0, bias0}, {data1, delay1, bias1}};
    long_transform_pair(jobs);
}

}  // namespace ombrel
