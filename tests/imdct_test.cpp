/*
 * Compares the long and short inverse transforms with slow cosine sums that serve as the
 * reference. A channel holds one block of data, transformed in place, and the delay that carries
 * the block's tail into the next run, so the order of runs matters. The tests chain blocks of both
 * lengths, feed silence and add a bias, checking the output samples and the delay after each step.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "decoder/transform.h"

namespace ombrel {
namespace {

using block = std::array<double, 256>;
using transform_output = std::array<long double, 512>;

constexpr long double pi = std::numbers::pi_v<long double>;
// Marks the upper half of the delay, which the transforms must leave alone. The value is exact in
// a double, so it can be compared with ASSERT_EQ.
constexpr double delay_sentinel = 12345.0;

// The 512 transform outputs y of one block, straight from the cosine sums.
transform_output closed_form(const block& x, bool is_short) {
    transform_output y{};
    if (!is_short) {
        for (int n = 0; n < 512; ++n) {
            long double sum = 0;
            for (int k = 0; k < 256; ++k)
                sum += x[k] * std::cos(pi / 256 * (n + 128.5L) * (k + 0.5L));
            y[n] = sum;
        }
        return y;
    }
    // A short block holds two interleaved half-length transforms: even coefficients give outputs 0
    // to 255, odd ones 256 to 511. For example, x[5] is coefficient 2 of the second.
    for (int n = 0; n < 256; ++n) {
        long double first = 0, second = 0;
        for (int k = 0; k < 128; ++k) {
            first += x[2 * k] * std::cos(pi / 128 * (n + 0.5L) * (k + 0.5L));
            second += x[2 * k + 1] * std::cos(pi / 128 * (n + 128.5L) * (k + 0.5L));
        }
        y[n] = first;
        y[256 + n] = second;
    }
    return y;
}

long double full_window(int n) {
    // The table holds the rising half; the falling half is its mirror, so n = 256 reads entry 255
    // and n = 511 reads entry 0.
    return n < 256 ? kbd_window[n] : kbd_window[511 - n];
}

struct channel {
    block data{};
    std::array<double, 256> delay{};
    channel() { std::fill(delay.begin() + 128, delay.end(), delay_sentinel); }

    // Overwrites the coefficients in data with samples, so a caller that needs them again must
    // keep a copy.
    void run(bool is_short, double bias) {
        (is_short ? inverse_transform_short : inverse_transform_long)(data.data(), delay.data(),
                                                                      bias);
    }
};

class Imdct : public ::testing::Test {
  protected:
    // The fixed seed makes failures repeatable, and each test starts from it because GoogleTest
    // builds a new fixture per test.
    std::mt19937_64 rng{2024};
    block random_block() {
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        block b;
        for (auto& v : b) v = value(rng);
        return b;
    }
};

TEST_F(Imdct, LongShortShortLongMatchesWindowedOverlapAdd) {
    // This order covers the changes long to short, short to short and short to long.
    const bool kinds[] = {false, true, true, false};
    channel ch;
    transform_output previous{};  // a zero delay stands for a silent block before
    for (int b = 0; b < 4; ++b) {
        const block x = random_block();
        const transform_output y = closed_form(x, kinds[b]);
        ch.data = x;
        ch.run(kinds[b], 0.0);
        for (int n = 0; n < 256; ++n) {
            const long double expected =
                -(full_window(n) * y[n] + full_window(256 + n) * previous[256 + n]);
            EXPECT_NEAR(ch.data[n], expected, 1e-12) << "block " << b << " sample " << n;
        }
        // The delay keeps the tail before windowing, with its sign flipped. 128 values are enough
        // because the tail is symmetric: y[256 + n] equals y[511 - n].
        for (int n = 0; n < 128; ++n) {
            EXPECT_NEAR(ch.delay[n], -y[256 + n], 1e-12) << "block " << b << " delay " << n;
        }
        for (int n = 128; n < 256; ++n) ASSERT_EQ(ch.delay[n], delay_sentinel) << n;
        previous = y;
    }
}

TEST_F(Imdct, DelayAfterFirstCoefficientAlone) {
    channel ch;
    ch.data[0] = 1.0;
    ch.run(false, 0.0);
    for (int n = 0; n < 128; ++n) {
        // With just coefficient 0 set, the sum has one term (k + 0.5 = 0.5), and output 256 + n
        // has the phase n + 256 + 128.5 = n + 384.5.
        EXPECT_NEAR(ch.delay[n], -std::cos(std::numbers::pi / 256 * (n + 384.5) * 0.5), 1e-14) << n;
    }
}

// A block of silence after a long block plays out the windowed tail of that
// block, whichever length the silent block has.
TEST_F(Imdct, SilenceAfterLongBlockPlaysItsTail) {
    for (const bool second_short : {false, true}) {
        channel ch;
        ch.data = random_block();
        // The reference must be computed before run replaces the coefficients.
        const transform_output y = closed_form(ch.data, false);
        ch.run(false, 384.0);
        ch.data.fill(0.0);
        ch.run(second_short, 384.0);
        for (int n = 0; n < 256; ++n) {
            // The silent block adds nothing of its own, so the output is the bias plus the
            // negated, windowed tail.
            EXPECT_NEAR(ch.data[n], 384.0 - full_window(256 + n) * y[256 + n], 1e-12)
                << (second_short ? "short " : "long ") << n;
        }
        for (int n = 0; n < 128; ++n) EXPECT_EQ(ch.delay[n], 0.0) << n;
    }
}

TEST_F(Imdct, SilenceGivesTheBiasAndKeepsDelayZero) {
    for (const bool is_short : {false, true}) {
        channel ch;
        ch.run(is_short, 384.0);
        for (int n = 0; n < 256; ++n) EXPECT_EQ(ch.data[n], 384.0) << n;
        for (int n = 0; n < 128; ++n) EXPECT_EQ(ch.delay[n], 0.0) << n;
    }
}

// The bias lands on every output sample but never in the delay, so it cannot
// leak into the following block.
TEST_F(Imdct, BiasReachesOutputButNotDelay) {
    for (const bool is_short : {false, true}) {
        const block first = random_block();
        const block second = random_block();
        channel plain, biased;
        plain.data = first;
        biased.data = first;
        plain.run(is_short, 0.0);
        biased.run(is_short, 0.5);
        // The bias is the last term added, so the results differ by exactly its rounding.
        for (int n = 0; n < 256; ++n) EXPECT_EQ(biased.data[n], plain.data[n] + 0.5) << n;
        // memcmp demands identical bits, so it would also tell 0.0 from -0.0, which EXPECT_EQ
        // treats as equal.
        EXPECT_EQ(std::memcmp(plain.delay.data(), biased.delay.data(), 128 * sizeof(double)), 0);

        plain.data = second;
        biased.data = second;
        plain.run(is_short, 0.0);
        // Both channels now get the same input and a zero bias, so a difference could come only
        // from the delay.
        biased.run(is_short, 0.0);
        EXPECT_EQ(std::memcmp(plain.data.data(), biased.data.data(), sizeof(block)), 0)
            << (is_short ? "short" : "long");
    }
}

}  // namespace
}  // namespace ombrel
