#include "decoder/decoder_state.h"
namespace ombrel {
// STUB: replaced by the frame header parser.
int decoder_start_frame(decoder_state*, const std::uint8_t*, int*, audio_sample*, audio_sample) {
    return 1;
}
}  // namespace ombrel
