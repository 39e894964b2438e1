// Audio block fields that the AC-3 and E-AC-3 block syntaxes share; each
// reads its field at the reader's position and updates the decoder state.
#pragma once

#include <cstring>

#include "decoder/decoder_state.h"

namespace ombrel {

// Which channels need new bit-allocation pointers this block: bits 0..4 the
// full-bandwidth channels, then LFE and the coupling channel.
enum : unsigned {
    MASK_LFE = 32,
    MASK_CPL = 64,
    MASK_ALL = 0x7F,
};

// dynrnge and dynrng: sets the block's level when compression is on.
void read_dynrng(decoder_state* state);

// cplbegf, cplendf and the band structure (E-AC-3 first sends cplbndstrce
// and may leave the structure to the default). Returns 1 when the range
// would end before it starts.
int read_coupling_range(decoder_state* state, bool eac3);

// Coordinates of the coupled channels, then the phase flags of 2/0. The
// channels in `implicit` send their coordinates without a cplcoe flag. An
// AC-3 phase flag negates the right channel's coordinate as it stands, so
// a reused coordinate keeps earlier flags; an E-AC-3 flag sets its sign.
void read_coupling_coordinates(decoder_state* state, int nfchans, unsigned implicit, bool eac3);

// rematflg for as many bands as the coupling range leaves.
void read_rematrixing_flags(decoder_state* state);

// Bandwidth codes and exponents for the given strategies (0 reuse); adds the
// channels with new exponents to *mask. Returns 1 on a bad bandwidth code or
// exponent.
int read_exponents(decoder_state* state, int nfchans, unsigned cplexpstr, const unsigned* chexpstr,
                   unsigned lfeexpstr, unsigned* mask);

// cplfleak and cplsleak.
void read_coupling_leak(decoder_state* state);

// The delta bit allocation after deltbaie: the deltbae codes, then the
// segments. Returns 1 when a segment runs past the last band.
int read_delta_allocation(decoder_state* state, int nfchans);

// Sets every band's delta of a channel to 0, so that a later "reuse" of
// it applies none.
inline void clear_deltas(alloc_params* alloc) {
    std::memset(alloc->deltba, 0, sizeof alloc->deltba);
}

// skipl and the bytes it counts.
void skip_field(decoder_state* state);

// Bit-allocation pointers of the channels in mask.
void allocate_bits(decoder_state* state, int nfchans, unsigned mask);

}  // namespace ombrel
