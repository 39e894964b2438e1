// A pass over a bare A/52 stream that records, block by block, what decides
// how closely two independent decoders can agree on it: which channels use
// short blocks, which fill zero-bit bins with dither, and the level that the
// dynamic range words set. It also locates the dither flags in the stream so
// that a copy without dither can be made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrel::test {

struct surveyed_block {
    std::uint8_t blksw = 0;   // bit i: full-bandwidth channel i uses short blocks
    std::uint8_t dither = 0;  // bit i: channel i's dither flag
    // Bit i: full-bandwidth channel i, bit 5: the LFE, has bins under the
    // hybrid transform that FFmpeg decodes otherwise in this block's frame:
    // those that carry no mantissa, which FFmpeg fills with noise whatever
    // the dither flags say (the library follows the flags), and those of
    // hebap 4, whose codebook FFmpeg holds shifted by one row. Such blocks
    // are compared as dithered ones.
    std::uint8_t hybrid_unmatched = 0;
    double level = 1.0;  // gain of the dynamic range words on this block
    // Offset in bits, from the stream's first byte, of channel 0's dither flag;
    // the other channels' flags follow it.
    std::size_t dither_flags_at = 0;
};

struct stream_survey {
    int acmod = -1;
    int channels = 0;                    // full-bandwidth channels
    bool eac3 = false;                   // E-AC-3 frames (no dither flags to clear)
    int dynamic_range_words = 0;         // words found in the whole stream
    int blocks_with_both_words = 0;      // 1+1 blocks that send a word for each programme
    std::vector<surveyed_block> blocks;  // in output order, as library_decode keeps them

    // Some block carries dither, or hybrid-transform bins without mantissas.
    bool any_dither() const;
    // Index of the first block whose channels do not all use the same block
    // size, or -1.
    int first_mixed_block_size() const;
};

// Walks the frames exactly as library_decode does (same frame search, same
// frames kept), with dynamic range as the stream sends it.
stream_survey survey_stream(const std::vector<std::uint8_t>& stream);

// A copy of the stream with every dither flag cleared. Nothing else moves:
// the flags are single bits and no field's length depends on them.
std::vector<std::uint8_t> without_dither(const std::vector<std::uint8_t>& stream,
                                         const stream_survey& survey);

}  // namespace ombrel::test
