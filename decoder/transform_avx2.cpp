// The FFT kernels and inverse transforms on four-lane registers, built for
// AVX2 without fused multiply-add (see CMakeLists.txt): the same templates as
// the baseline files, so each lane or half gives the two-lane code's bits.
// Called only once the processor is known to have AVX2.
#include "decoder/fft_kernels.h"
#include "decoder/imdct_kernels.h"

namespace ombrel {
namespace {
// The two-lane kernels again, for the set's one- and two-block entries: built
// here they get three-operand instructions and broadcast loads, with the
// same operations as the baseline build.
void fft_128_single(complex_value* z) {
    fft<128, single>(z);
}
void fft_64_two(complex_pair* z) {
    fft<64, lanes<v2d>>(z);
}
void fft_128_two(complex_pair* z) {
    fft<128, lanes<v2d>>(z);
}
}  // namespace

void long_transform_avx2(const transform_job* job) {
    long_single<fft_128_single>(job);
}
void long_transform_pair_avx2(const transform_job* jobs) {
    long_by_lanes<v2d, fft_128_two>(jobs);
}
void short_transform_avx2(const transform_job* job) {
    short_by_halves<v2d, fft_64_two>(job);
}

void fft_64_quad(complex_quad* z) {
    fft<64, lanes<v4d>>(z);
}
void fft_128_quad(complex_quad* z) {
    fft<128, lanes<v4d>>(z);
}

void long_transform_four(const transform_job* jobs) {
    long_by_lanes<v4d, fft_128_quad>(jobs);
}
void short_transform_two(const transform_job* jobs) {
    short_by_halves<v4d, fft_64_quad>(jobs);
}

}  // namespace ombrel
