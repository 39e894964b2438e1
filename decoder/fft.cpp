// The FFT kernels of the baseline build (two-lane registers): one transform
// at a time, or two side by side, one per lane. The recursion itself is in
// fft_kernels.h.
#include "decoder/fft_kernels.h"

namespace ombrel {

void fft_8(complex_value* z) {
    fft<8, single>(z);
}
void fft_16(complex_value* z) {
    fft<16, single>(z);
}
void fft_32(complex_value* z) {
    fft<32, single>(z);
}
void fft_64(complex_value* z) {
    fft<64, single>(z);
}
void fft_128(complex_value* z) {
    fft<128, single>(z);
}
void fft_combine(complex_value* z, const audio_sample* roots, int n) {
    combine<single>(z, roots, n);
}

void fft_64_pair(complex_pair* z) {
    fft<64, lanes<v2d>>(z);
}
void fft_128_pair(complex_pair* z) {
    fft<128, lanes<v2d>>(z);
}

}  // namespace ombrel
