#include "decoder/mantissas.h"
namespace ombrel {
// STUB: replaced by the mantissa dequantiser.
int dither_next(decoder_state*) { return 0; }
void dequantize_channel(decoder_state*, audio_sample*, const channel_envelope*, mantissa_groups*,
                        audio_sample, int, int) {}
void dequantize_coupling(decoder_state*, int, const audio_sample*, audio_sample*,
                         mantissa_groups*, const std::uint8_t*) {}
}  // namespace ombrel
