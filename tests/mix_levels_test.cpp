/*
 * Checks the choice of an output layout, the level adjustment that goes with it and the mixing
 * gains that follow. choose_output_mode turns a stream's coding mode and a request into the layout
 * delivered, and scales the caller's level when FLAG_ADJUST_LEVEL is set; mix_gains takes that
 * layout and level, fills up to five coefficients and returns a channel mask. The earlier tests
 * hold each step against tables kept here, and the last one chains both steps to show that factors
 * and gains fit together. All but two of the comparisons of levels and gains are exact, so the
 * digits and the order of the arithmetic matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include "decoder/mixing.h"

namespace ombrel {
namespace {

// Written with enough digits to pin down one double, since results are compared for equality.
constexpr double root_half = 0.7071067811865476;
constexpr double root_two = 1.4142135623730951;

// Delivered layout by requested layout (rows 0..10) and coding mode (0..7).
constexpr int delivered[11][8] = {
    {0, 10, 2, 2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1, 1, 1},       {0, 10, 2, 2, 2, 2, 2, 2},
    {0, 10, 2, 3, 2, 3, 2, 3}, {0, 10, 2, 2, 4, 4, 4, 4},      {0, 10, 2, 2, 4, 5, 4, 5},
    {0, 10, 2, 3, 6, 6, 6, 6}, {0, 10, 2, 3, 6, 7, 6, 7},      {8, 1, 1, 1, 1, 1, 1, 1},
    {9, 1, 1, 1, 1, 1, 1, 1},  {0, 10, 2, 10, 10, 10, 10, 10},
};

using factor_rule = std::function<double(double c, double s)>;

// Level factor per (delivered layout, coding mode); pairs absent keep the level.
const std::map<std::pair<int, int>, factor_rule>& level_factors() {
    // A factor is one over the largest sum of gains that meets in an output. Layout 4 from mode 7
    // has two candidates: the fronts sum to 1 + c and the joined surrounds to 2 * root_half =
    // 1.414..., so the switch lies at c = 0.414.... Layout 10 from mode 1 raises the level,
    // because each side gets just root_half of it.
    static const std::map<std::pair<int, int>, factor_rule> rules = {
        {{1, 2}, [](double, double) { return root_half; }},
        {{1, 3}, [](double c, double) { return root_half / (1 + c); }},
        {{1, 4}, [](double, double s) { return root_two / (2 + s); }},
        {{1, 5}, [](double c, double s) { return root_half / (1 + c + 0.5 * s); }},
        {{1, 6}, [](double, double s) { return root_half / (1 + s); }},
        {{1, 7}, [](double c, double s) { return root_half / (1 + c + s); }},
        {{2, 3}, [](double c, double) { return 1 / (1 + c); }},
        {{2, 4}, [](double, double s) { return 1 / (1 + root_half * s); }},
        {{2, 5}, [](double c, double s) { return 1 / (1 + c + root_half * s); }},
        {{2, 6}, [](double, double s) { return 1 / (1 + s); }},
        {{2, 7}, [](double c, double s) { return 1 / (1 + c + s); }},
        {{3, 5}, [](double, double s) { return 1 / (1 + root_half * s); }},
        {{3, 7}, [](double, double s) { return 1 / (1 + s); }},
        {{4, 5}, [](double c, double) { return 1 / (1 + c); }},
        {{4, 6}, [](double, double) { return root_half; }},
        {{4, 7},
         [](double c, double) { return c < 0.41421356237309515 ? root_half : 1 / (1 + c); }},
        {{5, 7}, [](double, double) { return root_half; }},
        {{6, 5}, [](double c, double) { return 1 / (1 + c); }},
        {{6, 7}, [](double c, double) { return 1 / (1 + c); }},
        {{10, 1}, [](double, double) { return root_two; }},
        {{10, 3}, [](double, double) { return 0.585786437626905; }},
        {{10, 4}, [](double, double) { return 0.585786437626905; }},
        {{10, 5}, [](double, double) { return 0.4142135623730951; }},
        {{10, 6}, [](double, double) { return 0.4142135623730951; }},
        {{10, 7}, [](double, double) { return 0.3203772410170407; }},
    };
    return rules;
}

TEST(MixLevels, ChooseOutputModeEveryCell) {
    // Centre levels either side of the -3 dB value that turns 3/0 into
    // surround-compatible stereo; surround levels including 0.
    const std::pair<double, double> levels[] = {
        {0.5946035575013605, 0.5}, {root_half, root_half}, {0.5, 0.0}};
    // Stream 10 is stereo already marked surround-compatible. Its low three bits are 2, which is
    // why the tables are indexed with stream & 7.
    const int streams[] = {0, 1, 2, 3, 4, 5, 6, 7, 10};
    for (auto [c, s] : levels) {
        for (int stream : streams) {
            for (int requested = 0; requested < 16; ++requested) {
                for (int adjust : {0, int{FLAG_ADJUST_LEVEL}}) {
                    for (int lfe : {0, int{FLAG_LFE}}) {
                        SCOPED_TRACE(testing::Message()
                                     << "stream " << stream << " requested " << requested
                                     << " adjust " << adjust << " lfe " << lfe << " c " << c);
                        // Starting away from 1.0 tells a level that is multiplied from one that is
                        // overwritten.
                        double level = 0.75;
                        const int got =
                            choose_output_mode(stream, requested | adjust | lfe, &level, c, s);
                        // Requests 11 to 15 name no layout. They return -1 and leave the level
                        // alone, even when adjustment is asked for.
                        if (requested > 10) {
                            EXPECT_EQ(got, -1);
                            EXPECT_EQ(level, 0.75);
                            continue;
                        }
                        int want = delivered[requested][stream & 7];
                        // Stereo becomes 10 for a stream marked that way, or for mode 3 when the
                        // centre level is exactly root_half; 0.5946 stays at 2. The equality test
                        // works because the table of levels uses the same constant.
                        if (want == 2 && (stream == 10 || (stream == 3 && c == root_half)))
                            want = 10;
                        // The expected value ignores the flags, so the mode has to come back
                        // without FLAG_LFE or FLAG_ADJUST_LEVEL in it.
                        EXPECT_EQ(got, want);
                        double want_level = 0.75;
                        if (adjust) {
                            // Looked up after the switch to 10, so the factor belongs to the
                            // layout delivered and not to the one requested. A pair without a
                            // rule, such as stream 10 delivered as 10, keeps 0.75.
                            auto rule = level_factors().find({want, stream & 7});
                            if (rule != level_factors().end()) want_level *= rule->second(c, s);
                        }
                        EXPECT_EQ(level, want_level);
                    }
                }
            }
        }
    }
}

TEST(MixLevels, ChooseOutputModeWorkedCases) {
    struct worked {
        int stream, flags;
        double c, s;
        int mode;
        double level;  // starting from 1.0
    };
    // A request wider than the stream is cut back. Stream 10 asked for layout 7 stays 10 at level
    // 1, and a mono stream asked for layout 6 becomes 10 with the level raised to root_two, which
    // root_half per side brings back to 1.
    const worked cases[] = {
        // 3/2 to stereo keeps stereo even at -3 dB centre: 1 / (1 + c + s).
        {7, 2 | FLAG_ADJUST_LEVEL, root_half, root_half, 2, 1 / (1 + root_half + root_half)},
        {3, 2 | FLAG_ADJUST_LEVEL, root_half, 0, 10, 0.585786437626905},
        {3, 2 | FLAG_ADJUST_LEVEL, 0.5946035575013605, 0, 2, 1 / 1.5946035575013605},
        {10, 7 | FLAG_ADJUST_LEVEL, 0, 0, 10, 1.0},
        {1, 6 | FLAG_ADJUST_LEVEL, 0, 0, 10, root_two},
        {0, 1 | FLAG_ADJUST_LEVEL, 0, 0, 1, 1.0},
        {7, 4 | FLAG_ADJUST_LEVEL, 0.41421356237309515, 0.5, 4, 1 / (1 + 0.41421356237309515)},
        {7, 4 | FLAG_ADJUST_LEVEL, 0.4142135623730951, 0.5, 4, root_half},  // one ulp below
        {7, 11 | FLAG_ADJUST_LEVEL, root_half, root_half, -1, 1.0},
    };
    for (const auto& w : cases) {
        double level = 1.0;
        EXPECT_EQ(choose_output_mode(w.stream, w.flags, &level, w.c, w.s), w.mode);
        EXPECT_EQ(level, w.level);
    }
    // At the threshold the two factors differ by one unit in the last place.
    ASSERT_NE(1 / (1 + 0.41421356237309515), root_half);
    // The 1 / 2.414... figure to eight places, as a plain number.
    double level = 1.0;
    choose_output_mode(7, 2 | FLAG_ADJUST_LEVEL, &level, root_half, root_half);
    EXPECT_NEAR(level, 0.41421356, 1e-8);
}

constexpr double unset = -123.0;  // marks a coefficient that must not be written

// For the pairs that the feeds table further down also lists, bit i of the mask is set exactly
// when input i shares an output with another input. Layout 3 from mode 5 gives 13: inputs 0, 2 and
// 3 are mixed, while input 1 has an output to itself.
struct gains_row {
    int chosen, acmod;
    double coeff[5];  // in units described below, `unset` where not written
    int mask;
};

TEST(MixLevels, MixGainsEveryRow) {
    // Unequal values for level, centre and surround, so that a mix-up between them changes the
    // result.
    const double g = 0.8125, c = 0.5946035575013605, s = 0.5;
    const double h = g * root_half;
    const double u = unset;
    const gains_row rows[] = {
        {1, 0, {0.5 * g, 0.5 * g, u, u, u}, 3},
        {1, 2, {h, h, u, u, u}, 3},
        {1, 3, {h, 2 * c * h, h, u, u}, 7},
        {1, 4, {h, h, s * h, u, u}, 7},
        {1, 5, {h, 2 * c * h, h, s * h, u}, 15},
        {1, 6, {h, h, s * h, s * h, u}, 15},
        {1, 7, {h, 2 * c * h, h, s * h, s * h}, 31},
        {2, 3, {g, c * g, g, g, g}, 7},
        {2, 4, {g, g, s * h, u, u}, 7},
        {2, 5, {g, c * g, g, s * h, u}, 15},
        {2, 6, {g, g, s * g, s * g, u}, 15},
        {2, 7, {g, c * g, g, s * g, s * g}, 31},
        {3, 5, {g, g, g, s * h, u}, 13},
        {3, 7, {g, g, g, s * g, s * g}, 29},
        {4, 5, {g, c * g, g, g, g}, 7},
        {4, 6, {g, g, h, h, u}, 12},
        {4, 7, {g, c * g, g, h, h}, 31},
        {5, 7, {g, g, g, h, h}, 24},
        {6, 4, {g, g, h, u, u}, 0},
        {6, 5, {g, c * g, g, h, u}, 7},
        {6, 7, {g, c * g, g, g, g}, 7},
        {7, 5, {g, g, g, h, u}, 0},
        {8, 0, {g, 0, u, u, u}, 0},
        {9, 0, {0, g, u, u, u}, 0},
        {10, 1, {h, u, u, u, u}, 0},
        {10, 2, {g, g, g, g, g}, 0},
        {10, 3, {g, h, g, g, g}, 7},
        {10, 4, {g, g, h, u, u}, 7},
        {10, 5, {g, h, g, h, u}, 15},
        {10, 6, {g, g, h, h, u}, 15},
        {10, 7, {g, h, g, h, h}, 31},
    };
    std::map<std::pair<int, int>, const gains_row*> by_pair;
    for (const auto& r : rows) by_pair[{r.chosen, r.acmod}] = &r;
    // A null entry stands for a layout equal to the coding mode, where nothing is mixed. emplace
    // leaves an existing key alone, so a row in the table would take precedence.
    for (int m = 0; m < 8; ++m) by_pair.emplace(std::pair{m, m}, nullptr);  // all g, mask 0

    for (int chosen = 0; chosen < 16; ++chosen) {
        for (int acmod = 0; acmod < 8; ++acmod) {
            SCOPED_TRACE(testing::Message() << "chosen " << chosen << " acmod " << acmod);
            double coeff[5] = {u, u, u, u, u};
            // FLAG_LFE and FLAG_ADJUST_LEVEL must not change the result.
            const int mask =
                mix_gains(coeff, acmod, chosen | FLAG_LFE | FLAG_ADJUST_LEVEL, g, c, s);
            auto it = by_pair.find({chosen, acmod});
            // A pair with no entry cannot be mixed. The call must return -1 and leave all five
            // coefficients as they were, which the preset marker reveals; layouts 11 to 15 end
            // here for each mode.
            if (it == by_pair.end()) {
                EXPECT_EQ(mask, -1);
                for (double v : coeff) EXPECT_EQ(v, u);
                continue;
            }
            const double same[5] = {g, g, g, g, g};
            const double* want = it->second ? it->second->coeff : same;
            EXPECT_EQ(mask, it->second ? it->second->mask : 0);
            for (int i = 0; i < 5; ++i) EXPECT_EQ(coeff[i], want[i]) << "coeff " << i;
        }
    }
}

// Each level factor is the reciprocal of the loudest output channel's sum of
// gains, so with level adjustment no output channel can exceed the level.
TEST(MixLevels, AdjustedGainsSumToLevel) {
    const double c = 0.5946035575013605, s = 0.5;
    // Which input channels feed each output channel (sign ignored), per pair.
    struct feed {
        int chosen, acmod;
        int outputs[5];  // input-channel mask per output channel
    };
    // Layout 2 from mode 5 lists 11 and 14: the left output takes inputs 0, 1 and 3, the right one
    // 1, 2 and 3. Either side sums to 1 + c + root_half * s = 1.948 before adjustment, so the
    // level becomes 0.513 and brings the sum to 1.
    const feed feeds[] = {
        {1, 2, {3}},           {1, 3, {7}},          {1, 4, {7}},           {1, 5, {15}},
        {1, 6, {15}},          {1, 7, {31}},         {2, 3, {3, 6}},        {2, 4, {5, 6}},
        {2, 5, {11, 14}},      {2, 6, {5, 10}},      {2, 7, {11, 22}},      {3, 5, {9, 2, 12}},
        {3, 7, {9, 2, 20}},    {4, 5, {3, 6, 8}},    {4, 6, {1, 2, 12}},    {4, 7, {3, 6, 24}},
        {5, 7, {1, 2, 4, 24}}, {6, 5, {3, 6, 8, 8}}, {6, 7, {3, 6, 8, 16}}, {10, 3, {3, 6}},
        {10, 4, {5, 6}},       {10, 5, {11, 14}},    {10, 6, {13, 14}},     {10, 7, {27, 30}},
        {10, 1, {1, 1}},
    };
    for (const auto& f : feeds) {
        SCOPED_TRACE(testing::Message() << "chosen " << f.chosen << " acmod " << f.acmod);
        double level = 1.0;
        const int stream = f.acmod;
        const double cc = (f.chosen == 10 && f.acmod == 3) ? root_half : c;
        const int got = choose_output_mode(stream, f.chosen | FLAG_ADJUST_LEVEL, &level, cc, s);
        ASSERT_EQ(got, f.chosen);
        double coeff[5] = {};
        // The level just adjusted goes in as the gain; a result of -1 would mean that the pair is
        // not supported.
        ASSERT_GE(mix_gains(coeff, f.acmod, f.chosen, level, cc, s), 0);
        double loudest = 0;
        // Outputs missing from a row have mask 0 and sum to 0, so they cannot become the loudest.
        for (int mask : f.outputs) {
            double sum = 0;
            for (int i = 0; i < 5; ++i)
                if (mask & (1 << i)) sum += std::fabs(coeff[i]);
            // Just one output has to reach the level. For layout 4 from mode 7 the fronts sum to
            // 1, while the surrounds stay at 1.414 / 1.595 = 0.887.
            loudest = std::fmax(loudest, sum);
        }
        // The sum adds several rounded products, hence a tolerance in place of equality.
        EXPECT_NEAR(loudest, 1.0, 1e-12);
    }
}

}  // namespace
}  // namespace ombrel
