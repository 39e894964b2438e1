#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "decoder/fft_order.h"
#include "decoder/transform.h"

namespace ombrel {
namespace {

constexpr double pi = std::numbers::pi;

TEST(TransformTables, WindowRisesToOneAndIsPowerComplementary) {
    transform_init(1);
    EXPECT_NEAR(kbd_window[0], 0.00013599, 5e-9);
    EXPECT_NEAR(kbd_window[255], 0.99999999, 5e-9);
    for (int j = 0; j < 256; ++j) {
        if (j > 0) {
            EXPECT_GT(kbd_window[j], kbd_window[j - 1]) << j;
        }
        const double w = kbd_window[j];
        const double mirror = kbd_window[255 - j];
        EXPECT_NEAR(w * w + mirror * mirror, 1.0, 1e-15) << j;
    }
}

// The same window built from the library's Bessel function instead of the
// truncated series.
TEST(TransformTables, WindowMatchesKaiserBesselDerivedDefinition) {
    transform_init(1);
    std::vector<double> cum(257);
    double sum = 0.0;
    for (int j = 0; j <= 256; ++j) {
        const double r = (j - 128) / 128.0;
        sum += std::cyl_bessel_i(0.0, 5 * pi * std::sqrt(1 - r * r));
        cum[j] = sum;
    }
    for (int j = 0; j < 256; ++j) {
        EXPECT_NEAR(kbd_window[j], std::sqrt(cum[j] / sum), 1e-13) << j;
    }
}

TEST(TransformTables, RotationEntriesBelongToTheirFftPositions) {
    transform_init(1);
    // Position 0 holds coefficient pair 0.
    EXPECT_DOUBLE_EQ(pre_rotation_long[0].re, std::cos(63.75 * pi / 256));
    EXPECT_DOUBLE_EQ(pre_rotation_long[0].im, std::sin(63.75 * pi / 256));
    // Position 64 holds pair 1, and the second half is stored negated.
    EXPECT_EQ(fft_input_order[64], 2);
    EXPECT_DOUBLE_EQ(pre_rotation_long[64].re, -std::cos(64.75 * pi / 256));
    EXPECT_DOUBLE_EQ(pre_rotation_long[64].im, -std::sin(64.75 * pi / 256));
    // Short position 1 holds pair 32.
    EXPECT_EQ(fft_input_order[1], 128);
    EXPECT_DOUBLE_EQ(pre_rotation_short[1].re, std::cos(31.75 * pi / 128));
    EXPECT_DOUBLE_EQ(pre_rotation_short[1].im, std::sin(31.75 * pi / 128));
    // The 8-point kernel's only constant.
    EXPECT_DOUBLE_EQ(cos_table_16[1], std::sqrt(0.5));
}

TEST(TransformTables, OrderIsAPermutationOfEvenIndexes) {
    bool seen[256] = {};
    for (const auto e : fft_input_order) {
        ASSERT_EQ(e % 2, 0);
        EXPECT_FALSE(seen[e]) << int(e);
        seen[e] = true;
    }
}

// Every table's bytes, in one string.
std::vector<unsigned char> table_bytes() {
    std::vector<unsigned char> out;
    const auto append = [&](const auto& table) {
        const auto* p = reinterpret_cast<const unsigned char*>(table);
        out.insert(out.end(), p, p + sizeof table);
    };
    append(kbd_window);
    append(pre_rotation_long);
    append(post_rotation_long);
    append(pre_rotation_short);
    append(post_rotation_short);
    append(cos_table_16);
    append(cos_table_32);
    append(cos_table_64);
    append(cos_table_128);
    return out;
}

// The tables are written by the first call only: a decoder being created
// must not write what another one is reading. Spoiled tables stay spoiled
// through later calls, whatever their mask.
TEST(TransformTables, FilledOnceAndNeverRewritten) {
    transform_init(0);
    const std::vector<unsigned char> filled = table_bytes();
    for (std::size_t i = 0; i + 8 <= filled.size(); i += 8) {
        double v;
        std::memcpy(&v, &filled[i], sizeof v);
        ASSERT_TRUE(std::isfinite(v) && v != 0.0) << "byte offset " << i;
    }
    EXPECT_EQ(long_fft, &fft_128);
    EXPECT_EQ(short_fft, &fft_64);

    const double saved[2] = {kbd_window[0], cos_table_128[30]};
    kbd_window[0] = cos_table_128[30] = -1.0;
    transform_init(0);
    transform_init(1);
    EXPECT_EQ(kbd_window[0], -1.0);
    EXPECT_EQ(cos_table_128[30], -1.0);
    kbd_window[0] = saved[0];
    cos_table_128[30] = saved[1];
}

}  // namespace
}  // namespace ombrel
