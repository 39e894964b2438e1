#include "decoder/bit_allocation.h"
namespace ombrel {
// STUB: replaced by the bit allocation.
void compute_bap(const decoder_state*, const alloc_params*, int, int, int, int, int,
                 channel_envelope*) {}
}  // namespace ombrel
