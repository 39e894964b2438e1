#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"

namespace ombrel {

// Unpacks `groups` 7-bit exponent groups (strategy 1, 2 or 3: each exponent
// covers 1, 2 or 4 bins) starting from `absexp`, writing from `out` on.
// Returns 1 as soon as an exponent leaves 0..24 (also for group codes
// 125..127), 0 otherwise.
int decode_exponents(decoder_state* state, int strategy, int groups, std::uint8_t absexp,
                     std::uint8_t* out);

// The same group by group, the reference for the fast path above.
int decode_exponents_plain(decoder_state* state, int strategy, int groups, std::uint8_t absexp,
                           std::uint8_t* out);

}  // namespace ombrel
