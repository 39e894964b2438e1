// Enhanced coupling shares the coupling channel, its exponents, allocation
// and mantissas with standard coupling; only its bands and each channel's
// parameters are its own. Of the synthesis, what is decoded is the part that
// needs no rebuilt carrier: a channel is its amplitude times the coupling
// channel, negated at a half-turn angle. Everything else fails the block.
#include "decoder/enhanced_coupling.h"

#include <algorithm>
#include <cstring>

#include "decoder/bit_allocation_tables.h"
#include "decoder/bit_reader.h"
#include "decoder/eac3_tables.h"

namespace ombrel {
namespace {

// Six-bin sub-bands below bin 37.
constexpr int narrow_subbands = 4;
// The angle codes split a full turn in 64; 32 is a half turn.
constexpr unsigned half_turn = 32;

audio_sample amplitude(unsigned code) {
    return static_cast<audio_sample>(enhanced_coupling_amplitude_mantissa[code]) /
           static_cast<audio_sample>(32 << enhanced_coupling_amplitude_exponent[code]);
}

}  // namespace

int read_enhanced_coupling_range(decoder_state* state) {
    const int begin = enhanced_coupling_begin_subband(static_cast<int>(bits_read(state, 4)));
    // ecplendf; with spectral extension the range ends where the extension
    // begins, and ecplendf is not sent.
    const int end = state->spx.in_use
                        ? enhanced_coupling_subband_of_bin(state->spx.begin)
                        : static_cast<int>(bits_read(state, 4)) + enhanced_coupling_end_offset;
    if (end <= begin) return 1;
    state->cpl_start = enhanced_coupling_subband_start[begin];
    state->cpl_end = enhanced_coupling_subband_start[end];
    state->cpl_start_band =
        static_cast<std::uint8_t>(bit_allocation_tables::band_of_bin(state->cpl_start));
    state->cpl_narrow = static_cast<std::uint8_t>(std::max(0, narrow_subbands - begin));
    state->cplbndstrc = 0;
    state->ncplbnd = static_cast<std::uint8_t>(end - begin);
    const bool sent = bits_read(state, 1);  // ecplbndstrce
    for (int s = begin + 1; s < end; ++s) {
        const bool merged = sent ? s >= enhanced_coupling_first_mergeable && bits_read(state, 1)
                                 : default_enhanced_coupling_band_structure[s] != 0;
        if (merged) {
            --state->ncplbnd;
            state->cplbndstrc |= 1u << (s - begin - 1);
        }
    }
    return 0;
}

int read_enhanced_coupling_params(decoder_state* state, int nfchans, unsigned implicit) {
    enhanced_coupling_params& p = state->eac3_frame.ecpl;
    const int bands = state->ncplbnd;
    const bool interpolated = bits_read(state, 1);  // ecplangleintrp
    bool decodable = true;
    int first = -1;
    for (int ch = 0; ch < nfchans; ++ch) {
        if (!((state->chincpl >> ch) & 1)) continue;
        if (first < 0) first = ch;
        // The first coupled channel is the reference: amplitudes only.
        const bool reference = ch == first;
        const bool implied = (implicit >> ch) & 1;
        const bool param1e = implied || bits_read(state, 1);
        const bool param2e = !reference && (implied || bits_read(state, 1));
        if (param1e)
            for (int b = 0; b < bands; ++b)
                p.amplitude[ch][b] = static_cast<std::uint8_t>(bits_read(state, 5));
        if (param2e) {
            for (int b = 0; b < bands; ++b) {
                p.angle[ch][b] = static_cast<std::uint8_t>(bits_read(state, 6));
                p.chaos[ch][b] = static_cast<std::uint8_t>(bits_read(state, 3));
            }
        } else if (reference) {
            std::memset(p.angle[ch], 0, sizeof p.angle[ch]);
            std::memset(p.chaos[ch], 0, sizeof p.chaos[ch]);
        }
        const bool transient = !reference && bits_read(state, 1);  // ecpltrans

        bool turned = false;
        for (int b = 0; b < bands; ++b) {
            const unsigned angle = p.angle[ch][b];
            if (p.chaos[ch][b] != 0 || (angle != 0 && angle != half_turn)) decodable = false;
            turned = turned || angle != 0;
            const audio_sample a = amplitude(p.amplitude[ch][b]);
            state->cplco[ch][b] = angle == half_turn ? -a : a;
        }
        // Interpolation between equal angles of 0 leaves them 0, whatever its form.
        if (transient || (interpolated && turned)) decodable = false;
    }
    return decodable ? 0 : 1;
}

}  // namespace ombrel
