#include "decoder/transform.h"
namespace ombrel {
// STUB: replaced by the FFT kernels.
void fft_8(complex_value*) {}
void fft_16(complex_value*) {}
void fft_32(complex_value*) {}
void fft_64(complex_value*) {}
void fft_128(complex_value*) {}
void fft_combine(complex_value*, const audio_sample*, int) {}
}  // namespace ombrel
