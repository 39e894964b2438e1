// Enhanced coupling twins of standard coupling: the same audio coded with
// the enhanced coupling syntax, so that a decode of one can be held against
// a decode of the other (which FFmpeg can make).
#pragma once

#include "support/eac3_writer.h"

namespace ombrel::test {

// The enhanced coupling amplitude code whose gain equals that of a standard
// coupling coordinate, or -1 when no code does.
int ecpl_amplitude_code(int mstrcplco, int cplcoexp, int cplcomant);

// Whether cplbegf has an enhanced coupling begin code with the same first bin.
bool ecpl_has_begin(int cplbegf);

// A copy of the frame with every standard coupling strategy and coordinate
// set rewritten as enhanced coupling over the same bins and bands: amplitudes
// equal to the coordinates' gains, the 2/0 phase flags as half-turn angles of
// the right channel, no chaos, no interpolation, no transients. Throws
// std::invalid_argument when the frame's coupling has no such twin (a begin
// or a band merge the enhanced grid lacks, a gain no amplitude equals).
eac3_frame_desc with_enhanced_coupling(const eac3_frame_desc& frame);

}  // namespace ombrel::test
