#include "decoder/decoder_state.h"
namespace ombrel {
// STUB: replaced by the block output stage.
void output_audio_block(decoder_state*, const block_flags&) {}
}  // namespace ombrel
