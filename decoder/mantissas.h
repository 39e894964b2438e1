#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"

namespace ombrel {

// Grouped-mantissa values waiting to be used by later bins of the same
// quantiser within one block, whatever channel they belong to.
struct mantissa_groups {
    double pending[5];     // [0],[1] 3-level; [2],[3] 5-level; [4] 11-level
    std::int32_t count_3;  // -1 none waiting, else index of the next 3-level value
    std::int32_t count_5;  // -1 none waiting, else next is pending[2 + count_5]
    std::int32_t held_11;  // 0: pending[4] waits; -1: none
};

inline void reset_mantissa_groups(mantissa_groups* groups) {
    groups->count_3 = -1;
    groups->count_5 = -1;
    groups->held_11 = -1;
}

// The end of the coupling band that starts at `bin`: sub-bands joined by the
// band structure (taken from its low bit on) form one band. Sub-bands are 12
// bins wide, the first *narrow of them 6 (each use counts one off).
inline int coupling_band_end(int bin, unsigned* structure, int* narrow) {
    auto width = [narrow] { return (*narrow)-- > 0 ? 6 : 12; };
    int end = bin + width();
    while (*structure & 1u) {
        *structure >>= 1;
        end += width();
    }
    *structure >>= 1;
    return end;
}

// Bins 0..end-1 of one full-bandwidth or LFE channel into `out`.
void dequantize_channel(decoder_state* state, audio_sample* out, const channel_envelope* envelope,
                        mantissa_groups* groups, audio_sample gain, int dither, int end);

// The coupling channel's bins cpl_start..cpl_end-1 into every coupled
// channel's block; channel ch's block is channel0 + 256 * ch.
void dequantize_coupling(decoder_state* state, int nfchans, const audio_sample* gains,
                         audio_sample* channel0, mantissa_groups* groups,
                         const std::uint8_t* dithflags);

// Where one block's mantissas go: channel ch's bins to channel0 +
// BLOCK_SAMPLES * ch at gains[ch], dithered where dithflags[ch] is set; the
// LFE's seven bins to lfe_out at lfe_gain, undithered.
struct block_targets {
    audio_sample* channel0;
    const audio_sample* gains;
    const std::uint8_t* dithflags;
    audio_sample* lfe_out;
    audio_sample lfe_gain;
};

// Every mantissa of the block in bitstream order: each full-bandwidth channel
// up to its end, the coupling channel after the first coupled one, then the
// LFE when the stream has one. Bins past a channel's end are left alone.
// dequantize_block_fast is the path without branches on the codes;
// dequantize_block_plain does the same channel by channel with the functions
// above and is its reference. dequantize_block takes the plain path for
// blocks whose codes change seldom from bin to bin, where its branches
// predict well and it is the faster one, and the fast path for the others.
void dequantize_block(decoder_state* state, const block_targets& to);
// The fast path's list and read steps are built for AVX2 and the
// bit-manipulation instructions too (wide_mantissa_steps_supported tells
// whether the processor has them), and dequantize_block_fast takes that
// build where decoder_create chose it (state->wide_mantissa_steps);
// dequantize_block_fast_baseline always takes the baseline build. Their
// results are the same.
bool wide_mantissa_steps_supported();
void dequantize_block_fast(decoder_state* state, const block_targets& to);
void dequantize_block_fast_baseline(decoder_state* state, const block_targets& to);
void dequantize_block_plain(decoder_state* state, const block_targets& to);

}  // namespace ombrel
