/*
 * Drives the WAV output modules through their whole life, from opening and setup through played
 * blocks to close, and checks the bytes that arrive. The target is a temporary file, a pipe or a
 * sparse stream, because the sizes in the header can be patched at close only where seeking works.
 * The header is fixed by the first block played, so rate and layout may change before it but not
 * after. Two reference headers with placeholder sizes serve as the common yardstick, and
 * with_sizes turns them into finished ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "output/output.h"
#include "support/output_capture.h"
#include "support/run_command.h"
#include "support/sparse_stream.h"

namespace ombrel {
namespace {

using testing::le16;
using testing::le32;
using testing::read_all;
using testing::sample_buffer;

using bytes = std::vector<std::uint8_t>;
using open_function = output_instance* (*)();

// One 16-bit sample step. It is also the spacing of floats between 256 and 512, so 384 + n * STEP
// is exact for every 16-bit n.
constexpr double STEP = 1.0 / 32768.0;

// Opens a module writing to `stream`; setup is called for `rate` and
// `stream_flags`, and returns the flags the decoder would be asked for.
struct module_run {
    // Owns the module but not the stream, which the test closes itself after reading it back.
    std::unique_ptr<output_instance> out;
    int flags = 0;

    // The open function must return a module, since it is used at once. flags goes in as the
    // stream's layout and comes back as the layout the module wants.
    module_run(open_function open, std::FILE* stream, int rate, int stream_flags)
        : out(open()), flags(stream_flags) {
        out->set_stream(stream);
        audio_sample level = 0, bias = 0;
        // A fatal assertion cannot be used in a constructor, so a failed setup is recorded and the
        // test goes on.
        EXPECT_EQ(out->setup(rate, &flags, &level, &bias), 0);
    }
    // A failed ASSERT leaves only this helper: the remaining blocks are skipped, but the calling
    // test continues and will usually fail on the file size too.
    void play_blocks(int n, int flags_played, const sample_buffer& buffer) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(out->play(flags_played, buffer.values), 0);
    }
};

const sample_buffer& silence() {
    // Built on first use and shared by the tests, hence const; a test that needs other values
    // takes a copy. The value 384 is the bias, which comes out as sample 0.
    static const sample_buffer buffer = [] {
        sample_buffer b;
        for (auto& v : b.values) v = 384.0;
        return b;
    }();
    return buffer;
}

TEST(WavOutput, SetupAsksForItsLayoutLevelAndBias) {
    struct setup_case {
        open_function open;
        int stream_flags;
        int wanted;
    };
    // The stereo modules ask for two channels whatever the stream has, while open_wav6 keeps the
    // stream's layout and adds FLAG_PROGRAMME. For a mono stream it does not ask for an LFE
    // channel.
    const setup_case cases[] = {
        {open_wav, LAYOUT_3_2 | FLAG_LFE, LAYOUT_2_0},
        {open_wavdolby, LAYOUT_3_2 | FLAG_LFE, LAYOUT_SURROUND},
        {open_wav6, LAYOUT_3_2 | FLAG_LFE, LAYOUT_3_2 | FLAG_LFE | FLAG_PROGRAMME},
        {open_wav6, LAYOUT_1_0, LAYOUT_1_0 | FLAG_PROGRAMME},
    };
    for (const auto& c : cases) {
        std::unique_ptr<output_instance> out(c.open());
        ASSERT_NE(out, nullptr);
        int flags = c.stream_flags;
        audio_sample level = 0, bias = 0;
        EXPECT_EQ(out->setup(48000, &flags, &level, &bias), 0);
        EXPECT_EQ(flags, c.wanted);
        EXPECT_EQ(level, 1.0);
        // With this bias, samples from -1 up to 1 lie between 383 and 385, where neighbouring
        // floats are one 16-bit step apart.
        EXPECT_EQ(bias, 384.0);
    }
}

// The two size fields, at byte 4 and in the last four bytes, hold placeholders that remain when
// the stream cannot be rewound. They differ by 36, the header's 44 bytes less 8, just as real
// sizes would.
const bytes BASIC_48K_STEREO_PLACEHOLDERS = {
    'R',  'I',  'F',  'F',  0xFC, 0xFF, 0xFF, 0xFF, 'W',  'A',  'V',  'E',  'f',  'm',  't',
    ' ',  0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0xEE,
    0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 'd',  'a',  't',  'a',  0xD8, 0xFF, 0xFF, 0xFF,
};

// The longer form for layouts that need a speaker mask. Its size fields are likewise at byte 4 and
// at the end, so with_sizes handles both headers.
const bytes EXTENSIBLE_48K_51_PLACEHOLDERS = {
    'R',  'I',  'F',  'F',  0xF0, 0xFF, 0xFF, 0xFF, 'W',  'A',  'V',  'E',  'f',  'm',
    't',  ' ',  0x28, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0x06, 0x00, 0x80, 0xBB, 0x00, 0x00,
    0x00, 0xCA, 0x08, 0x00, 0x0C, 0x00, 0x10, 0x00, 0x16, 0x00, 0x10, 0x00, 0x3F, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
    0x00, 0x38, 0x9B, 0x71, 'd',  'a',  't',  'a',  0xB4, 0xFF, 0xFF, 0xFF,
};

// Takes the header by value, so the shared constants stay as they are. The sum must fit in 32
// bits.
bytes with_sizes(bytes header, std::uint32_t data) {
    // The RIFF size leaves out its own tag and size field, 8 bytes. With a 44-byte header and 1024
    // bytes of data it is 1060.
    const std::uint32_t riff = data + static_cast<std::uint32_t>(header.size()) - 8;
    for (int i = 0; i < 4; ++i) {
        // Both fields are little-endian, so byte i takes bits 8 * i and up.
        header[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
        header[header.size() - 4 + i] = static_cast<std::uint8_t>(data >> (8 * i));
    }
    return header;
}

TEST(WavOutput, HeaderOnAPipeKeepsThePlaceholders) {
    struct pipe_case {
        open_function open;
        int stream_flags;
        const bytes& header;
        int channels;
    };
    const pipe_case cases[] = {
        {open_wav, LAYOUT_3_2 | FLAG_LFE, BASIC_48K_STEREO_PLACEHOLDERS, 2},
        {open_wav6, LAYOUT_3_2 | FLAG_LFE, EXTENSIBLE_48K_51_PLACEHOLDERS, 6},
    };
    for (const auto& c : cases) {
        testing::pipe_capture pipe;
        ASSERT_NE(pipe.stream(), nullptr);
        module_run run(c.open, pipe.stream(), 48000, c.stream_flags);
        // Plays the layout that setup asked for, which for open_wav is stereo although the stream
        // is 3/2 with LFE.
        run.play_blocks(3, run.flags, silence());
        run.out->close();  // the seek fails on a pipe
        const bytes got = pipe.finish();
        // A block has 256 samples of 2 bytes per channel, so three six-channel blocks add 9216
        // bytes to the header.
        ASSERT_EQ(got.size(), c.header.size() + 3u * c.channels * 512);
        EXPECT_EQ(bytes(got.begin(), got.begin() + c.header.size()), c.header);
    }
}

TEST(WavOutput, HeaderPatchedAtCloseOnASeekableStream) {
    struct file_case {
        open_function open;
        int rate;
        // Used both as the stream's layout at setup and as the layout of the played blocks.
        int delivered_flags;
        int blocks;
        unsigned channels;
        unsigned mask;
    };
    // An LFE channel adds 0x8 to the mask: LAYOUT_2_1 has 0x103 and becomes 0x10B. Several layouts
    // share 0x3 or 0x4, as the mask describes speakers and not how the programme was coded.
    const file_case cases[] = {
        {open_wav, 48000, LAYOUT_2_0, 5, 2, 0x3},
        {open_wavdolby, 44100, LAYOUT_SURROUND, 3, 2, 0x3},
        {open_wav6, 32000, LAYOUT_DUAL, 2, 2, 0x3},
        {open_wav6, 44100, LAYOUT_1_0, 4, 1, 0x4},
        {open_wav6, 48000, LAYOUT_FIRST, 1, 1, 0x4},
        {open_wav6, 32000, LAYOUT_3_2 | FLAG_LFE, 3, 6, 0x3F},
        {open_wav6, 48000, LAYOUT_3_0, 2, 3, 0x7},
        {open_wav6, 44100, LAYOUT_2_1, 2, 3, 0x103},
        {open_wav6, 48000, LAYOUT_3_1, 2, 4, 0x107},
        {open_wav6, 32000, LAYOUT_2_2, 2, 4, 0x33},
        {open_wav6, 48000, LAYOUT_3_2, 2, 5, 0x37},
        {open_wav6, 44100, LAYOUT_1_0 | FLAG_LFE, 2, 2, 0xC},
        {open_wav6, 48000, LAYOUT_2_0 | FLAG_LFE, 2, 3, 0xB},
        {open_wav6, 32000, LAYOUT_2_1 | FLAG_LFE, 2, 4, 0x10B},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.delivered_flags) + " at " +
                     std::to_string(c.rate));
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        module_run run(c.open, f, c.rate, c.delivered_flags);
        run.play_blocks(c.blocks, c.delivered_flags, silence());
        // Closing the module must leave the FILE open, because the test still reads from it.
        run.out->close();
        const bytes got = read_all(f);
        std::fclose(f);

        // The mask decides the header form, not the channel count: LAYOUT_1_0 with LFE has two
        // channels like stereo, but its mask 0xC calls for the long header.
        const bool basic = c.mask == 0x3 || c.mask == 0x4;
        const std::size_t header = basic ? 44 : 68;
        // Five stereo blocks give 5 * 2 * 512 = 5120 bytes, so the file has 5164 bytes and its
        // RIFF field says 5156.
        const std::uint32_t data = c.blocks * c.channels * 512;
        ASSERT_EQ(got.size(), header + data);
        EXPECT_EQ(le32(got, 4), data + header - 8);
        // The data size is the last field of either header, at byte 40 or byte 64.
        EXPECT_EQ(le32(got, header - 4), data);
        EXPECT_EQ(le32(got, 16), basic ? 16u : 40u);
        EXPECT_EQ(le16(got, 20), basic ? 1u : 0xFFFEu);
        EXPECT_EQ(le16(got, 22), c.channels);
        EXPECT_EQ(le32(got, 24), static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(le32(got, 28), c.rate * c.channels * 2);
        EXPECT_EQ(le16(got, 32), c.channels * 2);
        EXPECT_EQ(le16(got, 34), 16u);
        if (!basic) {
            EXPECT_EQ(le16(got, 36), 22u);
            EXPECT_EQ(le16(got, 38), 16u);
            EXPECT_EQ(le32(got, 40), c.mask);
            // The 20 bytes from 44 on are the sub-format identifier and the data tag. They do not
            // depend on rate or layout, so the 5.1 reference serves every row.
            const bytes& reference = EXTENSIBLE_48K_51_PLACEHOLDERS;
            EXPECT_EQ(bytes(got.begin() + 44, got.begin() + 64),
                      bytes(reference.begin() + 44, reference.begin() + 64));
        }
    }
}

TEST(WavOutput, PatchedHeadersByteForByte) {
    // One block and several, so that a size counted for a single block only would be noticed.
    for (const int blocks : {1, 7}) {
        std::FILE* f = std::tmpfile();
        module_run run(open_wav, f, 48000, LAYOUT_3_2 | FLAG_LFE);
        // Setup was given a 3/2 stream, but the module asked for stereo and so receives stereo
        // blocks.
        run.play_blocks(blocks, LAYOUT_2_0, silence());
        run.out->close();
        const bytes got = read_all(f);
        std::fclose(f);
        ASSERT_EQ(got.size(), 44u + 1024u * blocks);
        EXPECT_EQ(bytes(got.begin(), got.begin() + 44),
                  with_sizes(BASIC_48K_STEREO_PLACEHOLDERS, 1024 * blocks));
    }
    std::FILE* f = std::tmpfile();
    module_run run(open_wav6, f, 48000, LAYOUT_3_2 | FLAG_LFE);
    run.play_blocks(2, LAYOUT_3_2 | FLAG_LFE, silence());
    run.out->close();
    const bytes got = read_all(f);
    std::fclose(f);
    // A six-channel block is 256 * 6 * 2 = 3072 bytes.
    ASSERT_EQ(got.size(), 68u + 2 * 3072);
    EXPECT_EQ(bytes(got.begin(), got.begin() + 68),
              with_sizes(EXTENSIBLE_48K_51_PLACEHOLDERS, 2 * 3072));
}

TEST(WavOutput, SamplesRoundedToFloatAndInSpeakerOrder) {
    sample_buffer buffer;
    // Block b, position k: value b * 1000 + k.
    for (int b = 0; b < 6; ++b) {
        // k stays below 1000, so no two samples of the buffer are equal and a swapped channel or
        // position cannot go unnoticed. The largest value, 5255, is far from clipping.
        for (int k = 0; k < 256; ++k) buffer.block(b)[k] = 384.0 + (b * 1000 + k) * STEP;
    }
    std::FILE* f = std::tmpfile();
    module_run run(open_wav6, f, 48000, LAYOUT_3_2 | FLAG_LFE);
    run.play_blocks(1, LAYOUT_3_2 | FLAG_LFE, buffer);

    // Doubles between two float steps round to the nearer one.
    sample_buffer edges = silence();
    // The first three check rounding on both sides of the bias. 1000 and -5 lie far outside the
    // range and must clip, while 383 is 384 - 32768 * STEP, the lowest sample reached without
    // clipping.
    const double inputs[] = {
        384.0 + 0.75 * STEP, 384.0 + 0.25 * STEP, 384.0 - 0.75 * STEP, 1000.0, -5.0, 383.0};
    const int expected_edges[] = {1, 0, -1, 32767, -32768, -32768};
    for (int i = 0; i < 6; ++i) edges.block(1)[i] = inputs[i];
    run.play_blocks(1, LAYOUT_3_2 | FLAG_LFE, edges);
    run.out->close();
    const bytes got = read_all(f);
    std::fclose(f);
    ASSERT_EQ(got.size(), 68u + 2 * 3072);

    // Samples are interleaved frame by frame. Block 1, frame 2, slot 0 is found at 68 + 3072 + 12
    // * 2 = 3164.
    auto sample = [&](int block, int frame, int slot) {
        return static_cast<std::int16_t>(le16(got, 68 + block * 3072 + (frame * 6 + slot) * 2));
    };
    // Indexed by slot in the file, giving the decoder block it comes from: slot 3, the LFE, is
    // block 0, and slot 1, the right channel, is block 3.
    const int slot_block[6] = {1, 3, 2, 0, 4, 5};  // L R C LFE LS RS
    for (int k = 0; k < 256; ++k) {
        // ASSERT stops at the first wrong sample, where a swapped channel would otherwise report
        // hundreds.
        for (int s = 0; s < 6; ++s) ASSERT_EQ(sample(0, k, s), slot_block[s] * 1000 + k);
    }
    // Block 1 of the decoder is L, the first slot.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sample(1, i, 0), expected_edges[i]) << "input " << i;
}

TEST(WavOutput, RateFixedByTheFirstBlock) {
    std::FILE* f = std::tmpfile();
    std::unique_ptr<output_instance> out(open_wav());
    out->set_stream(f);
    int flags = LAYOUT_2_0;
    audio_sample level, bias;
    // Before the header any rate is accepted and the last one counts.
    EXPECT_EQ(out->setup(44100, &flags, &level, &bias), 0);
    EXPECT_EQ(out->setup(48000, &flags, &level, &bias), 0);
    EXPECT_EQ(out->play(LAYOUT_2_0, silence().values), 0);
    // A different rate is now refused with 1. The refusal must leave the module usable, which the
    // accepted 48000 and the block after it show.
    EXPECT_EQ(out->setup(44100, &flags, &level, &bias), 1);
    EXPECT_EQ(out->setup(32000, &flags, &level, &bias), 1);
    EXPECT_EQ(out->setup(48000, &flags, &level, &bias), 0);
    EXPECT_EQ(out->play(LAYOUT_2_0, silence().values), 0);
    out->close();
    const bytes got = read_all(f);
    std::fclose(f);
    ASSERT_EQ(got.size(), 44u + 2048);
    // The rate of the second setup, so the header cannot have been written at the first.
    EXPECT_EQ(le32(got, 24), 48000u);
    EXPECT_EQ(le32(got, 40), 2048u);
}

TEST(WavOutput, LayoutFixedByTheFirstBlock) {
    std::FILE* f = std::tmpfile();
    module_run run(open_wav6, f, 48000, LAYOUT_3_2 | FLAG_LFE);
    run.play_blocks(1, LAYOUT_3_2 | FLAG_LFE, silence());
    EXPECT_EQ(run.out->play(LAYOUT_2_0, silence().values), 1);
    // Here the number of full-range speakers is unchanged and just the LFE is missing, which still
    // alters the frame size.
    EXPECT_EQ(run.out->play(LAYOUT_3_2, silence().values), 1);  // LFE lost
    EXPECT_EQ(run.out->play(LAYOUT_3_2 | FLAG_LFE, silence().values), 0);
    run.out->close();
    const bytes got = read_all(f);
    std::fclose(f);
    // Two blocks, not four: a refused block must write nothing and must not be counted in the data
    // size either.
    EXPECT_EQ(got.size(), 68u + 2 * 3072);
    EXPECT_EQ(le32(got, 64), 2u * 3072);

    // Layouts with the same speakers are one layout for the file.
    f = std::tmpfile();
    module_run stereo(open_wav6, f, 48000, LAYOUT_2_0);
    stereo.play_blocks(1, LAYOUT_2_0, silence());
    // Surround and dual mono use the same two front speakers as plain stereo, mask 0x3, so the
    // header already written stays true for them.
    EXPECT_EQ(stereo.out->play(LAYOUT_SURROUND, silence().values), 0);
    EXPECT_EQ(stereo.out->play(LAYOUT_DUAL, silence().values), 0);
    EXPECT_EQ(stereo.out->play(LAYOUT_1_0, silence().values), 1);
    std::fclose(f);
}

// Files of hours of silence, kept sparse, at the edge of what 32-bit sizes
// can say, written block by block as a long decode does. Past it a file
// becomes RF64, its samples moved to make room for the 64-bit sizes; a pipe
// keeps its placeholders and the user is told.
struct size_case {
    const char* name;
    open_function open;
    int flags;
    // At least 2, as the first and last block are played separately. 0x3FFFFF stereo blocks of
    // 1024 bytes make 0xFFFFFC00 bytes of data, and 36 more for the RIFF size still fit in 32
    // bits; the next block brings the data to 0x100000000.
    int blocks;
    bool pipe;
    const char* form;
    // An RF64 header is 36 bytes longer than the plain one, 8 for the ds64 chunk's tag and size
    // and 28 for its contents: 44 becomes 80 and 68 becomes 104.
    std::size_t header;
    // The true sizes in a RIFF file, all ones in an RF64 file, and the untouched placeholders on a
    // pipe.
    std::uint32_t riff, data;                // the 32-bit fields
    // Left at 0 and not compared for the other forms. In the stereo case riff64 is 0x100000000 +
    // 80 - 8 = 0x100000048, and frames64 is the data size divided by 4 bytes a frame.
    std::uint64_t riff64, data64, frames64;  // the ds64 chunk of an RF64 file
    bool warned;
};

class WavSizes : public ::testing::TestWithParam<size_case> {};

std::uint64_t le64(const bytes& b, std::size_t at) {
    // The low word comes first. The high word is widened before the shift, since shifting a 32-bit
    // value by 32 is undefined.
    return le32(b, at) | std::uint64_t{le32(b, at + 4)} << 32;
}

// Every channel of a block at one value.
testing::sample_buffer level_block(int value) {
    testing::sample_buffer b;
    for (auto& v : b.values) v = 384.0 + value * STEP;
    return b;
}

TEST_P(WavSizes, AtThe32BitLimit) {
    if (!testing::optimised_build) GTEST_SKIP() << "gigabytes of samples: optimised builds only";
    const size_case& c = GetParam();
    // The argument says whether the stream can seek, so a pipe case gets one that cannot.
    testing::sparse_stream file(!c.pipe);
    std::FILE* messages = std::tmpfile();
    module_run run(c.open, file.stream(), 48000, c.flags);
    // Must be set before close, so that a warning lands in this file where the test can read it.
    run.out->set_messages(messages);
    // The first and the last block are marked, to be found after a move.
    run.play_blocks(1, c.flags, level_block(1));
    run.play_blocks(c.blocks - 2, c.flags, silence());
    run.play_blocks(1, c.flags, level_block(-1));
    // Passing the limit on a pipe is a warning and not an error, so close reports success in every
    // case.
    ASSERT_EQ(run.out->close(), OUTPUT_OK);

    const bytes got = file.bytes(0, c.header);
    EXPECT_EQ(std::string(got.begin(), got.begin() + 4), c.form);
    EXPECT_EQ(le32(got, 4), c.riff);
    EXPECT_EQ(le32(got, c.header - 4), c.data);
    const bool basic = c.open == open_wav;
    const bytes& plain = basic ? BASIC_48K_STEREO_PLACEHOLDERS : EXTENSIBLE_48K_51_PLACEHOLDERS;
    // Holds for RF64 alone, since the plain RIFF header has exactly the reference's length.
    if (c.header > plain.size()) {
        EXPECT_EQ(std::string(got.begin() + 12, got.begin() + 16), "ds64");
        // Three 64-bit sizes and one 32-bit table count, which is zero below: 3 * 8 + 4 = 28.
        EXPECT_EQ(le32(got, 16), 28u);
        EXPECT_EQ(le64(got, 20), c.riff64);
        EXPECT_EQ(le64(got, 28), c.data64);
        EXPECT_EQ(le64(got, 36), c.frames64);
        EXPECT_EQ(le32(got, 44), 0u);
    }
    // The format chunk and the data chunk's tag, as in a plain header.
    EXPECT_EQ(bytes(got.begin() + (c.header - plain.size()) + 12, got.end() - 4),
              bytes(plain.begin() + 12, plain.end() - 4));

    const std::uint64_t block_bytes = basic ? 1024 : 3072;
    // Counts the samples as well as the header, so a move that dropped or repeated bytes at the
    // end changes the total.
    ASSERT_EQ(file.size(), c.header + c.blocks * block_bytes);
    // The marked first sample must directly follow the header, also when the samples were moved to
    // make room for ds64.
    EXPECT_EQ(le16(file.bytes(c.header, 2), 0), 1u);
    // 0xFFFF is the sample -1 that opens the last block. The sample just before it must be
    // silence, so a shift of even one sample would be seen.
    EXPECT_EQ(le16(file.bytes(file.size() - block_bytes, 2), 0), 0xFFFFu);
    EXPECT_EQ(file.bytes(file.size() - block_bytes - 2, 2), bytes(2, 0));

    const bytes said = read_all(messages);
    std::fclose(messages);
    // The whole text is compared, so any other message fails the case, as does a warning given
    // twice.
    EXPECT_EQ(
        std::string(said.begin(), said.end()),
        c.warned ? "warning: output passes 4 GiB; readers of this WAV stream stop there\n" : "");
}

// The largest stereo and 5.1 files whose sizes fit (past 2 GiB, where a
// signed 32-bit count would overflow), and one block more.
INSTANTIATE_TEST_SUITE_P(
    Blocks, WavSizes,
    ::testing::Values(size_case{"StereoLargest", open_wav, LAYOUT_2_0, 0x3FFFFF, false, "RIFF", 44,
                                0xFFFFFC24u, 0xFFFFFC00u, 0, 0, 0, false},
                      size_case{"StereoOneBlockMore", open_wav, LAYOUT_2_0, 0x400000, false, "RF64",
                                80, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x100000048u, 0x100000000u,
                                0x40000000u, false},
                      size_case{"StereoLargestOnAPipe", open_wav, LAYOUT_2_0, 0x3FFFFF, true,
                                "RIFF", 44, 0xFFFFFFFCu, 0xFFFFFFD8u, 0, 0, 0, false},
                      size_case{"StereoOneBlockMoreOnAPipe", open_wav, LAYOUT_2_0, 0x400000, true,
                                "RIFF", 44, 0xFFFFFFFCu, 0xFFFFFFD8u, 0, 0, 0, true},
                      size_case{"SixChannelsLargest", open_wav6, LAYOUT_3_2 | FLAG_LFE, 1398101,
                                false, "RIFF", 68, 0xFFFFFC3Cu, 0xFFFFFC00u, 0, 0, 0, false},
                      size_case{"SixChannelsOneBlockMore", open_wav6, LAYOUT_3_2 | FLAG_LFE,
                                1398102, false, "RF64", 104, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x100000860u,
                                0x100000800u, 0x15555600u, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WavOutput, NoBlockLeavesTheStreamEmpty) {
    for (const open_function open : {open_wav, open_wavdolby, open_wav6}) {
        std::FILE* f = std::tmpfile();
        module_run run(open, f, 48000, LAYOUT_3_2 | FLAG_LFE);
        // The header is written with the first block, so closing without one must not produce a
        // header for an empty file.
        run.out->close();
        EXPECT_TRUE(read_all(f).empty());
        std::fclose(f);
    }
}

// Files written by the module read back with the tools users have.
TEST(WavOutput, ToolsReadTheFilesBack) {
    const bool have_soxi = testing::have_tool("soxi");
    const bool have_ffprobe = testing::have_tool("ffprobe");
    // Either tool is enough to run the test; the checks for a missing one are left out below.
    if (!have_soxi && !have_ffprobe) GTEST_SKIP() << "neither soxi nor ffprobe is installed";
    struct tool_case {
        open_function open;
        int rate;
        int flags;
        int channels;
        const char* layout;  // as ffprobe names it; basic headers carry no mask
    };
    const tool_case cases[] = {
        {open_wav, 48000, LAYOUT_2_0, 2, nullptr},
        {open_wav6, 44100, LAYOUT_1_0, 1, nullptr},
        {open_wav6, 32000, LAYOUT_3_2 | FLAG_LFE, 6, "5.1"},
        {open_wav6, 48000, LAYOUT_2_1, 3, "3.0(back)"},
        {open_wav6, 48000, LAYOUT_2_2, 4, "quad"},
    };
    const auto dir = std::filesystem::temp_directory_path();
    for (const auto& c : cases) {
        // The process number keeps test runs going on at the same time apart, and the flags, which
        // differ in each row, keep the cases apart.
        const std::string path = (dir / ("ombrel_wav_" + std::to_string(::getpid()) + "_" +
                                         std::to_string(c.flags) + ".wav"))
                                     .string();
        SCOPED_TRACE(path);
        // The tools need a path, so a nameless temporary file will not do here.
        std::FILE* f = std::fopen(path.c_str(), "w+b");
        ASSERT_NE(f, nullptr);
        const int blocks = 10;
        module_run run(c.open, f, c.rate, c.flags);
        run.play_blocks(blocks, c.flags, silence());
        run.out->close();
        // Closed before the tools start, so that nothing is still waiting in the stream's buffer.
        std::fclose(f);
        // Samples per channel, not in total: 10 blocks of 256 give 2560 for any layout.
        const std::string samples = std::to_string(blocks * 256);
        if (have_soxi) {
            EXPECT_EQ(testing::soxi_facts(path), std::to_string(c.channels) + "\n" +
                                                     std::to_string(c.rate) + "\n" + samples +
                                                     "\n16\n");
        }
        if (have_ffprobe) {
            // The duration is counted in units of one sample period, so it equals the samples per
            // channel.
            std::vector<std::string> lines = {
                "codec_name=pcm_s16le", "sample_rate=" + std::to_string(c.rate),
                "channels=" + std::to_string(c.channels), "duration_ts=" + samples};
            if (c.layout) lines.push_back("channel_layout=" + std::string(c.layout));
            std::string printed;
            EXPECT_TRUE(testing::ffprobe_says(path, lines, &printed)) << printed;
        }
        // Reached even when a tool disagrees, because the checks above are EXPECTs and do not
        // leave the loop.
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace ombrel
