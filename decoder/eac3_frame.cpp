// E-AC-3 bit stream information and audio frame fields, in bitstream order.
#include "decoder/eac3_frame.h"

#include <array>
#include <bit>

#include "decoder/bit_reader.h"
#include "decoder/block_fields.h"
#include "decoder/eac3_tables.h"
#include "decoder/tables.h"

namespace ombrel {
namespace {

// Mix levels by their 3-bit codes: +3 dB down to -6 dB in 1.5 dB steps, then
// off. Surround codes 0..2 are reserved and read as the highest defined level.
constexpr std::array<audio_sample, 8> centre_mix_level = {
    1.4142135623730951, 1.1892071150027210, 1.0, 0.8408964152537145,
    0.7071067811865476, 0.5946035575013605, 0.5, 0.0};
constexpr std::array<audio_sample, 8> surround_mix_level = {0.8408964152537145,
                                                            0.8408964152537145,
                                                            0.8408964152537145,
                                                            0.8408964152537145,
                                                            0.7071067811865476,
                                                            0.5946035575013605,
                                                            0.5,
                                                            0.0};
// Levels when the stream does not say: the nominal -4.5 dB centre and -6 dB
// surround levels that AC-3 streams carry as their middle codes.
constexpr audio_sample default_centre_mix_level = 0.5946035575013605;
constexpr audio_sample default_surround_mix_level = 0.5;

// Bits past what one read takes, 16 at a time.
void skip_bits(decoder_state* state, unsigned n) {
    for (; n > 16; n -= 16) bits_skip(state, 16);
    if (n) bits_skip(state, n);
}

// Optional field: a flag, then `bits` bits when it is set.
void skip_if_flagged(decoder_state* state, unsigned bits) {
    if (bits_read(state, 1)) skip_bits(state, bits);
}

// A code of up to 7 bits, as the metadata record keeps it.
std::int8_t read_code(decoder_state* state, unsigned bits) {
    return static_cast<std::int8_t>(bits_read(state, bits));
}

void read_mixing_metadata(decoder_state* state, const sync_info& info, eac3_mix_levels* levels) {
    eac3_metadata& m = state->eac3_meta;
    const int acmod = info.acmod;
    if (acmod > LAYOUT_2_0) m.dmixmod = read_code(state, 2);
    if ((acmod & 1) && acmod > LAYOUT_2_0) {
        m.ltrtcmixlev = read_code(state, 3);
        m.lorocmixlev = read_code(state, 3);
        levels->ltrt_clev = centre_mix_level[m.ltrtcmixlev];
        levels->loro_clev = centre_mix_level[m.lorocmixlev];
    }
    if (acmod & 4) {
        m.ltrtsurmixlev = read_code(state, 3);
        m.lorosurmixlev = read_code(state, 3);
        levels->ltrt_slev = surround_mix_level[m.ltrtsurmixlev];
        levels->loro_slev = surround_mix_level[m.lorosurmixlev];
    }
    if (info.lfeon && bits_read(state, 1)) m.lfemixlevcod = read_code(state, 5);
    if (info.strmtyp != STREAM_INDEPENDENT) return;
    skip_if_flagged(state, 6);                            // pgmscl
    if (acmod == LAYOUT_DUAL) skip_if_flagged(state, 6);  // pgmscl2
    skip_if_flagged(state, 6);                            // extpgmscl
    switch (bits_read(state, 2)) {                        // mixdef
        case 1:
            bits_skip(state, 5);
            break;  // premixcmpsel, drcsrc, premixcmpscl
        case 2:
            bits_skip(state, 12);
            break;  // mixdata
        case 3:
            skip_bits(state, 8 * (bits_read(state, 5) + 2));
            break;  // mixdeflen, mixdata
        default:
            break;
    }
    if (acmod < LAYOUT_2_0) {
        skip_if_flagged(state, 14);                            // panmean, paninfo
        if (acmod == LAYOUT_DUAL) skip_if_flagged(state, 14);  // panmean2, paninfo2
    }
    if (bits_read(state, 1)) {  // frmmixcfginfoe
        if (info.blocks == 1) {
            bits_skip(state, 5);
        } else {
            for (int b = 0; b < info.blocks; ++b) skip_if_flagged(state, 5);  // blkmixcfginfo
        }
    }
}

void read_informational_metadata(decoder_state* state, const sync_info& info,
                                 eac3_mix_levels* levels) {
    const int acmod = info.acmod;
    bits_skip(state, 5);  // bsmod, copyrightb, origbs
    if (acmod == LAYOUT_2_0) {
        state->eac3_meta.dsurmod = read_code(state, 2);
        if (state->eac3_meta.dsurmod == 2) levels->layout = LAYOUT_SURROUND;
        bits_skip(state, 2);  // dheadphonmod
    }
    if (acmod >= LAYOUT_2_2) bits_skip(state, 2);         // dsurexmod
    skip_if_flagged(state, 8);                            // mixlevel, roomtyp, adconvtyp
    if (acmod == LAYOUT_DUAL) skip_if_flagged(state, 8);  // the same for channel 2
    if (info.sample_rate >= 32000) bits_skip(state, 1);   // sourcefscod, not at the half rates
}

// The exponent strategies of every block, the LFE's included, then the
// converter's. Returns the number of blocks with coupling.
int read_exponent_strategies(decoder_state* state, const sync_info& info, bool expstre) {
    eac3_frame_info& f = state->eac3_frame;
    const int nfchans = channel_count[info.acmod];
    const int blocks = info.blocks;
    const int ncplblks = std::popcount(static_cast<unsigned>(f.cplinu));
    if (expstre) {
        for (int b = 0; b < blocks; ++b) {
            f.cplexpstr[b] =
                ((f.cplinu >> b) & 1) ? static_cast<std::uint8_t>(bits_read(state, 2)) : 0;
            for (int ch = 0; ch < nfchans; ++ch)
                f.chexpstr[b][ch] = static_cast<std::uint8_t>(bits_read(state, 2));
        }
    } else {
        // Six blocks: one frame strategy code per channel.
        const unsigned cpl_code = ncplblks > 0 ? bits_read(state, 5) : 0;
        for (int b = 0; b < blocks; ++b)
            f.cplexpstr[b] = ((f.cplinu >> b) & 1) ? frame_exponent_strategy[cpl_code][b] : 0;
        for (int ch = 0; ch < nfchans; ++ch) {
            const unsigned code = bits_read(state, 5);
            for (int b = 0; b < blocks; ++b) f.chexpstr[b][ch] = frame_exponent_strategy[code][b];
        }
    }
    for (int b = 0; b < blocks; ++b)
        f.lfeexpstr[b] = info.lfeon ? static_cast<std::uint8_t>(bits_read(state, 1)) : 0;
    if (info.strmtyp == STREAM_INDEPENDENT && (blocks == 6 || bits_read(state, 1)))
        skip_bits(state, 5 * nfchans);  // convexpstr
    return ncplblks;
}

// The adaptive hybrid transform flags exist for channels that send
// exponents in one block only. Returns the channels that use it, as a mask.
unsigned read_aht_flags(decoder_state* state, const sync_info& info, int ncplblks) {
    const eac3_frame_info& f = state->eac3_frame;
    const int nfchans = channel_count[info.acmod];
    auto regions = [&info](auto strategy) {
        int n = 0;
        for (int b = 0; b < info.blocks; ++b) n += strategy(b) != 0;
        return n;
    };
    // The coupling channel's count takes the blocks that resend the coupling
    // strategy too.
    unsigned in_use = 0;
    if (ncplblks == 6 &&
        regions([&f](int b) { return f.cplexpstr[b] || ((f.cplstre >> b) & 1); }) == 1)
        in_use |= bits_read(state, 1) * MASK_CPL;
    for (int ch = 0; ch < nfchans; ++ch)
        if (regions([&f, ch](int b) { return f.chexpstr[b][ch]; }) == 1)
            in_use |= bits_read(state, 1) << ch;
    if (info.lfeon && regions([&f](int b) { return f.lfeexpstr[b]; }) == 1)
        in_use |= bits_read(state, 1) * MASK_LFE;
    return in_use;
}

}  // namespace

int read_eac3_frame_info(decoder_state* state, const sync_info& info, eac3_mix_levels* levels) {
    const int acmod = info.acmod;
    const int nfchans = channel_count[acmod];
    const int blocks = info.blocks;
    levels->layout = acmod;
    levels->loro_clev = levels->ltrt_clev =
        (acmod & 1) && acmod > LAYOUT_2_0 ? default_centre_mix_level : 0.0;
    levels->loro_slev = levels->ltrt_slev = (acmod & 4) ? default_surround_mix_level : 0.0;

    state->eac3_meta = no_eac3_metadata;

    // bsi, from bsid on (the header test read what comes before).
    bits_skip(state, 5);  // bsid
    state->dialnorm[0] = read_code(state, 5);
    skip_if_flagged(state, 8);  // compr
    if (acmod == LAYOUT_DUAL) {
        state->dialnorm[1] = read_code(state, 5);
        skip_if_flagged(state, 8);  // compr2
    }
    state->chanmap = 0;
    if (info.strmtyp == STREAM_DEPENDENT && bits_read(state, 1))  // chanmape
        state->chanmap = static_cast<std::uint16_t>(bits_read(state, 16));
    if (bits_read(state, 1)) read_mixing_metadata(state, info, levels);
    if (bits_read(state, 1)) read_informational_metadata(state, info, levels);
    if (info.strmtyp == STREAM_INDEPENDENT && blocks != 6) bits_skip(state, 1);  // convsync
    if (info.strmtyp == STREAM_CONVERTED && (blocks == 6 || bits_read(state, 1)))
        bits_skip(state, 6);                                                   // frmsizecod
    if (bits_read(state, 1)) skip_bits(state, 8 * (bits_read(state, 6) + 1));  // addbsi

    // audfrm.
    eac3_frame_info& f = state->eac3_frame;
    bool expstre = true, ahte = false;
    if (blocks == 6) {
        expstre = bits_read(state, 1);
        ahte = bits_read(state, 1);
    }
    f.snroffststr = static_cast<std::uint8_t>(bits_read(state, 2));
    const bool transproce = bits_read(state, 1);
    f.blkswe = static_cast<std::uint8_t>(bits_read(state, 1));
    f.dithflage = static_cast<std::uint8_t>(bits_read(state, 1));
    f.bamode = static_cast<std::uint8_t>(bits_read(state, 1));
    f.frmfgaincode = static_cast<std::uint8_t>(bits_read(state, 1));
    f.dbaflde = static_cast<std::uint8_t>(bits_read(state, 1));
    f.skipflde = static_cast<std::uint8_t>(bits_read(state, 1));
    const bool spxattene = bits_read(state, 1);

    f.cplstre = 0;
    f.cplinu = 0;
    if (acmod > LAYOUT_1_0) {
        f.cplstre = 1;
        f.cplinu = static_cast<std::uint8_t>(bits_read(state, 1));
        for (int b = 1; b < blocks; ++b) {
            const unsigned previous = (f.cplinu >> (b - 1)) & 1;
            if (bits_read(state, 1)) {
                f.cplstre |= 1u << b;
                f.cplinu |= bits_read(state, 1) << b;
            } else {
                f.cplinu |= previous << b;
            }
        }
    }
    const int ncplblks = read_exponent_strategies(state, info, expstre);
    f.aht_in_use = static_cast<std::uint8_t>(ahte ? read_aht_flags(state, info, ncplblks) : 0);
    f.aht_pending = f.aht_in_use;
    f.block_failed = 0;

    if (f.snroffststr == 0) {
        f.frmcsnroffst = static_cast<std::uint8_t>(bits_read(state, 6));
        f.frmfsnroffst = static_cast<std::uint8_t>(bits_read(state, 4));
    }
    // Transient pre-noise processing (chintransproc, then transprocloc and
    // transproclen) is an optional post-process; it is read past, not applied.
    if (transproce)
        for (int ch = 0; ch < nfchans; ++ch) skip_if_flagged(state, 10 + 8);
    for (int ch = 0; ch < nfchans; ++ch)  // chinspxatten, spxattencod
        f.spxattencod[ch] =
            spxattene && bits_read(state, 1) ? static_cast<std::int8_t>(bits_read(state, 5)) : -1;
    if (blocks > 1 && bits_read(state, 1)) {  // blkstrtinfoe
        const unsigned words = static_cast<unsigned>(info.frame_bytes / 2);
        skip_bits(state, (blocks - 1) * (4 + std::bit_width(words - 1)));
    }
    f.convsnroffst_present = info.strmtyp == STREAM_INDEPENDENT;
    f.first_cpl_coords = 0x1F;
    f.first_cpl_leak = 1;
    f.ecplinu = 0;
    // A frame depends on no frame before it: a block that reuses delta bit
    // allocation before any block of the frame sent one reuses none.
    clear_deltas(&state->cpl_alloc);
    for (auto& a : state->fbw_alloc) clear_deltas(&a);

    // Without bamode the blocks use the default allocation parameters:
    // sdcycod 2, fdcycod 1, sgaincod 1, dbpbcod 2, floorcod 7.
    if (!f.bamode) state->bit_alloc_codes = 2 << 9 | 1 << 7 | 1 << 5 | 2 << 3 | 7;
    return 0;
}

}  // namespace ombrel
