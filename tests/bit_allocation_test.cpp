/*
 * Checks compute_bap, which gives frequency bins their allocation codes, against a second
 * calculation written with plain arrays. An allocation_case holds one channel's parameters and
 * exponents; run_compute_bap packs it into the decoder's structures, reference_bap works from it
 * directly, and matches_reference compares the results over 256 bins. Cases come from hand-built
 * edge cases, a seeded generator, and a live decoder read between read_block_side_info and
 * output_audio_block. The last test instead tallies decoded pointers over whole streams and
 * compares the totals with recorded histograms. Reference levels grow with loudness, while log_add
 * and the leak arguments of compute_bap run the other way.
 */
#include "decoder/bit_allocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/bit_allocation_tables.h"
#include "decoder/decoder.h"
#include "decoder/decoder_state.h"
#include "decoder/hybrid_transform_tables.h"
#include "decoder/tables.h"
#include "support/bap_codes.h"

namespace ombrel {
namespace {

// ---------------------------------------------------------------------------
// A plain reference allocation in the usual array formulation: power spectral
// density per bin, integrated band levels, excitation, masking curve, delta
// segments, then the pointer per bin, all on the power scale (larger = louder)
// and with the standard's own tables.

constexpr int hth[3][50] = {
    {0x04d0, 0x04d0, 0x0440, 0x0400, 0x03e0, 0x03c0, 0x03b0, 0x03b0, 0x03a0, 0x03a0,
     0x03a0, 0x03a0, 0x03a0, 0x0390, 0x0390, 0x0390, 0x0380, 0x0380, 0x0370, 0x0370,
     0x0360, 0x0360, 0x0350, 0x0350, 0x0340, 0x0340, 0x0330, 0x0320, 0x0310, 0x0300,
     0x02f0, 0x02f0, 0x02f0, 0x02f0, 0x0300, 0x0310, 0x0340, 0x0390, 0x03e0, 0x0420,
     0x0460, 0x0490, 0x04a0, 0x0460, 0x0440, 0x0440, 0x0520, 0x0800, 0x0840, 0x0840},
    {0x04f0, 0x04f0, 0x0460, 0x0410, 0x03e0, 0x03d0, 0x03c0, 0x03b0, 0x03b0, 0x03a0,
     0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x0390, 0x0390, 0x0390, 0x0380, 0x0380, 0x0380,
     0x0370, 0x0370, 0x0360, 0x0360, 0x0350, 0x0350, 0x0340, 0x0340, 0x0320, 0x0310,
     0x0300, 0x02f0, 0x02f0, 0x02f0, 0x02f0, 0x0300, 0x0320, 0x0350, 0x0390, 0x03e0,
     0x0420, 0x0450, 0x04a0, 0x0490, 0x0460, 0x0440, 0x0480, 0x0630, 0x0840, 0x0840},
    {0x0580, 0x0580, 0x04b0, 0x0450, 0x0420, 0x03f0, 0x03e0, 0x03d0, 0x03c0, 0x03b0,
     0x03b0, 0x03b0, 0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x03a0,
     0x0390, 0x0390, 0x0390, 0x0390, 0x0380, 0x0380, 0x0380, 0x0370, 0x0360, 0x0350,
     0x0340, 0x0330, 0x0320, 0x0310, 0x0300, 0x02f0, 0x02f0, 0x02f0, 0x0300, 0x0310,
     0x0330, 0x0350, 0x03c0, 0x0410, 0x0470, 0x04a0, 0x0460, 0x0440, 0x0450, 0x04e0},
};

// Amount added to the louder of two levels, indexed by half their difference. Equal levels add
// 0x40 = 64, half of the 128 that one exponent step is worth, as a doubled power should. From a
// difference of 420 on the entry is 0.
constexpr int latab[256] = {
    0x40, 0x3f, 0x3e, 0x3d, 0x3c, 0x3b, 0x3a, 0x39, 0x38, 0x37, 0x36, 0x35, 0x34, 0x34, 0x33, 0x32,
    0x31, 0x30, 0x2f, 0x2f, 0x2e, 0x2d, 0x2c, 0x2c, 0x2b, 0x2a, 0x29, 0x29, 0x28, 0x27, 0x26, 0x26,
    0x25, 0x24, 0x24, 0x23, 0x23, 0x22, 0x21, 0x21, 0x20, 0x20, 0x1f, 0x1e, 0x1e, 0x1d, 0x1d, 0x1c,
    0x1c, 0x1b, 0x1b, 0x1a, 0x1a, 0x19, 0x19, 0x18, 0x18, 0x17, 0x17, 0x16, 0x16, 0x15, 0x15, 0x15,
    0x14, 0x14, 0x13, 0x13, 0x13, 0x12, 0x12, 0x12, 0x11, 0x11, 0x11, 0x10, 0x10, 0x10, 0x0f, 0x0f,
    0x0f, 0x0e, 0x0e, 0x0e, 0x0d, 0x0d, 0x0d, 0x0d, 0x0c, 0x0c, 0x0c, 0x0c, 0x0b, 0x0b, 0x0b, 0x0b,
    0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x09, 0x09, 0x09, 0x09, 0x09, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
    0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x05, 0x05,
    0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,
    0x04, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
    0x02, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Pointer per address. One address step is 32 on the level scale, so four steps make one exponent
// step. reference_bap clamps to 0..63 before it indexes here.
constexpr int baptab[64] = {0,  1,  1,  1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  6,
                            6,  6,  6,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,  9,  10,
                            10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14,
                            14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15};

// Decay per band, before the right shift by rate_shift: 0x3f with a shift of 2 leaves 15.
constexpr int slowdec[4] = {0x0f, 0x11, 0x13, 0x15};
constexpr int fastdec[4] = {0x3f, 0x53, 0x67, 0x7b};
constexpr int slowgain[4] = {0x540, 0x4d8, 0x478, 0x410};
constexpr int dbpbtab[4] = {0x000, 0x700, 0x900, 0xb00};
// The last floor is negative, -2048, so with code 7 the mask can fall below zero and a bin can
// reach the top addresses even when its own level is low.
constexpr int floortab[8] = {0x2f0, 0x2b0, 0x270, 0x230, 0x1f0, 0x170, 0x0f0, -0x800};
constexpr int fastgain[8] = {0x080, 0x100, 0x180, 0x200, 0x280, 0x300, 0x380, 0x400};

// bndtab gives the first bin of a band and bndsz its width; masktab is the inverse, from bin to
// band, and must stay consistent with them.
struct band_layout {
    int bndtab[50];
    int bndsz[50];
    int masktab[256];
};

// Builds the band tables once, on first use. The widths are 28 bands of 1 bin, 7 of 3, 6 of 6, 4
// of 12 and 5 of 24, which add up to 253 bins. Below band 28 the band number equals the bin
// number, and the excitation code relies on that.
const band_layout& layout() {
    static const band_layout l = [] {
        band_layout b{};
        int bin = 0;
        for (int k = 0; k < 50; ++k) {
            const int size = k < 28 ? 1 : k < 35 ? 3 : k < 41 ? 6 : k < 45 ? 12 : 24;
            b.bndtab[k] = bin;
            b.bndsz[k] = size;
            for (int i = 0; i < size; ++i) b.masktab[bin++] = k;
        }
        // Bins 253..255 lie past the last band; giving them band 49 keeps a lookup for them inside
        // the 50-entry arrays.
        for (; bin < 256; ++bin) b.masktab[bin] = 49;
        return b;
    }();
    return l;
}

// Adds two powers given as logarithmic levels: the louder one plus a table correction for the
// difference. For 2048 and 2048 the result is 2112.
int ref_logadd(int a, int b) {
    const int c = a - b;
    // The table has 256 entries, so differences of 512 and more are clamped to the last one, which
    // adds nothing.
    const int address = std::min(std::abs(c) >> 1, 255);
    return c >= 0 ? a + latab[address] : b + latab[address];
}

// Updates the low-frequency compensation from a band's level b0 and the next band's b1. The
// trigger is an equality, not a threshold: the next band must be exactly 256, or two exponent
// steps, louder. Exponents 10 then 8 give 1792 and 2048, so the value becomes 384 below band 7 and
// 320 below band 20. A fall takes off 64, never going below zero; other rises and equal levels
// leave it alone.
int calc_lowcomp(int a, int b0, int b1, int bin) {
    if (bin < 7) {
        if (b0 + 256 == b1)
            a = 384;
        else if (b0 > b1)
            a = std::max(0, a - 64);
    } else if (bin < 20) {
        if (b0 + 256 == b1)
            a = 320;
        else if (b0 > b1)
            a = std::max(0, a - 64);
    } else {
        // From band 20 on the levels no longer matter and the compensation just runs out: 320
        // becomes 192, then 64.
        a = std::max(0, a - 128);
    }
    return a;
}

// Mask corrections as runs of bands. Each offset counts from the end of the previous run, not from
// band 0, and deltbae 2 means that none are applied. With the defaults there is one run of length
// 0, which changes nothing.
struct delta_segments {
    int deltbae = 2;
    int nseg = 0;  // segments - 1
    // Up to 8 segments as sent; a decoder's per-band deltas, re-expressed
    // as segments of one band each, take up to 50.
    int offset[50] = {};
    int length[50] = {};
    int code[50] = {};  // 3-bit code as sent
};

// One channel's input, shared by both calculations. The bins are start up to but not including
// end; a start of 0 selects the path with low-frequency compensation, any start in a later band
// the coupling path with its two leak values.
struct allocation_case {
    int fscod = 0, rate_shift = 0;
    int sdcycod = 0, fdcycod = 0, sgaincod = 0, dbpbcod = 0, floorcod = 0;
    int csnroffst = 0, fsnroffst = 0, fgaincod = 0;
    int start = 0, end = 0;
    int cplfleak = 0, cplsleak = 0;  // coupling channel only
    delta_segments delta;
    std::array<std::uint8_t, 256> exp{};
    bool high_efficiency = false;  // hebap codes of the hybrid transform
};

struct reference_result {
    std::array<int, 256> bap{};      // values 0..15
    std::array<int, 256> address{};  // clamped to 0..63
    int lowest_address = 0;          // before clamping to 0..63
};

// Computes the pointers in the fixed order band levels, excitation, mask, deltas, addresses, as
// each stage reads what the one before wrote. It needs start < end: the band of the last bin is
// looked up at end - 1.
reference_result reference_bap(const allocation_case& c) {
    const band_layout& L = layout();
    const int start = c.start, end = c.end;
    const int sdecay = slowdec[c.sdcycod] >> c.rate_shift;
    const int fdecay = fastdec[c.fdcycod] >> c.rate_shift;
    const int sgain = slowgain[c.sgaincod];
    const int dbknee = dbpbtab[c.dbpbcod];
    const int floor = floortab[c.floorcod];
    const int fgain = fastgain[c.fgaincod];
    // A coarse offset of 15 with a fine offset of 0 is neutral. The extremes are (0 - 15) * 16 * 4
    // = -960 and (48 * 16 + 15) * 4 = 3132; a larger value lowers the mask and so gives more bits.
    const int snroffset = ((c.csnroffst - 15) * 16 + c.fsnroffst) * 4;

    int psd[256] = {}, bndpsd[50] = {}, excite[50] = {}, mask[50] = {};
    // One exponent step is 128. Exponent 0 gives 3072, the loudest level, and exponent 24 gives 0.
    for (int bin = start; bin < end; ++bin) psd[bin] = 3072 - (c.exp[bin] << 7);

    // Integrates the bins of each band into one level. The first band counts only from start and
    // the last only up to end, so a channel that begins or ends in mid-band ignores the bins
    // outside it.
    int j = start, k = L.masktab[start], lastbin;
    do {
        lastbin = std::min(L.bndtab[k] + L.bndsz[k], end);
        // The first bin seeds the sum, since adding it to a zero level would already raise it; a
        // one-bin band then skips the inner loop.
        bndpsd[k] = psd[j];
        ++j;
        for (int i = j; i < lastbin; ++i) {
            bndpsd[k] = ref_logadd(bndpsd[k], psd[j]);
            ++j;
        }
        ++k;
    } while (end > lastbin);

    const int bndstrt = L.masktab[start];
    const int bndend = L.masktab[end - 1] + 1;
    int begin, fastleak = 0, slowleak = 0;
    // Channels from band 0 have no starting leak: the first two bands use their own level alone,
    // and the leaks are first set from band 2 on.
    if (bndstrt == 0) {
        int lowcomp = 0;
        lowcomp = calc_lowcomp(lowcomp, bndpsd[0], bndpsd[1], 0);
        excite[0] = bndpsd[0] - fgain - lowcomp;
        lowcomp = calc_lowcomp(lowcomp, bndpsd[1], bndpsd[2], 1);
        excite[1] = bndpsd[1] - fgain - lowcomp;
        begin = 7;
        // The LFE's last bin looks at no next bin; so does the last bin of a
        // channel that ends inside the one-bin bands (enhanced coupling).
        for (int bin = 2; bin < 7; ++bin) {
            if (bin + 1 < bndend)
                lowcomp = calc_lowcomp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
            fastleak = bndpsd[bin] - fgain;
            slowleak = bndpsd[bin] - sgain;
            excite[bin] = fastleak - lowcomp;
            // The opening run has no decay and ends after the first band that is not louder than
            // the next. Exponents 5, 6, 7, 8, 9, 7 from bin 2 carry it through bin 6, while 5, 5
            // end it at bin 2 and the decaying loop takes over at bin 3.
            if (bin + 1 < bndend) {
                if (bndpsd[bin] <= bndpsd[bin + 1]) {
                    begin = bin + 1;
                    break;
                }
            }
        }
        // Each leak falls by its decay per band unless the band's own level less the gain is
        // higher. The compensation is taken from the fast leak only, so the slow leak still sets a
        // lower bound on the excitation.
        for (int bin = begin; bin < std::min(bndend, 22); ++bin) {
            if (bin + 1 < bndend)
                lowcomp = calc_lowcomp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
            fastleak -= fdecay;
            fastleak = std::max(fastleak, bndpsd[bin] - fgain);
            slowleak -= sdecay;
            slowleak = std::max(slowleak, bndpsd[bin] - sgain);
            excite[bin] = std::max(fastleak - lowcomp, slowleak);
        }
        // Both leaks carry over into the common loop below, which has no compensation term. A
        // channel that ends before band 22 skips that loop.
        begin = 22;
    } else {
        begin = bndstrt;
        // The coded leaks become levels in steps of 256 from 768. The order matters below: the
        // decay is applied before the first coupling band is compared.
        fastleak = (c.cplfleak << 8) + 768;
        slowleak = (c.cplsleak << 8) + 768;
    }
    for (int bin = begin; bin < bndend; ++bin) {
        fastleak -= fdecay;
        fastleak = std::max(fastleak, bndpsd[bin] - fgain);
        slowleak -= sdecay;
        slowleak = std::max(slowleak, bndpsd[bin] - sgain);
        excite[bin] = std::max(fastleak, slowleak);
    }

    for (int bin = bndstrt; bin < bndend; ++bin) {
        // A band below the knee has its excitation raised by a quarter of the shortfall: a level
        // of 289 under a knee of 2816 adds 2527 >> 2 = 631.
        if (bndpsd[bin] < dbknee) excite[bin] += (dbknee - bndpsd[bin]) >> 2;
        // The mask never drops below the hearing threshold. At reduced rates the same band number
        // stands for a lower frequency, so the index is shifted: band 49 with a shift of 2 reads
        // entry 12.
        mask[bin] = std::max(excite[bin], hth[c.fscod][bin >> c.rate_shift]);
    }

    if (c.delta.deltbae != 2) {
        int band = 0;
        for (int seg = 0; seg < c.delta.nseg + 1; ++seg) {
            band += c.delta.offset[seg];
            const int code = c.delta.code[seg];
            // The eight codes skip zero: 0..3 mean -4..-1 and 4..7 mean +1..+4, in units of 128.
            // Code 0 thus lowers the mask by 512 and code 7 raises it by 512.
            const int delta = code >= 4 ? (code - 3) * 128 : (code - 4) * 128;
            for (int n = 0; n < c.delta.length[seg]; ++n) mask[band++] += delta;
        }
    }

    reference_result r;
    // Starts above any address that can occur, so the first bin replaces it.
    r.lowest_address = 1 << 20;
    int i = start;
    j = L.masktab[start];
    do {
        lastbin = std::min(L.bndtab[j] + L.bndsz[j], end);
        // The offset and the floor come off first, the remainder is clipped at zero and cut to a
        // multiple of 32, and the floor goes back on. Rounding before the floor is removed would
        // give other steps, as not every floor is a multiple of 32.
        mask[j] -= snroffset;
        mask[j] -= floor;
        if (mask[j] < 0) mask[j] = 0;
        mask[j] &= 0x1fe0;
        mask[j] += floor;
        for (int n = i; n < lastbin; ++n) {
            // The mask is shared by the band but the level is the bin's own, so bins of one band
            // can get different pointers. Negative addresses mean a masked bin and clamp to 0, the
            // pointer for no bits.
            int address = (psd[i] - mask[j]) >> 5;
            r.lowest_address = std::min(r.lowest_address, address);
            address = std::min(63, std::max(0, address));
            r.address[i] = address;
            r.bap[i] = baptab[address];
            ++i;
        }
        ++j;
    } while (end > lastbin);
    return r;
}

// Stored code per reference pointer value 0..15.
constexpr int stored_code[16] = {0, -1, -2, 3, -3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

// ---------------------------------------------------------------------------

constexpr std::int8_t kUntouched = 99;

struct run_result {
    std::array<std::int8_t, 256> bap;
};

// Packs the case into the structures compute_bap reads, runs it and returns all 256 codes,
// including the bins it left alone.
run_result run_compute_bap(const allocation_case& c) {
    decoder_state state{};
    state.fscod = static_cast<std::uint8_t>(c.fscod);
    state.rate_shift = static_cast<std::uint8_t>(c.rate_shift);
    // The five codes share one word, from bit 0 up: floor in 3 bits, then knee, slow gain, fast
    // decay and slow decay in 2 bits each. channel_cases unpacks the same layout.
    state.bit_alloc_codes = static_cast<std::uint16_t>(
        c.sdcycod << 9 | c.fdcycod << 7 | c.sgaincod << 5 | c.dbpbcod << 3 | c.floorcod);
    state.csnroffst = static_cast<std::uint8_t>(c.csnroffst);

    // Delta segments as the block parser stores them: one value per band.
    alloc_params alloc{};
    alloc.fsnroffst_fgaincod = static_cast<std::uint8_t>(c.fsnroffst << 3 | c.fgaincod);
    alloc.deltbae = static_cast<std::uint8_t>(c.delta.deltbae);
    int band = 0;
    for (int seg = 0; seg <= c.delta.nseg; ++seg) {
        band += c.delta.offset[seg];
        const int code = c.delta.code[seg];
        // The stored value is the signed step itself, -4..-1 or 1..4, so 0 is free to mean a band
        // without a delta. The segments are stored even when deltbae is 2, which lets a test show
        // that they are then ignored.
        for (int n = 0; n < c.delta.length[seg]; ++n)
            alloc.deltba[band++] = static_cast<std::int8_t>(code < 4 ? code - 4 : code - 3);
    }

    const int bndstart = c.start == 0 ? 0 : layout().masktab[c.start];
    auto run = [&](bool shuffled) {
        state.shuffled_codes = shuffled;
        // A fresh envelope for each run keeps the second from seeing codes of the first; the fill
        // with kUntouched shows which bins were written.
        channel_envelope env{};
        std::copy(c.exp.begin(), c.exp.end(), env.exp);
        std::fill(std::begin(env.bap), std::end(env.bap), kUntouched);
        // The leaks go in on the scale where smaller is louder: 3072 - (256 * f + 768) = 256 * (9
        // - f), so a coded leak of 0 is passed as 2304.
        compute_bap(&state, &alloc, bndstart, c.start, c.end, 256 * (9 - c.cplfleak),
                    256 * (9 - c.cplsleak), &env, c.high_efficiency);
        run_result r;
        std::copy(std::begin(env.bap), std::end(env.bap), r.bap.begin());
        return r;
    };
    // The codes by byte shuffles, where the processor has them, are those of
    // the plain path in every bin, written or not.
    const run_result r = run(false);
    if (shuffled_codes_supported()) {
        const run_result shuffled = run(true);
        // Reports only the first differing bin, without ending the test; the caller still gets the
        // plain path's codes to compare with the reference.
        for (int k = 0; k < 256; ++k)
            if (shuffled.bap[k] != r.bap[k]) {
                ADD_FAILURE() << "shuffled codes differ at bin " << k << ": "
                              << int{shuffled.bap[k]} << " against " << int{r.bap[k]} << " (start "
                              << c.start << ", end " << c.end << ")";
                break;
            }
    }
    return r;
}

// Compares every bin against the reference and checks nothing else was written.
::testing::AssertionResult matches_reference(const allocation_case& c) {
    const auto got = run_compute_bap(c);
    const auto want = reference_bap(c);
    for (int k = 0; k < 256; ++k) {
        // The hybrid transform's codes depend on the full address, as its table is finer than the
        // pointers, so they cannot be derived from bap. Bins outside the channel have address 0
        // and pointer 0 here, which keeps both lookups in range.
        const int code = c.high_efficiency
                             ? hybrid_transform_tables::hebap_by_address[want.address[k]]
                             : stored_code[want.bap[k]];
        const int expected = (k >= c.start && k < c.end) ? code : kUntouched;
        if (got.bap[k] != expected)
            return ::testing::AssertionFailure()
                   << "bin " << k << ": got " << int{got.bap[k]} << ", expected " << expected
                   << " (start " << c.start << ", end " << c.end << ")";
    }
    return ::testing::AssertionSuccess();
}

// A coarse offset of 15 makes the signal-to-noise offset zero, so the exponents and the remaining
// codes alone decide the result.
allocation_case full_bandwidth(int end) {
    allocation_case c;
    c.end = end;
    c.csnroffst = 15;
    return c;
}

void fill(allocation_case& c, int from, int to, int e) {
    for (int k = from; k < to; ++k) c.exp[k] = static_cast<std::uint8_t>(e);
}

// Bin 1 has level 3072; fast gain 1024 and compensation 384, set by the rise from bin 0, leave
// 1664. The delta takes it to 1152, and offset 3132 with floor -2048 brings the mask to -1984. The
// address is 5056 >> 5 = 158, clamped to 63, which is pointer 15, stored as 16.
TEST(BitAllocation, WorkedExampleGivesSixteenBitsAtBinOne) {
    allocation_case c;
    c.fscod = 0;
    c.floorcod = 7;
    c.dbpbcod = 0;
    c.csnroffst = 63;
    c.fsnroffst = 15;
    c.fgaincod = 7;
    c.end = 73;
    c.delta.deltbae = 1;
    c.delta.offset[0] = 1;
    c.delta.length[0] = 1;
    c.delta.code[0] = 0;  // -4
    fill(c, 0, 256, 12);
    c.exp[0] = 2;
    c.exp[1] = 0;
    c.exp[2] = 0;
    EXPECT_EQ(run_compute_bap(c).bap[1], 16);
    EXPECT_TRUE(matches_reference(c));
}

TEST(BitAllocation, NamedCasesMatchReference) {
    struct named {
        std::string what;
        allocation_case c;
    };
    std::vector<named> cases;

    {  // LFE: bins 0..6 only, deltas ignored even when present
        allocation_case c;
        c.end = 7;
        c.csnroffst = 40;
        c.fgaincod = 3;
        const int e[7] = {3, 1, 5, 3, 6, 8, 6};
        for (int k = 0; k < 7; ++k) c.exp[k] = static_cast<std::uint8_t>(e[k]);
        fill(c, 7, 256, 0);  // exponents past the end must not matter
        cases.push_back({"lfe", c});
        c.exp[5] = 4;  // steep rise from bin 5 to 6 (exp 6 -> 4 is a drop of 2)
        cases.push_back({"lfe, lowcomp trigger at bin 5", c});
    }
    {  // exponents rising from bin 2 to 6: the first run covers all seven bins
        auto c = full_bandwidth(76);
        const int e[8] = {4, 4, 5, 6, 7, 8, 9, 7};
        for (int k = 0; k < 8; ++k) c.exp[k] = static_cast<std::uint8_t>(e[k]);
        fill(c, 8, 256, 9);
        cases.push_back({"first run through bin 6", c});
        // Bins 2 and 3 are now equally loud, and equality is enough to end the first run.
        c.exp[3] = 5;
        cases.push_back({"first run stops after bin 2", c});
    }
    for (int end : {13, 25}) {  // coupled channels under enhanced coupling from bin 13 or 25
        auto c = full_bandwidth(end);
        fill(c, 0, 256, 10);
        c.exp[6] = 8;        // compensation from bin 5 on
        c.exp[end - 2] = 9;  // and set again near the end
        c.exp[end] = 7;      // a steep rise just past the end must not count
        cases.push_back({"full bandwidth to " + std::to_string(end), c});
    }
    {  // lowcomp set to 384 at bin 5 and to 320 at bin 10
        auto c = full_bandwidth(100);
        fill(c, 0, 256, 10);
        // Both rises are exactly two exponent steps from the surrounding 10, the one size that
        // triggers compensation; a rise of one or three would not.
        c.exp[6] = 8;
        c.exp[11] = 8;
        cases.push_back({"lowcomp 384 at 5 and 320 at 10", c});
        // Bin 19 (exponent 16) is two steps quieter than bin 20 (14), so compensation is set to
        // 320 at the last band where it can be. It is 192 at bin 20 and 64 at bin 21, and is
        // dropped while still above zero at band 22.
        c.exp[20] = 14;
        c.exp[19] = 16;
        cases.push_back({"lowcomp fades over bins 20 and 21", c});
    }
    {  // reduced-rate streams: decays shifted, thresholds of lower bands
        auto c = full_bandwidth(253);
        fill(c, 0, 256, 20);
        c.rate_shift = 2;
        c.floorcod = 7;
        c.csnroffst = 40;
        cases.push_back({"rate shift 2", c});
        // The largest decay codes are used because the shift is then still visible: 123 >> 3 = 15
        // for the fast leak and 21 >> 3 = 2 for the slow one.
        c.rate_shift = 3;
        c.fdcycod = 3;
        c.sdcycod = 3;
        cases.push_back({"rate shift 3", c});
    }
    {  // deltbae 2 ignores whatever deltba holds
        auto c = full_bandwidth(253);
        for (int k = 0; k < 256; ++k) c.exp[k] = static_cast<std::uint8_t>((k * 7) % 25);
        c.delta.deltbae = 2;
        // The first segment covers bands 3..12 with +4. The second starts 2 bands after its end
        // and covers bands 15..29 with -3.
        c.delta.nseg = 1;
        c.delta.offset[0] = 3;
        c.delta.length[0] = 10;
        c.delta.code[0] = 7;
        c.delta.offset[1] = 2;
        c.delta.length[1] = 15;
        c.delta.code[1] = 1;
        cases.push_back({"deltbae 2", c});
        c.delta.deltbae = 1;
        cases.push_back({"deltbae 1, two segments", c});
    }
    {  // coupling channels
        allocation_case c;
        c.csnroffst = 20;
        c.fsnroffst = 7;
        c.start = 37;
        c.end = 253;
        c.cplfleak = 0;
        c.cplsleak = 0;
        for (int k = 0; k < 256; ++k) c.exp[k] = static_cast<std::uint8_t>(3 + (k / 5) % 9);
        cases.push_back({"coupling from 37, leaks 2304", c});
        for (int s : {13, 25}) {  // enhanced coupling may start in the one-bin bands
            c.start = s;
            cases.push_back({"coupling from " + std::to_string(s), c});
        }
        c.start = 145;  // inside band 45 (133..156)
        c.end = 181;
        fill(c, 133, 145, 0);  // loud bins before the start must not count
        c.delta.deltbae = 1;
        // The delta raises the mask of the partly used band by 3 * 128 = 384. In the later cases
        // band 45 lies before the start, so the same segment must have no effect.
        c.delta.offset[0] = 45;
        c.delta.length[0] = 1;
        c.delta.code[0] = 6;
        c.cplfleak = 5;
        c.cplsleak = 2;
        cases.push_back({"coupling from 145", c});
        // Each start falls in the middle of a 24-bin band (46, 47 and 48), so the first band is
        // integrated over only its last 12 bins.
        for (int s : {169, 193, 217}) {
            c.start = s;
            c.end = 253;
            cases.push_back({"coupling from " + std::to_string(s), c});
        }
    }
    {  // a band whose first bin is four steps quieter than the second
        // Bins 55 and 56 open the six-bin band 36. Levels 1536 and 2048 differ by 512, the first
        // difference that reference_bap has to clamp to the end of the table.
        auto c = full_bandwidth(253);
        fill(c, 0, 256, 8);
        c.exp[55] = 12;
        c.exp[56] = 8;
        cases.push_back({"log-add at d = -512", c});
    }

    for (const auto& n : cases) EXPECT_TRUE(matches_reference(n.c)) << n.what;
}

TEST(BitAllocation, RateShiftTwoReadsThresholdOfBandTwelve) {
    // Flat quiet exponents: the hearing threshold bounds the mask of band 49.
    // With rate shift 2 it is entry 12 (2144), giving address 37 (code 10);
    // entry 49 (960) would leave no bits there.
    auto c = full_bandwidth(253);
    fill(c, 0, 256, 20);
    c.floorcod = 7;
    c.csnroffst = 40;
    c.rate_shift = 2;
    // The threshold 3072 - 2144 = 928 less the offset 1600 gives a mask of -672. The level for
    // exponent 20 is 512, so the address is 1184 >> 5 = 37. Unshifted, the threshold is 2112 and
    // the mask 512, equal to the level, which gives address 0.
    const auto shifted = run_compute_bap(c);
    c.rate_shift = 0;
    const auto plain = run_compute_bap(c);
    for (int k = 229; k < 253; ++k) {
        EXPECT_EQ(shifted.bap[k], 10) << k;
        EXPECT_EQ(plain.bap[k], 0) << k;
    }
}

// log_add works on levels where smaller is louder, so combining two levels moves the result down:
// two equal levels give -64, where ref_logadd gives +64. The argument order is tried both ways
// because the sign of the difference picks the branch.
TEST(BitAllocation, LogAddAtItsLimits) {
    namespace t = bit_allocation_tables;
    EXPECT_EQ(t::log_add(0, 0), -64);
    EXPECT_EQ(t::log_add(1000, 1000 + 511), 1000);  // difference 511: last table entry
    EXPECT_EQ(t::log_add(1000, 1000 + 512), 1000);
    EXPECT_EQ(t::log_add(512, 0), 0);  // d = -512: the louder level unchanged
    EXPECT_EQ(t::log_add(511, 0), 0);
    EXPECT_EQ(t::log_add(4, 0), -62);
    EXPECT_EQ(t::log_add(0, 4), -62);
}

// An empty range still makes compute_bap write the bin at start. The reference cannot confirm
// this, since matches_reference expects no writes when start equals end, so the bins are checked
// directly.
TEST(BitAllocation, StartEqualToEndWritesOnlyThatBin) {
    allocation_case c;
    c.start = 97;
    c.end = 97;
    c.csnroffst = 30;
    fill(c, 0, 256, 5);
    const auto r = run_compute_bap(c);
    for (int k = 0; k < 256; ++k) {
        if (k == 97)
            EXPECT_NE(r.bap[k], kUntouched);
        else
            EXPECT_EQ(r.bap[k], kUntouched) << k;
    }
}

TEST(BitAllocation, QuietestMaskStaysInsideCodeTable) {
    // Loud bands 45..48, then band 49 at the lowest level, with the lowest
    // floor, no SNR offset, the smallest fast gain, the lowest knee, a delta
    // of +4 and rate shift 3: the code index goes past +160.
    allocation_case c;
    c.end = 253;
    c.floorcod = 7;
    c.dbpbcod = 3;
    c.rate_shift = 3;
    c.delta.deltbae = 1;
    c.delta.offset[0] = 49;
    c.delta.length[0] = 1;
    c.delta.code[0] = 7;
    fill(c, 0, 229, 0);
    fill(c, 229, 256, 24);
    // Band 48 reaches 3361, so its fast leak arrives at band 49 as 3361 - 128 - 7 = 3226. The knee
    // adds 631, the delta 512 and the offset 960, and rounding leaves a mask of 5312. With level 0
    // the address is -5312 >> 5 = -166.
    const auto want = reference_bap(c);
    EXPECT_LT(want.lowest_address, -160);
    EXPECT_GE(-want.lowest_address, 0);
    // The code index is the negated address before clamping. Checking it against the table's
    // highest index first shows that a mismatch below does not come from an index past the end.
    EXPECT_LE(-want.lowest_address, bit_allocation_tables::highest_code_index);
    EXPECT_TRUE(matches_reference(c));
}

// Random exponent sets and parameters of every kind of channel.
TEST(BitAllocation, RandomCasesMatchReference) {
    // A fixed seed makes a failing case number repeatable with the same standard library.
    std::mt19937 rng(20240611);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int counts[3] = {};

    for (int n = 0; n < 6000; ++n) {
        allocation_case c;
        c.fscod = uniform(0, 2);
        // The second factor is 1 in a third of the draws and 0 otherwise, so most cases keep the
        // full rate and about a quarter get a shift of 1 to 3.
        c.rate_shift = uniform(0, 3) * (uniform(0, 2) == 0);
        c.sdcycod = uniform(0, 3);
        c.fdcycod = uniform(0, 3);
        c.sgaincod = uniform(0, 3);
        c.dbpbcod = uniform(0, 3);
        c.floorcod = uniform(0, 7);
        c.csnroffst = uniform(0, 2) == 0 ? uniform(0, 63) : uniform(10, 30);
        c.fsnroffst = uniform(0, 15);
        c.fgaincod = uniform(0, 7);
        c.high_efficiency = uniform(0, 3) == 0;

        const int kind = uniform(0, 2);  // 0 full bandwidth, 1 coupling, 2 LFE
        ++counts[kind];
        if (kind == 0) {
            // A quarter of the channels end where a coupling channel could begin, at 37 + 12 * n;
            // the others end at 73 + 3 * n, up to 253.
            c.end = uniform(0, 3) == 0 ? 37 + 12 * uniform(0, 15) : 73 + 3 * uniform(0, 60);
        } else if (kind == 1) {
            const int cplbegf = uniform(0, 15);
            // The lower bound of cplbegf - 2 keeps the range from being empty: the end is then 73
            // + 12 * (cplbegf - 2), which is 12 bins past the start.
            const int cplendf = uniform(std::max(0, cplbegf - 2), 15);
            c.start = 37 + 12 * cplbegf;
            c.end = 73 + 12 * cplendf;
            c.cplfleak = uniform(0, 7);
            c.cplsleak = uniform(0, 7);
        } else {
            c.end = 7;
        }

        if (kind != 2 && uniform(0, 1) == 1) {
            c.delta.deltbae = uniform(0, 3) == 3 ? 3 : uniform(0, 1);
            c.delta.nseg = uniform(0, 7);
            int band = 0;
            for (int s = 0; s <= c.delta.nseg; ++s) {
                // Offset and length are cut to the bands that are left, so the running band never
                // passes 50 and neither calculation writes beyond its per-band array. Once no band
                // is left, further segments have length 0.
                const int room = 50 - band;
                const int offset = room > 0 ? std::min(uniform(0, 12), room - 1) : 0;
                const int length = std::min(uniform(0, 15), room - offset);
                c.delta.offset[s] = offset;
                c.delta.length[s] = length;
                c.delta.code[s] = uniform(0, 7);
                band += offset + length;
            }
        }

        // Exponent shapes: independent values, a smooth walk as encoders send
        // it, or a walk with many steep rises and plateaus.
        const int shape = uniform(0, 2);
        int e = uniform(0, 24);
        for (int k = 0; k < 256; ++k) {
            if (shape == 0) {
                e = uniform(0, 24);
            } else if (shape == 1) {
                e = std::clamp(e + uniform(-2, 2), 0, 24);
            } else {
                const int r = uniform(0, 5);
                // The step of -2 is the exact two-step rise that sets the low-frequency
                // compensation; independent values or the small walk would hit it less
                // predictably.
                e = std::clamp(e + (r == 0 ? -2 : r == 1 ? 1 : r == 2 ? 2 : 0), 0, 24);
            }
            c.exp[k] = static_cast<std::uint8_t>(e);
        }
        if (c.start == c.end) continue;  // checked on its own above
        ASSERT_TRUE(matches_reference(c)) << "case " << n << ", kind " << kind;
    }
    // Each kind should come up about 2000 times; the bound catches a change to the draw that would
    // starve one of them.
    EXPECT_GT(counts[0], 1500);
    EXPECT_GT(counts[1], 1500);
    EXPECT_GT(counts[2], 1500);
}

// The allocation of every channel of every block of the bundled AC-3 and
// E-AC-3 streams, with each block's exponents and parameters, against the
// reference, with both code tables.
std::vector<allocation_case> channel_cases(const decoder_state& d) {
    // One case is reused for all channels of the block: the shared parameters are set once, and
    // add overwrites what differs per channel before it stores a copy.
    allocation_case c;
    c.fscod = d.fscod;
    c.rate_shift = d.rate_shift;
    const unsigned codes = d.bit_alloc_codes;
    c.sdcycod = (codes >> 9) & 3;
    c.fdcycod = (codes >> 7) & 3;
    c.sgaincod = (codes >> 5) & 3;
    c.dbpbcod = (codes >> 3) & 3;
    c.floorcod = codes & 7;
    c.csnroffst = d.csnroffst;
    std::vector<allocation_case> cases;
    auto add = [&](const alloc_params& a, const channel_envelope& e, int start, int end) {
        c.fsnroffst = a.fsnroffst_fgaincod >> 3;
        c.fgaincod = a.fsnroffst_fgaincod & 7;
        c.start = start;
        c.end = end;
        c.delta = {};
        c.delta.deltbae = a.deltbae;
        c.delta.nseg = -1;
        for (int band = 0, last = 0; band < 50; ++band) {
            const int v = a.deltba[band];
            if (v == 0) continue;
            const int s = ++c.delta.nseg;
            // The offset counts from the band after the previous nonzero one. Deltas at bands 3
            // and 5 give offsets 3 and 1, each with length 1.
            c.delta.offset[s] = band - last;
            c.delta.length[s] = 1;
            // Undoes the packing of run_compute_bap: -4..-1 become codes 0..3 and 1..4 become
            // 4..7. Zero has no code, which is why such bands are skipped above.
            c.delta.code[s] = v < 0 ? v + 4 : v + 3;
            last = band + 1;
        }
        // Without any delta nseg is still -1; raising it to 0 leaves one segment of length 0,
        // which has no effect.
        c.delta.nseg = std::max(c.delta.nseg, 0);
        std::copy(std::begin(e.exp), std::end(e.exp), c.exp.begin());
        cases.push_back(c);
    };
    for (int ch = 0; ch < channel_count[d.acmod]; ++ch)
        add(d.fbw_alloc[ch], d.fbw_envelope[ch], 0, d.endmant[ch]);
    if (d.lfeon) add(d.lfe_alloc, d.lfe_envelope, 0, 7);
    if (d.chincpl) {
        // The decoder state holds the leaks as 9 minus the coded value, and run_compute_bap
        // applies that form again, so the case needs the coded value back.
        c.cplfleak = 9 - d.cpl_fastleak;
        c.cplsleak = 9 - d.cpl_slowleak;
        add(d.cpl_alloc, d.cpl_envelope, d.cpl_start, d.cpl_end);
    }
    return cases;
}

// Takes each block's parameters after its side information is read and before its audio is
// produced, then runs both code tables on them, whichever one the stream itself uses.
TEST(BitAllocation, RealBlocksMatchReference) {
    namespace fs = std::filesystem;
    long channels = 0;
    for (const auto& entry : fs::directory_iterator(OMBREL_TEST_DATA)) {
        const fs::path& path = entry.path();
        if (path.extension() != ".ac3" && path.extension() != ".eac3") continue;
        SCOPED_TRACE(path.string());
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
        decoder_state* d = decoder_create(0);
        for (std::size_t at = 0; at + 7 <= data.size();) {
            int flags, rate, bit_rate;
            const int length = decoder_check_header(&data[at], &flags, &rate, &bit_rate);
            // A bad header or a frame cut off by the end of the file stops this stream; unlike
            // stream_histogram, there is no search for the next frame.
            if (length == 0 || at + length > data.size()) break;
            audio_sample level = 1.0;
            if (decoder_start_frame(d, &data[at], &flags, &level, 0.0) == 0) {
                for (int b = 0; b < decoder_block_count(d); ++b) {
                    block_flags bf;
                    if (read_block_side_info(d, &bf)) break;
                    for (allocation_case& c : channel_cases(*d)) {
                        // For an empty range compute_bap writes one bin while the comparison
                        // expects none, so such a channel would fail for no reason.
                        if (c.start == c.end) continue;
                        for (bool high_efficiency : {false, true}) {
                            c.high_efficiency = high_efficiency;
                            ASSERT_TRUE(matches_reference(c)) << "offset " << at << ", block " << b;
                        }
                        ++channels;
                    }
                    // Runs once the block's cases are checked and before the next block's side
                    // information is read, keeping the decoder's own order of calls.
                    output_audio_block(d, bf);
                }
            }
            at += static_cast<std::size_t>(length);
        }
        decoder_destroy(d);
    }
    // Without this bound a test data directory with no usable streams would pass unnoticed.
    EXPECT_GT(channels, 10000);
}

// Real streams: over every block of every bare fixture stream, the pointers of
// all channels (full bandwidth up to their end, coupling, LFE) must add up to
// the per-value histogram the fixture manifest records. A wrong code anywhere
// also shifts every later mantissa, so this covers the whole allocation chain.
int pointer_value(int code) {
    return ombrel::test::bap_from_code(code);
}

// counts is indexed by pointer value 0..15. failed_blocks rises at most once per frame, because
// the first error abandons the rest of that frame.
struct histogram_result {
    std::array<long, 16> counts{};
    int frames = 0;
    int failed_blocks = 0;
};

// Decodes a whole file and counts the pointers the decoder left in its envelopes. They are read
// before output_audio_block runs on the same block.
histogram_result stream_histogram(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    histogram_result r;
    decoder_state* state = decoder_create(0);
    std::size_t pos = 0;
    while (pos + 7 <= data.size()) {
        int flags = 0, rate = 0, bit_rate = 0;
        const int len = decoder_check_header(&data[pos], &flags, &rate, &bit_rate);
        if (len == 0 || pos + static_cast<std::size_t>(len) > data.size()) {
            // No frame starts here, or it does not fit in the remaining data, so the search moves
            // on by one byte until a header is accepted again.
            ++pos;
            continue;
        }
        double level = 1.0;
        if (decoder_start_frame(state, &data[pos], &flags, &level, 0.0) == 0) {
            ++r.frames;
            // An AC-3 frame has six blocks; the caller only passes streams whose container is ac3.
            for (int b = 0; b < 6; ++b) {
                block_flags bf;
                if (read_block_side_info(state, &bf)) {
                    ++r.failed_blocks;
                    break;
                }
                const int nfchans = channel_count[state->acmod];
                for (int ch = 0; ch < nfchans; ++ch)
                    for (int k = 0; k < state->endmant[ch]; ++k)
                        ++r.counts[pointer_value(state->fbw_envelope[ch].bap[k])];
                // Coupled bins are counted once for the shared channel, not once per coupled
                // channel.
                if (state->chincpl)
                    for (int k = state->cpl_start; k < state->cpl_end; ++k)
                        ++r.counts[pointer_value(state->cpl_envelope.bap[k])];
                if (state->lfeon)
                    for (int k = 0; k < 7; ++k)
                        ++r.counts[pointer_value(state->lfe_envelope.bap[k])];
                output_audio_block(state, bf);
            }
        }
        pos += static_cast<std::size_t>(len);
    }
    decoder_destroy(state);
    return r;
}

// Finds a string value by plain text search, which needs exactly one space after the colon and
// ends at the next quote, so escaped quotes are not handled. A missing key gives an empty string,
// which equals none of the values looked for.
std::string json_string(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\": \"";
    const auto at = line.find(tag);
    if (at == std::string::npos) return {};
    const auto from = at + tag.size();
    return line.substr(from, line.find('"', from) - from);
}

// Reads the manifest one line per stream and skips the test when it is absent. Lines of another
// container, lines marked as expected to fail and lines without a histogram are passed over.
TEST(BitAllocation, RealStreamsMatchManifestHistograms) {
    const std::string root = OMBREL_SHARED_FIXTURES;
    std::ifstream manifest(root + "/manifest.jsonl");
    if (!manifest) GTEST_SKIP() << "no shared fixtures at " << root;
    int streams = 0;
    long frames = 0;
    for (std::string line; std::getline(manifest, line);) {
        if (json_string(line, "container") != "ac3") continue;
        if (line.find("\"expect_ok\": false") != std::string::npos) continue;
        const auto at = line.find("\"bap_histogram\": [");
        if (at == std::string::npos) continue;
        std::istringstream list(line.substr(line.find('[', at) + 1));
        std::array<long, 16> want{};
        for (auto& v : want) {
            // The read stops at the separator after the number, so one character is dropped before
            // the next value.
            list >> v;
            list.ignore(1);
        }
        const std::string file = json_string(line, "file");
        const auto got = stream_histogram(root + "/" + file);
        // Checked apart from the totals, so that a block that failed to parse is reported as such
        // and not just as a histogram that falls short.
        EXPECT_EQ(got.failed_blocks, 0) << file;
        EXPECT_EQ(got.counts, want) << file;
        ++streams;
        frames += got.frames;
    }
    // Fails if the manifest exists but no line passed the filters, for instance after a change in
    // its spacing that json_string would not match.
    EXPECT_GT(streams, 0);
    std::printf("  %d streams, %ld frames\n", streams, frames);
}

}  // namespace
}  // namespace ombrel
