#include "decoder/decoder_state.h"
namespace ombrel {
// STUB: replaced by the block side information parser.
int read_audio_block_side_info(decoder_state*, block_flags*) { return 1; }
}  // namespace ombrel
