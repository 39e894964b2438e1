// Second half of an audio block: mantissas into coefficients, coupling and
// rematrixing completed, LFE, and then either mix-then-transform (fewer output
// channels, one block size for all) or transform-then-mix.
#include <algorithm>
#include <array>

#include "decoder/block_fields.h"
#include "decoder/decoder_state.h"
#include "decoder/hybrid_transform.h"
#include "decoder/mantissas.h"
#include "decoder/mixing.h"
#include "decoder/spectral_extension.h"
#include "decoder/tables.h"
#include "decoder/transform.h"

namespace ombrel {
namespace {

inline void clear_bins(audio_sample* block, int from) {
    std::fill(block + from, block + BLOCK_SAMPLES, 0.0);
}

// Left and right were sent as sum and difference in the flagged bands.
void undo_rematrixing(audio_sample* left, audio_sample* right, unsigned rematflg, int end) {
    int start = rematrix_start;
    for (std::size_t band = 0; band < rematrix_band_end.size() && start < end; ++band) {
        const int stop = std::min(rematrix_band_end[band], end);
        if (rematflg & (1u << band)) {
            for (int k = start; k < stop; ++k) {
                const audio_sample l = left[k], r = right[k];
                left[k] = l + r;
                right[k] = l - r;
            }
        }
        start = rematrix_band_end[band];
    }
}

// The block's transforms, gathered so that they run as many at a time as the
// decoder's transform set allows (run_transforms).
struct transform_queue {
    transform_job longs[MAX_OUTPUT_CHANNELS];
    transform_job shorts[MAX_OUTPUT_CHANNELS];
    int long_count = 0;
    int short_count = 0;

    void add(audio_sample* block, bool short_blocks, audio_sample bias) {
        const transform_job job = {block, block + DELAY_OFFSET, bias};
        if (short_blocks)
            shorts[short_count++] = job;
        else
            longs[long_count++] = job;
    }
    void finish(const transform_set& set) {
        run_transforms(set, longs, long_count, shorts, short_count);
        long_count = short_count = 0;
    }
};

// One block of a channel under the hybrid transform (store `slot`); the
// first block the channel appears in reads all six blocks' mantissas.
void hybrid_block(decoder_state* state, int slot, audio_sample* out,
                  const channel_envelope* envelope, int start, int end, audio_sample gain,
                  int dither) {
    audio_sample* const coeffs = state->hybrid_coeffs[slot];
    const unsigned bit = slot == HYBRID_LFE ? MASK_LFE : 1u << slot;
    eac3_frame_info& f = state->eac3_frame;
    if (f.aht_pending & bit) {
        f.aht_pending &= ~bit;
        if (read_hybrid_mantissas(state, envelope, start, end, coeffs)) f.block_failed = 1;
    }
    hybrid_channel_block(state, out, envelope, coeffs + (state->block_index - 1) * BLOCK_SAMPLES,
                         gain, dither, end);
}

void hybrid_coupling(decoder_state* state, int nfchans, const audio_sample* gains,
                     audio_sample* channel0, const std::uint8_t* dithflags) {
    audio_sample* const coeffs = state->hybrid_coeffs[HYBRID_CPL];
    eac3_frame_info& f = state->eac3_frame;
    if (f.aht_pending & MASK_CPL) {
        f.aht_pending &= ~MASK_CPL;
        if (read_hybrid_mantissas(state, &state->cpl_envelope, state->cpl_start, state->cpl_end,
                                  coeffs))
            f.block_failed = 1;
    }
    hybrid_coupling_block(state, nfchans, gains, channel0,
                          coeffs + (state->block_index - 1) * BLOCK_SAMPLES, dithflags);
}

// A block with channels under the hybrid transform, channel by channel in
// bitstream order; the others take the plain path.
void dequantize_with_hybrid(decoder_state* state, const block_targets& to, unsigned hybrid) {
    const int nfchans = channel_count[state->acmod];
    mantissa_groups groups;
    reset_mantissa_groups(&groups);
    bool coupling_done = false;
    for (int ch = 0; ch < nfchans; ++ch) {
        audio_sample* const block = to.channel0 + ch * BLOCK_SAMPLES;
        if ((hybrid >> ch) & 1)
            hybrid_block(state, ch, block, &state->fbw_envelope[ch], 0, state->endmant[ch],
                         to.gains[ch], to.dithflags[ch]);
        else
            dequantize_channel(state, block, &state->fbw_envelope[ch], &groups, to.gains[ch],
                               to.dithflags[ch], state->endmant[ch]);
        if ((state->chincpl & (1u << ch)) && !coupling_done) {
            coupling_done = true;
            if (hybrid & MASK_CPL)
                hybrid_coupling(state, nfchans, to.gains, to.channel0, to.dithflags);
            else
                dequantize_coupling(state, nfchans, to.gains, to.channel0, &groups, to.dithflags);
        }
    }
    if (state->lfeon) {
        if (hybrid & MASK_LFE)
            hybrid_block(state, HYBRID_LFE, to.lfe_out, &state->lfe_envelope, 0, 7, to.lfe_gain, 0);
        else
            dequantize_channel(state, to.lfe_out, &state->lfe_envelope, &groups, to.lfe_gain, 0, 7);
    }
}

}  // namespace

void output_audio_block(decoder_state* state, const block_flags& flags) {
    const int acmod = state->acmod;
    const int nfchans = channel_count[acmod];
    const int output_flags = state->output_flags;
    const int out = channel_count[output_flags & LAYOUT_MASK];
    audio_sample* const samples = state->samples;
    const transform_set& set = state->transforms ? *state->transforms : baseline_transforms;
    audio_sample* const base = (output_flags & FLAG_LFE) ? samples + BLOCK_SAMPLES : samples;

    audio_sample channel_gain[MIX_CHANNELS] = {};
    const int summed =
        mix_gains(channel_gain, acmod, output_flags, state->block_level, state->clev, state->slev);

    // Mantissas in bitstream order: the coupling channel follows the first
    // coupled channel, the LFE comes last. Without an LFE output its bins are
    // read only to stay in step with the bitstream; block 5 is scratch then.
    const unsigned hybrid = state->eac3 ? state->eac3_frame.aht_in_use : 0u;
    const bool lfe_delivered = output_flags & FLAG_LFE;
    const block_targets targets{base, channel_gain, flags.dithflag,
                                lfe_delivered ? samples : samples + 5 * BLOCK_SAMPLES,
                                lfe_delivered ? state->block_level : 0.0};
    if (hybrid)
        dequantize_with_hybrid(state, targets, hybrid);
    else
        dequantize_block(state, targets);
    // No bin keeps a value from an earlier block.
    for (int ch = 0; ch < nfchans; ++ch)
        clear_bins(base + ch * BLOCK_SAMPLES,
                   (state->chincpl & (1u << ch)) ? state->cpl_end : state->endmant[ch]);

    if (acmod == LAYOUT_2_0)
        undo_rematrixing(base, base + BLOCK_SAMPLES, state->rematflg,
                         std::min(state->endmant[0], state->endmant[1]));
    if (state->spx.channels)
        for (int ch = 0; ch < nfchans; ++ch)
            if ((state->spx.channels >> ch) & 1)
                extend_spectrum(state, base + ch * BLOCK_SAMPLES, ch);

    // The LFE block and its overlap lie outside the blocks the mix touches, so
    // its transform may wait for a partner.
    transform_queue transforms;
    if (state->lfeon && lfe_delivered) {
        clear_bins(samples, 7);
        transforms.add(samples, false, state->bias);
    }

    bool same_size = true;
    for (int ch = 1; ch < nfchans; ++ch) same_size &= flags.blksw[ch] == flags.blksw[0];

    if (out < nfchans && same_size) {
        // Mix the coefficients and transform only the delivered channels; the
        // overlap must then hold the delivered layout too.
        mix_channels(base, acmod, output_flags, 0.0, state->clev, state->slev);
        if (!state->delay_downmixed) {
            state->delay_downmixed = 1;
            mix_channels(base + DELAY_OFFSET, acmod, output_flags, 0.0, state->clev, state->slev);
        }
        for (int ch = 0; ch < out; ++ch)
            transforms.add(base + ch * BLOCK_SAMPLES, flags.blksw[0], state->bias);
        transforms.finish(set);
    } else {
        if (state->delay_downmixed) {
            state->delay_downmixed = 0;
            restore_delay_layout(base + DELAY_OFFSET, acmod, output_flags);
        }
        for (int ch = 0; ch < nfchans; ++ch) {
            audio_sample* const block = base + ch * BLOCK_SAMPLES;
            // Channels the mix sums get the bias once, from the mix.
            const audio_sample bias = (summed & (1 << ch)) ? 0.0 : state->bias;
            if (channel_gain[ch] == 0.0)
                std::fill(block, block + BLOCK_SAMPLES, bias);  // unused by the output
            else
                transforms.add(block, flags.blksw[ch], bias);
        }
        transforms.finish(set);
        mix_channels(base, acmod, output_flags, state->bias, state->clev, state->slev);
    }
}

}  // namespace ombrel
