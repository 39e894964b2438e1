#include "decoder/transform.h"
namespace ombrel {
// STUB: replaced by the transform tables.
audio_sample kbd_window[256];
complex_value pre_rotation_long[128];
complex_value post_rotation_long[64];
complex_value pre_rotation_short[64];
complex_value post_rotation_short[32];
audio_sample cos_table_16[3];
audio_sample cos_table_32[7];
audio_sample cos_table_64[15];
audio_sample cos_table_128[31];
fft_routine long_fft;
fft_routine short_fft;
void transform_init(unsigned) {}
}  // namespace ombrel
