// Spectral extension of E-AC-3 blocks: the strategy and coordinates a block
// sends, and the synthesis of each extended channel's upper bins from its
// lower ones.
#pragma once

#include "decoder/decoder_state.h"

namespace ombrel {

// spxinu and, when set, the channels, the copy start, begin and end codes
// and the band structure, into state->spx. A structure left out keeps the
// one in force (the default one from block 0 on). Returns 1 when the copy
// region or the extended range is empty.
int read_spx_strategy(decoder_state* state, int nfchans);

// The coordinates of the extended channels: blend factor, master exponent,
// then exponent and mantissa per band. The first block of a channel's
// extension sends them without a spxcoe flag.
void read_spx_coordinates(decoder_state* state, int nfchans);

// Fills bins spx.begin..spx.end-1 of one extended channel's coefficients:
// bands copied up from the copy region (starting it again where a band
// would run past it), the notch at each such edge, then each band scaled
// by its coordinate and blended with noise at its own level. The noise
// comes from the dither register and advances it.
void extend_spectrum(decoder_state* state, audio_sample* coefficients, int ch);

// The gains of one band: coordinate code (mstrspxco, spxcoexp, spxcomant)
// and blend (spxblnd) for a band centred at `centre` of an extension ending
// at `end`. For tests as well.
struct spx_band_gain {
    audio_sample signal;
    audio_sample noise;  // for noise of unit variance
};
spx_band_gain spx_gain(unsigned mstrspxco, unsigned spxcoexp, unsigned spxcomant, unsigned spxblnd,
                       int centre, int end);

}  // namespace ombrel
