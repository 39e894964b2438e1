#pragma once

#include "decoder/decoder_state.h"

namespace ombrel {

// Whether this processor can form the codes by byte shuffles (SSSE3); a
// decoder does so when its acceleration mask allows it (shuffled_codes). The
// codes are the same either way.
bool shuffled_codes_supported();

// Parametric bit allocation of bins start..end-1 of one channel into
// envelope->bap. bndstart is the band holding bin `start`; the leaks are read
// only when start is not 0 (the coupling channel). With high_efficiency the
// codes are the hebap values of the adaptive hybrid transform instead.
void compute_bap(const decoder_state* state, const alloc_params* alloc, int bndstart, int start,
                 int end, int fastleak, int slowleak, channel_envelope* envelope,
                 bool high_efficiency = false);

}  // namespace ombrel
