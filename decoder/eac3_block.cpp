// E-AC-3 audio block side information, in bitstream order. The frame's
// audio frame fields say which block fields exist; the fields themselves
// are read as in AC-3 blocks (block_fields.h).
#include "decoder/bit_reader.h"
#include "decoder/block_fields.h"
#include "decoder/decoder_state.h"
#include "decoder/enhanced_coupling.h"
#include "decoder/spectral_extension.h"
#include "decoder/tables.h"

namespace ombrel {
namespace {

// Fast gain code of every channel in a block that sends none.
constexpr unsigned default_fgaincod = 4;

// The SNR offsets and fast gain codes of one block. Channels whose packed
// values change are added to *mask; a new coarse offset changes them all.
void read_snr_offsets_and_gains(decoder_state* state, int nfchans, bool cplinu, unsigned* mask) {
    const eac3_frame_info& f = state->eac3_frame;
    const int blk = state->block_index;
    // Coupling, the full-bandwidth channels, LFE.
    alloc_params* const channel[7] = {
        &state->cpl_alloc,    &state->fbw_alloc[0], &state->fbw_alloc[1], &state->fbw_alloc[2],
        &state->fbw_alloc[3], &state->fbw_alloc[4], &state->lfe_alloc};
    const unsigned bit[7] = {MASK_CPL, 1, 2, 4, 8, 16, MASK_LFE};
    const bool present[7] = {cplinu,      nfchans > 0, nfchans > 1,      nfchans > 2,
                             nfchans > 3, nfchans > 4, state->lfeon != 0};

    unsigned fsnroffst[7];
    for (int c = 0; c < 7; ++c) fsnroffst[c] = channel[c]->fsnroffst_fgaincod >> 3;
    unsigned csnroffst = state->csnroffst;
    if (f.snroffststr == 0) {
        csnroffst = f.frmcsnroffst;
        for (auto& v : fsnroffst) v = f.frmfsnroffst;
    } else if (blk == 0 || bits_read(state, 1)) {  // snroffste
        csnroffst = bits_read(state, 6);
        if (f.snroffststr == 1) {
            const unsigned blkfsnroffst = bits_read(state, 4);
            for (auto& v : fsnroffst) v = blkfsnroffst;
        } else {
            for (int c = 0; c < 7; ++c)
                if (present[c]) fsnroffst[c] = bits_read(state, 4);
        }
    }
    const bool fgaincode = f.frmfgaincode && bits_read(state, 1);

    if (csnroffst != state->csnroffst) *mask = MASK_ALL;
    state->csnroffst = static_cast<std::uint8_t>(csnroffst);
    // Offsets that apply to every channel reach those not in use too, so a
    // coupling channel that starts later without new offsets has them.
    for (int c = 0; c < 7; ++c) {
        const unsigned fgaincod = !present[c] ? channel[c]->fsnroffst_fgaincod & 7u
                                  : fgaincode ? bits_read(state, 3)
                                              : default_fgaincod;
        const auto packed = static_cast<std::uint8_t>(fsnroffst[c] << 3 | fgaincod);
        if (present[c] && packed != channel[c]->fsnroffst_fgaincod) *mask |= bit[c];
        channel[c]->fsnroffst_fgaincod = packed;
    }
}

}  // namespace

int read_eac3_block_side_info(decoder_state* state, block_flags* flags) {
    eac3_frame_info& f = state->eac3_frame;
    const int blk = state->block_index;
    const int acmod = state->acmod;
    const int nfchans = channel_count[acmod];

    for (int i = 0; i < nfchans; ++i)
        flags->blksw[i] = f.blkswe ? static_cast<std::uint8_t>(bits_read(state, 1)) : 0;
    for (int i = 0; i < nfchans; ++i)
        flags->dithflag[i] = f.dithflage ? static_cast<std::uint8_t>(bits_read(state, 1)) : 1;

    // 1+1 carries one word per programme; the second one wins.
    read_dynrng(state);
    if (acmod == LAYOUT_DUAL) read_dynrng(state);

    if ((blk == 0 || bits_read(state, 1)) && read_spx_strategy(state, nfchans))  // spxstre
        return 1;
    if (state->spx.in_use) read_spx_coordinates(state, nfchans);

    const bool cplinu = (f.cplinu >> blk) & 1;
    if ((f.cplstre >> blk) & 1) {
        if (cplinu) {
            f.ecplinu = static_cast<std::uint8_t>(bits_read(state, 1));
            if (acmod == LAYOUT_2_0) {
                state->chincpl = 3;
            } else {
                state->chincpl = 0;
                for (int i = 0; i < nfchans; ++i) state->chincpl |= bits_read(state, 1) << i;
            }
            state->phsflginu = 0;
            if (f.ecplinu) {
                if (read_enhanced_coupling_range(state)) return 1;
            } else {
                if (acmod == LAYOUT_2_0)
                    state->phsflginu = static_cast<std::uint8_t>(bits_read(state, 1));
                if (read_coupling_range(state, true)) return 1;
            }
        } else {
            state->chincpl = 0;
            f.ecplinu = 0;
            f.first_cpl_coords = 0x1F;
            f.first_cpl_leak = 1;
        }
    }
    if (cplinu) {
        const unsigned implicit = f.first_cpl_coords & state->chincpl;
        if (!f.ecplinu)
            read_coupling_coordinates(state, nfchans, implicit, true);
        else if (read_enhanced_coupling_params(state, nfchans, implicit))
            return 1;
        f.first_cpl_coords = static_cast<std::uint8_t>(~state->chincpl & 0x1F);
    }
    if (acmod == LAYOUT_2_0 && (blk == 0 || bits_read(state, 1)))  // rematstr
        read_rematrixing_flags(state);

    unsigned chexpstr[5];
    for (int i = 0; i < nfchans; ++i) chexpstr[i] = f.chexpstr[blk][i];
    unsigned mask = blk == 0 ? MASK_ALL : 0u;
    if (read_exponents(state, nfchans, cplinu ? f.cplexpstr[blk] : 0, chexpstr,
                       state->lfeon ? f.lfeexpstr[blk] : 0, &mask))
        return 1;

    if (f.bamode && bits_read(state, 1)) {  // baie
        mask = MASK_ALL;
        state->bit_alloc_codes = static_cast<std::uint16_t>(bits_read(state, 11));
    }
    read_snr_offsets_and_gains(state, nfchans, cplinu, &mask);
    if (f.convsnroffst_present && bits_read(state, 1)) bits_skip(state, 10);  // convsnroffst
    if (cplinu && (f.first_cpl_leak || bits_read(state, 1))) {                // cplleake
        f.first_cpl_leak = 0;
        mask |= MASK_CPL;
        read_coupling_leak(state);
    }
    if (f.dbaflde && bits_read(state, 1)) {  // deltbaie
        mask = MASK_ALL;
        if (read_delta_allocation(state, nfchans)) return 1;
    }

    if (mask) allocate_bits(state, nfchans, mask);

    if (f.skipflde && bits_read(state, 1)) skip_field(state);  // skiple
    return 0;
}

}  // namespace ombrel
