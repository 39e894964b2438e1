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

struct table_snapshot {
    std::vector<unsigned char> bytes;
    fft_routine long_routine;
    fft_routine short_routine;
};

template <typename T, std::size_t N>
void append(std::vector<unsigned char>& out, const T (&table)[N]) {
    const auto* p = reinterpret_cast<const unsigned char*>(table);
    out.insert(out.end(), p, p + sizeof table);
}

template <typename T, std::size_t N>
void poison(T (&table)[N]) {
    std::memset(table, 0xff, sizeof table);
}

// Spoils every table first so that the comparison sees what this call wrote.
table_snapshot init_with(unsigned accel) {
    poison(kbd_window);
    poison(pre_rotation_long);
    poison(post_rotation_long);
    poison(pre_rotation_short);
    poison(post_rotation_short);
    poison(cos_table_16);
    poison(cos_table_32);
    poison(cos_table_64);
    poison(cos_table_128);
    long_fft = nullptr;
    short_fft = nullptr;
    transform_init(accel);
    table_snapshot s{{}, long_fft, short_fft};
    append(s.bytes, kbd_window);
    append(s.bytes, pre_rotation_long);
    append(s.bytes, post_rotation_long);
    append(s.bytes, pre_rotation_short);
    append(s.bytes, post_rotation_short);
    append(s.bytes, cos_table_16);
    append(s.bytes, cos_table_32);
    append(s.bytes, cos_table_64);
    append(s.bytes, cos_table_128);
    return s;
}

TEST(TransformTables, AccelerationMaskChangesNothing) {
    const table_snapshot plain = init_with(0);
    const table_snapshot accel = init_with(1);
    EXPECT_TRUE(plain.bytes == accel.bytes);
    EXPECT_EQ(plain.long_routine, &fft_128);
    EXPECT_EQ(plain.short_routine, &fft_64);
    EXPECT_EQ(accel.long_routine, &fft_128);
    EXPECT_EQ(accel.short_routine, &fft_64);
    // Nothing may be left as poisoned.
    for (std::size_t i = 0; i + 8 <= plain.bytes.size(); i += 8) {
        double v;
        std::memcpy(&v, &plain.bytes[i], sizeof v);
        ASSERT_TRUE(std::isfinite(v)) << "byte offset " << i;
    }
}

}  // namespace
}  // namespace ombrel
