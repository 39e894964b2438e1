// Random but valid E-AC-3 streams from a seed, for the differential test
// against FFmpeg and for fuzz seeds.
//
// Every field is drawn within its legal range and every choice a later
// field depends on is respected: exponent deltas stay within 0..24, reused
// exponents and coupling data are only reused where they were sent in the
// same frame, mantissa codes fit the allocation the writer computes, and a
// frame too large for 4096 bytes is redrawn with lower SNR offsets.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/eac3_writer.h"

namespace ombrel::test {

// Tools a stream may be drawn without (for narrowing down a disagreement).
enum eac3_tool : unsigned {
    EAC3_COUPLING = 1u << 0,
    EAC3_MIXING_METADATA = 1u << 1,
    EAC3_INFO_METADATA = 1u << 2,
    EAC3_ADDBSI = 1u << 3,
    EAC3_CONVERTED = 1u << 4,  // stream type 2
    EAC3_BLOCK_START = 1u << 5,
    EAC3_DELTA = 1u << 6,
    EAC3_SKIP = 1u << 7,
    EAC3_BLOCK_SWITCH = 1u << 8,
    EAC3_BAMODE = 1u << 9,
    EAC3_FAST_GAIN = 1u << 10,
    EAC3_FRAME_EXPSTR = 1u << 11,
    EAC3_CONVERTER_FIELDS = 1u << 12,  // convexpstr, convsnroffst, convsync
    EAC3_PADDING = 1u << 13,
    EAC3_REMATRIX = 1u << 14,
    EAC3_DYNRNG = 1u << 15,
    EAC3_SPX = 1u << 16,        // spectral extension, its notch
    EAC3_TRANSIENT = 1u << 17,  // transient pre-noise processing data
    EAC3_HYBRID = 1u << 18,     // the adaptive hybrid transform
};

struct eac3_random_options {
    unsigned without = 0;  // eac3_tool bits
    // Draw layouts, rates and block counts from the seed; otherwise use these.
    int acmod = -1, lfeon = -1, numblkscod = -1, fscod = -1;
    // Share of streams whose blocks use dither (the rest send dithflag 0).
    double dither_share = 0.15;
    // SNR offset strategies to draw from (0, 1, 2). FFmpeg loses sync on
    // many streams with per-block offsets (1 and 2), so by default streams
    // carry the frame's offsets.
    std::vector<int> snr_offset_strategies = {0};
    // With per-block offsets, blocks after the first send offsets too. Off,
    // only block 0 does, and coupling does not start after block 0 (that
    // block would need offsets of its own): FFmpeg reads such streams from
    // a copy with its layout of the offsets (snroffste_in_block0).
    bool later_snr_offsets = true;
    int min_blocks = 8, max_blocks = 18;  // audio blocks per stream
    // Coupling that enhanced coupling can code as well (see
    // with_enhanced_coupling): begins, band merges and coordinate gains that
    // its grid and amplitudes have.
    bool ecpl_twin = false;
    // Share of streams with spectral extension, and of those whose blend
    // factors mix in noise (the rest blend none, so that two decoders can
    // agree to float precision).
    double spx_share = 0.4;
    double spx_noise_share = 0.3;
    // Share of later extension strategies that keep the range and bands in
    // force, with coordinates that may be kept across them. At 0 no draw is
    // spent on it, so streams drawn before it came stay as they were.
    double spx_kept_range_share = 0;
    // Enhanced coupling in place of standard coupling, over any range, with
    // amplitudes and angles of 0 or a half turn only (no chaos, no
    // transients, no interpolation). Such streams have no FFmpeg copy.
    bool ecpl = false;
};

struct eac3_random_stream {
    std::vector<eac3_frame_desc> frames;
    std::vector<std::uint8_t> bytes;  // the frames one after another
    // The same audio for FFmpeg, which keeps some state where the standard
    // resets it (see with_explicit_block_state).
    std::vector<std::uint8_t> ffmpeg_bytes;
    int acmod = 0, lfeon = 0, blocks_per_frame = 6, sample_rate = 48000;
    bool dither = false;     // some block draws dither for zero-bit bins
    bool spx_noise = false;  // some extended band blends in noise
    // Per frame: the channels (bit i channel i, 32 the LFE) whose bins under
    // the hybrid transform include some without mantissas, which FFmpeg
    // fills with noise whatever the dither flags.
    std::vector<unsigned> ffmpeg_noise;
    // Per block over the stream and full-bandwidth channel: the sum over its
    // extension bands of coordinate times band size (0 where not extended).
    // FFmpeg extends its rounded coefficients, so its rounding grows by this.
    std::vector<std::array<double, 5>> spx_gain;
    // How often each tool was used ("cplinu", "remat", "deltbaie", ...).
    std::map<std::string, int> counts;
};

eac3_random_stream make_random_eac3_stream(std::uint32_t seed,
                                           const eac3_random_options& options = {});

// Hybrid-transform vector indexes of hebap 4 are drawn from 1 on, and the
// FFmpeg copy sends each one lower (see shift_hebap4_rows), so that the
// comparison also shows that FFmpeg's codebook is the standard's shifted by
// one row.
//
// A copy of a frame that decodes the same in a reader that sets defaults
// only in block 0, for the channels in use there, and otherwise keeps what
// the previous block (or frame) left: every later block without fast gain
// codes sends the default codes where earlier codes or coupling starting
// there would leave such a reader with other gains, a block where coupling
// starts after block 0 sends delta allocation, and every delta strategy
// "reuse" is sent as what it means here (the segments last sent in the
// frame, or none before any). Its coupling segments count bands from the
// first coupled band, as FFmpeg reads them, and a block that moves the
// coupling range while segments apply sends them again.
eac3_frame_desc with_explicit_block_state(const eac3_frame_desc& frame);

// A copy of a frame whose coupling channel is under the hybrid transform,
// in which the blocks after block 0 leave its allocation as block 0 set it
// (fast gain, leak and delta fields), which changes nothing in its decoding:
// its mantissas for all six blocks are read in block 0, with block 0's
// allocation. FFmpeg applies the allocation of each later block to it
// there, emptying the bins that allocation leaves without bits in every
// coupled channel. Other frames are returned as they are.
eac3_frame_desc with_steady_hybrid_coupling(const eac3_frame_desc& frame);

}  // namespace ombrel::test
