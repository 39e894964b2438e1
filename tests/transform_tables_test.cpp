/*
 * Compares the decoder's precomputed window, rotation and cosine tables with values calculated
 * while the tests run. The first tests check properties and hand-picked entries, so a mistake
 * shared by a table and its generating formula can still show. The last one builds a
 * formula_tables object and holds it against the stored arrays entry by entry. The pre-rotation
 * formulas are indexed through fft_input_order, so they depend on that order being right, which
 * has its own test.
 */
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
    // The tolerance is half a unit of the eighth decimal, the precision of the expected figures.
    EXPECT_NEAR(kbd_window[0], 0.00013599, 5e-9);
    EXPECT_NEAR(kbd_window[255], 0.99999999, 5e-9);
    for (int j = 0; j < 256; ++j) {
        if (j > 0) {
            EXPECT_GT(kbd_window[j], kbd_window[j - 1]) << j;
        }
        // The kernel is symmetric, so the running sum up to j and the one up to 255 - j together
        // make up the whole total. Their square roots therefore have squares adding to one.
        const double w = kbd_window[j];
        const double mirror = kbd_window[255 - j];
        EXPECT_NEAR(w * w + mirror * mirror, 1.0, 1e-15) << j;
    }
}

// The same window built from the library's Bessel function instead of the
// truncated series.
TEST(TransformTables, WindowMatchesKaiserBesselDerivedDefinition) {
    // There are 257 kernel values for 256 window entries; the last one goes into the total only.
    std::vector<double> cum(257);
    double sum = 0.0;
    for (int j = 0; j <= 256; ++j) {
        // r runs exactly from -1 to 1, so the square root's argument is never negative and both
        // end values are I0(0) = 1.
        const double r = (j - 128) / 128.0;
        sum += std::cyl_bessel_i(0.0, 5 * pi * std::sqrt(1 - r * r));
        cum[j] = sum;
    }
    for (int j = 0; j < 256; ++j) {
        EXPECT_NEAR(kbd_window[j], std::sqrt(cum[j] / sum), 1e-13) << j;
    }
}

TEST(TransformTables, RotationEntriesBelongToTheirFftPositions) {
    // Position 0 holds coefficient pair 0.
    EXPECT_DOUBLE_EQ(pre_rotation_long[0].re, std::cos(63.75 * pi / 256));
    // The angle's 63.75 is pair 0 plus 64 less a quarter.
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
    // Distinct even values below 256 number 128, so 128 entries without a repeat must cover them
    // all.
    bool seen[256] = {};
    for (const auto e : fft_input_order) {
        ASSERT_EQ(e % 2, 0);
        EXPECT_FALSE(seen[e]) << int(e);
        seen[e] = true;
    }
}

// The formulas the tables were printed from, in double precision with the
// maths library of the machine that runs the test.
struct formula_tables {
    double window[256];
    complex_value pre_long[128], post_long[64], pre_short[64], post_short[32];
    double roots_16[3], roots_32[7], roots_64[15], roots_128[31];

    formula_tables() {
        // Rising half of the 512-point Kaiser-Bessel-derived window, alpha
        // 5: the normalised running sum of the Kaiser kernel I0(x) (its
        // power series in Horner form), square-rooted.
        const double k = 5.0 * pi / 256.0;
        double sum = 0.0;
        for (int j = 0; j < 256; ++j) {
            // This is (x / 2) squared for x = 5 pi sqrt(1 - r * r). It is 0 at j = 0, giving c =
            // 1, and peaks at j = 128 with about 61.7, where 100 terms are ample.
            const double d = (256 - j) * j * k * k;
            double c = 1.0;
            for (int n = 100; n >= 1; --n) c = c * d / (n * n) + 1.0;
            sum += c;
            // The raw sum is kept for now, because the total is known only after the loop.
            window[j] = sum;
        }
        const double total = sum + 1.0;  // the kernel's 257th value, I0(0)
        for (double& w : window) w = std::sqrt(w / total);

        roots(roots_16, pi / 8.0);
        roots(roots_32, pi / 16.0);
        roots(roots_64, pi / 32.0);
        roots(roots_128, pi / 64.0);
        for (int i = 0; i < 128; ++i) {
            // Position 64 has order value 2, so its angle is (1 + 64 - 0.25) * pi / 256 and its
            // sign is negative.
            const double a = (fft_input_order[i] / 2 + 64 - 0.25) * pi / 256.0;
            const double sign = i < 64 ? 1.0 : -1.0;
            pre_long[i] = {sign * std::cos(a), sign * std::sin(a)};
        }
        for (int i = 0; i < 64; ++i) post_long[i] = rotation((i + 0.5) * pi / 256.0);
        for (int i = 0; i < 64; ++i)
            pre_short[i] = rotation((fft_input_order[i] / 4 - 0.25) * pi / 128.0);
        for (int i = 0; i < 32; ++i) post_short[i] = rotation((i + 0.5) * pi / 128.0);
    }
    template <int Size>
    static void roots(double (&table)[Size], double step) {
        // The table starts at one step, not at angle zero. In roots_16, entry 1 is cos(2 * pi /
        // 8), the square root of one half.
        for (int i = 0; i < Size; ++i) table[i] = std::cos((i + 1) * step);
    }
    static complex_value rotation(double a) { return {std::cos(a), std::sin(a)}; }
};

// The compared values are sines, cosines and window values within [-1, 1], so 2 and -2 lie beyond
// them and nextafter yields the neighbour on each side. A NaN fails all three comparisons.
bool within_one_ulp(double got, double want) {
    return got == want || got == std::nextafter(want, 2.0) || got == std::nextafter(want, -2.0);
}

// N is deduced from both arrays, so a table whose length differs from its formula's does not
// compile.
template <std::size_t N>
void expect_near_formula(const char* name, const double (&table)[N], const double (&formula)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        EXPECT_TRUE(within_one_ulp(table[i], formula[i]))
            << name << "[" << i << "] " << table[i] << " against " << formula[i];
}

template <std::size_t N>
void expect_near_formula(const char* name, const complex_value (&table)[N],
                         const complex_value (&formula)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_TRUE(within_one_ulp(table[i].re, formula[i].re)) << name << "[" << i << "].re";
        EXPECT_TRUE(within_one_ulp(table[i].im, formula[i].im)) << name << "[" << i << "].im";
    }
}

TEST(TransformTables, EveryEntryIsItsFormulaWithinOneUlp) {
    const formula_tables f;
    expect_near_formula("kbd_window", kbd_window, f.window);
    expect_near_formula("pre_rotation_long", pre_rotation_long, f.pre_long);
    expect_near_formula("post_rotation_long", post_rotation_long, f.post_long);
    expect_near_formula("pre_rotation_short", pre_rotation_short, f.pre_short);
    expect_near_formula("post_rotation_short", post_rotation_short, f.post_short);
    expect_near_formula("cos_table_16", cos_table_16, f.roots_16);
    expect_near_formula("cos_table_32", cos_table_32, f.roots_32);
    expect_near_formula("cos_table_64", cos_table_64, f.roots_64);
    expect_near_formula("cos_table_128", cos_table_128, f.roots_128);
    EXPECT_EQ(long_fft, &fft_128);
    EXPECT_EQ(short_fft, &fft_64);
}

}  // namespace
}  // namespace ombrel
