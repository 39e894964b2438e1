// Builds A/52 frames bit by bit from a structured description, so that tests
// can reach paths that real encoders rarely produce.
//
// Every field is written as the stream would carry it: a description holds
// the raw codes (cplbegf, chbwcod, exponent group codes, deltba codes, ...),
// not decoded values. Which optional fields exist is decided the way a
// decoder decides it: the builder follows acmod, lfeon and the coupling
// state (chincpl, band count, start bin), which carries over from block to
// block and from one build_frame call to the next of the same builder, just
// as the decoder carries it. Fields that the current state leaves out are
// ignored.
//
// Mantissas are given as ready-made bit fields in bitstream order (channel
// 0, the coupling channel after the first coupled channel, ..., LFE last);
// the builder does not check them against any allocation. The frame is
// padded with zeros to its length; both CRC words are zero.
//
// Typical use:
//
//   frame_builder fb;
//   frame_desc f;                       // 48 kHz 2/0, smallest size that fits
//   block_desc& b = f.blocks[0];
//   b.chexpstr = {1, 1};
//   b.chbwcod = {0, 0};                 // endmant 73
//   b.absexp = {10, 10};
//   b.exp_groups[0] = b.exp_groups[1] =
//       std::vector<int>(fbw_exponent_groups(1, 73), exponent_group(0, 0, 0));
//   b.baie = b.snroffste = true;
//   built_frame out = fb.build_frame(f);
//
// Blocks 1 to 5 default to "reuse everything", which is valid once block 0
// has sent exponents and allocation parameters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/decoder_state.h"
#include "support/bit_writer.h"

namespace ombrel::test {

struct bit_field {
    std::uint32_t value;
    int bits;
};

// One programme's dialogue normalisation, compression, language and
// production fields (1+1 streams carry two).
struct programme_info {
    int dialnorm = 31;
    std::optional<int> compr;    // compre / compr (8 bits)
    std::optional<int> langcod;  // langcode / langcod (8 bits)
    bool audprodie = false;
    int mixlevel = 0;  // 5 bits
    int roomtyp = 0;   // 2 bits
};

struct delta_segment {
    int deltoffst;  // 5 bits, relative to the end of the previous segment
    int deltlen;    // 4 bits
    int deltba;     // 3-bit code 0..7
};

struct coupling_coords {
    bool cplcoe = false;
    int mstrcplco = 0;
    // One (cplcoexp, cplcomant) pair per coupling band; must match the band
    // count in force.
    std::vector<std::array<int, 2>> bands;
};

struct block_desc {
    std::array<int, 5> blksw{};
    std::array<int, 5> dithflag{};
    // Dynamic range word per programme (the second only for 1+1), as the
    // signed 8-bit code.
    std::array<std::optional<int>, 2> dynrng{};

    // Coupling strategy; when cplstre is false the previous setup stays.
    bool cplstre = false;
    bool cplinu = false;
    unsigned chincpl = 0;  // bit i: channel i coupled
    int phsflginu = 0;     // 2/0 only
    int cplbegf = 0;
    int cplendf = 0;
    unsigned cplbndstrc = 0;  // bit s: sub-band s + 1 joins the band before
    std::array<coupling_coords, 5> cplco{};
    unsigned phsflg = 0;  // bit b: negate channel 1's coordinate of band b

    // Rematrixing (2/0 only): as many flags as the coupling start allows.
    bool rematstr = false;
    unsigned rematflg = 0;

    // Exponent strategies: 0 reuse, 1 D15, 2 D25, 3 D45.
    int cplexpstr = 0;
    std::array<int, 5> chexpstr{};
    int lfeexpstr = 0;
    std::array<int, 5> chbwcod{};  // uncoupled channels with new exponents
    int cplabsexp = 0;
    std::vector<int> cpl_exp_groups;
    std::array<int, 5> absexp{};
    std::array<std::vector<int>, 5> exp_groups{};
    std::array<int, 5> gainrng{};
    int lfe_absexp = 0;
    std::vector<int> lfe_exp_groups;  // two groups

    // Bit-allocation parameters.
    bool baie = false;
    int sdcycod = 2, fdcycod = 1, sgaincod = 1, dbpbcod = 2, floorcod = 7;
    bool snroffste = false;
    int csnroffst = 0;  // with every fsnroffst 0 too, no mantissas at all
    int cpl_fsnroffst = 0, cpl_fgaincod = 4;
    std::array<int, 5> fsnroffst{};
    std::array<int, 5> fgaincod = {4, 4, 4, 4, 4};
    int lfe_fsnroffst = 0, lfe_fgaincod = 4;
    bool cplleake = false;
    int cplfleak = 0, cplsleak = 0;
    bool deltbaie = false;
    int cpl_deltbae = 0;
    std::array<int, 5> deltbae{};
    std::vector<delta_segment> cpl_segments;  // 1..8 when cpl_deltbae is 1
    std::array<std::vector<delta_segment>, 5> segments{};

    // Skip field: skipl bytes of skip_fill.
    bool skiple = false;
    int skipl = 0;
    std::uint8_t skip_fill = 0;

    std::vector<bit_field> mantissas;
};

struct frame_desc {
    int fscod = 0;
    int frmsizecod = -1;  // -1: the smallest that holds the frame
    int bsid = 8;
    int bsmod = 0;
    int acmod = 2;
    int cmixlev = 0;    // written for 3/0, 3/1, 3/2
    int surmixlev = 0;  // written for 2/1, 3/1, 2/2, 3/2
    int dsurmod = 0;    // written for 2/0
    int lfeon = 0;
    std::array<programme_info, 2> programme{};  // [1] only for 1+1
    int copyrightb = 0;
    int origbs = 1;
    std::optional<int> timecod1;  // 14 bits each
    std::optional<int> timecod2;
    std::vector<std::uint8_t> addbsi;  // 1..64 bytes when present
    std::array<block_desc, 6> blocks{};
};

struct built_frame {
    std::vector<std::uint8_t> bytes;
    // Bit offsets from the first byte of the frame.
    std::array<std::size_t, 6> block_start{};     // first bit of each block
    std::array<std::size_t, 6> mantissa_start{};  // first bit after each skip field
    std::size_t data_end = 0;                     // after block 5's mantissas
};

// Exponent group code of three deltas, each -2..+2.
constexpr int exponent_group(int d1, int d2, int d3) {
    return 25 * (d1 + 2) + 5 * (d2 + 2) + (d3 + 2);
}
// Number of groups a full-bandwidth channel sends for its strategy and end bin.
constexpr int fbw_exponent_groups(int strategy, int endmant) {
    const int g = 3 << (strategy - 1);
    return (endmant - 4 + g) / g;
}
// The same for the coupling channel.
constexpr int cpl_exponent_groups(int strategy, int cplbegf, int cplendf) {
    return ((73 + 12 * cplendf) - (37 + 12 * cplbegf)) / (3 << (strategy - 1));
}

// Writes deltnseg and 1 to 8 segments (throws otherwise).
void write_delta_segments(bit_writer& out, const std::vector<delta_segment>& segs);

// Frame length in bytes for fscod 0..2 and frmsizecod 0..37.
int frame_bytes(int fscod, int frmsizecod);

class frame_builder {
  public:
    // Throws std::invalid_argument when the description cannot be written
    // (a field out of range, a coordinate list of the wrong length, more
    // bits than the largest frame holds).
    built_frame build_frame(const frame_desc& frame);

  private:
    void write_block(bit_writer& out, const frame_desc& frame, const block_desc& block);

    // Coupling state as a decoder would hold it.
    unsigned chincpl_ = 0;
    int phsflginu_ = 0;
    int cpl_start_ = 0;
    int ncplbnd_ = 0;
};

// The reader's position in bits from the first byte of the current frame,
// as the unsigned count the frame descriptions use.
inline std::size_t reader_bit_position(const decoder_state* state) {
    return static_cast<std::size_t>(bits_position(state));
}

}  // namespace ombrel::test
