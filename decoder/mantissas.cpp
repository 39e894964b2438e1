#include "decoder/mantissas.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "decoder/bit_reader.h"
#include "decoder/dither.h"
#include "decoder/quantizer_tables.h"
#include "decoder/tables.h"

namespace ombrel {
namespace {

namespace q = quantizer_tables;

// Value of one bin with a non-zero code c, in units of 2^-15. Grouped codes
// hand their later values to the next bins of the same quantiser.
// Top `width` bits set, for width 0 to 31, taken modulo 32: wider than 16
// are only the hybrid transform's codes, which an envelope may still hold;
// their fields keep their top 16 bits, as on the fast path.
constexpr int WIDTHS = 32;
constexpr auto top_bits = [] {
    std::array<std::uint64_t, WIDTHS> t{};
    for (int w = 1; w < WIDTHS; ++w) t[w] = ~std::uint64_t{0} << (64 - w);
    return t;
}();

// The 7- and 15-level values by the top four bits of a field: row 0 for the
// 3-bit codes (whose fourth bit is always clear), row 1 for the 4-bit codes.
constexpr auto single_levels = [] {
    std::array<std::array<double, 16>, 2> t{};
    for (int k = 0; k < 8; ++k) t[0][2 * k] = q::seven_level[k];
    for (int k = 0; k < 16; ++k) t[1][k] = q::fifteen_level[k];
    return t;
}();

[[gnu::always_inline]] inline double bin_value(bit_cursor& bits, mantissa_groups& groups, int c) {
    if (c >= 3) {
        // Every ungrouped code reads c bits, kept at the top of 64. Above 4
        // they are a two's-complement fraction, scaled up to 16 bits by an
        // arithmetic shift of 48; 3 and 4 look theirs up. Both are computed
        // and one chosen, so the mix of codes costs no branch.
        const std::uint64_t field = bits_peek(bits) & top_bits[c & (WIDTHS - 1)];
        bits.pos += c;
        const double fraction = static_cast<std::int32_t>(static_cast<std::int64_t>(field) >> 48);
        const double level = single_levels[(c + 1) & 1][field >> 60];
        return c > 4 ? fraction : level;
    }
    switch (c) {
        case -1: {
            if (groups.count_3 >= 0) return groups.pending[groups.count_3--];
            const unsigned g = bits_read(bits, 5);
            groups.pending[0] = q::three_third[g];
            groups.pending[1] = q::three_second[g];
            groups.count_3 = 1;
            return q::three_first[g];
        }
        case -2: {
            if (groups.count_5 >= 0) return groups.pending[2 + groups.count_5--];
            const unsigned g = bits_read(bits, 7);
            groups.pending[2] = q::five_third[g];
            groups.pending[3] = q::five_second[g];
            groups.count_5 = 1;
            return q::five_first[g];
        }
        case -3: {
            if (groups.held_11 == 0) {
                groups.held_11 = -1;
                return groups.pending[4];
            }
            const unsigned g = bits_read(bits, 7);
            groups.pending[4] = q::eleven_second[g];
            groups.held_11 = 0;
            return q::eleven_first[g];
        }
        default: {
            // A c-bit two's-complement fraction, scaled up to 16 bits.
            const std::int32_t v = bits_read_signed(bits, static_cast<unsigned>(c));
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << (16 - c));
        }
    }
}

template <bool dithered>
void dequantize_bins(bit_cursor& bits, mantissa_groups& g, audio_sample* out,
                     const channel_envelope* envelope, const audio_sample* factor,
                     const std::int16_t*& dither, int end) {
    const std::int8_t* bap = envelope->bap;
    const std::uint8_t* exp = envelope->exp;
    for (int k = 0; k < end; ++k) {
        const int c = bap[k];
        const audio_sample f = factor[exp[k]];
        if (c == 0)
            out[k] = dithered ? *++dither * f : 0.0;
        else
            out[k] = bin_value(bits, g, c) * f;
    }
}

}  // namespace

// The reader, the group state and the dither register live in locals during
// the loop; dither values come straight from the register's cycle.
void dequantize_channel(decoder_state* state, audio_sample* out, const channel_envelope* envelope,
                        mantissa_groups* groups, audio_sample gain, int dither, int end) {
    assert(end >= 0 && end <= BLOCK_SAMPLES);
    // The gain folded into one factor per exponent: one multiply per bin.
    audio_sample factor[25];
    for (int e = 0; e < 25; ++e) factor[e] = gain * scale_table[e];

    mantissa_groups g = *groups;
    bit_cursor bits = bits_take(state);
    if (dither) {
        const std::int16_t* d = dither_take(state);
        dequantize_bins<true>(bits, g, out, envelope, factor, d, end);
        dither_give(state, d);
    } else {
        const std::int16_t* none = nullptr;
        dequantize_bins<false>(bits, g, out, envelope, factor, none, end);
    }
    bits_give(state, bits);
    *groups = g;
}

void dequantize_coupling(decoder_state* state, int nfchans, const audio_sample* gains,
                         audio_sample* channel0, mantissa_groups* groups,
                         const std::uint8_t* dithflags) {
    // The coupled channels' blocks, so the per-bin loops test nothing.
    audio_sample* coupled_out[5];
    int coupled_channel[5];
    int coupled = 0;
    for (int ch = 0; ch < nfchans; ++ch) {
        if (state->chincpl & (1u << ch)) {
            coupled_out[coupled] = channel0 + BLOCK_SAMPLES * ch;
            coupled_channel[coupled++] = ch;
        }
    }

    const channel_envelope& env = state->cpl_envelope;
    const int end = state->cpl_end;
    assert(state->cpl_start <= end && end <= BLOCK_SAMPLES);
    const std::int16_t* d = dither_take(state);

    mantissa_groups g = *groups;
    bit_cursor bits = bits_take(state);
    unsigned structure = state->cplbndstrc;
    int narrow = state->cpl_narrow;
    int band = 0;
    for (int bin = state->cpl_start; bin < end;) {
        const int band_end = coupling_band_end(bin, &structure, &narrow);

        audio_sample band_gain[5];
        for (int ch = 0; ch < nfchans; ++ch) band_gain[ch] = gains[ch] * state->cplco[ch][band];
        ++band;

        for (int k = bin; k < band_end; ++k) {
            const int c = env.bap[k];
            const audio_sample s = scale_table[env.exp[k]];
            if (c == 0) {
                for (int i = 0; i < coupled; ++i) {
                    const int ch = coupled_channel[i];
                    coupled_out[i][k] = dithflags[ch] ? band_gain[ch] * s * *++d : 0.0;
                }
            } else {
                const audio_sample x = bin_value(bits, g, c) * s;
                for (int i = 0; i < coupled; ++i)
                    coupled_out[i][k] = x * band_gain[coupled_channel[i]];
            }
        }
        bin = band_end;
    }
    bits_give(state, bits);
    dither_give(state, d);
    *groups = g;
}

void dequantize_block_plain(decoder_state* state, const block_targets& to) {
    const int nfchans = channel_count[state->acmod];
    mantissa_groups groups;
    reset_mantissa_groups(&groups);
    bool coupling_done = false;
    for (int ch = 0; ch < nfchans; ++ch) {
        dequantize_channel(state, to.channel0 + ch * BLOCK_SAMPLES, &state->fbw_envelope[ch],
                           &groups, to.gains[ch], to.dithflags[ch], state->endmant[ch]);
        if ((state->chincpl & (1u << ch)) && !coupling_done) {
            coupling_done = true;
            dequantize_coupling(state, nfchans, to.gains, to.channel0, &groups, to.dithflags);
        }
    }
    if (state->lfeon)
        dequantize_channel(state, to.lfe_out, &state->lfe_envelope, &groups, to.lfe_gain, 0, 7);
}

}  // namespace ombrel
