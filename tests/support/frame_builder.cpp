/*
 * Serialises a description of an AC-3 frame into bytes, writing its raw codes without checking
 * that the stream makes sense to a decoder. build_frame writes the header, then for each of the
 * six blocks calls write_block for the side information and appends the mantissas, and finally
 * picks the frame size, pads and patches in the size code. Which optional fields appear depends on
 * the coupling state, kept in members by write_block, so blocks must be written in order.
 * build_frame does not clear that state: it carries over from block to block and into the next
 * frame made with the same builder. Values too wide for their field throw std::invalid_argument.
 */
#include "support/frame_builder.h"

#include <stdexcept>
#include <string>

namespace ombrel::test {
namespace {

// Indexed by frmsizecod / 2, as two successive codes share one bit rate.
constexpr int nominal_kbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                  192, 224, 256, 320, 384, 448, 512, 576, 640};
// Full-bandwidth channels by acmod, the LFE not counted; acmod 0 (1+1) has two.
constexpr int fbw_channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// Being noreturn, it lets a function that returns a value end in a call to it, as the default case
// of frame_bytes does.
[[noreturn]] void reject(const std::string& what) {
    throw std::invalid_argument("frame_builder: " + what);
}

// Writes value into `bits` bits, refusing values that do not fit.
void field(bit_writer& out, int value, int bits, const char* name) {
    // The upper limit is computed as an int shift, so bits must stay below 31. Negative values are
    // refused too; signed fields have to go through put_signed.
    if (value < 0 || value >= (1 << bits)) reject(std::string(name) + " out of range");
    out.put(static_cast<std::uint32_t>(value), bits);
}

void write_programme(bit_writer& out, const programme_info& p) {
    field(out, p.dialnorm, 5, "dialnorm");
    out.put(p.compr.has_value(), 1);
    // compr is given as its raw 8-bit code, 0 to 255, unlike dynrng in the blocks, which is a
    // signed number.
    if (p.compr) field(out, *p.compr, 8, "compr");
    out.put(p.langcod.has_value(), 1);
    if (p.langcod) field(out, *p.langcod, 8, "langcod");
    out.put(p.audprodie, 1);
    if (p.audprodie) {
        field(out, p.mixlevel, 5, "mixlevel");
        field(out, p.roomtyp, 2, "roomtyp");
    }
}

void write_groups(bit_writer& out, const std::vector<int>& groups) {
    // Only the 7-bit width is checked, so codes 125 to 127, which no triple of five-level
    // differences produces, can be written. The list's length is not checked either: the caller
    // must supply as many groups as the strategy and bandwidth imply, or later fields shift.
    for (int g : groups) field(out, g, 7, "exponent group");
}

}  // namespace

void write_delta_segments(bit_writer& out, const std::vector<delta_segment>& segs) {
    // The count is sent minus one in 3 bits, so 8 segments become 7 and an empty list has no code.
    if (segs.empty() || segs.size() > 8) reject("1 to 8 delta segments needed");
    out.put(static_cast<std::uint32_t>(segs.size() - 1), 3);
    for (const auto& s : segs) {
        field(out, s.deltoffst, 5, "deltoffst");
        field(out, s.deltlen, 4, "deltlen");
        field(out, s.deltba, 3, "deltba");
    }
}

int frame_bytes(int fscod, int frmsizecod) {
    if (frmsizecod < 0 || frmsizecod > 37) reject("frmsizecod out of range");
    const int kbps = nominal_kbps[frmsizecod / 2];
    switch (fscod) {
        case 0:
            return 4 * kbps;
        case 1:
            // At 44.1 kHz the size in 16-bit words is rounded down, and the odd code of each pair
            // adds one word: at 32 kbps, 32 * 320 / 147 gives 69, so code 0 means 138 bytes and
            // code 1 means 140.
            return 2 * (kbps * 320 / 147 + (frmsizecod & 1));
        case 2:
            return 6 * kbps;
        default:
            reject("fscod out of range");
    }
}

void frame_builder::write_block(bit_writer& out, const frame_desc& f, const block_desc& b) {
    const int nfchans = fbw_channels[f.acmod];

    for (int i = 0; i < nfchans; ++i) field(out, b.blksw[i], 1, "blksw");
    for (int i = 0; i < nfchans; ++i) field(out, b.dithflag[i], 1, "dithflag");
    for (int p = 0; p < (f.acmod == 0 ? 2 : 1); ++p) {
        out.put(b.dynrng[p].has_value(), 1);
        if (b.dynrng[p]) {
            if (*b.dynrng[p] < -128 || *b.dynrng[p] > 127) reject("dynrng out of range");
            out.put_signed(*b.dynrng[p], 8);
        }
    }

    out.put(b.cplstre, 1);
    if (b.cplstre) {
        // A new strategy replaces the old one entirely, so cplinu 0 switches coupling off. Without
        // cplstre, the channels, band count and start bin of the earlier strategy stay in force
        // for the tests below.
        chincpl_ = 0;
        out.put(b.cplinu, 1);
        if (b.cplinu) {
            for (int i = 0; i < nfchans; ++i) out.put((b.chincpl >> i) & 1u, 1);
            chincpl_ = b.chincpl & ((1u << nfchans) - 1);
            if (f.acmod == 2) {
                field(out, b.phsflginu, 1, "phsflginu");
                phsflginu_ = b.phsflginu;
            }
            field(out, b.cplbegf, 4, "cplbegf");
            field(out, b.cplendf, 4, "cplendf");
            // A negative sub-band count is written as is: the decoder stops there.
            const int ncplsubnd = 3 + b.cplendf - b.cplbegf;
            // Starts at one band per sub-band, and each set structure bit merges a sub-band into
            // the one before. With cplbegf 2 and cplendf 5 there are 6 sub-bands and 5 bits;
            // cplbndstrc 0b00101 leaves 4 bands, and coupling starts at bin 61.
            ncplbnd_ = ncplsubnd < 0 ? 0 : ncplsubnd;
            cpl_start_ = 37 + 12 * b.cplbegf;
            for (int s = 0; s < ncplsubnd - 1; ++s) {
                const unsigned join = (b.cplbndstrc >> s) & 1u;
                out.put(join, 1);
                ncplbnd_ -= static_cast<int>(join);
            }
        }
    }

    if (chincpl_) {
        bool any = false;
        for (int i = 0; i < nfchans; ++i) {
            if (!((chincpl_ >> i) & 1u)) continue;
            const coupling_coords& c = b.cplco[i];
            out.put(c.cplcoe, 1);
            if (!c.cplcoe) continue;
            any = true;
            field(out, c.mstrcplco, 2, "mstrcplco");
            // The list must match the band count in force, which may come from an earlier block's
            // strategy; another length would misplace every later field.
            if (static_cast<int>(c.bands.size()) != ncplbnd_)
                reject("channel " + std::to_string(i) + " needs " + std::to_string(ncplbnd_) +
                       " coupling coordinates");
            for (const auto& [cplcoexp, cplcomant] : c.bands) {
                field(out, cplcoexp, 4, "cplcoexp");
                field(out, cplcomant, 4, "cplcomant");
            }
        }
        // Phase flags accompany new coordinates: one set for the block if at least one channel
        // sent some, none if all reuse theirs.
        if (f.acmod == 2 && phsflginu_ && any)
            for (int band = 0; band < ncplbnd_; ++band) out.put((b.phsflg >> band) & 1u, 1);
    }

    if (f.acmod == 2) {
        out.put(b.rematstr, 1);
        if (b.rematstr) {
            static constexpr int band_end[4] = {25, 37, 61, 253};
            const int end = chincpl_ ? cpl_start_ : 253;
            int r = 0;
            // Sends a flag for each rematrixing band that begins below the coupling start.
            // Uncoupled, that is all 4; with coupling from bin 37 it is 2, from bin 61 it is 3,
            // and from bin 73 on it is 4 again.
            do {
                out.put((b.rematflg >> r) & 1u, 1);
            } while (band_end[r++] < end);
        }
    }

    if (chincpl_) field(out, b.cplexpstr, 2, "cplexpstr");
    for (int i = 0; i < nfchans; ++i) field(out, b.chexpstr[i], 2, "chexpstr");
    if (f.lfeon) field(out, b.lfeexpstr, 1, "lfeexpstr");
    // A coupled channel sends no bandwidth code, since its own bins end where coupling begins. The
    // test uses the coupling in force, not this block's chincpl, which counts only when a strategy
    // is sent.
    for (int i = 0; i < nfchans; ++i)
        if (b.chexpstr[i] && !((chincpl_ >> i) & 1u)) field(out, b.chbwcod[i], 6, "chbwcod");

    if (chincpl_ && b.cplexpstr) {
        field(out, b.cplabsexp, 4, "cplabsexp");
        write_groups(out, b.cpl_exp_groups);
    }
    for (int i = 0; i < nfchans; ++i) {
        if (!b.chexpstr[i]) continue;
        field(out, b.absexp[i], 4, "absexp");
        write_groups(out, b.exp_groups[i]);
        // Only full-bandwidth channels have a gainrng after their exponents; the coupling channel
        // and the LFE have none.
        field(out, b.gainrng[i], 2, "gainrng");
    }
    if (f.lfeon && b.lfeexpstr) {
        field(out, b.lfe_absexp, 4, "lfe absexp");
        write_groups(out, b.lfe_exp_groups);
    }

    out.put(b.baie, 1);
    if (b.baie) {
        field(out, b.sdcycod, 2, "sdcycod");
        field(out, b.fdcycod, 2, "fdcycod");
        field(out, b.sgaincod, 2, "sgaincod");
        field(out, b.dbpbcod, 2, "dbpbcod");
        field(out, b.floorcod, 3, "floorcod");
    }
    out.put(b.snroffste, 1);
    if (b.snroffste) {
        field(out, b.csnroffst, 6, "csnroffst");
        if (chincpl_) {
            field(out, b.cpl_fsnroffst, 4, "fsnroffst");
            field(out, b.cpl_fgaincod, 3, "fgaincod");
        }
        for (int i = 0; i < nfchans; ++i) {
            field(out, b.fsnroffst[i], 4, "fsnroffst");
            field(out, b.fgaincod[i], 3, "fgaincod");
        }
        if (f.lfeon) {
            field(out, b.lfe_fsnroffst, 4, "fsnroffst");
            field(out, b.lfe_fgaincod, 3, "fgaincod");
        }
    }
    if (chincpl_) {
        out.put(b.cplleake, 1);
        if (b.cplleake) {
            field(out, b.cplfleak, 3, "cplfleak");
            field(out, b.cplsleak, 3, "cplsleak");
        }
    }
    out.put(b.deltbaie, 1);
    if (b.deltbaie) {
        // All the delta codes come before the first segment list, and only code 1 is followed by
        // segments, so the two loops cannot be merged.
        if (chincpl_) field(out, b.cpl_deltbae, 2, "cpldeltbae");
        for (int i = 0; i < nfchans; ++i) field(out, b.deltbae[i], 2, "deltbae");
        if (chincpl_ && b.cpl_deltbae == 1) write_delta_segments(out, b.cpl_segments);
        for (int i = 0; i < nfchans; ++i)
            if (b.deltbae[i] == 1) write_delta_segments(out, b.segments[i]);
    }

    out.put(b.skiple, 1);
    if (b.skiple) {
        field(out, b.skipl, 9, "skipl");
        for (int i = 0; i < b.skipl; ++i) out.put(b.skip_fill, 8);
    }
}

built_frame frame_builder::build_frame(const frame_desc& f) {
    if (f.acmod < 0 || f.acmod > 7) reject("acmod out of range");
    bit_writer out;
    built_frame result;

    out.put(0x0B77, 16);
    out.put(0, 16);  // crc1
    field(out, f.fscod, 2, "fscod");
    // Remembered because the size code can depend on the length of data not yet written.
    const std::size_t frmsizecod_at = out.bit_count();
    out.put(0, 6);  // frmsizecod, patched below
    field(out, f.bsid, 5, "bsid");
    field(out, f.bsmod, 3, "bsmod");
    field(out, f.acmod, 3, "acmod");
    if ((f.acmod & 1) && f.acmod != 1) field(out, f.cmixlev, 2, "cmixlev");
    if (f.acmod & 4) field(out, f.surmixlev, 2, "surmixlev");
    if (f.acmod == 2) field(out, f.dsurmod, 2, "dsurmod");
    field(out, f.lfeon, 1, "lfeon");
    write_programme(out, f.programme[0]);
    if (f.acmod == 0) write_programme(out, f.programme[1]);
    field(out, f.copyrightb, 1, "copyrightb");
    field(out, f.origbs, 1, "origbs");
    out.put(f.timecod1.has_value(), 1);
    if (f.timecod1) field(out, *f.timecod1, 14, "timecod1");
    out.put(f.timecod2.has_value(), 1);
    if (f.timecod2) field(out, *f.timecod2, 14, "timecod2");
    out.put(!f.addbsi.empty(), 1);
    if (!f.addbsi.empty()) {
        if (f.addbsi.size() > 64) reject("addbsi holds 1 to 64 bytes");
        out.put(static_cast<std::uint32_t>(f.addbsi.size() - 1), 6);
        for (std::uint8_t byte : f.addbsi) out.put(byte, 8);
    }

    for (int blk = 0; blk < 6; ++blk) {
        result.block_start[blk] = out.bit_count();
        write_block(out, f, f.blocks[blk]);
        result.mantissa_start[blk] = out.bit_count();
        // Mantissas arrive as ready value and width pairs; no bit allocation is run here, so the
        // description must already agree with the one a decoder will derive.
        for (const bit_field& m : f.blocks[blk].mantissas) out.put(m.value, m.bits);
    }
    result.data_end = out.bit_count();

    // The data must leave room for the final CRC word.
    int frmsizecod = f.frmsizecod;
    if (frmsizecod < 0) {
        frmsizecod = 0;
        // Sizes never shrink as the code rises, so the first fit is the smallest. At 48 kHz, 1008
        // data bits fit code 0 (128 bytes less 2), while 1009 need code 2 (160 bytes). The loop
        // stops at 37 even without a fit, which the check below then refuses.
        while (frmsizecod < 37 &&
               static_cast<std::size_t>(frame_bytes(f.fscod, frmsizecod) - 2) * 8 < result.data_end)
            ++frmsizecod;
    }
    const int length = frame_bytes(f.fscod, frmsizecod);
    if (static_cast<std::size_t>(length - 2) * 8 < result.data_end)
        reject("the frame's data does not fit its size");
    out.pad_to(static_cast<std::size_t>(length) * 8);

    result.bytes = out.bytes();
    // The code sits at bits 34 to 39, the low six bits of byte 4, so it needs no shift; OR keeps
    // the two fscod bits above it and relies on the zeros written earlier.
    result.bytes[frmsizecod_at / 8] |= static_cast<std::uint8_t>(frmsizecod);
    return result;
}

}  // namespace ombrel::test
