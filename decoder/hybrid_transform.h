// The adaptive hybrid transform: a channel whose exponents hold for the whole
// frame sends the mantissas of all six blocks at once, each bin as six values
// of a transform over the blocks (vector-quantised at low allocations,
// gain-adaptive scalar codes above), read in the first block and turned back
// into one coefficient per block by a 6-point inverse DCT.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"

namespace ombrel {

// x[m] = X[0] + sqrt(2) * sum over k = 1..5 of X[k] cos(pi k (2m + 1) / 12).
void inverse_dct6(const audio_sample in[6], audio_sample out[6]);

// The six values of a vector-quantised bin (hebap 1..7) for a code index.
void vq_values(int hebap, unsigned index, audio_sample out[6]);

// One scalar value of a bin with hebap 8..19, as a fraction of full scale,
// from its m-bit code (m = bits_per_hebap) at log2 gain 0, or from a large
// mantissa's code at log2 gain 1 or 2 (m - 1 bits for gain 2, m for gain 4).
audio_sample gaq_value(int hebap, std::int32_t code, int log_gain, bool large);

// Reads the gain mode, the gain words and the six blocks' mantissas of bins
// start..end-1 of one channel, whose hebap codes are in envelope->bap, and
// leaves the coefficients of block b, before exponent scaling, in
// coeffs[b * BLOCK_SAMPLES + bin]. Returns 1 on a reserved gain word.
int read_hybrid_mantissas(decoder_state* state, const channel_envelope* envelope, int start,
                          int end, audio_sample* coeffs);

// Block `blk` of a channel read by read_hybrid_mantissas into bins
// 0..end-1 of out, scaled by gain; bins without mantissas take dither when
// `dither` is set.
void hybrid_channel_block(decoder_state* state, audio_sample* out, const channel_envelope* envelope,
                          const audio_sample* coeffs, audio_sample gain, int dither, int end);

// Block `blk` of the coupling channel read by read_hybrid_mantissas into
// every coupled channel's block (channel0 + BLOCK_SAMPLES * ch), as
// dequantize_coupling does for a channel read block by block.
void hybrid_coupling_block(decoder_state* state, int nfchans, const audio_sample* gains,
                           audio_sample* channel0, const audio_sample* coeffs,
                           const std::uint8_t* dithflags);

}  // namespace ombrel
