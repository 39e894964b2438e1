// Enhanced coupling side information of E-AC-3 blocks: the strategy (range
// and band structure) and each coupled channel's amplitude, angle, chaos and
// transient fields.
#pragma once

#include "decoder/decoder_state.h"

namespace ombrel {

// ecplbegf, ecplendf and the band structure (ecplbndstrce 0: the default
// one). Sets the coupling range and bands as read_coupling_range does.
// Returns 1 when the range would end before it starts.
int read_enhanced_coupling_range(decoder_state* state);

// ecplangleintrp, then each coupled channel's parameters; the channels in
// `implicit` send them without the ecplparam1e and ecplparam2e flags.
// Sets the coupled channels' gains. Returns 1 when a channel asks for more
// than an amplitude with a phase of 0 or a half turn: another angle, chaos,
// angle interpolation or transient handling.
int read_enhanced_coupling_params(decoder_state* state, int nfchans, unsigned implicit);

}  // namespace ombrel
