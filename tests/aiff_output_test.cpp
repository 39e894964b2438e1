/*
 * Drives the AIFF writers through the public output interface and checks the bytes that reach the
 * stream. A typical test opens a writer on a stream with open_on, feeds it blocks with
 * play_blocks, calls close and then reads the stream back. Close has to come before the read,
 * since that is when the real sizes replace the placeholders. The expected sizes rest on a 54-byte
 * header and 1024 bytes per block: 256 frames of two 16-bit samples.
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

using testing::be16;
using testing::be32;
using testing::read_all;
using testing::sample_buffer;

using bytes = std::vector<std::uint8_t>;

// One 16-bit step. 384.0 + n * STEP is exact as a float for any 16-bit n, so a test can name the
// integer it expects in the file.
constexpr double STEP = 1.0 / 32768.0;

// Returns a writer that is set up and ready for its first block. The caller keeps the stream and
// closes it. The checks here are EXPECT because googletest's ASSERT macros need a function that
// returns void.
std::unique_ptr<output_instance> open_on(output_instance* (*open)(), std::FILE* stream, int rate) {
    std::unique_ptr<output_instance> out(open());
    out->set_stream(stream);
    int flags = LAYOUT_3_2 | FLAG_LFE;
    audio_sample level, bias;
    EXPECT_EQ(out->setup(rate, &flags, &level, &bias), 0);
    return out;
}

// Every value is the bias itself, 384.0, which converts to sample 0. Built once and shared, so a
// test that wants other samples changes a copy.
const sample_buffer& silence() {
    static const sample_buffer buffer = [] {
        sample_buffer b;
        for (auto& v : b.values) v = 384.0;
        return b;
    }();
    return buffer;
}

// A failed ASSERT leaves this function only; the calling test carries on with its next line.
void play_blocks(output_instance& out, int n, const sample_buffer& buffer = silence()) {
    // The flags are not looked at; pass something odd to show it.
    for (int i = 0; i < n; ++i) ASSERT_EQ(out.play(LAYOUT_3_2 | FLAG_LFE, buffer.values), 0);
}

TEST(AiffOutput, SetupAsksForStereoOrSurroundAtUnitLevelAndBias384) {
    struct setup_case {
        output_instance* (*open)();
        int wanted;
    };
    for (const auto& [open, wanted] :
         {setup_case{open_aif, LAYOUT_2_0}, setup_case{open_aifdolby, LAYOUT_SURROUND}}) {
        std::unique_ptr<output_instance> out(open());
        ASSERT_NE(out, nullptr);
        // The starting values differ from the expected ones, so the checks below pass only if
        // setup writes all three.
        int flags = LAYOUT_3_2 | FLAG_LFE;
        audio_sample level = 0, bias = 0;
        EXPECT_EQ(out->setup(48000, &flags, &level, &bias), 0);
        EXPECT_EQ(flags, wanted);
        EXPECT_EQ(level, 1.0);
        EXPECT_EQ(bias, 384.0);
    }
}

TEST(AiffOutput, PatchedHeaderByteForByte) {
    // Sizes for two blocks, 2048 sample bytes: FORM 46 + 2048 = 0x82E, 512 frames = 0x200, SSND 8
    // + 2048 = 0x808.
    const bytes expected = {
        'F',  'O',  'R',  'M',  0x00, 0x00, 0x08, 0x2E, 'A',  'I',  'F',  'F',  'C',  'O',
        'M',  'M',  0x00, 0x00, 0x00, 0x12, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x10,
        0x40, 0x0E, 0xBB, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'S',  'S',  'N',  'D',
        0x00, 0x00, 0x08, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    std::FILE* f = std::tmpfile();
    auto out = open_on(open_aif, f, 48000);
    play_blocks(*out, 2);
    out->close();
    const bytes got = read_all(f);
    std::fclose(f);
    // Fatal, because the next line would run past the end of a shorter vector.
    ASSERT_EQ(got.size(), 54u + 2048);
    EXPECT_EQ(bytes(got.begin(), got.begin() + 54), expected);
}

TEST(AiffOutput, RateAsExtendedNumberAndSizesAfterNBlocks) {
    struct rate_case {
        int rate;
        int blocks;
        bytes extended;
    };
    // The exponent 0x400E stands for 2^15, which makes the top 16 bits of the mantissa the rate
    // itself: 0xBB80 is 48000. 32000 is 0x7D00, whose top bit is clear, hence unnormalised under
    // the same exponent.
    const rate_case cases[] = {
        {48000, 1, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {44100, 3, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {32000, 6, {0x40, 0x0E, 0x7D, 0x00, 0, 0, 0, 0, 0, 0}},  // unnormalised, same value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        std::FILE* f = std::tmpfile();
        auto out = open_on(open_aifdolby, f, c.rate);
        play_blocks(*out, c.blocks);
        out->close();
        const bytes got = read_all(f);
        std::fclose(f);
        const std::uint32_t n = static_cast<std::uint32_t>(c.blocks);
        ASSERT_EQ(got.size(), 54 + 1024 * n);
        EXPECT_EQ(be32(got, 4), 46 + 1024 * n);
        EXPECT_EQ(be32(got, 22), 256 * n);
        EXPECT_EQ(be32(got, 42), 8 + 1024 * n);
        EXPECT_EQ(bytes(got.begin() + 28, got.begin() + 38), c.extended);
    }
}

// A pipe cannot seek, so close has no way back to the header. The three placeholders agree with
// each other: 0xFFFFFFD0 sample bytes, plus 46 for FORM, plus 8 for SSND, and divided by 4 for the
// frames.
TEST(AiffOutput, PipeKeepsThePlaceholders) {
    testing::pipe_capture pipe;
    ASSERT_NE(pipe.stream(), nullptr);
    auto out = open_on(open_aif, pipe.stream(), 44100);
    play_blocks(*out, 4);
    out->close();
    const bytes got = pipe.finish();
    ASSERT_EQ(got.size(), 54u + 4096);
    EXPECT_EQ(be32(got, 4), 0xFFFFFFFEu);
    EXPECT_EQ(be32(got, 22), 0x3FFFFFF4u);
    EXPECT_EQ(be32(got, 42), 0xFFFFFFD8u);
    // The rate's 16 significant bits follow the two exponent bytes at offset 28.
    EXPECT_EQ(be16(got, 30), 44100u);
}

TEST(AiffOutput, SamplesAreBigEndianPairs) {
    sample_buffer buffer = silence();
    for (int k = 0; k < 256; ++k) {
        // The two channels get different ramps, so swapped channels, swapped bytes or a shifted
        // frame would all show. The left runs from 0x1234 to 0x1333, the right from -1 to -256.
        buffer.block(0)[k] = 384.0 + (0x1234 + k) * STEP;
        buffer.block(1)[k] = 384.0 - (k + 1) * STEP;
        buffer.block(2)[k] = 1000.0;  // a third channel is never read
    }
    std::FILE* f = std::tmpfile();
    auto out = open_on(open_aif, f, 48000);
    play_blocks(*out, 1, buffer);
    out->close();
    const bytes got = read_all(f);
    std::fclose(f);
    ASSERT_EQ(got.size(), 54u + 1024);
    EXPECT_EQ(got[54], 0x12);
    EXPECT_EQ(got[55], 0x34);
    for (int k = 0; k < 256; ++k) {
        // Frame k starts at 54 + 4k, left sample first and right sample two bytes later.
        ASSERT_EQ(static_cast<std::int16_t>(be16(got, 54 + 4 * k)), 0x1234 + k);
        ASSERT_EQ(static_cast<std::int16_t>(be16(got, 56 + 4 * k)), -(k + 1));
    }
}

TEST(AiffOutput, RateFixedByTheFirstBlock) {
    std::FILE* f = std::tmpfile();
    auto out = open_on(open_aif, f, 32000);
    int flags;
    audio_sample level, bias;
    EXPECT_EQ(out->setup(44100, &flags, &level, &bias), 0);  // last one before the header wins
    play_blocks(*out, 1);
    // The header now holds 44100, so another rate is refused with 1, while asking for the same
    // rate again still succeeds.
    EXPECT_EQ(out->setup(48000, &flags, &level, &bias), 1);
    EXPECT_EQ(out->setup(44100, &flags, &level, &bias), 0);
    out->close();
    const bytes got = read_all(f);
    std::fclose(f);
    EXPECT_EQ(be16(got, 30), 44100u);
}

// Files of hours of silence, kept sparse: the largest whose sizes fit
// (past 2 GiB, where a signed 32-bit count would overflow), and one block
// more, which AIFF cannot describe: the placeholders stay and the user is
// told once.
struct size_case {
    const char* name;
    int blocks;
    // Expected header fields at offsets 4, 22 and 42.
    std::uint32_t form, frames, ssnd;
    bool warned;
};

class AiffSizes : public ::testing::TestWithParam<size_case> {};

TEST_P(AiffSizes, AtThe32BitLimit) {
    if (!testing::optimised_build) GTEST_SKIP() << "gigabytes of samples: optimised builds only";
    const size_case& c = GetParam();
    testing::sparse_stream file;
    std::FILE* messages = std::tmpfile();
    auto out = open_on(open_aif, file.stream(), 48000);
    // Catches the warning in a file of its own, so its exact text can be compared.
    out->set_messages(messages);
    play_blocks(*out, c.blocks);
    // Passing the limit is a warning, not a failure: close reports OUTPUT_OK in both cases.
    ASSERT_EQ(out->close(), OUTPUT_OK);
    const bytes got = file.bytes(0, 54);
    EXPECT_EQ(be32(got, 4), c.form);
    EXPECT_EQ(be32(got, 22), c.frames);
    EXPECT_EQ(be32(got, 42), c.ssnd);
    // Widened before multiplying, as 1024 * 0x400000 is 2^32 and would not fit in 32 bits.
    EXPECT_EQ(file.size(), 54 + 1024 * std::uint64_t(c.blocks));
    const bytes said = read_all(messages);
    std::fclose(messages);
    // Compares everything that was said, so a warning printed twice fails too.
    EXPECT_EQ(
        std::string(said.begin(), said.end()),
        c.warned ? "warning: output passes 4 GiB; readers of this AIFF stream stop there\n" : "");
}

// 0x3FFFFF blocks hold 0xFFFFFC00 sample bytes, and 46 more still fit in 32 bits. One block more
// makes 2^32 bytes.
INSTANTIATE_TEST_SUITE_P(Blocks, AiffSizes,
                         ::testing::Values(size_case{"Largest", 0x3FFFFF, 0xFFFFFC2Eu, 0x3FFFFF00u,
                                                     0xFFFFFC08u, false},
                                           size_case{"OneBlockMore", 0x400000, 0xFFFFFFFEu,
                                                     0x3FFFFFF4u, 0xFFFFFFD8u, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The header goes out with the first block, so closing without one writes nothing at all.
TEST(AiffOutput, NoBlockLeavesTheStreamEmpty) {
    std::FILE* f = std::tmpfile();
    auto out = open_on(open_aif, f, 48000);
    out->close();
    EXPECT_TRUE(read_all(f).empty());
    std::fclose(f);
}

TEST(AiffOutput, ToolsReadTheFilesBack) {
    const bool have_soxi = testing::have_tool("soxi");
    const bool have_ffprobe = testing::have_tool("ffprobe");
    if (!have_soxi && !have_ffprobe) GTEST_SKIP() << "neither soxi nor ffprobe is installed";
    const auto dir = std::filesystem::temp_directory_path();
    for (const int rate : {48000, 44100, 32000}) {
        // The process id keeps test runs going on at the same time from sharing a file.
        const std::string path = (dir / ("ombrel_aif_" + std::to_string(::getpid()) + "_" +
                                         std::to_string(rate) + ".aif"))
                                     .string();
        SCOPED_TRACE(path);
        std::FILE* f = std::fopen(path.c_str(), "w+b");
        ASSERT_NE(f, nullptr);
        auto out = open_on(open_aif, f, rate);
        play_blocks(*out, 10);
        out->close();
        // Closed before the tools run, so that no bytes are still waiting in the stdio buffer.
        std::fclose(f);
        if (have_soxi) {
            // Channels, rate, frames and bits per sample; ten blocks of 256 make 2560 frames.
            EXPECT_EQ(testing::soxi_facts(path), "2\n" + std::to_string(rate) + "\n2560\n16\n");
        }
        if (have_ffprobe) {
            std::string printed;
            EXPECT_TRUE(testing::ffprobe_says(
                path,
                {"codec_name=pcm_s16be", "sample_rate=" + std::to_string(rate), "channels=2",
                 "duration_ts=2560"},
                &printed))
                << printed;
        }
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace ombrel
