// Every block of every frame of real streams must parse, and the six blocks
// must end inside the frame, before its final CRC word. A misread field
// almost always shifts everything behind it, so this checks the header,
// side information, exponents, bit allocation and mantissa bit counts
// together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/decoder_state.h"
#include "decoder/mantissas.h"
#include "decoder/tables.h"
#include "support/frame_builder.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;
using test::reader_bit_position;

struct decoder_deleter {
    void operator()(decoder_state* d) const { decoder_destroy(d); }
};
using decoder_ptr = std::unique_ptr<decoder_state, decoder_deleter>;

// Reads a block's mantissas in bitstream order into scratch blocks, through
// the plain path.
void read_mantissas(decoder_state* d, const block_flags& flags, audio_sample* scratch) {
    const audio_sample gains[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
    dequantize_block_plain(d, {scratch, gains, flags.dithflag, scratch + 256 * 5, 1.0});
}

struct parse_totals {
    int streams = 0;
    int frames = 0;
    int blocks = 0;
};

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Frame copy with zeros behind it, so that the reader's position stays
// exact (it would stop advancing at the frame's end) and an overrun shows.
struct frame_copy {
    static constexpr std::size_t slack = 4096;
    std::vector<std::uint8_t> bytes;
    std::size_t length = 0;

    void assign(const std::uint8_t* p, std::size_t len) {
        bytes.assign(p, p + len);
        bytes.resize((len + 3) / 4 * 4 + slack, 0);
        length = len;
    }
    void widen(decoder_state* d) const { d->frame_end = bytes.data() + bytes.size(); }
};

// Parses one stream twice in step: once through the side information and
// the dequantisers alone, once through the public block call; both must
// finish every block at the same bit.
void parse_stream(const fs::path& path, parse_totals& totals) {
    SCOPED_TRACE(path.string());
    const std::vector<std::uint8_t> data = read_file(path);
    ASSERT_FALSE(data.empty());
    decoder_ptr own(decoder_create(0));
    decoder_ptr full(decoder_create(0));
    ASSERT_TRUE(own && full);
    static audio_sample scratch[6 * 256];
    frame_copy own_frame, full_frame;

    std::size_t offset = 0;
    int frame = 0;
    while (offset + 7 <= data.size()) {
        SCOPED_TRACE("frame " + std::to_string(frame) + " at byte " + std::to_string(offset));
        int flags = 0, rate = 0, bitrate = 0;
        const int len = decoder_check_header(data.data() + offset, &flags, &rate, &bitrate);
        ASSERT_GT(len, 0) << "no frame header";
        ASSERT_LE(offset + len, data.size()) << "truncated frame";
        own_frame.assign(data.data() + offset, len);
        full_frame.assign(data.data() + offset, len);

        // The stream's own layout: nothing is mixed away.
        int own_flags = flags, full_flags = flags;
        double own_level = 1.0, full_level = 1.0;
        ASSERT_EQ(decoder_start_frame(own.get(), own_frame.bytes.data(), &own_flags, &own_level, 0),
                  0);
        ASSERT_EQ(
            decoder_start_frame(full.get(), full_frame.bytes.data(), &full_flags, &full_level, 0),
            0);
        own_frame.widen(own.get());
        full_frame.widen(full.get());

        for (int blk = 0; blk < 6; ++blk) {
            SCOPED_TRACE("block " + std::to_string(blk));
            block_flags bf;
            ASSERT_EQ(read_block_side_info(own.get(), &bf), 0);
            read_mantissas(own.get(), bf, scratch);
            ASSERT_EQ(decoder_next_block(full.get()), 0);
            ASSERT_EQ(reader_bit_position(full.get()), reader_bit_position(own.get()));
            ++totals.blocks;
        }
        EXPECT_LE(reader_bit_position(own.get()), (static_cast<std::size_t>(len) - 2) * 8)
            << "blocks run into the final CRC word";
        offset += len;
        ++frame;
        ++totals.frames;
    }
    EXPECT_EQ(offset, data.size()) << "bytes left after the last frame";
    EXPECT_GT(frame, 0);
    ++totals.streams;
}

std::vector<fs::path> bare_streams(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".ac3") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

void parse_all(const std::vector<fs::path>& dirs, const char* label) {
    parse_totals totals;
    for (const auto& dir : dirs)
        for (const auto& p : bare_streams(dir)) parse_stream(p, totals);
    std::printf("%s: %d streams, %d frames, %d blocks parsed\n", label, totals.streams,
                totals.frames, totals.blocks);
    EXPECT_GT(totals.streams, 0);
}

TEST(StreamParse, BundledStreams) {
    parse_all({OMBREL_TEST_DATA}, "tests/data");
}

TEST(StreamParse, SharedFixtures) {
    const fs::path root = OMBREL_SHARED_FIXTURES;
    if (!fs::is_directory(root)) GTEST_SKIP() << "shared fixtures not present at " << root;
    parse_all({root, root / "edited"}, "shared fixtures");
}

}  // namespace
}  // namespace ombrel
