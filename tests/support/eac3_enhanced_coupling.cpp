/*
 * Turns standard coupling in a frame description into enhanced coupling block by block. Each new
 * strategy is mapped to a begin code and a band structure, then each coupled channel's coordinates
 * become amplitude codes and the 2/0 phase flags become angles. Strategy, band count, signs and
 * first-coordinate marks live outside the block loop because later blocks may reuse them, so
 * blocks must be visited in order. Whatever cannot be matched exactly throws.
 */
#include "support/eac3_enhanced_coupling.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "decoder/eac3_tables.h"

namespace ombrel::test {
namespace {

constexpr int fbw_channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
// A full turn is thus 64 angle steps.
constexpr int half_turn = 32;

[[noreturn]] void reject(const std::string& what) {
    throw std::invalid_argument("enhanced coupling twin: " + what);
}

// Enhanced coupling begin code whose first bin is 37 + 12 * cplbegf (the
// sub-band four places on), or -1.
int ecpl_begin_code(int cplbegf) {
    for (int code = 0; code < 16; ++code)
        if (enhanced_coupling_begin_subband(code) == cplbegf + 4) return code;
    return -1;
}

}  // namespace

int ecpl_amplitude_code(int mstrcplco, int cplcoexp, int cplcomant) {
    // The coordinate's gain as the decoder forms it, times 2^-15 per step.
    const double mantissa = cplcoexp == 15 ? cplcomant * 16384.0 : (cplcomant + 16) * 8192.0;
    // For example, mstrcplco 0, cplcoexp 2 and cplcomant 0 give 16 * 8192 / 2^17 = 1.0.
    const double gain = std::ldexp(mantissa, -15 - 3 * mstrcplco - cplcoexp);
    for (int code = 0; code < 32; ++code) {
        const double a = enhanced_coupling_amplitude_mantissa[code] /
                         static_cast<double>(32 << enhanced_coupling_amplitude_exponent[code]);
        // Exact comparison works because both sides are small integers scaled by powers of two,
        // which a double holds without rounding.
        if (a == gain) return code;
    }
    return -1;
}

bool ecpl_has_begin(int cplbegf) {
    return ecpl_begin_code(cplbegf) >= 0;
}

eac3_frame_desc with_enhanced_coupling(const eac3_frame_desc& frame) {
    eac3_frame_desc f = frame;
    f.frmsiz = -1;  // the parameters take other room than the coordinates
    const int nfchans = fbw_channels[f.acmod & 7];
    bool cplinu = false;
    unsigned chincpl = 0;
    int phsflginu = 0, ncplbnd = 0;
    // A channel's first coupled block after an uncoupled one carries coordinates even when cplcoe
    // is not set.
    std::array<bool, 5> firstcplcos;
    firstcplcos.fill(true);
    std::array<bool, 32> right_negated{};  // the sign the right channel's gains have by band
    int spx_begin = 0;                     // first extended bin, 0 without extension
    for (int blk = 0; blk < f.blocks_per_frame(); ++blk) {
        eac3_block_desc& b = f.blocks[blk];
        if (blk == 0 || b.spxstre)
            spx_begin = b.spxinu ? spx_subband_bin(spx_begin_subband(b.spxbegf)) : 0;
        // Block 0 counts as a new strategy whatever cplstre says, and modes with acmod 0 or 1 have
        // no coupling.
        const bool strategy = f.acmod > 1 && (blk == 0 || f.cplstre[blk]);
        if (strategy) {
            cplinu = f.cplinu[blk] != 0;
            if (!cplinu) firstcplcos.fill(true);
        }
        if (!cplinu) continue;
        if (strategy) {
            const int begf = ecpl_begin_code(b.cplbegf);
            if (begf < 0) reject("cplbegf " + std::to_string(b.cplbegf) + " has no twin");
            eac3_ecpl_strategy e;
            e.ecplbegf = begf;
            e.ecplendf = b.cplendf;
            // The same sub-bands are four places on in the enhanced grid.
            // Under spectral extension both ranges end where it begins.
            const int first = b.cplbegf + 4;
            // With cplbegf 2 and cplendf 5 this is 6 sub-bands; an extension starting at bin 133
            // also gives 96 / 12 - 2 = 6.
            const int subbands =
                spx_begin ? (spx_begin - 37) / 12 - b.cplbegf : 3 + b.cplendf - b.cplbegf;
            // Bit s joins sub-band s + 1 of the range to the one before it, so the first sub-band
            // has no bit.
            unsigned merged = 0, by_default = 0;
            for (int s = 0; s < subbands - 1; ++s) {
                const bool join = b.cplbndstrc ? (*b.cplbndstrc >> s) & 1u
                                               : default_coupling_band_structure[b.cplbegf + 1 + s];
                if (join && first + 1 + s < enhanced_coupling_first_mergeable)
                    reject("a merge below the first mergeable sub-band has no twin");
                merged |= static_cast<unsigned>(join) << s;
                by_default |=
                    static_cast<unsigned>(default_enhanced_coupling_band_structure[first + 1 + s])
                    << s;
            }
            // The structure is set only where it differs from the enhanced default for the same
            // sub-bands.
            if (merged != by_default) e.ecplbndstrc = merged;
            // Each merge removes one band: 6 sub-bands with merged 0b00110 leave 4.
            ncplbnd = subbands - __builtin_popcount(merged);
            b.ecpl = e;
            // In 2/0 both channels are coupled and chincpl is not consulted.
            chincpl = f.acmod == 2 ? 3u : b.chincpl;
            phsflginu = f.acmod == 2 ? b.phsflginu : 0;
        }

        // Phase flags come whenever any channel sends coordinates.
        std::array<bool, 5> sent{};
        bool any = false;
        for (int ch = 0; ch < nfchans; ++ch) {
            if (!((chincpl >> ch) & 1u)) {
                firstcplcos[ch] = true;
                continue;
            }
            sent[ch] = firstcplcos[ch] || b.cplco[ch].cplcoe;
            firstcplcos[ch] = false;
            any = any || sent[ch];
        }
        const bool flags = phsflginu && any;
        // New right-channel coordinates drop the old signs, and phase flags then set them afresh.
        // With neither, the signs carry over from the previous block.
        if (sent[1]) right_negated.fill(false);
        if (flags)
            for (int band = 0; band < ncplbnd; ++band)
                right_negated[band] = (b.phsflg >> band) & 1u;

        // Clears whatever the copied block held, since amplitudes are appended below.
        b.ecpl_params = {};
        for (int ch = 0; ch < nfchans; ++ch) {
            if (!((chincpl >> ch) & 1u)) continue;
            const coupling_coords& c = b.cplco[ch];
            eac3_ecpl_channel& e = b.ecpl_params.channel[ch];
            e.param1e = c.cplcoe;
            if (sent[ch]) {
                for (const auto& [cplcoexp, cplcomant] : c.bands) {
                    const int code = ecpl_amplitude_code(c.mstrcplco, cplcoexp, cplcomant);
                    if (code < 0) reject("a coordinate has no amplitude");
                    e.amplitude.push_back(code);
                }
            }
            // Angles and chaos are sized for every coupled channel, also in blocks that send no
            // coordinates.
            e.angle.assign(static_cast<std::size_t>(ncplbnd), 0);
            e.chaos.assign(static_cast<std::size_t>(ncplbnd), 0);
            // Only the right channel of 2/0 turns; it comes after the first.
            if (f.acmod == 2 && ch == 1) {
                // Phase flags can change the angles even when only the left channel sent
                // coordinates.
                e.param2e = sent[1] || flags;
                for (int band = 0; band < ncplbnd; ++band)
                    if (right_negated[band]) e.angle[static_cast<std::size_t>(band)] = half_turn;
            }
        }
    }
    return f;
}

}  // namespace ombrel::test
