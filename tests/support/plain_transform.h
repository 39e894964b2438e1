// The straightforward scalar transform (FFT kernels and both inverse
// transforms, one operation at a time), against which the library's
// vectorised code must agree bit for bit.
#pragma once

#include "decoder/transform.h"

namespace ombrel::plain {

void fft_8(complex_value* z);
void fft_16(complex_value* z);
void fft_32(complex_value* z);
void fft_64(complex_value* z);
void fft_128(complex_value* z);
void inverse_transform_long(audio_sample* data, audio_sample* delay, audio_sample bias);
void inverse_transform_short(audio_sample* data, audio_sample* delay, audio_sample bias);

}  // namespace ombrel::plain
