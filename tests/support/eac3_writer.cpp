/*
 * Turns a frame description into the bytes of one E-AC-3 frame while tracking what a decoder would
 * hold at each point, so that implied fields are left out and illegal descriptions are refused
 * with std::invalid_argument. build_eac3_frame picks a frame size and runs a new frame_writer for
 * each try, then adds padding and the CRC. The writer emits the header, then the frame-wide
 * strategies, then the blocks in order, and later parts read the tables and frame_state that
 * earlier parts filled. Within a block, the exponents and allocation parameters just written go
 * through the decoder's own compute_bap, and its result fixes the width of each mantissa code.
 */
#include "support/eac3_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "decoder/bit_allocation.h"
#include "decoder/bit_allocation_tables.h"
#include "decoder/decoder_state.h"
#include "decoder/eac3_tables.h"
#include "support/bap_codes.h"

namespace ombrel::test {

// Bins below first_banded are bands of their own. Above that, the loop walks the table of
// exclusive band ends until one lies past the bin. The loop has no bound of its own, so the bin
// must lie below the table's last end.
int band_of_bin(int bin) {
    namespace t = bit_allocation_tables;
    if (bin < t::first_banded) return bin;
    int band = t::first_banded;
    while (t::band_end[band - t::first_banded] <= bin) ++band;
    return band;
}

namespace {

// Full-bandwidth channels by acmod, without the LFE. Mode 0 is dual mono, hence 2 channels, while
// mode 1 has a single one.
constexpr int fbw_channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
// Word size of bap 6..15.
constexpr int wide_mantissa_bits[10] = {5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

// Throws, so a refused description leaves no partial frame behind: the bits written so far go away
// with the frame_writer that holds them.
[[noreturn]] void reject(const std::string& what) {
    throw std::invalid_argument("eac3 writer: " + what);
}

// Writes value into `bits` bits, refusing values that do not fit.
void put_field(bit_writer& out, int value, int bits, const char* name) {
    // A field of 5 bits takes 0 to 31. The test on bits keeps the shift within the range of int
    // for wide fields, where just the sign is checked.
    if (value < 0 || (bits < 31 && value >= (1 << bits)))
        reject(std::string(name) + " out of range");
    out.put(static_cast<std::uint32_t>(value), bits);
}

// One presence bit, followed by the value only when there is one.
void put_optional(bit_writer& out, const std::optional<int>& value, int bits, const char* name) {
    out.put(value.has_value(), 1);
    if (value) put_field(out, *value, bits, name);
}

void put_signed_optional(bit_writer& out, const std::optional<int>& value, const char* name) {
    out.put(value.has_value(), 1);
    if (!value) return;
    if (*value < -128 || *value > 127) reject(std::string(name) + " out of range");
    out.put_signed(*value, 8);
}

// A coordinates-exist flag, implied set in a channel's first block of a run
// and written otherwise. Returns whether coordinates follow.
bool put_exists_flag(bit_writer& out, bool& first, bool flag) {
    const bool exists = first || flag;
    if (!first) out.put(flag, 1);
    // The caller's entry is cleared through the reference, so the next block of the run writes a
    // real flag. It is set again where the channel leaves coupling or extension.
    first = false;
    return exists;
}

// Delta bit allocation per band, as a decoder holds it; the first segment's
// offset counts from first_band.
void apply_segments(const std::vector<delta_segment>& segs, alloc_params* alloc,
                    int first_band = 0) {
    // New segments replace the old ones entirely, so the bands they do not cover go back to no
    // change.
    std::fill(std::begin(alloc->deltba), std::end(alloc->deltba), 0);
    int band = first_band;
    for (const auto& s : segs) {
        // Each offset counts from the end of the segment before it. With first_band 0, segments of
        // offset 3 length 2 and then offset 1 length 4 cover bands 3 to 4 and 6 to 9.
        band += s.deltoffst;
        // An empty segment still moves the position by its offset, which is why the offset is
        // added before this test.
        if (s.deltlen == 0) continue;
        if (band + s.deltlen > 50) reject("delta segment past the last band");
        // Codes 0 to 3 mean -4 to -1 and codes 4 to 7 mean 1 to 4, so there is no code for a
        // change of zero.
        const int value = s.deltba < 4 ? s.deltba - 4 : s.deltba - 3;
        for (int k = 0; k < s.deltlen; ++k)
            alloc->deltba[band + k] = static_cast<std::int8_t>(value);
        band += s.deltlen;
    }
}

// Exponents from a start value and group codes; writes into out[0..].
void decode_groups(int start, int strategy, const std::vector<int>& groups, std::size_t expected,
                   std::uint8_t* out, std::size_t room, const char* what) {
    // A wrong group count would shift every later field for a reader, which works out the count
    // from the range and strategy instead of reading it.
    if (groups.size() != expected)
        reject(std::string(what) + " needs " + std::to_string(expected) + " exponent groups");
    // Strategies 1, 2 and 3 spread each decoded exponent over 1, 2 and 4 bins.
    const int repeat = 1 << (strategy - 1);
    int value = start;
    std::size_t pos = 0;
    for (int code : groups) {
        // Three deltas with five values each give 5 * 5 * 5 = 125 codes, so the top three values
        // of the 7-bit field are refused.
        if (code < 0 || code > 124) reject(std::string(what) + " exponent group out of range");
        // The code is a base-5 number of three digits, each shifted by 2 to give -2 to 2. Code 38
        // has the digits 1, 2, 3 and so gives the deltas -1, 0, 1.
        const int deltas[3] = {code / 25 - 2, code % 25 / 5 - 2, code % 5 - 2};
        for (int d : deltas) {
            value += d;
            // The check is on the running value after each delta, since a decoder adds the deltas
            // in the same way and the sum must stay a legal exponent at every step, not just at
            // the end.
            if (value < 0 || value > 24) reject(std::string(what) + " exponent out of range");
            for (int r = 0; r < repeat; ++r)
                if (pos < room) out[pos++] = static_cast<std::uint8_t>(value);
        }
    }
}

// The number of bits that can tell n values apart: 4 gives 2, 5 gives 3, and 1 gives 0.
int ceil_log2(int n) {
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    return bits;
}

// Packs quantiser codes, grouping the 3-, 5- and 11-level ones as a decoder
// reads them: a group's word sits where its first member is.
class mantissa_packer {
  public:
    // The words are queued instead of written at once, because a group's word is complete only
    // when its last member arrives, and other words may have been queued after it by then.
    explicit mantissa_packer(bit_writer& out) : out_(out) {}

    void add(int bap, int code, const char* what) {
        // A bin without bits takes up nothing in the stream. A nonzero code there would be lost
        // silently, so it is refused.
        if (bap == 0) {
            if (code != 0) reject(std::string(what) + ": code for a bin without bits");
            return;
        }
        const int levels = eac3_mantissa_levels(bap);
        const int bits = eac3_mantissa_bits(bap);
        // Where a level count exists it is the limit, as it is below the power of two: bap 3 has 7
        // levels in 3 bits, so code 7 is refused. The other baps use their full word size.
        if (code < 0 || (levels ? code >= levels : code >= (1 << bits)))
            reject(std::string(what) + ": mantissa code does not fit its allocation");
        // The arguments are members, word bits, weight of the first member and radix. Codes 2, 0,
        // 1 of bap 1 become 2 * 9 + 0 * 3 + 1 = 19 in 5 bits. Two codes of bap 4 give at most 10 *
        // 11 + 10 = 120, which fits 7 bits.
        switch (bap) {
            case 1:
                return grouped(groups_[0], code, 3, 5, 9, 3);
            case 2:
                return grouped(groups_[1], code, 3, 7, 25, 5);
            case 4:
                return grouped(groups_[2], code, 2, 7, 11, 11);
            default:
                words_.push_back({static_cast<std::uint32_t>(code), bits});
        }
    }

    // Bits written elsewhere, at this point of the order.
    void add_bits(const bit_writer& w) {
        // The bits are queued and not sent straight to the output, since words queued earlier have
        // yet to be written and must come first.
        const std::size_t n = w.bit_count();
        for (std::size_t i = 0; i < n; i += 8) {
            // The last piece may be shorter than a byte and then takes that byte's top bits. A
            // writer with 11 bits gives a word of 8 bits and one of 3.
            const int bits = static_cast<int>(std::min<std::size_t>(8, n - i));
            words_.push_back({static_cast<std::uint32_t>(w.bytes()[i / 8] >> (8 - bits)), bits});
        }
    }

    // Writes the queue in order. A group still open here goes out as it stands, which is the same
    // as filling its missing members with code 0.
    void finish() {
        for (const auto& w : words_) out_.put(w.value, w.bits);
        words_.clear();
        groups_ = {};
    }

  private:
    struct group {
        // An index into words_ and not a pointer, because the vector may move its storage as it
        // grows.
        std::size_t word = 0;
        int filled = 0;  // members so far, 0 when no group is open
        int weight = 0;
    };

    // The group's codes c1, c2, c3 are packed as c1 * radix^2 + c2 * radix + c3.
    void grouped(group& g, int code, int members, int bits, int first_weight, int radix) {
        if (g.filled == 0) {
            // The first member reserves the word's place in the queue with value 0, and later
            // members add their share to it there.
            g.word = words_.size();
            g.weight = first_weight;
            words_.push_back({0, bits});
        }
        words_[g.word].value += static_cast<std::uint32_t>(code * g.weight);
        // The weight runs 9, 3, 1 for bap 1, then 25, 5, 1 for bap 2, and 11, 1 for bap 4.
        g.weight /= radix;
        if (++g.filled == members) g.filled = 0;
    }

    bit_writer& out_;
    std::vector<bit_field> words_;
    std::array<group, 3> groups_{};
};

// What a decoder keeps from block to block within one frame.
struct frame_state {
    bool cplinu = false;
    bool ecplinu = false;
    unsigned chincpl = 0;
    int phsflginu = 0;
    int cpl_start = 0, cpl_end = 0, ncplbnd = 0;
    // Set by the functions that write a range and read by take_coupling_strategy, which needs the
    // old and the new range side by side to see what changed.
    int next_cpl_start = 0, next_cpl_end = 0;  // of the strategy being written
    bool cpl_exps = false;                     // coupling exponents valid for the current range
    // True for a channel whose next coordinates are implied, so that they are sent without a flag.
    // It is set at the frame's start and whenever the channel is outside coupling.
    std::array<bool, 5> firstcplcos{};
    bool firstcplleak = true;

    bool spxinu = false;
    unsigned chinspx = 0;
    int spx_begin = 0, spx_end = 0, nspxbnd = 0;  // bins, bands
    std::array<int, 17> spxbndstrc{};             // by sub-band, as in force
    std::array<bool, 5> firstspxcos{};

    // One past the last bin with a mantissa. It changes only in blocks where the channel sends
    // exponents, so blocks that reuse exponents also keep the range these were sent for.
    std::array<int, 5> endmant{};
    // Whether the channel may reuse its exponents. Sending exponents sets it, and a move of the
    // channel's upper edge by coupling or extension clears it.
    std::array<bool, 5> fbw_exps{};
    bool lfe_exps = false;
    channel_envelope cpl_env{};
    std::array<channel_envelope, 5> fbw_env{};
    channel_envelope lfe_env{};

    decoder_state alloc{};  // what compute_bap reads: rate, codes, csnroffst
    alloc_params cpl_alloc{}, lfe_alloc{};
    std::array<alloc_params, 5> fbw_alloc{};
    int cpl_fastleak = 0, cpl_slowleak = 0;
    // Channels under the hybrid transform (as eac3_block_allocation), and
    // those of them whose mantissas are still to be written.
    unsigned aht = 0;
    unsigned aht_pending = 0;
};

// The same packing that write_allocation uses for codes it sends: sdcycod 2, fdcycod 1, sgaincod
// 1, dbpbcod 2, floorcod 7.
constexpr std::uint16_t default_bit_alloc_codes = (2 << 9) | (1 << 7) | (1 << 5) | (2 << 3) | 7;

// The SNR offset sits above the three bits of the fast gain, so a shift by 3 gets it back. Offset
// 15 with gain 4 gives 124.
std::uint8_t snr_and_gain(int fsnroffst, int fgaincod, const char* what) {
    if (fsnroffst < 0 || fsnroffst > 15 || fgaincod < 0 || fgaincod > 7)
        reject(std::string(what) + " SNR offset or fast gain out of range");
    return static_cast<std::uint8_t>(fsnroffst << 3 | fgaincod);
}

// Writes one frame and is then used up, since neither the output nor the state is reset. It keeps
// a reference to the description, which must outlive it.
class frame_writer {
  public:
    frame_writer(const eac3_frame_desc& f, int frmsiz) : f_(f), frmsiz_(frmsiz) {}

    eac3_built_frame write();

  private:
    void write_bsi();
    void write_audfrm();
    void write_block(int blk);
    void write_spx(int blk, const eac3_block_desc& b);
    void write_coupling_strategy(const eac3_block_desc& b);
    void take_coupling_strategy(unsigned chincpl, int ncplbnd);
    int write_enhanced_coupling_range(const eac3_ecpl_strategy& e);
    void write_enhanced_coupling_params(const eac3_ecpl_params& p);
    void write_exponents(int blk, const eac3_block_desc& b);
    void write_allocation(int blk, const eac3_block_desc& b);
    void allocate(eac3_block_allocation& result);
    void write_mantissas(const eac3_block_desc& b, const eac3_block_allocation& a);
    void write_aht_flags(int ncplblks);

    const eac3_frame_desc& f_;
    int frmsiz_;
    int nfchans_ = 0;
    int nblks_ = 0;
    bit_writer out_;
    frame_state s_;
    // Coupling use and exponent strategies per block, with carried-over and frame-wide codes
    // already resolved. write_audfrm fills them, and the block functions read these instead of the
    // description.
    std::array<int, 6> cplinu_{};
    std::array<int, 6> cplexpstr_{};
    std::array<std::array<int, 5>, 6> chexpstr_{};
    eac3_built_frame result_;
};

void frame_writer::write_bsi() {
    const eac3_frame_desc& f = f_;
    out_.put(0x0B77, 16);
    if (f.strmtyp == 3) reject("stream type 3 is reserved");
    if (f.chanmap.has_value() && f.strmtyp != 1) reject("only dependent frames carry chanmap");
    put_field(out_, f.strmtyp, 2, "strmtyp");
    put_field(out_, f.substreamid, 3, "substreamid");
    put_field(out_, frmsiz_, 11, "frmsiz");
    put_field(out_, f.fscod, 2, "fscod");
    // The code 3 stands for the reduced sample rates. The two bits that would hold the block count
    // then hold the second rate code.
    if (f.fscod == 3)
        put_field(out_, f.fscod2, 2, "fscod2");
    else
        put_field(out_, f.numblkscod, 2, "numblkscod");
    // Reduced-rate frames have six blocks, which is code 3, so the later tests use this value and
    // not the description's own numblkscod.
    const int numblkscod = f.fscod == 3 ? 3 : f.numblkscod;
    put_field(out_, f.acmod, 3, "acmod");
    put_field(out_, f.lfeon, 1, "lfeon");
    put_field(out_, f.bsid, 5, "bsid");
    put_field(out_, f.dialnorm, 5, "dialnorm");
    put_optional(out_, f.compr, 8, "compr");
    if (f.acmod == 0) {
        put_field(out_, f.dialnorm2, 5, "dialnorm2");
        put_optional(out_, f.compr2, 8, "compr2");
    }
    if (f.strmtyp == 1) put_optional(out_, f.chanmap, 16, "chanmap");

    out_.put(f.mixmdat.has_value(), 1);
    if (f.mixmdat) {
        const eac3_mixing_metadata& m = *f.mixmdat;
        if (f.acmod > 2) put_field(out_, m.dmixmod, 2, "dmixmod");
        // Odd modes above 2 have a centre channel, and modes with bit 2 set have surround
        // channels. The mix levels are sent just for channels that exist.
        if ((f.acmod & 1) && f.acmod > 2) {
            put_field(out_, m.ltrtcmixlev, 3, "ltrtcmixlev");
            put_field(out_, m.lorocmixlev, 3, "lorocmixlev");
        }
        if (f.acmod & 4) {
            put_field(out_, m.ltrtsurmixlev, 3, "ltrtsurmixlev");
            put_field(out_, m.lorosurmixlev, 3, "lorosurmixlev");
        }
        if (f.lfeon) put_optional(out_, m.lfemixlevcod, 5, "lfemixlevcod");
        // Programme scaling and the mixing configuration belong to independent frames. For the
        // other stream types the description's values are passed over without an error.
        if (f.strmtyp == 0) {
            put_optional(out_, m.pgmscl, 6, "pgmscl");
            if (f.acmod == 0) put_optional(out_, m.pgmscl2, 6, "pgmscl2");
            put_optional(out_, m.extpgmscl, 6, "extpgmscl");
            put_field(out_, m.mixdef, 2, "mixdef");
            if (m.mixdef == 1) {
                put_field(out_, m.premixcmpsel, 1, "premixcmpsel");
                put_field(out_, m.drcsrc, 1, "drcsrc");
                put_field(out_, m.premixcmpscl, 3, "premixcmpscl");
            } else if (m.mixdef == 2) {
                put_field(out_, m.mixdata12, 12, "mixdata");
            } else if (m.mixdef == 3) {
                if (m.mixdata.size() < 2 || m.mixdata.size() > 33)
                    reject("mixdata holds 2 to 33 bytes");
                // The length is stored less 2, so that 2 to 33 bytes fit in 5 bits.
                out_.put(static_cast<std::uint32_t>(m.mixdata.size() - 2), 5);
                for (std::uint8_t byte : m.mixdata) out_.put(byte, 8);
            }
            if (f.acmod < 2) {
                // Dual mono carries two programmes, each with its own optional pan data.
                for (int p = 0; p < (f.acmod == 0 ? 2 : 1); ++p) {
                    const auto& pan = p == 0 ? m.pan : m.pan2;
                    out_.put(pan.has_value(), 1);
                    if (pan) {
                        put_field(out_, pan->panmean, 8, "panmean");
                        put_field(out_, pan->paninfo, 6, "paninfo");
                    }
                }
            }
            out_.put(m.frmmixcfginfoe, 1);
            if (m.frmmixcfginfoe) {
                // With a single block there is no presence flag per block, so a missing value is
                // written as 0. With more blocks each one has its own flag.
                if (numblkscod == 0) {
                    put_field(out_, m.blkmixcfginfo[0].value_or(0), 5, "blkmixcfginfo");
                } else {
                    for (int blk = 0; blk < eac3_blocks_by_code[numblkscod]; ++blk)
                        put_optional(out_, m.blkmixcfginfo[blk], 5, "blkmixcfginfo");
                }
            }
        }
    }

    out_.put(f.infomdat.has_value(), 1);
    if (f.infomdat) {
        const eac3_info_metadata& m = *f.infomdat;
        put_field(out_, m.bsmod, 3, "bsmod");
        put_field(out_, m.copyrightb, 1, "copyrightb");
        put_field(out_, m.origbs, 1, "origbs");
        if (f.acmod == 2) {
            put_field(out_, m.dsurmod, 2, "dsurmod");
            put_field(out_, m.dheadphonmod, 2, "dheadphonmod");
        }
        if (f.acmod >= 6) put_field(out_, m.dsurexmod, 2, "dsurexmod");
        for (int p = 0; p < (f.acmod == 0 ? 2 : 1); ++p) {
            const auto& prod = p == 0 ? m.audprodi : m.audprodi2;
            out_.put(prod.has_value(), 1);
            if (prod) {
                put_field(out_, prod->mixlevel, 5, "mixlevel");
                put_field(out_, prod->roomtyp, 2, "roomtyp");
                put_field(out_, prod->adconvtyp, 1, "adconvtyp");
            }
        }
        if (f.fscod < 3) put_field(out_, m.sourcefscod, 1, "sourcefscod");
    }

    if (f.strmtyp == 0 && numblkscod != 3) put_field(out_, f.convsync, 1, "convsync");
    if (f.strmtyp == 2) {
        // A six-block frame carries frmsizecod without a flag, and a missing value is written as
        // 0. Shorter frames say first whether it follows.
        if (numblkscod != 3) out_.put(f.frmsizecod.has_value(), 1);  // blkid
        if (numblkscod == 3 || f.frmsizecod)
            put_field(out_, f.frmsizecod.value_or(0), 6, "frmsizecod");
    }
    out_.put(!f.addbsi.empty(), 1);
    if (!f.addbsi.empty()) {
        if (f.addbsi.size() > 64) reject("addbsi holds 1 to 64 bytes");
        // The length is stored less 1, so 1 to 64 bytes fit in 6 bits. An empty field is expressed
        // by the flag before it.
        out_.put(static_cast<std::uint32_t>(f.addbsi.size() - 1), 6);
        for (std::uint8_t byte : f.addbsi) out_.put(byte, 8);
    }
}

void frame_writer::write_audfrm() {
    const eac3_frame_desc& f = f_;
    const bool six = nblks_ == 6;
    // Frames with fewer than six blocks have no expstre bit and send strategies block by block,
    // whatever the description says.
    const int expstre = six ? f.expstre : 1;
    if (six) {
        put_field(out_, f.expstre, 1, "expstre");
        put_field(out_, f.ahte, 1, "ahte");
    }
    put_field(out_, f.snroffststr, 2, "snroffststr");
    put_field(out_, f.transproce, 1, "transproce");
    put_field(out_, f.blkswe, 1, "blkswe");
    put_field(out_, f.dithflage, 1, "dithflage");
    put_field(out_, f.bamode, 1, "bamode");
    put_field(out_, f.frmfgaincode, 1, "frmfgaincode");
    put_field(out_, f.dbaflde, 1, "dbaflde");
    put_field(out_, f.skipflde, 1, "skipflde");
    put_field(out_, f.spxattene, 1, "spxattene");

    if (f.acmod > 1) {
        put_field(out_, f.cplinu[0], 1, "cplinu");
        cplinu_[0] = f.cplinu[0];
        for (int blk = 1; blk < nblks_; ++blk) {
            put_field(out_, f.cplstre[blk], 1, "cplstre");
            if (f.cplstre[blk]) put_field(out_, f.cplinu[blk], 1, "cplinu");
            // A block without a new strategy repeats the one before it. With cplstre 1, 0, 1 in
            // blocks 1 to 3 and cplinu 1 and 0 in blocks 1 and 3, blocks 1 and 2 are coupled and
            // block 3 is not.
            cplinu_[blk] = f.cplstre[blk] ? f.cplinu[blk] : cplinu_[blk - 1];
        }
    }
    int ncplblks = 0;
    for (int blk = 0; blk < nblks_; ++blk) ncplblks += cplinu_[blk];

    if (expstre) {
        for (int blk = 0; blk < nblks_; ++blk) {
            const eac3_block_desc& b = f.blocks[blk];
            if (cplinu_[blk]) {
                put_field(out_, b.cplexpstr, 2, "cplexpstr");
                cplexpstr_[blk] = b.cplexpstr;
            }
            for (int ch = 0; ch < nfchans_; ++ch) {
                put_field(out_, b.chexpstr[ch], 2, "chexpstr");
                chexpstr_[blk][ch] = b.chexpstr[ch];
            }
        }
    } else {
        // Left out when no block is coupled, as there would be no exponents for it to describe.
        if (f.acmod > 1 && ncplblks > 0) put_field(out_, f.frmcplexpstr, 5, "frmcplexpstr");
        for (int ch = 0; ch < nfchans_; ++ch) put_field(out_, f.frmchexpstr[ch], 5, "frmchexpstr");
        for (int blk = 0; blk < nblks_; ++blk) {
            // One 5-bit code stands for the strategies of all six blocks. Uncoupled blocks are set
            // to 0 here, so that nothing later takes them for blocks that send coupling exponents.
            cplexpstr_[blk] = cplinu_[blk] ? frame_exponent_strategy[f.frmcplexpstr][blk] : 0;
            for (int ch = 0; ch < nfchans_; ++ch)
                chexpstr_[blk][ch] = frame_exponent_strategy[f.frmchexpstr[ch]][blk];
        }
    }
    if (f.lfeon)
        for (int blk = 0; blk < nblks_; ++blk)
            put_field(out_, f.blocks[blk].lfeexpstr, 1, "lfeexpstr");
    if (f.strmtyp == 0) {
        // Six-block frames carry these codes without a flag, and absent ones are written as 0.
        if (!six) out_.put(f.convexpstr.has_value(), 1);
        if (six || f.convexpstr) {
            for (int ch = 0; ch < nfchans_; ++ch)
                put_field(out_, f.convexpstr ? (*f.convexpstr)[ch] : 0, 5, "convexpstr");
        }
    }
    // Must come after the strategies are resolved, since it counts in them which channels may use
    // the transform.
    if (six && f.ahte) write_aht_flags(ncplblks);
    if (f.snroffststr == 0) {
        put_field(out_, f.frmcsnroffst, 6, "frmcsnroffst");
        put_field(out_, f.frmfsnroffst, 4, "frmfsnroffst");
    }
    if (f.transproce) {
        for (int ch = 0; ch < nfchans_; ++ch) {
            out_.put(f.transproc[ch].has_value(), 1);  // chintransproc
            if (!f.transproc[ch]) continue;
            put_field(out_, f.transproc[ch]->transprocloc, 10, "transprocloc");
            put_field(out_, f.transproc[ch]->transproclen, 8, "transproclen");
        }
    }
    if (f.spxattene)
        for (int ch = 0; ch < nfchans_; ++ch)
            put_optional(out_, f.spxattencod[ch], 5, "spxattencod");  // chinspxatten
    if (nblks_ > 1) {
        out_.put(f.blkstrtinfo.has_value(), 1);
        if (f.blkstrtinfo) {
            // The field width depends on the frame size. Six blocks in a frame of 768 words need 5
            // * (4 + 10) = 70 bits. This is why build_eac3_frame has to write a frame again after
            // changing its size.
            const int bits = (nblks_ - 1) * (4 + ceil_log2(frmsiz_ + 1));
            // The low byte of blkstrtinfo is repeated, top bit first, until the field is full, so
            // one value fits any width.
            for (int i = 0; i < bits; ++i) out_.put((*f.blkstrtinfo >> (7 - i % 8)) & 1u, 1);
        }
    }
}

void frame_writer::write_spx(int blk, const eac3_block_desc& b) {
    // Block 0 has a strategy by definition and no bit to say so. Later blocks write the bit and
    // otherwise keep what is in force.
    const bool spxstre = blk == 0 || b.spxstre;
    if (blk > 0) out_.put(b.spxstre, 1);
    if (blk == 0)
        for (int sb = 0; sb < 17; ++sb) s_.spxbndstrc[sb] = default_spx_band_structure[sb];
    if (spxstre) {
        out_.put(b.spxinu, 1);
        const bool was = s_.spxinu;
        const unsigned was_channels = s_.chinspx;
        const int was_begin = s_.spx_begin;
        if (!b.spxinu) {
            s_.spxinu = false;
            s_.chinspx = 0;
            // With extension off, every channel has to send coordinates again once it is switched
            // back on.
            s_.firstspxcos.fill(true);
        } else {
            // A mono frame has just one candidate, so its channel flag is implied.
            unsigned chinspx = 1;
            if (f_.acmod != 1) {
                chinspx = 0;
                for (int ch = 0; ch < nfchans_; ++ch) {
                    out_.put((b.chinspx >> ch) & 1u, 1);
                    chinspx |= b.chinspx & (1u << ch);
                }
            }
            put_field(out_, b.spxstrtf, 2, "spxstrtf");
            put_field(out_, b.spxbegf, 3, "spxbegf");
            put_field(out_, b.spxendf, 3, "spxendf");
            const int first = spx_begin_subband(b.spxbegf), last = spx_end_subband(b.spxendf);
            if (first >= last) reject("spectral extension ends before it begins");
            // The extension copies spectrum from below its start, so the copy's source must begin
            // under that point.
            if (spx_subband_bin(b.spxstrtf) >= spx_subband_bin(first))
                reject("spectral extension copies from nothing");
            out_.put(b.spxbndstrc.has_value(), 1);
            for (int sb = first + 1; sb < last; ++sb) {
                if (!b.spxbndstrc) continue;
                // The first sub-band opens a band and has no bit, so bit 0 of the description
                // belongs to sub-band first + 1. Sub-bands that get no bit keep the structure in
                // force, which starts from the defaults in block 0.
                s_.spxbndstrc[sb] = static_cast<int>((*b.spxbndstrc >> (sb - first - 1)) & 1u);
                out_.put(static_cast<std::uint32_t>(s_.spxbndstrc[sb]), 1);
            }
            int bands = 0;
            // Each sub-band that is not merged into its predecessor opens a band. Five sub-bands
            // with the last two merged give 3 bands, and that is the number of coordinates
            // expected below.
            for (int sb = first; sb < last; ++sb) bands += sb == first || !s_.spxbndstrc[sb];
            s_.spxinu = true;
            s_.chinspx = chinspx;
            s_.spx_begin = spx_subband_bin(first);
            s_.spx_end = spx_subband_bin(last);
            s_.nspxbnd = bands;
        }
        // Channels whose bandwidth moves need new exponents; coupling that
        // goes on needs a new strategy to end where the extension begins.
        for (int ch = 0; ch < nfchans_; ++ch) {
            const bool in_was = was && ((was_channels >> ch) & 1u);
            const bool in_now = s_.spxinu && ((s_.chinspx >> ch) & 1u);
            if (in_was != in_now || (in_now && s_.spx_begin != was_begin)) s_.fbw_exps[ch] = false;
        }
        // The coupling range ends at the extension's start but is worked out only when a coupling
        // strategy is written. Moving the start alone would leave cpl_end pointing at the old
        // place.
        if (blk > 0 && cplinu_[blk] && !f_.cplstre[blk] &&
            (was != s_.spxinu || s_.spx_begin != was_begin))
            reject("block " + std::to_string(blk) +
                   " moves the extension under coupling without a new coupling strategy");
    }
    if (!s_.spxinu) return;
    for (int ch = 0; ch < nfchans_; ++ch) {
        if (!((s_.chinspx >> ch) & 1u)) {
            // A channel outside the extension counts as new when it enters again, and then sends
            // coordinates without a flag.
            s_.firstspxcos[ch] = true;
            continue;
        }
        const spx_coords& c = b.spxco[ch];
        if (!put_exists_flag(out_, s_.firstspxcos[ch], c.spxcoe)) continue;
        put_field(out_, c.spxblnd, 5, "spxblnd");
        put_field(out_, c.mstrspxco, 2, "mstrspxco");
        if (static_cast<int>(c.bands.size()) != s_.nspxbnd)
            reject("channel " + std::to_string(ch) + " needs " + std::to_string(s_.nspxbnd) +
                   " spectral extension coordinates");
        for (const auto& [spxcoexp, spxcomant] : c.bands) {
            put_field(out_, spxcoexp, 4, "spxcoexp");
            put_field(out_, spxcomant, 2, "spxcomant");
        }
    }
}

// A flag for each channel that sends exponents in one block only.
void frame_writer::write_aht_flags(int ncplblks) {
    // Counts the blocks in which new exponents begin. The transform spans all six blocks and needs
    // one set of exponents, so only a count of 1 earns a flag.
    auto regions = [this](auto strategy) {
        int n = 0;
        for (int blk = 0; blk < nblks_; ++blk) n += strategy(blk) != 0;
        return n;
    };
    // Coupling must also run through all six blocks. Block 0 counts whatever its strategy, and a
    // new coupling strategy counts as a new start even if it sends no exponents.
    if (ncplblks == 6 &&
        regions([this](int blk) { return blk == 0 || cplexpstr_[blk] || f_.cplstre[blk]; }) == 1) {
        put_field(out_, f_.cplahtinu, 1, "cplahtinu");
        if (f_.cplahtinu) s_.aht |= 64;
    }
    for (int ch = 0; ch < nfchans_; ++ch) {
        // A channel with several exponent sets has no flag in the stream, so its bit in chahtinu
        // is passed over.
        if (regions([this, ch](int blk) { return chexpstr_[blk][ch]; }) != 1) continue;
        const unsigned flag = (f_.chahtinu >> ch) & 1u;
        out_.put(flag, 1);
        s_.aht |= flag << ch;
    }
    if (f_.lfeon && regions([this](int blk) { return f_.blocks[blk].lfeexpstr; }) == 1) {
        put_field(out_, f_.lfeahtinu, 1, "lfeahtinu");
        if (f_.lfeahtinu) s_.aht |= 32;
    }
    // Both masks use bits 0 to 4 for the channels, 32 for the LFE and 64 for coupling. This one
    // loses a bit once write_mantissas has written that channel, while aht stays as it is for the
    // frame.
    s_.aht_pending = s_.aht;
}

void frame_writer::write_coupling_strategy(const eac3_block_desc& b) {
    out_.put(b.ecpl.has_value(), 1);  // ecplinu
    unsigned chincpl = 0;
    // In stereo both channels are coupled and no flags are sent.
    if (f_.acmod == 2) {
        chincpl = 3;
    } else {
        for (int ch = 0; ch < nfchans_; ++ch) {
            out_.put((b.chincpl >> ch) & 1u, 1);
            chincpl |= b.chincpl & (1u << ch);
        }
    }
    if (b.ecpl) {
        s_.phsflginu = 0;
        // The range goes first because it sets next_cpl_start and next_cpl_end, which
        // take_coupling_strategy compares with the range in force.
        const int ncplbnd = write_enhanced_coupling_range(*b.ecpl);
        take_coupling_strategy(chincpl, ncplbnd);
        s_.ecplinu = true;
        return;
    }
    if (f_.acmod == 2) put_field(out_, b.phsflginu, 1, "phsflginu");
    s_.phsflginu = f_.acmod == 2 ? b.phsflginu : 0;
    put_field(out_, b.cplbegf, 4, "cplbegf");
    // With spectral extension coupling ends where the extension begins.
    if (!s_.spxinu) put_field(out_, b.cplendf, 4, "cplendf");
    // Sub-bands are 12 bins wide and start at bin 37. Without extension, cplbegf 2 and cplendf 5
    // give 3 + 5 - 2 = 6 sub-bands, from bin 61 up to bin 133.
    const int ncplsubnd =
        s_.spxinu ? (s_.spx_begin - 37) / 12 - b.cplbegf : 3 + b.cplendf - b.cplbegf;
    if (ncplsubnd < 1) reject("coupling ends before it begins");
    out_.put(b.cplbndstrc.has_value(), 1);
    int joined = 0;
    for (int s = 0; s < ncplsubnd - 1; ++s) {
        // The default table is indexed by the sub-band's absolute number, while the bits of the
        // description count from the second sub-band of the range.
        int join = default_coupling_band_structure[b.cplbegf + 1 + s];
        if (b.cplbndstrc) {
            join = static_cast<int>((*b.cplbndstrc >> s) & 1u);
            out_.put(static_cast<std::uint32_t>(join), 1);
        }
        joined += join;
    }
    s_.next_cpl_start = 37 + 12 * b.cplbegf;
    s_.next_cpl_end = s_.next_cpl_start + 12 * ncplsubnd;
    take_coupling_strategy(chincpl, ncplsubnd - joined);
    s_.ecplinu = false;
}

void frame_writer::take_coupling_strategy(unsigned chincpl, int ncplbnd) {
    // Channels that enter or leave coupling, or a new range, need new exponents.
    const int start = s_.next_cpl_start, end = s_.next_cpl_end;
    // Coupling exponents are stored by bin for one range, so a change at either end makes them
    // useless, as does a pause in coupling.
    if (start != s_.cpl_start || end != s_.cpl_end || !s_.cplinu) s_.cpl_exps = false;
    for (int ch = 0; ch < nfchans_; ++ch) {
        const bool was = s_.cplinu && ((s_.chincpl >> ch) & 1u);
        const bool is = (chincpl >> ch) & 1u;
        // A coupled channel's own mantissas stop where coupling starts. Joining, leaving or a
        // moved start changes that edge, but a moved end does not touch it.
        if (was != is || (is && start != s_.cpl_start)) s_.fbw_exps[ch] = false;
        if (!is) s_.firstcplcos[ch] = true;
    }
    // The state is overwritten only now, since the comparisons above need the previous strategy.
    s_.cplinu = true;
    s_.chincpl = chincpl;
    s_.cpl_start = start;
    s_.cpl_end = end;
    s_.ncplbnd = ncplbnd;
}

int frame_writer::write_enhanced_coupling_range(const eac3_ecpl_strategy& e) {
    put_field(out_, e.ecplbegf, 4, "ecplbegf");
    // With spectral extension the range ends where the extension begins.
    if (!s_.spxinu) put_field(out_, e.ecplendf, 4, "ecplendf");
    const int begin = enhanced_coupling_begin_subband(e.ecplbegf);
    // Both ends are sub-band numbers. With extension active the end comes from its first bin and
    // ecplendf is not sent.
    const int end = s_.spxinu ? enhanced_coupling_subband_of_bin(s_.spx_begin)
                              : e.ecplendf + enhanced_coupling_end_offset;
    if (end <= begin) reject("enhanced coupling ends before it begins");
    out_.put(e.ecplbndstrc.has_value(), 1);
    int joined = 0;
    for (int sb = begin + 1; sb < end; ++sb) {
        int join = default_enhanced_coupling_band_structure[sb];
        if (e.ecplbndstrc) {
            join = static_cast<int>((*e.ecplbndstrc >> (sb - begin - 1)) & 1u);
            // The lowest sub-bands have no merge bit in the stream. A request to merge one cannot
            // be written, so it is refused instead of dropped.
            if (sb >= enhanced_coupling_first_mergeable)
                out_.put(static_cast<std::uint32_t>(join), 1);
            else if (join)
                reject("sub-bands below 9 cannot be merged");
        }
        joined += join;
    }
    s_.next_cpl_start = enhanced_coupling_subband_start[begin];
    s_.next_cpl_end = enhanced_coupling_subband_start[end];
    // Each merge takes one band away: 8 sub-bands with 3 merges leave 5 bands. Amplitudes, angles
    // and chaos values are then checked against this number.
    return end - begin - joined;
}

void frame_writer::write_enhanced_coupling_params(const eac3_ecpl_params& p) {
    put_field(out_, p.angleintrp, 1, "ecplangleintrp");
    auto bands = [&](const std::vector<int>& values, const char* name) {
        if (static_cast<int>(values.size()) != s_.ncplbnd)
            reject(std::string(name) + " needs " + std::to_string(s_.ncplbnd) + " bands");
    };
    // The first coupled channel is the reference for the others, so it carries amplitudes but no
    // angle, chaos or transient fields.
    int first = -1;
    for (int ch = 0; ch < nfchans_; ++ch) {
        if (!((s_.chincpl >> ch) & 1u)) {
            s_.firstcplcos[ch] = true;
            continue;
        }
        if (first < 0) first = ch;
        const eac3_ecpl_channel& c = p.channel[ch];
        const bool later = ch > first;
        bool param1e = c.param1e, param2e = later && c.param2e;
        // On a channel's first block in coupling its parameters are implied and the flags are left
        // out. The description's own flags count from the next block on.
        if (s_.firstcplcos[ch]) {
            param1e = true;
            param2e = later;
        } else {
            out_.put(c.param1e, 1);
            if (later) out_.put(c.param2e, 1);
        }
        s_.firstcplcos[ch] = false;
        if (param1e) {
            bands(c.amplitude, "ecplamp");
            for (int v : c.amplitude) put_field(out_, v, 5, "ecplamp");
        }
        if (param2e) {
            bands(c.angle, "ecplangle");
            bands(c.chaos, "ecplchaos");
            // Angle and chaos alternate band by band, whereas the amplitudes above go out as one
            // run.
            for (int band = 0; band < s_.ncplbnd; ++band) {
                put_field(out_, c.angle[band], 6, "ecplangle");
                put_field(out_, c.chaos[band], 3, "ecplchaos");
            }
        }
        // Sent in each enhanced coupling block for the later channels, whether or not other
        // parameters follow.
        if (later) put_field(out_, c.transient, 1, "ecpltrans");
    }
}

void frame_writer::write_exponents(int blk, const eac3_block_desc& b) {
    for (int ch = 0; ch < nfchans_; ++ch) {
        // Without new exponents the channel keeps its earlier endmant, and no bandwidth code is
        // written.
        if (!chexpstr_[blk][ch]) continue;
        // Coupling is tested before extension because it starts lower, and a channel's own
        // mantissas end at whichever comes first. Only a channel in neither sends a bandwidth
        // code.
        if (s_.cplinu && ((s_.chincpl >> ch) & 1u)) {
            s_.endmant[ch] = s_.cpl_start;
        } else if (s_.spxinu && ((s_.chinspx >> ch) & 1u)) {
            s_.endmant[ch] = s_.spx_begin;
        } else {
            if (b.chbwcod[ch] > 60) reject("chbwcod out of range");
            put_field(out_, b.chbwcod[ch], 6, "chbwcod");
            // Codes 0 to 60 give ends from bin 73 to bin 253.
            s_.endmant[ch] = 73 + 3 * b.chbwcod[ch];
        }
    }
    if (s_.cplinu) {
        const int strategy = cplexpstr_[blk];
        if (strategy) {
            put_field(out_, b.cplabsexp, 4, "cplabsexp");
            // A group covers 3 exponents of 1, 2 or 4 bins each. A coupling range of 72 bins under
            // strategy 2 needs 72 / 6 = 12 groups.
            const std::size_t groups = (s_.cpl_end - s_.cpl_start) / (3 << (strategy - 1));
            for (int g : b.cpl_exp_groups) put_field(out_, g, 7, "exponent group");
            // The absolute value is sent at half scale and is just the starting point. The first
            // decoded exponent already belongs to cpl_start, unlike in a channel, where the
            // absolute exponent is that of bin 0.
            decode_groups(2 * b.cplabsexp, strategy, b.cpl_exp_groups, groups,
                          s_.cpl_env.exp + s_.cpl_start, 256 - s_.cpl_start, "coupling");
            s_.cpl_exps = true;
        } else if (!s_.cpl_exps) {
            reject("block " + std::to_string(blk) + " reuses coupling exponents never sent");
        }
    }
    for (int ch = 0; ch < nfchans_; ++ch) {
        const int strategy = chexpstr_[blk][ch];
        if (!strategy) {
            // Catches block 0 without exponents, and reuse after coupling or extension has moved
            // the channel's upper edge.
            if (!s_.fbw_exps[ch])
                reject("block " + std::to_string(blk) + " channel " + std::to_string(ch) +
                       " reuses exponents it cannot reuse");
            continue;
        }
        put_field(out_, b.absexp[ch], 4, "absexp");
        for (int g : b.exp_groups[ch]) put_field(out_, g, 7, "exponent group");
        put_field(out_, b.gainrng[ch], 2, "gainrng");
        std::uint8_t* exp = s_.fbw_env[ch].exp;
        // Bin 0 takes the absolute exponent itself, so the groups fill the array from bin 1 on.
        exp[0] = static_cast<std::uint8_t>(b.absexp[ch]);
        decode_groups(b.absexp[ch], strategy, b.exp_groups[ch],
                      fbw_exponent_groups(strategy, s_.endmant[ch]), exp + 1, 255, "channel");
        s_.fbw_exps[ch] = true;
    }
    if (f_.lfeon) {
        if (b.lfeexpstr) {
            put_field(out_, b.lfe_absexp, 4, "lfe absexp");
            for (int g : b.lfe_exp_groups) put_field(out_, g, 7, "exponent group");
            s_.lfe_env.exp[0] = static_cast<std::uint8_t>(b.lfe_absexp);
            // The LFE has 7 bins: one from the absolute exponent and 2 groups of 3, with no
            // repetition.
            decode_groups(b.lfe_absexp, 1, b.lfe_exp_groups, 2, s_.lfe_env.exp + 1, 6, "lfe");
            s_.lfe_exps = true;
        } else if (!s_.lfe_exps) {
            reject("block " + std::to_string(blk) + " reuses LFE exponents never sent");
        }
    }
}

void frame_writer::write_allocation(int blk, const eac3_block_desc& b) {
    const eac3_frame_desc& f = f_;
    if (f.bamode) {
        out_.put(b.baie, 1);
        if (b.baie) {
            put_field(out_, b.sdcycod, 2, "sdcycod");
            put_field(out_, b.fdcycod, 2, "fdcycod");
            put_field(out_, b.sgaincod, 2, "sgaincod");
            put_field(out_, b.dbpbcod, 2, "dbpbcod");
            put_field(out_, b.floorcod, 3, "floorcod");
            // With bamode set, a block without new codes keeps those of the block before, so they
            // are stored in the frame state.
            s_.alloc.bit_alloc_codes = static_cast<std::uint16_t>(
                b.sdcycod << 9 | b.fdcycod << 7 | b.sgaincod << 5 | b.dbpbcod << 3 | b.floorcod);
        }
    } else {
        s_.alloc.bit_alloc_codes = default_bit_alloc_codes;
    }

    // SNR offsets: fsnroffst in force per channel (fast gains are set below).
    std::array<int, 5> fsnr{};
    int cpl_fsnr = s_.cpl_alloc.fsnroffst_fgaincod >> 3,
        lfe_fsnr = s_.lfe_alloc.fsnroffst_fgaincod >> 3;
    // Starts from the offsets in force, so that a block without new ones packs the same values
    // again below, next to its own fast gains.
    for (int ch = 0; ch < nfchans_; ++ch) fsnr[ch] = s_.fbw_alloc[ch].fsnroffst_fgaincod >> 3;
    if (f.snroffststr == 0) {
        s_.alloc.csnroffst = static_cast<std::uint8_t>(f.frmcsnroffst);
        fsnr.fill(f.frmfsnroffst);
        cpl_fsnr = lfe_fsnr = f.frmfsnroffst;
    } else {
        const bool snroffste = blk == 0 || b.snroffste;
        // In this layout block 0 carries an explicit flag and later blocks have no flag at all, so
        // a later block cannot bring new offsets. In the other layout block 0 has no flag and the
        // later blocks do.
        if (f.snroffste_in_block0) {
            if (blk == 0) out_.put(1, 1);
            if (blk > 0 && b.snroffste) reject("no SNR offsets after block 0 in this reading");
        } else if (blk > 0) {
            out_.put(b.snroffste, 1);
        }
        if (snroffste) {
            put_field(out_, b.csnroffst, 6, "csnroffst");
            s_.alloc.csnroffst = static_cast<std::uint8_t>(b.csnroffst);
            // Strategy 1 sends one fine offset for everything. Otherwise coupling, each channel
            // and the LFE have their own.
            if (f.snroffststr == 1) {
                put_field(out_, b.blkfsnroffst, 4, "blkfsnroffst");
                fsnr.fill(b.blkfsnroffst);
                cpl_fsnr = lfe_fsnr = b.blkfsnroffst;
            } else {
                if (s_.cplinu) {
                    put_field(out_, b.cpl_fsnroffst, 4, "cplfsnroffst");
                    cpl_fsnr = b.cpl_fsnroffst;
                }
                for (int ch = 0; ch < nfchans_; ++ch) {
                    put_field(out_, b.fsnroffst[ch], 4, "fsnroffst");
                    fsnr[ch] = b.fsnroffst[ch];
                }
                if (f.lfeon) {
                    put_field(out_, b.lfe_fsnroffst, 4, "lfefsnroffst");
                    lfe_fsnr = b.lfe_fsnroffst;
                }
            }
        }
    }

    // Unlike the SNR offsets, fast gains do not carry over. A block without codes falls back to
    // code 4 for every channel.
    const bool fgaincode = f.frmfgaincode && b.fgaincode;
    if (f.frmfgaincode) out_.put(b.fgaincode, 1);
    if (fgaincode) {
        if (s_.cplinu) put_field(out_, b.cpl_fgaincod, 3, "cplfgaincod");
        for (int ch = 0; ch < nfchans_; ++ch) put_field(out_, b.fgaincod[ch], 3, "fgaincod");
        if (f.lfeon) put_field(out_, b.lfe_fgaincod, 3, "lfefgaincod");
    }
    s_.cpl_alloc.fsnroffst_fgaincod =
        snr_and_gain(cpl_fsnr, fgaincode ? b.cpl_fgaincod : 4, "coupling");
    for (int ch = 0; ch < nfchans_; ++ch)
        s_.fbw_alloc[ch].fsnroffst_fgaincod =
            snr_and_gain(fsnr[ch], fgaincode ? b.fgaincod[ch] : 4, "channel");
    s_.lfe_alloc.fsnroffst_fgaincod = snr_and_gain(lfe_fsnr, fgaincode ? b.lfe_fgaincod : 4, "lfe");

    if (f.strmtyp == 0) put_optional(out_, b.convsnroffst, 10, "convsnroffst");

    if (s_.cplinu) {
        // The first coupled block of a run sends the leak codes without a flag. Later ones flag
        // them or keep the values stored here.
        const bool leak = s_.firstcplleak || b.cplleake;
        if (!s_.firstcplleak) out_.put(b.cplleake, 1);
        s_.firstcplleak = false;
        if (leak) {
            put_field(out_, b.cplfleak, 3, "cplfleak");
            put_field(out_, b.cplsleak, 3, "cplsleak");
            // Stored as 9 less the code, so code 0 gives 9 and code 7 gives 2. allocate scales
            // this by 256 for compute_bap.
            s_.cpl_fastleak = 9 - b.cplfleak;
            s_.cpl_slowleak = 9 - b.cplsleak;
        }
    }

    if (f.dbaflde) {
        out_.put(b.deltbaie, 1);
        if (b.deltbaie) {
            // The 2-bit strategies of coupling and all channels come first, and the segments
            // follow in the same order, so the two cannot be written in one loop.
            if (s_.cplinu) put_field(out_, b.cpl_deltbae, 2, "cpldeltbae");
            for (int ch = 0; ch < nfchans_; ++ch) put_field(out_, b.deltbae[ch], 2, "deltbae");
            auto take = [&](int deltbae, alloc_params& a, const std::vector<delta_segment>& segs,
                            int first_band) {
                if (deltbae == 3) reject("deltbae 3 is reserved");
                // Reuse applies the segments last sent in the frame (none
                // before any), also after a block that sent "none".
                a.deltbae = static_cast<std::uint8_t>(deltbae);
                // Strategy 1 replaces the stored segments. Strategies 0 and 2 leave them
                // untouched, so that a later reuse can still find them.
                if (deltbae == 1) {
                    write_delta_segments(out_, segs);
                    apply_segments(segs, &a, first_band);
                }
            };
            if (s_.cplinu)
                take(b.cpl_deltbae, s_.cpl_alloc, b.cpl_segments,
                     f.cpl_delta_from_cpl_start ? band_of_bin(s_.cpl_start) : 0);
            for (int ch = 0; ch < nfchans_; ++ch)
                take(b.deltbae[ch], s_.fbw_alloc[ch], b.segments[ch], 0);
        }
    }

    if (f.skipflde) {
        out_.put(b.skiple, 1);
        if (b.skiple) {
            // The length field has 9 bits, hence the limit of 511.
            if (b.skip_bytes.size() > 511) reject("a skip field holds at most 511 bytes");
            out_.put(static_cast<std::uint32_t>(b.skip_bytes.size()), 9);
            for (std::uint8_t byte : b.skip_bytes) out_.put(byte, 8);
        }
    } else if (b.skiple) {
        reject("skip field without skipflde");
    }
}

// Works out how many bits each bin gets, from the exponents and parameters just stored, and
// records the ranges used so that write_mantissas can follow them.
void frame_writer::allocate(eac3_block_allocation& a) {
    a.chincpl = s_.cplinu ? s_.chincpl : 0;
    a.chinspx = s_.spxinu ? s_.chinspx : 0;
    a.spx_begin = s_.spx_begin;
    a.spx_end = s_.spx_end;
    a.cpl_start = s_.cpl_start;
    a.cpl_end = s_.cpl_end;
    a.endmant = s_.endmant;

    // With the coarse offset and all fine offsets in use at zero, no bin is given bits, so
    // compute_bap is not run at all.
    bool all_zero = s_.alloc.csnroffst == 0;
    for (int ch = 0; ch < nfchans_; ++ch)
        all_zero = all_zero && (s_.fbw_alloc[ch].fsnroffst_fgaincod >> 3) == 0;
    if (s_.cplinu) all_zero = all_zero && (s_.cpl_alloc.fsnroffst_fgaincod >> 3) == 0;
    if (f_.lfeon) all_zero = all_zero && (s_.lfe_alloc.fsnroffst_fgaincod >> 3) == 0;
    if (all_zero) return;

    // Hybrid-transform channels take hebap codes where their mantissas are
    // written, and need none after.
    a.aht = s_.aht_pending;
    // Under the hybrid transform the computed code is kept as it is. For other channels it is
    // turned into a bap by bap_from_code.
    auto convert = [&a](const channel_envelope& env, int from, int to,
                        std::array<std::int8_t, 256>& bap, unsigned bit) {
        for (int k = from; k < to; ++k)
            bap[k] = static_cast<std::int8_t>(a.aht & bit ? env.bap[k] : bap_from_code(env.bap[k]));
    };
    // The mask picks out coupling that is under the hybrid transform and already written.
    // Everything else about coupling takes this first branch.
    if (s_.cplinu && !(s_.aht & ~s_.aht_pending & 64)) {
        compute_bap(&s_.alloc, &s_.cpl_alloc, bit_allocation_tables::band_of_bin(s_.cpl_start),
                    s_.cpl_start, s_.cpl_end, s_.cpl_fastleak * 256, s_.cpl_slowleak * 256,
                    &s_.cpl_env, a.aht & 64);
        convert(s_.cpl_env, s_.cpl_start, s_.cpl_end, a.cpl_bap, 64);
    } else if (s_.cplinu) {
        // Nothing more is written for coupling here, but the allocation this block would give is
        // still reported in cpl_later_hebap. It works on a copy, so cpl_env stays as it was.
        channel_envelope env = s_.cpl_env;
        compute_bap(&s_.alloc, &s_.cpl_alloc, bit_allocation_tables::band_of_bin(s_.cpl_start),
                    s_.cpl_start, s_.cpl_end, s_.cpl_fastleak * 256, s_.cpl_slowleak * 256, &env,
                    true);
        std::copy(env.bap + s_.cpl_start, env.bap + s_.cpl_end,
                  a.cpl_later_hebap.begin() + s_.cpl_start);
    }
    for (int ch = 0; ch < nfchans_; ++ch) {
        // A hybrid channel that has been written needs no allocation in the remaining blocks.
        if (s_.aht & ~s_.aht_pending & (1u << ch)) continue;
        compute_bap(&s_.alloc, &s_.fbw_alloc[ch], 0, 0, s_.endmant[ch], 0, 0, &s_.fbw_env[ch],
                    (a.aht >> ch) & 1u);
        convert(s_.fbw_env[ch], 0, s_.endmant[ch], a.fbw_bap[ch], 1u << ch);
    }
    if (f_.lfeon && !(s_.aht & ~s_.aht_pending & 32)) {
        alloc_params lfe = s_.lfe_alloc;
        // The LFE has no delta fields in the stream, so its strategy is set to 2, meaning none, on
        // a copy of its parameters.
        lfe.deltbae = 2;
        compute_bap(&s_.alloc, &lfe, 0, 0, 7, 0, 0, &s_.lfe_env, a.aht & 32);
        convert(s_.lfe_env, 0, 7, a.lfe_bap, 32);
    }
}

// Writes the block's mantissas in channel order, with coupling placed after the first coupled
// channel. One packer serves the whole block, so groups run on from one channel into the next.
void frame_writer::write_mantissas(const eac3_block_desc& b, const eac3_block_allocation& a) {
    mantissa_packer packer(out_);
    auto run = [&](const std::vector<int>& codes, const std::array<std::int8_t, 256>& bap, int from,
                   int to, const char* what) {
        if (codes.size() > static_cast<std::size_t>(to - from))
            reject(std::string(what) + ": more mantissa codes than bins");
        for (int k = from; k < to; ++k) {
            const std::size_t i = static_cast<std::size_t>(k - from);
            // A short code list is filled up with code 0, so a description needs to list codes
            // just up to the last bin it cares about.
            packer.add(bap[k], i < codes.size() ? codes[i] : 0, what);
        }
    };
    // A hybrid-transform channel writes its six blocks where it first
    // appears and nothing after; grouped codes of other channels continue
    // across it.
    auto hybrid = [&](const eac3_hybrid_mantissas& m, const std::array<std::int8_t, 256>& hebap,
                      int from, int to, unsigned bit) {
        // Returning false tells the caller that the channel is an ordinary one and still has to go
        // through run.
        if (!(s_.aht & bit)) return false;
        if (s_.aht_pending & bit) {
            bit_writer bits;
            write_hybrid_mantissas(bits, m, hebap.data(), from, to);
            packer.add_bits(bits);
        }
        // Clearing the bit makes the later blocks skip the channel here and in allocate.
        s_.aht_pending &= ~bit;
        return true;
    };
    bool cpl_done = false;
    for (int ch = 0; ch < nfchans_; ++ch) {
        if (!hybrid(b.fbw_aht[ch], a.fbw_bap[ch], 0, a.endmant[ch], 1u << ch))
            run(b.fbw_mant[ch], a.fbw_bap[ch], 0, a.endmant[ch], "channel mantissas");
        // All coupled channels share one set of coupling mantissas, so it is written once.
        if (a.chincpl && ((a.chincpl >> ch) & 1u) && !cpl_done) {
            if (!hybrid(b.cpl_aht, a.cpl_bap, a.cpl_start, a.cpl_end, 64))
                run(b.cpl_mant, a.cpl_bap, a.cpl_start, a.cpl_end, "coupling mantissas");
            cpl_done = true;
        }
    }
    if (f_.lfeon && !hybrid(b.lfe_aht, a.lfe_bap, 0, 7, 32))
        run(b.lfe_mant, a.lfe_bap, 0, 7, "lfe mantissas");
    // Must be called once per block, after the last channel: until then nothing has reached the
    // output.
    packer.finish();
}

void frame_writer::write_block(int blk) {
    const eac3_frame_desc& f = f_;
    const eac3_block_desc& b = f.blocks[blk];
    if (f.blkswe)
        for (int ch = 0; ch < nfchans_; ++ch) put_field(out_, b.blksw[ch], 1, "blksw");
    if (f.dithflage)
        for (int ch = 0; ch < nfchans_; ++ch) put_field(out_, b.dithflag[ch], 1, "dithflag");
    put_signed_optional(out_, b.dynrng[0], "dynrng");
    if (f.acmod == 0) put_signed_optional(out_, b.dynrng[1], "dynrng2");

    // Extension goes before coupling because the coupling range ends where the extension begins.
    write_spx(blk, b);

    if (f.acmod > 1 && (blk == 0 || f.cplstre[blk])) {
        if (cplinu_[blk]) {
            write_coupling_strategy(b);
        } else {
            // A channel leaving coupling has to code bins above the old coupling start by itself,
            // and its stored exponents do not reach there.
            for (int ch = 0; ch < nfchans_; ++ch)
                if (s_.cplinu && ((s_.chincpl >> ch) & 1u)) s_.fbw_exps[ch] = false;
            s_.cplinu = false;
            s_.ecplinu = false;
            s_.chincpl = 0;
            s_.phsflginu = 0;
            s_.firstcplcos.fill(true);
            s_.firstcplleak = true;
        }
    }

    if (s_.cplinu && s_.ecplinu) {
        write_enhanced_coupling_params(b.ecpl_params);
    } else if (s_.cplinu) {
        // Phase flags belong to new coordinates, so they are sent only if at least one channel
        // sent some in this block.
        bool any = false;
        for (int ch = 0; ch < nfchans_; ++ch) {
            if (!((s_.chincpl >> ch) & 1u)) {
                s_.firstcplcos[ch] = true;
                continue;
            }
            const coupling_coords& c = b.cplco[ch];
            if (!put_exists_flag(out_, s_.firstcplcos[ch], c.cplcoe)) continue;
            any = true;
            put_field(out_, c.mstrcplco, 2, "mstrcplco");
            if (static_cast<int>(c.bands.size()) != s_.ncplbnd)
                reject("channel " + std::to_string(ch) + " needs " + std::to_string(s_.ncplbnd) +
                       " coupling coordinates");
            for (const auto& [cplcoexp, cplcomant] : c.bands) {
                put_field(out_, cplcoexp, 4, "cplcoexp");
                put_field(out_, cplcomant, 4, "cplcomant");
            }
        }
        if (f.acmod == 2 && s_.phsflginu && any)
            for (int band = 0; band < s_.ncplbnd; ++band) out_.put((b.phsflg >> band) & 1u, 1);
    }

    if (f.acmod == 2) {
        const bool rematstr = blk == 0 || b.rematstr;
        if (blk > 0) out_.put(b.rematstr, 1);
        if (rematstr) {
            static constexpr int band_end[4] = {25, 37, 61, 253};
            // Rematrixing covers the bins that both channels code themselves, so it stops at the
            // start of coupling, or else of extension.
            const int end = s_.cplinu ? s_.cpl_start : s_.spxinu ? s_.spx_begin : 253;
            int r = 0;
            // Enhanced coupling from bin 13 leaves no band.
            while (end > 13) {
                // One flag per band until a band reaches the end: an end at 37 gives 2 flags, 61
                // gives 3 and 253 gives 4. Since the last band ends at 253, r stays within the
                // table.
                out_.put((b.rematflg >> r) & 1u, 1);
                if (band_end[r++] >= end) break;
            }
        }
    }

    // The order matters beyond the syntax: exponents set the ranges and envelopes, the allocation
    // fields set the parameters, allocate needs both, and the mantissas need its result.
    write_exponents(blk, b);
    write_allocation(blk, b);
    eac3_block_allocation& a = result_.allocation[blk];
    allocate(a);
    write_mantissas(b, a);
}

eac3_built_frame frame_writer::write() {
    const eac3_frame_desc& f = f_;
    // Checked before use because acmod indexes a table on the next lines, ahead of the range check
    // made when the field is written.
    if (f.acmod < 0 || f.acmod > 7) reject("acmod out of range");
    if (f.lfeon < 0 || f.lfeon > 1) reject("lfeon out of range");
    nfchans_ = fbw_channels[f.acmod];
    nblks_ = f.blocks_per_frame();
    // At the start of a frame no channel has coordinates yet, so the first ones are implied.
    s_.firstcplcos.fill(true);
    s_.firstspxcos.fill(true);
    // Allocation depends on the sample rate family, which at reduced rates is given by the second
    // code.
    s_.alloc.fscod = static_cast<std::uint8_t>(f.fscod == 3 ? f.fscod2 : f.fscod);
    s_.alloc.bit_alloc_codes = default_bit_alloc_codes;
    // Strategy 2 means no delta allocation, which holds until a block sends segments.
    s_.cpl_alloc.deltbae = s_.lfe_alloc.deltbae = 2;
    for (auto& a : s_.fbw_alloc) a.deltbae = 2;

    write_bsi();
    write_audfrm();
    for (int blk = 0; blk < nblks_; ++blk) write_block(blk);
    // The length before padding and the closing fields, from which build_eac3_frame works out the
    // size.
    result_.data_end = out_.bit_count();
    result_.bytes = out_.bytes();
    return result_;
}

}  // namespace

int eac3_frame_desc::blocks_per_frame() const {
    return fscod == 3 ? 6 : eac3_blocks_by_code[numblkscod & 3];
}

// Returns 0 for a bap whose codes fill a whole power of two, or that has no bits. mantissa_packer
// then goes by the bit count.
int eac3_mantissa_levels(int bap) {
    static constexpr int levels[6] = {0, 3, 5, 7, 11, 15};
    return bap >= 1 && bap <= 5 ? levels[bap] : 0;
}

// Baps 1, 2 and 4 give 0 because their codes share a group's word and have no width of their own.
// Bap 6 has 5 bits and bap 15 has 16.
int eac3_mantissa_bits(int bap) {
    if (bap == 3) return 3;
    if (bap == 5) return 4;
    return bap >= 6 && bap <= 15 ? wide_mantissa_bits[bap - 6] : 0;
}

// The mask keeps the code within the 32 rows, while blk is used as given and must name one of the
// six blocks.
int eac3_frame_exponent_strategy(int code, int blk) {
    return frame_exponent_strategy[code & 31][blk];
}

int eac3_default_cpl_band_struct(int subband) {
    return default_coupling_band_structure[subband];
}

int eac3_default_spx_band_struct(int subband) {
    return default_spx_band_structure[subband];
}

int eac3_spx_begin_subband(int spxbegf) {
    return spx_begin_subband(spxbegf);
}

int eac3_spx_end_subband(int spxendf) {
    return spx_end_subband(spxendf);
}

// CRC-16 with polynomial 0x8005, top bit first, starting from 0. Run over the data followed by its
// own CRC word it gives 0, which is how a reader can check a frame.
std::uint16_t eac3_crc16(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= static_cast<std::uint16_t>(bytes[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

eac3_built_frame build_eac3_frame(const eac3_frame_desc& f) {
    // Tested here because blocks_per_frame masks the value to two bits, and because a reduced-rate
    // frame does not write the field at all.
    if (f.numblkscod < 0 || f.numblkscod > 3) reject("numblkscod out of range");
    // The frame size sets the width of the block start fields, so the
    // smallest size that fits is found by writing until it stops changing.
    int frmsiz = f.frmsiz >= 0 ? f.frmsiz : 0;
    for (int attempt = 0;; ++attempt) {
        eac3_built_frame built = frame_writer(f, frmsiz).write();
        // Room for the aux data flag, encinfo and the CRC word.
        const std::size_t needed_words = (built.data_end + 18 + 15) / 16;
        // The 11-bit size field counts 16-bit words less one, so 2048 words, or 4096 bytes, is the
        // most a frame can have.
        if (needed_words > 2048) reject("the frame's data does not fit 4096 bytes");
        // Data of 1000 bits plus 18 closing bits rounds up to 64 words, stored as 63. If the size
        // tried is smaller, it grows to the need and the frame is written again, since a larger
        // size can widen the block start fields.
        if (needed_words > static_cast<std::size_t>(frmsiz) + 1) {
            if (f.frmsiz >= 0) reject("the frame's data does not fit its size");
            frmsiz = static_cast<int>(needed_words) - 1;
            if (attempt > 8) reject("frame size does not settle");
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(frmsiz + 1) * 2;
        // Zeros fill the gap between the data and the end, which also sets the aux data flag,
        // encinfo and the CRC word to 0 for now.
        built.bytes.resize(length, 0);
        // The last bit before the 16-bit CRC. In a frame of 128 bytes this is bit 1007, the lowest
        // bit of byte 125.
        const std::size_t encinfo_bit = length * 8 - 17;
        if (f.encinfo)
            built.bytes[encinfo_bit / 8] |= static_cast<std::uint8_t>(0x80u >> (encinfo_bit % 8));
        // Covers everything but the 2 bytes of the sync word and the 2 of the CRC itself. encinfo
        // lies inside that range, so it has to be set first.
        const std::uint16_t crc = eac3_crc16(built.bytes.data() + 2, length - 4);
        built.bytes[length - 2] = static_cast<std::uint8_t>(crc >> 8);
        built.bytes[length - 1] = static_cast<std::uint8_t>(crc);
        return built;
    }
}

// Changes a copy, so the frame passed in stays usable as an independent one. The blocks keep their
// audio fields as they are.
eac3_frame_desc as_dependent_frame(const eac3_frame_desc& frame, int substreamid,
                                   std::optional<int> chanmap) {
    eac3_frame_desc f = frame;
    f.strmtyp = 1;
    f.substreamid = substreamid;
    f.chanmap = chanmap;
    // Fields of independent frames only, which a dependent frame does not
    // carry; none of them changes the audio.
    f.convsync = 0;
    f.frmsizecod.reset();
    f.convexpstr.reset();
    for (auto& b : f.blocks) b.convsnroffst.reset();
    // Asks for the smallest size that fits, since dropping fields and adding a channel map changes
    // the length.
    f.frmsiz = -1;
    return f;
}

}  // namespace ombrel::test
