// Builds Enhanced AC-3 frames (independent substreams) bit by bit from a
// description of every field, for tests and for the differential check
// against FFmpeg.
//
// As with the AC-3 frame builder, a description holds raw codes (cplbegf,
// chbwcod, exponent group codes, deltba codes, ...). Which optional fields
// exist follows from acmod, lfeon, the frame-level enables and the coupling
// state, exactly as a decoder decides it; fields that the state leaves out
// are ignored. Unlike the AC-3 builder, mantissas are given as quantiser
// codes per bin, and the writer runs the bit allocation itself to know each
// bin's word size and the grouping of the 3-, 5- and 11-level codes; a code
// that does not fit its allocation is refused. The bit allocation is the
// library's own compute_bap: its results are checked independently by
// FFmpeg decoding the same streams, since a wrong allocation shifts every
// later field.
//
// Each frame is self-contained: coupling, exponent, allocation and delta
// state are reset at the start of every frame, so block 0 of a frame must
// send what later blocks reuse. A dependent frame (stream type 1) carries
// its channel map and leaves out the fields only independent frames have
// (as_dependent_frame makes one of an independent frame's description).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/eac3_hybrid_writer.h"
#include "support/frame_builder.h"

namespace ombrel::test {

inline constexpr int eac3_max_blocks = 6;

struct eac3_pan_info {
    int panmean = 0;  // 8 bits
    int paninfo = 0;  // 6 bits
};

// Mixing metadata (mixmdate).
struct eac3_mixing_metadata {
    int dmixmod = 0;                                     // acmod > 2
    int ltrtcmixlev = 4, lorocmixlev = 4;                // 3 bits each, acmod 3, 5, 7
    int ltrtsurmixlev = 4, lorosurmixlev = 4;            // 3 bits each, acmod 4 to 7
    std::optional<int> lfemixlevcod;                     // 5 bits, lfeon
    std::optional<int> pgmscl, pgmscl2, extpgmscl;       // 6 bits each; pgmscl2 for 1+1
    int mixdef = 0;                                      // 0..3
    int premixcmpsel = 0, drcsrc = 0, premixcmpscl = 0;  // mixdef 1: 1, 1, 3 bits
    int mixdata12 = 0;                                   // mixdef 2: 12 bits
    std::vector<std::uint8_t> mixdata;                   // mixdef 3: 2..33 bytes
    std::optional<eac3_pan_info> pan, pan2;              // acmod 0 and 1 (pan2: 1+1)
    bool frmmixcfginfoe = false;
    // With one block, blkmixcfginfo[0] is always sent when frmmixcfginfoe.
    std::array<std::optional<int>, eac3_max_blocks> blkmixcfginfo{};  // 5 bits
};

struct eac3_production_info {
    int mixlevel = 0;   // 5 bits
    int roomtyp = 0;    // 2 bits
    int adconvtyp = 0;  // 1 bit
};

// Informational metadata (infomdate).
struct eac3_info_metadata {
    int bsmod = 0;
    int copyrightb = 0;
    int origbs = 0;
    int dsurmod = 0, dheadphonmod = 0;                        // 2/0
    int dsurexmod = 0;                                        // 2/2, 3/2
    std::optional<eac3_production_info> audprodi, audprodi2;  // audprodi2 for 1+1
    int sourcefscod = 0;                                      // rates below 32 kHz absent
};

// An enhanced coupling strategy: the range and band structure.
struct eac3_ecpl_strategy {
    int ecplbegf = 0, ecplendf = 0;
    // Merge flags of the sub-bands after the first, bit s for sub-band
    // first + 1 + s; only sub-bands 9 and up are sent, so the bits below
    // must be 0. Absent: the default structure.
    std::optional<unsigned> ecplbndstrc;
};

// One coupled channel's enhanced coupling parameters in a block. Both sets
// are implied in the channel's first coupled block of a frame; the first
// coupled channel sends neither angles, chaos nor a transient flag.
struct eac3_ecpl_channel {
    bool param1e = false;
    std::vector<int> amplitude;  // 5 bits per band
    bool param2e = false;
    std::vector<int> angle;  // 6 bits per band
    std::vector<int> chaos;  // 3 bits per band
    int transient = 0;
};

struct eac3_ecpl_params {
    int angleintrp = 0;
    std::array<eac3_ecpl_channel, 5> channel{};
};

// Spectral extension coordinates of one channel in one block.
struct spx_coords {
    bool spxcoe = false;
    int spxblnd = 0;    // 5 bits
    int mstrspxco = 0;  // 2 bits
    // One (spxcoexp, spxcomant) pair per band: 4 and 2 bits; must match the
    // band count in force.
    std::vector<std::array<int, 2>> bands;
};

// Transient pre-noise processing data of one channel.
struct eac3_transient {
    int transprocloc = 0;  // 10 bits
    int transproclen = 0;  // 8 bits
};

struct eac3_block_desc {
    std::array<int, 5> blksw{};                  // when blkswe
    std::array<int, 5> dithflag{};               // when dithflage
    std::array<std::optional<int>, 2> dynrng{};  // signed 8-bit; [1] for 1+1

    // Spectral extension strategy, when spxstre (implied in block 0).
    bool spxstre = false;
    bool spxinu = false;
    unsigned chinspx = 0;  // bit i: channel i extended (1/0 extends it, implied)
    int spxstrtf = 0, spxbegf = 0, spxendf = 0;
    // The band structure of sub-bands begin + 1 .. end - 1, bit s for sub-band
    // begin + 1 + s; absent: the structure in force (the default one in block 0).
    std::optional<unsigned> spxbndstrc;
    // Coordinates per extended channel; spxcoe is implied for a channel's
    // first extended block (and after a block in which it was not extended).
    std::array<spx_coords, 5> spxco{};

    // Coupling strategy, when the frame's cplstre[blk] and cplinu[blk] hold.
    unsigned chincpl = 0;  // bit i: channel i coupled (2/0 couples both, implied)
    int phsflginu = 0;     // 2/0
    int cplbegf = 0, cplendf = 0;
    // The band structure of sub-bands cplbegf + 1 .. cplendf + 2, bit s for
    // sub-band cplbegf + 1 + s; absent: the default structure.
    std::optional<unsigned> cplbndstrc;
    // Coordinates per channel; cplcoe is implied for a channel's first
    // coupled block of a frame.
    std::array<coupling_coords, 5> cplco{};
    unsigned phsflg = 0;
    // Enhanced coupling in place of the strategy above, and its parameters in
    // place of the coordinates in every block where it is in force.
    std::optional<eac3_ecpl_strategy> ecpl;
    eac3_ecpl_params ecpl_params;

    bool rematstr = false;  // implied in block 0
    unsigned rematflg = 0;

    // Per-block exponent strategies (expstre 1): 0 reuse, 1 D15, 2 D25, 3 D45.
    int cplexpstr = 0;
    std::array<int, 5> chexpstr{};
    int lfeexpstr = 0;
    std::array<int, 5> chbwcod{};
    int cplabsexp = 0;
    std::vector<int> cpl_exp_groups;
    std::array<int, 5> absexp{};
    std::array<std::vector<int>, 5> exp_groups{};
    std::array<int, 5> gainrng{};
    int lfe_absexp = 0;
    std::vector<int> lfe_exp_groups;

    bool baie = false;  // bamode 1
    int sdcycod = 2, fdcycod = 1, sgaincod = 1, dbpbcod = 2, floorcod = 7;

    // SNR offsets under strategies 1 and 2 (implied in block 0).
    bool snroffste = false;
    int csnroffst = 0;
    int blkfsnroffst = 0;                      // strategy 1
    int cpl_fsnroffst = 0, lfe_fsnroffst = 0;  // strategy 2
    std::array<int, 5> fsnroffst{};            // strategy 2
    bool fgaincode = false;                    // frmfgaincode 1
    int cpl_fgaincod = 4, lfe_fgaincod = 4;
    std::array<int, 5> fgaincod = {4, 4, 4, 4, 4};
    std::optional<int> convsnroffst;  // 10 bits

    bool cplleake = false;  // implied in the first coupled block of a frame
    int cplfleak = 0, cplsleak = 0;

    bool deltbaie = false;  // dbaflde 1
    int cpl_deltbae = 0;
    std::array<int, 5> deltbae{};
    std::vector<delta_segment> cpl_segments;
    std::array<std::vector<delta_segment>, 5> segments{};

    bool skiple = false;                   // skipflde 1
    std::vector<std::uint8_t> skip_bytes;  // up to 511

    // Quantiser codes per bin: fbw[i][k] for bins 0..endmant-1, cpl[k - start]
    // for the coupling range, lfe[k] for bins 0..6. Missing codes are 0. For
    // 3-, 5- and 11-level quantisers the code is the level index (0..levels-1);
    // for the others the low bits of a two's-complement word.
    std::array<std::vector<int>, 5> fbw_mant{};
    std::vector<int> cpl_mant;
    std::vector<int> lfe_mant;
    // Channels under the hybrid transform send all six blocks' mantissas in
    // block 0, these; the codes above are then not used in any block.
    std::array<eac3_hybrid_mantissas, 5> fbw_aht{};
    eac3_hybrid_mantissas cpl_aht, lfe_aht;
};

struct eac3_frame_desc {
    // bsi
    int strmtyp = 0;  // 0 independent, 1 dependent, 2 converted from AC-3
    int substreamid = 0;
    int fscod = 0;  // 3: reduced rate from fscod2, six blocks
    int fscod2 = 0;
    int numblkscod = 3;  // 0..3: 1, 2, 3, 6 blocks (ignored when fscod is 3)
    int acmod = 2;
    int lfeon = 0;
    int bsid = 16;
    int dialnorm = 31, dialnorm2 = 31;
    std::optional<int> compr, compr2;
    std::optional<int> chanmap;  // 16 bits, dependent frames only
    std::optional<eac3_mixing_metadata> mixmdat;
    std::optional<eac3_info_metadata> infomdat;
    int convsync = 0;                  // independent, fewer than six blocks
    std::optional<int> frmsizecod;     // strmtyp 2 (blkid); implied with six blocks
    std::vector<std::uint8_t> addbsi;  // 1..64 bytes when present

    // audfrm
    int expstre = 1;  // six blocks only; otherwise implied 1
    int snroffststr = 0;
    int transproce = 0;
    std::array<std::optional<eac3_transient>, 5> transproc{};  // per channel, when transproce
    int spxattene = 0;
    std::array<std::optional<int>, 5> spxattencod{};  // per channel, 5 bits, when spxattene
    int blkswe = 0, dithflage = 0, bamode = 0, frmfgaincode = 0, dbaflde = 0, skipflde = 0;
    std::array<int, eac3_max_blocks> cplstre{};  // [0] implied 1
    std::array<int, eac3_max_blocks> cplinu{};   // acmod 2 and up
    int frmcplexpstr = 0;                        // expstre 0
    std::array<int, 5> frmchexpstr{};
    std::optional<std::array<int, 5>> convexpstr;  // independent: implied present with six blocks
    // Adaptive hybrid transform (six blocks): a channel's flag is written
    // only where its exponents are sent in block 0 alone (the coupling
    // channel's: in use in every block, its strategy and exponents sent in
    // block 0 only); elsewhere it is ignored.
    int ahte = 0;
    unsigned chahtinu = 0;  // bit i: channel i
    int cplahtinu = 0, lfeahtinu = 0;
    int frmcsnroffst = 0, frmfsnroffst = 0;   // strategy 0
    std::optional<std::uint8_t> blkstrtinfo;  // the block start bits filled with this byte

    int encinfo = 0;
    int frmsiz = -1;  // -1: the smallest that holds the frame

    // The coupling channel's delta segments count bands from band 0, as the
    // other channels' do and as the library reads them; set, from the first
    // coupled band, as FFmpeg reads them (for the copy it decodes).
    bool cpl_delta_from_cpl_start = false;
    // Per-block SNR offsets send their exists flag in blocks 1 on, block 0
    // always sending offsets; set, the flag is sent in block 0 and in no
    // later block (which then sends none), as FFmpeg reads them.
    bool snroffste_in_block0 = false;

    std::array<eac3_block_desc, eac3_max_blocks> blocks{};

    int blocks_per_frame() const;
};

// Bit-allocation results of one block, as the decoder must reproduce them.
// The channels under the hybrid transform (bit i channel i, 32 the LFE, 64
// the coupling channel) hold their hebap codes in block 0 instead.
struct eac3_block_allocation {
    unsigned aht = 0;
    unsigned chincpl = 0;
    unsigned chinspx = 0;  // channels extended in this block
    int spx_begin = 0, spx_end = 0;
    int cpl_start = 0, cpl_end = 0;
    std::array<int, 5> endmant{};
    std::array<std::array<std::int8_t, 256>, 5> fbw_bap{};
    std::array<std::int8_t, 256> cpl_bap{};
    // A coupling channel under the hybrid transform, in a block after block
    // 0: the hebap codes this block's allocation parameters would give it.
    // Its mantissas were read with block 0's, so decoding does not use these;
    // FFmpeg empties the bins they leave without bits for the coupled
    // channels of the block.
    std::array<std::int8_t, 256> cpl_later_hebap{};
    std::array<std::int8_t, 256> lfe_bap{};
};

struct eac3_built_frame {
    std::vector<std::uint8_t> bytes;
    std::array<eac3_block_allocation, eac3_max_blocks> allocation{};
    std::size_t data_end = 0;  // bit offset after the last block's mantissas
};

// Number of quantiser levels for a bap of 1 to 5 (3, 5, 7, 11, 15); 0 otherwise.
int eac3_mantissa_levels(int bap);
// Word size of a bap of 6 or more; of one code for 3 and 5; 0 for the grouped ones.
int eac3_mantissa_bits(int bap);
// The frame exponent strategy table: strategy of block blk under code 0..31.
int eac3_frame_exponent_strategy(int code, int blk);
// Default coupling band structure flag of sub-band 0..17.
int eac3_default_cpl_band_struct(int subband);
// Default spectral extension band structure flag of sub-band 0..16.
int eac3_default_spx_band_struct(int subband);
// Spectral extension sub-bands by code: the first of spxbegf, one past the
// last of spxendf; sub-band s starts at bin 25 + 12 * s.
int eac3_spx_begin_subband(int spxbegf);
int eac3_spx_end_subband(int spxendf);

// The bit-allocation band that holds a bin.
int band_of_bin(int bin);

// Writes one frame. Throws std::invalid_argument when the description
// cannot be written (a field out of range, a coordinate list of the wrong
// length, a reused exponent set that was never sent, a mantissa code that
// does not fit, more bits than 4096 bytes hold).
eac3_built_frame build_eac3_frame(const eac3_frame_desc& frame);

// The description of an independent frame as dependent substream
// `substreamid` of a programme, with the channel map (or none: the coding
// mode's own channels). Its audio is the same.
eac3_frame_desc as_dependent_frame(const eac3_frame_desc& frame, int substreamid,
                                   std::optional<int> chanmap);

// CRC-16 (polynomial 0x8005, no reflection, zero start) of bytes.
std::uint16_t eac3_crc16(const std::uint8_t* bytes, std::size_t count);

}  // namespace ombrel::test
