/*
 * Decodes channels whose six blocks of mantissas arrive together, then hands the coefficients out
 * one block at a time. read_hybrid_mantissas must run first: it takes gains and codes from the bit
 * reader, turns a bin's codes into six values with vq_values or gaq_value, and passes them through
 * inverse_dct6 into the caller's array. hybrid_channel_block and hybrid_coupling_block then take
 * one block's slice of that array and apply exponents and gains, without touching the bit reader.
 * Both draw on the state's dither sequence, so the order in which channels are processed decides
 * which dither values a bin gets.
 */
#include "decoder/hybrid_transform.h"

#include <array>
#include <cassert>

#include "decoder/bit_reader.h"
#include "decoder/dither.h"
#include "decoder/hybrid_transform_tables.h"
#include "decoder/mantissas.h"
#include "decoder/tables.h"

namespace ombrel {
namespace {

namespace h = hybrid_transform_tables;

// The high-efficiency codes from which a bin sends six scalar mantissas.
constexpr int first_scalar_hebap = 8;

// cos(j * pi / 12) for j = 0..6; the other angles follow by symmetry.
constexpr std::array<double, 7> cos_twelfth = {
    1.0, 0.9659258262890683, 0.8660254037844387, 0.7071067811865476, 0.5, 0.25881904510252074, 0.0};

// Folds the angle into the table's range: whole turns go first, then cos(2 pi - x) = cos(x), then
// cos(pi - x) = -cos(x). For j = 55 that gives 7, then -cos_twelfth[5].
constexpr double cos_pi_over_12(int j) {
    j %= 24;
    if (j > 12) j = 24 - j;
    return j <= 6 ? cos_twelfth[j] : -cos_twelfth[12 - j];
}

constexpr double root_two = 1.4142135623730951;

// idct_matrix[m][k]: the weight of X[k] in x[m].
constexpr auto idct_matrix = [] {
    std::array<std::array<double, 6>, 6> t{};
    for (int m = 0; m < 6; ++m) {
        t[m][0] = 1.0;
        for (int k = 1; k < 6; ++k) t[m][k] = root_two * cos_pi_over_12(k * (2 * m + 1));
    }
    return t;
}();

// The gain words of one channel as log2 gains, in the order of the bins
// they apply to. Gain mode 3 packs three ternary gains per 5-bit word.
struct gain_list {
    std::uint8_t log_gain[BLOCK_SAMPLES];
    int count;
};

}  // namespace

// The arrays must not overlap, because in is read again for each output.
void inverse_dct6(const audio_sample in[6], audio_sample out[6]) {
    for (int m = 0; m < 6; ++m) {
        audio_sample x = in[0];
        for (int k = 1; k < 6; ++k) x += idct_matrix[m][k] * in[k];
        out[m] = x;
    }
}

void vq_values(int hebap, unsigned index, audio_sample out[6]) {
    assert(hebap >= 1 && hebap < first_scalar_hebap);
    assert(index < (1u << h::bits_per_hebap[hebap]));
    const h::vq_row& row = h::vq_codebook[hebap][index];
    for (int b = 0; b < 6; ++b) out[b] = row[b] / 32768.0;
}

audio_sample gaq_value(int hebap, std::int32_t code, int log_gain, bool large) {
    assert(hebap >= first_scalar_hebap && hebap < 20);
    const h::gaq_remap_row& r = h::gaq_remap[hebap - first_scalar_hebap];
    const int m = h::bits_per_hebap[hebap];
    if (!large) {
        // Small codes keep the step of the full m-bit code; at gain 1 the
        // m-bit range is stretched onto the symmetric quantiser's levels.
        const audio_sample x = code / static_cast<audio_sample>(1 << (m - 1));
        // With m = 6 and log gain 2, small codes have 4 bits, so apart from the escape -8 they
        // span -7/32 to 7/32, inside +-1/4.
        return log_gain ? x : x + r.a[0] / 32768.0 * x;
    }
    // A large code is a fraction of its own width, placed outside the
    // small codes' range +-1/gain.
    const int bits = log_gain == 1 ? m - 1 : m;
    const audio_sample x = code / static_cast<audio_sample>(1 << (bits - 1));
    // The offset arrays start at log gain 1, so a large code with log_gain 0 would index before
    // them. Zero takes the nonnegative offset.
    const int b = x >= 0 ? r.b_nonnegative[log_gain - 1] : r.b_negative[log_gain - 1];
    return x + r.a[log_gain] / 32768.0 * x + b / 32768.0;
}

int read_hybrid_mantissas(decoder_state* state, const channel_envelope* envelope, int start,
                          int end, audio_sample* coeffs) {
    assert(start >= 0 && start <= end && end <= BLOCK_SAMPLES);
    const std::int8_t* hebap = envelope->bap;
    bit_cursor bits = bits_take(state);

    // Gain-adaptive bins: 8..11 under mode 1, 8..16 under modes 2 and 3.
    const unsigned gaqmod = bits_read(bits, 2);
    // Mode 0 sends no gains, so the bound of 12 it gets here has no effect.
    const int end_gain_hebap = gaqmod < 2 ? 12 : 17;
    gain_list gains;
    gains.count = 0;
    if (gaqmod) {
        int sections = 0;
        // This test must match the one that picks a gain in the mantissa loop below, or next_gain
        // would fall out of step with the gains read.
        for (int k = start; k < end; ++k)
            sections += hebap[k] >= first_scalar_hebap && hebap[k] < end_gain_hebap;
        // The one-bit gain becomes log gain 0 or 1 in mode 1, and 0 or 2 in mode 2.
        if (gaqmod < 3) {
            for (int n = 0; n < sections; ++n)
                gains.log_gain[n] = static_cast<std::uint8_t>(bits_read(bits, 1) << (gaqmod - 1));
        } else {
            for (int n = 0; n < sections; n += 3) {
                const unsigned word = bits_read(bits, 5);
                // Three ternary digits make 27 combinations, so 27 to 31 have no meaning. The
                // cursor is handed back before returning, with coeffs still unwritten.
                if (word > 26) {
                    bits_give(state, bits);
                    return 1;
                }
                // Word 17 gives 1, 2, 2, the first digit going to the earliest bin. Digits beyond
                // the last section are dropped.
                const unsigned digits[3] = {word / 9, word / 3 % 3, word % 3};
                for (int i = 0; i < 3 && n + i < sections; ++i)
                    gains.log_gain[n + i] = static_cast<std::uint8_t>(digits[i]);
            }
        }
    }

    int next_gain = 0;
    for (int k = start; k < end; ++k) {
        const int c = hebap[k];
        // A bin with code 0 reads no bits and keeps these zeros, so its coefficients are zero in
        // all six blocks; dither is added later, block by block.
        audio_sample x[6] = {};
        if (c >= first_scalar_hebap) {
            const int m = h::bits_per_hebap[c];
            const int log_gain = gaqmod && c < end_gain_hebap ? gains.log_gain[next_gain++] : 0;
            const int small_bits = m - log_gain;
            // At gains 2 and 4 the most negative small code escapes to a
            // large mantissa.
            const std::int32_t escape = -(1 << (small_bits - 1));
            for (auto& v : x) {
                const std::int32_t code = bits_read_signed(bits, static_cast<unsigned>(small_bits));
                if (log_gain && code == escape) {
                    const int large_bits = log_gain == 1 ? m - 1 : m;
                    v = gaq_value(c, bits_read_signed(bits, static_cast<unsigned>(large_bits)),
                                  log_gain, true);
                } else {
                    v = gaq_value(c, code, log_gain, false);
                }
            }
        } else if (c > 0) {
            vq_values(c, bits_read(bits, h::bits_per_hebap[c]), x);
        }
        audio_sample y[6];
        inverse_dct6(x, y);
        // One bin's six outputs land BLOCK_SAMPLES apart, so coeffs needs room for six blocks.
        for (int b = 0; b < 6; ++b) coeffs[b * BLOCK_SAMPLES + k] = y[b];
    }
    bits_give(state, bits);
    return 0;
}

void hybrid_channel_block(decoder_state* state, audio_sample* out, const channel_envelope* envelope,
                          const audio_sample* coeffs, audio_sample gain, int dither, int end) {
    assert(end >= 0 && end <= BLOCK_SAMPLES);
    const std::int16_t* d = dither_take(state);
    for (int k = 0; k < end; ++k) {
        // Values in units of 2^-15, as the block-by-block mantissas.
        const audio_sample f = gain * scale_table[envelope->exp[k]];
        // The pointer moves before the read, so d rests on the last value used. Bins that take no
        // dither leave the sequence where it was.
        if (envelope->bap[k] == 0)
            out[k] = dither ? *++d * f : 0.0;
        else
            out[k] = 32768.0 * coeffs[k] * f;
    }
    dither_give(state, d);
}

void hybrid_coupling_block(decoder_state* state, int nfchans, const audio_sample* gains,
                           audio_sample* channel0, const audio_sample* coeffs,
                           const std::uint8_t* dithflags) {
    const channel_envelope& env = state->cpl_envelope;
    const int end = state->cpl_end;
    assert(state->cpl_start <= end && end <= BLOCK_SAMPLES);
    const std::int16_t* d = dither_take(state);
    // Local copies, because coupling_band_end gets their addresses; the next block can then walk
    // the bands from the state's values again.
    unsigned structure = state->cplbndstrc;
    int narrow = state->cpl_narrow;
    int band = 0;
    for (int bin = state->cpl_start; bin < end;) {
        const int band_end = coupling_band_end(bin, &structure, &narrow);
        for (int k = bin; k < band_end; ++k) {
            const audio_sample s = scale_table[env.exp[k]];
            const audio_sample x = 32768.0 * coeffs[k] * s;
            for (int ch = 0; ch < nfchans; ++ch) {
                if (!((state->chincpl >> ch) & 1)) continue;
                // band advances once per range returned by coupling_band_end, not per bin, to stay
                // in step with cplco.
                const audio_sample g = gains[ch] * state->cplco[ch][band];
                audio_sample& o = channel0[BLOCK_SAMPLES * ch + k];
                // Without a mantissa, each dithered channel draws its own value, in channel order
                // as in dequantize_coupling; an undithered one gets zero and draws nothing.
                if (env.bap[k] != 0)
                    o = x * g;
                else
                    o = dithflags[ch] ? g * s * *++d : 0.0;
            }
        }
        ++band;
        bin = band_end;
    }
    dither_give(state, d);
}

}  // namespace ombrel
