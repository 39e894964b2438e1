/*
 * Checks the peak modules from outside: what setup asks for, and the line close prints about the
 * largest absolute sample. Apart from the setup test, each test hands sample buffers to report(),
 * which plays them into a temporary file, and compares the whole text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "output/output.h"
#include "support/output_capture.h"

namespace ombrel {
namespace {

using testing::sample_buffer;

// Plays the buffers and returns what close prints.
std::string report(output_instance* (*open)(), const std::vector<sample_buffer>& blocks) {
    std::unique_ptr<output_instance> out(open());
    std::FILE* f = std::tmpfile();
    out->set_stream(f);
    // Played without a setup call, and as LAYOUT_2_0 even for open_peakdolby.
    for (const auto& b : blocks) EXPECT_EQ(out->play(LAYOUT_2_0, b.values), 0);
    out->close();
    // close must leave the stream open, as it is still read here and closed below.
    const auto bytes = testing::read_all(f);
    std::fclose(f);
    return std::string(bytes.begin(), bytes.end());
}

sample_buffer with(int block, int position, double value) {
    sample_buffer b;
    b.block(block)[position] = value;
    return b;
}

TEST(PeakOutput, SetupAsksForItsLayoutAtUnitLevelWithoutBias) {
    struct setup_case {
        output_instance* (*open)();
        int wanted;
    };
    for (const auto& c :
         {setup_case{open_peak, LAYOUT_2_0}, setup_case{open_peakdolby, LAYOUT_SURROUND}}) {
        std::unique_ptr<output_instance> out(c.open());
        ASSERT_NE(out, nullptr);
        for (const int rate : {48000, 44100, 32000}) {  // rate changes are fine
            int flags = LAYOUT_3_2 | FLAG_LFE;
            // Neither value is the expected one, so setup has to overwrite both.
            audio_sample level = 0, bias = 1;
            EXPECT_EQ(out->setup(rate, &flags, &level, &bias), 0);
            EXPECT_EQ(flags, c.wanted);
            EXPECT_EQ(level, 1.0);
            EXPECT_EQ(bias, 0.0);
        }
    }
}

TEST(PeakOutput, SilenceOrNothingReportsMinusInfinity) {
    const std::string line = "peak level = 0.0000 (-inf dB)\n";
    EXPECT_EQ(report(open_peak, {}), line);
    EXPECT_EQ(report(open_peakdolby, {sample_buffer{}, sample_buffer{}}), line);
}

TEST(PeakOutput, SixDecibelsPerDoubling) {
    struct level_case {
        double peak;
        const char* line;
    };
    // The figure is 6 * log2(peak): 0.1 gives 6 * -3.3219 = -19.93, where 20 * log10 would give
    // -20.00.
    const level_case cases[] = {
        {1.0, "peak level = 1.0000 (+0.00 dB)\n"},   {0.5, "peak level = 0.5000 (-6.00 dB)\n"},
        {0.25, "peak level = 0.2500 (-12.00 dB)\n"}, {2.0, "peak level = 2.0000 (+6.00 dB)\n"},
        {0.1, "peak level = 0.1000 (-19.93 dB)\n"},  {1.5, "peak level = 1.5000 (+3.51 dB)\n"},
    };
    // For 0.5 the buffers hold 0.25, -0.5 and about 0.1667, so the peak must survive a quieter
    // buffer after it.
    for (const auto& c : cases) {
        // Negative, in the second channel, among smaller values.
        std::vector<sample_buffer> blocks = {with(0, 3, c.peak / 2), with(1, 255, -c.peak),
                                             with(0, 0, c.peak / 3)};
        EXPECT_EQ(report(open_peak, blocks), c.line);
    }
}

TEST(PeakOutput, OnlyTheFirstTwoChannelsCount) {
    sample_buffer b = with(1, 10, 0.25);
    // If counted, 0.9 would print as -0.91 dB.
    b.block(2)[0] = 0.9;
    b.block(5)[7] = -0.9;
    EXPECT_EQ(report(open_peak, {b}), "peak level = 0.2500 (-12.00 dB)\n");
}

TEST(PeakOutput, NotANumberNeverBecomesThePeak) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN before and after real values, in both channels.
    sample_buffer b = with(0, 0, nan);
    b.block(0)[1] = 0.5;
    b.block(1)[2] = -nan;
    // The last buffer holds only a NaN besides silence, so the 0.5 found earlier must outlast it.
    EXPECT_EQ(report(open_peak, {b, with(1, 0, nan)}), "peak level = 0.5000 (-6.00 dB)\n");
    EXPECT_EQ(report(open_peak, {with(0, 0, nan)}), "peak level = 0.0000 (-inf dB)\n");
}

}  // namespace
}  // namespace ombrel
