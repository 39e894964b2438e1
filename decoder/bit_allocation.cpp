#include "decoder/bit_allocation.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <iterator>

#include "decoder/bit_allocation_tables.h"

namespace ombrel {
namespace {

namespace t = bit_allocation_tables;

constexpr std::array<std::int8_t, 50> no_delta{};

// What finishing a band needs besides its level and excitation.
struct band_masking {
    int knee;
    int offset;      // floor and SNR offset on the attenuation scale
    int code_base;   // table position of address 0 for s = 0: -floorstep - lowest index
    int rate_shift;  // reduced-rate streams read the threshold of a lower band
    // bap, or the hybrid transform's hebap, by table index
    const std::int8_t* codes;
    const std::int32_t* threshold;
    const std::int8_t* delta;
    const std::uint8_t* exp;
    std::int8_t* bap;
};

// Turns band b's excitation x into its mask and writes the codes of bins
// first..last-1. At least bin `first` is written, also when last == first.
inline void finish_band(const band_masking& m, int b, int v, int x, int first, int last) {
    if (v > m.knee) x -= (v - m.knee) >> 2;
    x = std::min(x, m.threshold[b >> m.rate_shift]);
    x -= 128 * m.delta[b] + m.offset;
    const int base = m.code_base + (std::max(-x, 0) >> 5);
    int k = first;
    do {
        m.bap[k] = m.codes[base + 4 * m.exp[k]];
    } while (++k < last);
}

// Low-frequency compensation: a steep rise to the next bin (its exponent two
// less) sets it; a falling next bin lets it decay.
inline int update_lowcomp(int lowcomp, int level, const std::uint8_t* exp, int b) {
    const int here = exp[b], next = exp[b + 1];
    if (next == here - 2) return level;
    if (lowcomp != 0 && next > here) return lowcomp - 64;
    return lowcomp;
}

}  // namespace

void compute_bap(const decoder_state* state, const alloc_params* alloc, int bndstart, int start,
                 int end, int fastleak, int slowleak, channel_envelope* envelope,
                 bool high_efficiency) {
    const unsigned codes = state->bit_alloc_codes;
    const int sdcycod = (codes >> 9) & 3;
    const int fdcycod = (codes >> 7) & 3;
    const int sgaincod = (codes >> 5) & 3;
    const int dbpbcod = (codes >> 3) & 3;
    const int floorcod = codes & 7;
    const int rate_shift = state->rate_shift;
    // Both come from a header the sync test accepted.
    assert(state->fscod < std::size(t::hearing_threshold));
    assert(rate_shift <= 3);
    assert(start <= end && end <= BLOCK_SAMPLES);

    const int fdecay = (63 + 20 * fdcycod) >> rate_shift;
    const int sdecay = (15 + 2 * sdcycod) >> rate_shift;
    const int fgain = 128 * ((alloc->fsnroffst_fgaincod & 7) + 1);
    const int fsnroffst = alloc->fsnroffst_fgaincod >> 3;
    const int sgain = t::slow_gain[sgaincod];
    const int floorlevel = t::floor_level[floorcod];

    const std::uint8_t* exp = envelope->exp;
    const band_masking m{
        t::knee_level[dbpbcod],
        floorlevel - 64 * state->csnroffst - 4 * fsnroffst + 960,
        -(floorlevel >> 5) - t::lowest_code_index,
        rate_shift,
        high_efficiency ? t::hebap_by_index.data() : t::code_by_index.data(),
        t::hearing_threshold[state->fscod],
        alloc->deltbae == 2 ? no_delta.data() : alloc->deltba,
        exp,
        envelope->bap,
    };

    int b = start;
    int band = bndstart;
    if (start == 0) {
        // Bins 0..19 are bands of one bin each. First the bins that follow
        // their own level alone: 0 to 2, and on up to 6 while the exponents
        // keep rising (the spectrum falling).
        int lowcomp = 0;
        int e;
        do {
            if (b < end - 1) lowcomp = update_lowcomp(lowcomp, 384, exp, b);
            e = 128 * exp[b];
            finish_band(m, b, e, e + fgain + lowcomp, b, b + 1);
            ++b;
        } while (b <= 2 || (b <= 6 && exp[b] > exp[b - 1]));
        fastleak = e + fgain;
        slowleak = e + sgain;

        for (; b <= 6; ++b) {
            if (b < end - 1) lowcomp = update_lowcomp(lowcomp, 384, exp, b);
            e = 128 * exp[b];
            fastleak = std::min(fastleak + fdecay, e + fgain);
            slowleak = std::min(slowleak + sdecay, e + sgain);
            finish_band(m, b, e, std::min(fastleak + lowcomp, slowleak), b, b + 1);
        }
        if (end == 7) return;  // LFE

        // A channel may end inside the one-bin bands (coupled channels under
        // enhanced coupling from bin 13); its last bin, as the LFE's, takes
        // no compensation from a next bin.
        const int one_bin_end = std::min(end, t::first_banded);
        for (; b < one_bin_end; ++b) {
            if (b < end - 1) lowcomp = update_lowcomp(lowcomp, 320, exp, b);
            e = 128 * exp[b];
            fastleak = std::min(fastleak + fdecay, e + fgain);
            slowleak = std::min(slowleak + sdecay, e + sgain);
            finish_band(m, b, e, std::min(fastleak + lowcomp, slowleak), b, b + 1);
        }
        if (b == end) return;

        // What is left of the compensation fades out over bins 20 and 21.
        while (lowcomp > 128) {
            lowcomp -= 128;
            e = 128 * exp[b];
            fastleak = std::min(fastleak + fdecay, e + fgain);
            slowleak = std::min(slowleak + sdecay, e + sgain);
            finish_band(m, b, e, std::min(fastleak + lowcomp, slowleak), b, b + 1);
            ++b;
        }
        band = b;
    }

    auto finish = [&](int j, int v, int first, int last) {
        fastleak = std::min(fastleak + fdecay, v + fgain);
        slowleak = std::min(slowleak + sdecay, v + sgain);
        finish_band(m, j, v, std::min(fastleak, slowleak), first, last);
    };
    // A coupling channel that starts below the banded bins (enhanced
    // coupling from bin 13) has bands of one bin up to there.
    if (b < t::first_banded) {
        for (; b < t::first_banded; ++b) finish(b, 128 * exp[b], b, b + 1);
        band = b;
    }

    // Banded part: each band's level is the log-sum of its bins (from `start`
    // on when the coupling channel begins inside a band). Two bands at a time:
    // their sums are independent chains, so they are formed side by side,
    // each in its own bin order, and the bands are then finished in order.
    int i = b;
    do {
        const int last = std::min<int>(end, t::band_end[band - t::first_banded]);
        if (last >= end) {
            std::int64_t sum = 128 * exp[i];
            for (int k = i + 1; k < last; ++k) sum = t::log_add_by_difference(sum, 128 * exp[k]);
            finish(band, static_cast<int>(sum), i, last);
            break;
        }
        const int second_last = std::min<int>(end, t::band_end[band + 1 - t::first_banded]);
        const int length = last - i, second_length = second_last - last;
        std::int64_t sum = 128 * exp[i];
        std::int64_t second_sum = 128 * exp[last];
        const int common = std::min(length, second_length);
        for (int n = 1; n < common; ++n) {
            sum = t::log_add_by_difference(sum, 128 * exp[i + n]);
            second_sum = t::log_add_by_difference(second_sum, 128 * exp[last + n]);
        }
        for (int n = common; n < length; ++n) sum = t::log_add_by_difference(sum, 128 * exp[i + n]);
        for (int n = common; n < second_length; ++n)
            second_sum = t::log_add_by_difference(second_sum, 128 * exp[last + n]);
        finish(band, static_cast<int>(sum), i, last);
        finish(band + 1, static_cast<int>(second_sum), last, second_last);
        band += 2;
        i = second_last;
    } while (i < end);
}

}  // namespace ombrel
