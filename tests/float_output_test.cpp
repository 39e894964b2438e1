/*
 * Checks the float output directly, through the instance open_float hands out with its stream
 * pointed at a temporary file, and end to end, by running the program with -o float and reading
 * its standard output. Both expect the same record: 512 floats per block, 256 of one channel and
 * then 256 of the other. The instance is shared between tests, so a test that redirects its stream
 * has to set it back to stdout.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "output/output.h"
#include "support/output_capture.h"
#include "support/run_command.h"

namespace ombrel {
namespace {

using testing::sample_buffer;

// Whole floats only: the division drops a trailing partial one, so the byte count is checked
// before calling this.
std::vector<float> as_floats(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

TEST(FloatOutput, OneStaticInstanceAskingForStereoWithoutBias) {
    output_instance* out = open_float();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(open_float(), out);
    for (const int rate : {48000, 44100, 32000}) {  // rate changes leave no mark
        // Each starting value differs from the expected answer, so a setup that wrote nothing
        // would fail.
        int flags = LAYOUT_1_0 | FLAG_LFE;
        audio_sample level = 0, bias = 1;
        EXPECT_EQ(out->setup(rate, &flags, &level, &bias), 0);
        EXPECT_EQ(flags, LAYOUT_2_0);
        EXPECT_EQ(level, 1.0);
        EXPECT_EQ(bias, 0.0);
    }
}

TEST(FloatOutput, RecordsOfTwoChannelRunsPerBlock) {
    output_instance* out = open_float();
    std::FILE* f = std::tmpfile();
    out->set_stream(f);
    const int blocks = 5;
    std::vector<sample_buffer> played(blocks);
    for (int n = 0; n < blocks; ++n) {
        // The value encodes its place: block 2, index 300 holds 20300.1. The fraction has no exact
        // binary form, so the comparison also covers the narrowing to float. Twelve runs are
        // filled, but only the first two may reach the stream.
        for (int i = 0; i < 12 * 256; ++i) played[n].values[i] = n * 10000 + i + 0.1;
        ASSERT_EQ(out->play(LAYOUT_2_0, played[n].values), 0);
    }
    out->close();
    const auto bytes = testing::read_all(f);
    // Must come before fclose, or the shared instance would keep a pointer to a closed file.
    out->set_stream(stdout);
    std::fclose(f);
    ASSERT_EQ(bytes.size(), 2048u * blocks);
    const auto v = as_floats(bytes);
    for (int n = 0; n < blocks; ++n) {
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(v[n * 512 + i], static_cast<float>(played[n].values[i]))
                << "block " << n << " value " << i;
        }
    }
}

// The decoder delivers a mono stream as surround-compatible stereo: both
// runs of every record carry the same samples.
TEST(FloatOutput, MonoStreamGivesTwoEqualRuns) {
    const std::string stream = OMBREL_TEST_DATA "/l_1-0_48k_64k.ac3";
    const auto r = testing::run_command(std::string("'") + OMBREL_BINARY + "' -o float '" + stream +
                                        "' 2>/dev/null");
    ASSERT_EQ(r.status, 0);
    // 32 frames of six blocks.
    ASSERT_EQ(r.out.size(), 32u * 6 * 2048);
    std::vector<float> v(r.out.size() / sizeof(float));
    std::memcpy(v.data(), r.out.data(), r.out.size());
    std::size_t nonzero = 0;
    for (std::size_t rec = 0; rec < v.size() / 512; ++rec) {
        for (int k = 0; k < 256; ++k) {
            ASSERT_EQ(v[rec * 512 + k], v[rec * 512 + 256 + k]) << "record " << rec;
            nonzero += v[rec * 512 + k] != 0.0f;
        }
    }
    // Only the first run of each record is counted, half of v, so a quarter of v means more than
    // half of the mono samples.
    EXPECT_GT(nonzero, v.size() / 4);  // real audio, not silence
}

}  // namespace
}  // namespace ombrel
