// Audio block side information: everything from the block switch flags to
// the skip field, in bitstream order. Whatever a block does not resend stays
// as the previous block (or frame) left it. The fields that E-AC-3 blocks
// share are read here too (block_fields.h).
#include <cmath>
#include <cstring>

#include "decoder/bit_allocation.h"
#include "decoder/bit_allocation_tables.h"
#include "decoder/bit_reader.h"
#include "decoder/block_fields.h"
#include "decoder/decoder_state.h"
#include "decoder/eac3_tables.h"
#include "decoder/exponents.h"
#include "decoder/tables.h"

namespace ombrel {
namespace {

// Parses one block's side information into decoder_state and ends with fresh bit allocation
// wherever an input changed. read_audio_block_side_info drives the sequence: coupling,
// rematrixing, exponents, allocation parameters, then allocate_bits. Each reader consumes bits
// from the shared reader, so a field read out of turn or left unread shifts everything after it.
// Earlier fields also size later ones: coupling sets cpl_start, which bounds the rematrixing bands
// and the coupled channels' endmant. A return of 1 leaves the state partly updated and the reader
// inside the block.
inline int fsnroffst(const alloc_params& a) {
    // The 7-bit word holds fsnroffst in its upper four bits and fgaincod in the lower three: 90
    // gives 11, with 2 left for fgaincod.
    return a.fsnroffst_fgaincod >> 3;
}

}  // namespace

// Without a new word, block_level stays as it was.
void read_dynrng(decoder_state* state) {
    if (!bits_read(state, 1)) return;
    const int x = bits_read_signed(state, 8);
    // Tested only after the word is consumed, so that disabling the feature does not shift the
    // fields that follow.
    if (state->dynrng_enabled != 1) return;
    // The signed byte splits into an exponent of -4..3 and a mantissa of 0..31, so 3 - e stays
    // within 0..7. For x = -1, e is -1 and m is 31, which scales 63 * 8192 by scale_table[4].
    const int e = x >> 5;
    const int m = x & 31;
    audio_sample gain = (m + 32) * 8192 * scale_table[3 - e];
    if (state->dynrng_callback) gain = state->dynrng_callback(gain, state->dynrng_data);
    state->block_level = gain * state->base_level;
}

// Returns 1 when the range would end before it starts, with the stored range untouched. An empty
// range passes and leaves zero bands.
int read_coupling_range(decoder_state* state, bool eac3) {
    const int cplbegf = static_cast<int>(bits_read(state, 4));
    // Sub-bands are 12 bins wide. cplbegf 0 with cplendf 0 gives bins 37 to 73, three sub-bands;
    // the largest end is 73 + 12 * 15 = 253, which still fits the 8-bit field.
    const int start = 37 + 12 * cplbegf;
    // With spectral extension in use coupling ends where the extension
    // begins, and cplendf is not sent.
    const int end = state->spx.in_use ? state->spx.begin : 73 + 12 * bits_read(state, 4);
    const int ncplsubnd = (end - start) / 12;
    if (end < start) return 1;
    state->ncplbnd = static_cast<std::uint8_t>(ncplsubnd);
    state->cplbndstrc = 0;
    state->cpl_start = static_cast<std::uint8_t>(start);
    state->cpl_start_band =
        static_cast<std::uint8_t>(bit_allocation_tables::band_of_bin(state->cpl_start));
    state->cpl_narrow = 0;
    state->cpl_end = static_cast<std::uint8_t>(end);
    // E-AC-3 may leave the structure out (cplbndstrce 0) for the default one.
    const bool sent = !eac3 || bits_read(state, 1);
    // The first sub-band always opens a band, so there is one flag fewer than sub-bands. Bit s set
    // joins sub-band s + 1 to the one before it: four sub-bands with flags 0, 1, 0 give three
    // bands and cplbndstrc 2. The default table is indexed by absolute sub-band, hence the cplbegf
    // offset.
    for (int s = 0; s < ncplsubnd - 1; ++s) {
        const bool merged =
            sent ? bits_read(state, 1) : default_coupling_band_structure[cplbegf + 1 + s];
        if (merged) {
            --state->ncplbnd;
            state->cplbndstrc |= 1u << s;
        }
    }
    return 0;
}

namespace {

// Returns 1 when coupling is switched on in a mode that cannot couple, or
// when the coupling range would end before it starts.
int read_coupling_strategy(decoder_state* state, int nfchans) {
    // Cleared first because the flags below are ORed in, and so that cplinu 0 leaves every channel
    // uncoupled.
    state->chincpl = 0;
    if (!bits_read(state, 1)) return 0;  // cplinu 0: coupling off
    for (int i = 0; i < nfchans; ++i) state->chincpl |= bits_read(state, 1) << i;
    if (state->acmod == LAYOUT_DUAL || state->acmod == LAYOUT_1_0) return 1;
    if (state->acmod == LAYOUT_2_0)
        state->phsflginu = static_cast<std::uint8_t>(bits_read(state, 1));
    return read_coupling_range(state, false);
}

}  // namespace

// Bit i of implicit marks a channel whose coordinates follow with no cplcoe bit in front. ncplbnd
// must already be set, as it gives the number of coordinates per channel.
void read_coupling_coordinates(decoder_state* state, int nfchans, unsigned implicit, bool eac3) {
    bool any = false;
    for (int i = 0; i < nfchans; ++i) {
        if (!((state->chincpl >> i) & 1)) continue;
        // cplcoe 0 keeps the previous coordinates.
        if (!((implicit >> i) & 1) && !bits_read(state, 1)) continue;
        any = true;
        const unsigned mstrcplco = bits_read(state, 2);
        for (int b = 0; b < state->ncplbnd; ++b) {
            // Below exponent 15 the mantissa has an implied leading one (16..31 times 8192); at 15
            // it is used bare with twice the weight, which allows a coordinate of zero. The table
            // index reaches at most 3 * 3 + 15 = 24.
            const unsigned cplcoexp = bits_read(state, 4);
            const unsigned cplcomant = bits_read(state, 4);
            const audio_sample m = cplcoexp == 15 ? cplcomant * 16384.0 : (cplcomant + 16) * 8192.0;
            state->cplco[i][b] = m * scale_table[3 * mstrcplco + cplcoexp];
        }
    }
    // Phase flags are sent only when some channel got new coordinates. If that was channel 0
    // alone, channel 1 still carries its earlier signs: E-AC-3 sets the sign outright, while the
    // other path negates whatever is there.
    if (state->acmod == LAYOUT_2_0 && state->phsflginu && any) {
        for (int b = 0; b < state->ncplbnd; ++b) {
            const bool flip = bits_read(state, 1);
            audio_sample& c = state->cplco[1][b];
            if (eac3)
                c = flip ? -std::fabs(c) : std::fabs(c);
            else if (flip)
                c = -c;
        }
    }
}

// Needs this block's coupling state, since the number of flags depends on where coupling or the
// extension begins.
void read_rematrixing_flags(decoder_state* state) {
    state->rematflg = 0;
    const int end = state->chincpl      ? state->cpl_start
                    : state->spx.in_use ? state->spx.begin
                                        : rematrix_band_end.back();
    if (end <= rematrix_start) return;  // enhanced coupling from bin 13 leaves no band
    int r = 0;
    // The test looks at the band just read, so a band that end cuts through still has its flag
    // read. With neither coupling nor extension, end equals the last table entry and the loop
    // stops there.
    do {
        state->rematflg |= bits_read(state, 1) << r;
    } while (rematrix_band_end[r++] < end);
}

namespace {

// Returns 1 when a segment would run past the last band.
int read_delta_segments(decoder_state* state, alloc_params* alloc) {
    // Bands outside the segments must end up with no adjustment, so values from an earlier block
    // are cleared.
    std::memset(alloc->deltba, 0, sizeof alloc->deltba);
    const unsigned deltnseg = bits_read(state, 3);
    int band = 0;
    for (unsigned seg = 0; seg <= deltnseg; ++seg) {
        // Offsets count from the end of the previous segment: offset 10 with length 3, then offset
        // 2, starts the second at band 15. An empty segment still moves the position by its
        // offset.
        band += static_cast<int>(bits_read(state, 5));
        const int len = static_cast<int>(bits_read(state, 4));
        const int code = static_cast<int>(bits_read(state, 3));
        if (len == 0) continue;
        if (band + len > 50) return 1;
        // Codes 0..3 become -4..-1 and 4..7 become 1..4; zero has no code.
        const auto value = static_cast<std::int8_t>(code < 4 ? code - 4 : code - 3);
        for (int k = 0; k < len; ++k) alloc->deltba[band + k] = value;
        band += len;
    }
    return 0;
}

}  // namespace

// Strategy 0 means reuse: that channel keeps its exponents and endmant, and its mask bit is not
// set here. Bits are only added to mask, which tells allocate_bits what to recompute.
int read_exponents(decoder_state* state, int nfchans, unsigned cplexpstr, const unsigned* chexpstr,
                   unsigned lfeexpstr, unsigned* mask) {
    // Bandwidth codes for all channels precede the first exponent, so this cannot be merged with
    // the exponent loop below.
    for (int i = 0; i < nfchans; ++i) {
        if (!chexpstr[i]) continue;
        if ((state->chincpl >> i) & 1) {
            state->endmant[i] = state->cpl_start;
        } else if ((state->spx.channels >> i) & 1) {
            state->endmant[i] = state->spx.begin;
        } else {
            const unsigned chbwcod = bits_read(state, 6);
            // Code 60 gives 73 + 180 = 253; 61 would give 256, which wraps to 0 in the 8-bit
            // endmant.
            if (chbwcod > 60) return 1;
            state->endmant[i] = static_cast<std::uint8_t>(73 + 3 * chbwcod);
        }
    }

    if (cplexpstr) {
        *mask |= MASK_CPL;
        // Bins per group: 3, 6 or 12 for strategies 1, 2 and 3.
        const int g = 3 << (cplexpstr - 1);
        const int groups = (state->cpl_end - state->cpl_start) / g;
        // This value is only the starting reference for the deltas. Unlike exp[0] of the other
        // channels, it is not stored as a bin's exponent.
        const auto cplabsexp = static_cast<std::uint8_t>(bits_read(state, 4));
        if (decode_exponents(state, static_cast<int>(cplexpstr), groups,
                             static_cast<std::uint8_t>(cplabsexp * 2),
                             state->cpl_envelope.exp + state->cpl_start))
            return 1;
    }
    for (int i = 0; i < nfchans; ++i) {
        if (!chexpstr[i]) continue;
        *mask |= 1u << i;
        const int g = 3 << (chexpstr[i] - 1);
        // Rounds up so that the groups cover bins 1 to endmant - 1: endmant 253 gives 84, 42 or 21
        // groups. The last group may write past endmant, as with endmant 76 and strategy 3, where
        // 7 groups fill 84 exponents for 75 bins.
        const int groups = (state->endmant[i] - 4 + g) / g;
        std::uint8_t* exp = state->fbw_envelope[i].exp;
        exp[0] = static_cast<std::uint8_t>(bits_read(state, 4));
        if (decode_exponents(state, static_cast<int>(chexpstr[i]), groups, exp[0], exp + 1))
            return 1;
        bits_skip(state, 2);  // gainrng
    }
    if (lfeexpstr) {
        *mask |= MASK_LFE;
        std::uint8_t* exp = state->lfe_envelope.exp;
        exp[0] = static_cast<std::uint8_t>(bits_read(state, 4));
        // Two groups of three after exp[0] make the seven bins that allocate_bits uses for the
        // LFE.
        if (decode_exponents(state, 1, 2, exp[0], exp + 1)) return 1;
    }
    return 0;
}

void read_coupling_leak(decoder_state* state) {
    state->cpl_fastleak = static_cast<std::uint8_t>(9 - bits_read(state, 3));
    state->cpl_slowleak = static_cast<std::uint8_t>(9 - bits_read(state, 3));
}

// All deltbae codes come before any segments, hence the separate passes. Only code 1 carries
// segments; with other codes deltba is left as it was.
int read_delta_allocation(decoder_state* state, int nfchans) {
    if (state->chincpl) state->cpl_alloc.deltbae = static_cast<std::uint8_t>(bits_read(state, 2));
    for (int i = 0; i < nfchans; ++i)
        state->fbw_alloc[i].deltbae = static_cast<std::uint8_t>(bits_read(state, 2));
    if (state->chincpl && state->cpl_alloc.deltbae == 1 &&
        read_delta_segments(state, &state->cpl_alloc))
        return 1;
    for (int i = 0; i < nfchans; ++i)
        if (state->fbw_alloc[i].deltbae == 1 && read_delta_segments(state, &state->fbw_alloc[i]))
            return 1;
    return 0;
}

void skip_field(decoder_state* state) {
    const unsigned skipl = bits_read(state, 9);
    for (unsigned i = 0; i < skipl; ++i) bits_skip(state, 8);
}

// Recomputes the codes of the channels in mask from their current exponents and parameters, so it
// must run after all of these are read.
void allocate_bits(decoder_state* state, int nfchans, unsigned mask) {
    // With every SNR offset zero nothing gets bits; that holds for reused
    // exponents too, so all channels are cleared rather than only the masked.
    bool all_zero = state->csnroffst == 0;
    for (int i = 0; i < nfchans; ++i) all_zero = all_zero && fsnroffst(state->fbw_alloc[i]) == 0;
    if (state->chincpl) all_zero = all_zero && fsnroffst(state->cpl_alloc) == 0;
    if (state->lfeon) all_zero = all_zero && fsnroffst(state->lfe_alloc) == 0;
    // Channels under the hybrid transform take the high-efficiency codes.
    // Once their mantissas are read, their codes stay as they were then:
    // they mark the bins that carry none.
    unsigned hybrid = 0, kept = 0;
    if (state->eac3) {
        hybrid = state->eac3_frame.aht_in_use;
        kept = hybrid & ~state->eac3_frame.aht_pending;
        mask &= ~kept;
    }
    if (all_zero) {
        if (!(kept & MASK_CPL))
            std::memset(state->cpl_envelope.bap, 0, sizeof state->cpl_envelope.bap);
        for (int i = 0; i < nfchans; ++i)
            if (!((kept >> i) & 1))
                std::memset(state->fbw_envelope[i].bap, 0, sizeof state->fbw_envelope[i].bap);
        if (!(kept & MASK_LFE))
            std::memset(state->lfe_envelope.bap, 0, sizeof state->lfe_envelope.bap);
        return;
    }
    // MASK_ALL may be passed with coupling or the LFE off, so their presence is checked as well as
    // the mask.
    if (state->chincpl && (mask & MASK_CPL))
        compute_bap(state, &state->cpl_alloc, state->cpl_start_band, state->cpl_start,
                    state->cpl_end, state->cpl_fastleak * 256, state->cpl_slowleak * 256,
                    &state->cpl_envelope, hybrid & MASK_CPL);
    for (int i = 0; i < nfchans; ++i)
        if ((mask >> i) & 1)
            compute_bap(state, &state->fbw_alloc[i], 0, 0, state->endmant[i], 0, 0,
                        &state->fbw_envelope[i], (hybrid >> i) & 1);
    if (state->lfeon && (mask & MASK_LFE))
        compute_bap(state, &state->lfe_alloc, 0, 0, 7, 0, 0, &state->lfe_envelope,
                    hybrid & MASK_LFE);
}

int read_audio_block_side_info(decoder_state* state, block_flags* flags) {
    const int nfchans = channel_count[state->acmod];

    for (int i = 0; i < nfchans; ++i)
        flags->blksw[i] = static_cast<std::uint8_t>(bits_read(state, 1));
    for (int i = 0; i < nfchans; ++i)
        flags->dithflag[i] = static_cast<std::uint8_t>(bits_read(state, 1));

    // 1+1 carries one word per programme; the second one wins.
    read_dynrng(state);
    if (state->acmod == LAYOUT_DUAL) read_dynrng(state);

    // A first bit of 0 keeps the previous coupling strategy, whereas a strategy that is sent can
    // switch coupling off.
    if (bits_read(state, 1) && read_coupling_strategy(state, nfchans)) return 1;
    if (state->chincpl) read_coupling_coordinates(state, nfchans, 0, false);
    if (state->acmod == LAYOUT_2_0 && bits_read(state, 1)) read_rematrixing_flags(state);

    const unsigned cplexpstr = state->chincpl ? bits_read(state, 2) : 0;
    unsigned chexpstr[5];
    for (int i = 0; i < nfchans; ++i) chexpstr[i] = bits_read(state, 2);
    const unsigned lfeexpstr = state->lfeon ? bits_read(state, 1) : 0;

    unsigned mask = 0;
    if (read_exponents(state, nfchans, cplexpstr, chexpstr, lfeexpstr, &mask)) return 1;

    // These codes and the SNR offsets below bear on every channel, so even channels with reused
    // exponents are allocated again.
    if (bits_read(state, 1)) {  // baie
        mask = MASK_ALL;
        state->bit_alloc_codes = static_cast<std::uint16_t>(bits_read(state, 11));
    }
    if (bits_read(state, 1)) {  // snroffste
        mask = MASK_ALL;
        state->csnroffst = static_cast<std::uint8_t>(bits_read(state, 6));
        if (state->chincpl)
            state->cpl_alloc.fsnroffst_fgaincod = static_cast<std::uint8_t>(bits_read(state, 7));
        for (int i = 0; i < nfchans; ++i)
            state->fbw_alloc[i].fsnroffst_fgaincod = static_cast<std::uint8_t>(bits_read(state, 7));
        if (state->lfeon)
            state->lfe_alloc.fsnroffst_fgaincod = static_cast<std::uint8_t>(bits_read(state, 7));
    }
    // The flag is in the stream only while coupling is on, and the leak values affect that channel
    // alone.
    if (state->chincpl && bits_read(state, 1)) {  // cplleake
        mask |= MASK_CPL;
        read_coupling_leak(state);
    }
    if (bits_read(state, 1)) {  // deltbaie
        mask = MASK_ALL;
        if (read_delta_allocation(state, nfchans)) return 1;
    }

    // An empty mask means no input changed, and the codes of the previous block stay in use.
    if (mask) allocate_bits(state, nfchans, mask);

    if (bits_read(state, 1)) skip_field(state);  // skiple
    return 0;
}

}  // namespace ombrel
