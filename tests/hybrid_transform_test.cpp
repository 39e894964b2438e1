// The hybrid transform's stages alone: the 6-point inverse DCT against its
// formula, the vector and gain-adaptive dequantisers against hand-computed
// values, and the reading of one channel's six blocks of mantissas.
#include "decoder/hybrid_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/test_bitstream.h"

namespace ombrel {
namespace {

using testing::bit_source;
using testing::bit_writer;

// x[m] = X[0] + sqrt(2) * sum over k >= 1 of X[k] cos(pi k (2m + 1) / 12).
std::vector<double> idct_by_formula(const double* in) {
    std::vector<double> out(6);
    for (int m = 0; m < 6; ++m) {
        out[m] = in[0];
        for (int k = 1; k < 6; ++k)
            out[m] += std::sqrt(2.0) * in[k] * std::cos(std::numbers::pi * k * (2 * m + 1) / 12);
    }
    return out;
}

TEST(InverseDct6, FollowsItsFormula) {
    const double inputs[][6] = {
        {1, 0, 0, 0, 0, 0},
        {0, 1, 0, 0, 0, 0},
        {0, 0, 1, 0, 0, 0},
        {0, 0, 0, 1, 0, 0},
        {0, 0, 0, 0, 1, 0},
        {0, 0, 0, 0, 0, 1},
        {0.5, -0.25, 0.125, 0.875, -0.9921875, 0.0078125},
        {-0.695, 0.144, 0.337, -0.387, 0.601, 0.002},
    };
    for (const auto& in : inputs) {
        double out[6];
        inverse_dct6(in, out);
        const auto expect = idct_by_formula(in);
        for (int m = 0; m < 6; ++m) EXPECT_NEAR(out[m], expect[m], 4e-15) << "m " << m;
    }
    // A constant over the blocks is the first coefficient alone.
    const double dc[6] = {0.75, 0, 0, 0, 0, 0};
    double out[6];
    inverse_dct6(dc, out);
    for (double v : out) EXPECT_EQ(v, 0.75);
}

TEST(VectorDequantiser, TakesTheIndexedRow) {
    struct vq_case {
        int hebap;
        unsigned index;
        double expect[6];  // in units of 2^-15
    };
    const vq_case cases[] = {
        {1, 0, {7167, 4739, 1106, 4269, 10412, 4820}},
        {1, 3, {-1468, -7031, 7592, 10617, -5946, -3062}},
        {2, 7, {3753, -1066, 4283, -3227, 15928, 10186}},
        // The first row of hebap 4, which FFmpeg's codebook lacks.
        {4, 0, {22787, 5568, -5658, -156, -506, -33}},
        {4, 31, {7788, 1462, 18395, 15296, -15763, -1131}},
    };
    for (const auto& c : cases) {
        double out[6];
        vq_values(c.hebap, c.index, out);
        for (int b = 0; b < 6; ++b)
            EXPECT_EQ(out[b], c.expect[b] / 32768) << "hebap " << c.hebap << " row " << c.index;
    }
}

TEST(GainAdaptiveDequantiser, MapsCodesOntoSymmetricLevels) {
    struct gaq_case {
        int hebap;
        int code;
        int log_gain;
        bool large;
        double expect;
    };
    // Gain 1: the m-bit code k / 2^(m-1) stretched by (1 + a): hebap 8 (3
    // bits) reaches the 7-level values 2k/7, hebap 9 (4 bits) 2k/15, both up
    // to the table's rounding of a. Gains 2 and 4: small codes keep the m-bit
    // step; large codes x = k / 2^(bits-1) become x (1 + a) + b, outside
    // +-1/gain and symmetric about zero.
    const gaq_case cases[] = {
        {8, 3, 0, false, 0.75 * (1 + 4681 / 32768.0)},    // ~6/7
        {8, -3, 0, false, -0.75 * (1 + 4681 / 32768.0)},  // ~-6/7
        {8, 1, 0, false, 0.25 * (1 + 4681 / 32768.0)},    // ~2/7
        {9, 7, 0, false, 0.875 * (1 + 2185 / 32768.0)},   // ~14/15
        {19, 32767, 0, false, 32767 / 32768.0},           // no remapping left
        {19, -32767, 0, false, -32767 / 32768.0},
        {8, 1, 1, false, 0.25},  // gain 2, small
        {9, -3, 1, false, -0.375},
        {8, 1, 1, true, 0.5 - 0.5 * 10923 / 32768.0 + 0.5},  // ~5/6
        {8, 0, 1, true, 0.5},
        {8, -1, 1, true, -0.5 + 0.5 * 10923 / 32768.0 - 5461 / 32768.0},  // ~-1/2
        {8, -2, 1, true, -1 + 10923 / 32768.0 - 5461 / 32768.0},          // ~-5/6
        {8, 3, 2, true, 0.75 - 0.75 * 4681 / 32768.0 + 0.25},             // gain 4, ~0.893
        {8, -4, 2, true, -1 + 4681 / 32768.0 - 1170 / 32768.0},           // ~-0.893
        {16, 0, 2, true, 0.25},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(gaq_value(c.hebap, c.code, c.log_gain, c.large), c.expect)
            << "hebap " << c.hebap << " code " << c.code << " log gain " << c.log_gain
            << (c.large ? " large" : "");
    // The large codes of gains 2 and 4 mirror each other about zero.
    EXPECT_NEAR(gaq_value(8, 1, 1, true), -gaq_value(8, -2, 1, true), 1e-4);
    EXPECT_NEAR(gaq_value(9, 3, 1, true), -gaq_value(9, -4, 1, true), 1e-4);
    EXPECT_NEAR(gaq_value(8, 3, 2, true), -gaq_value(8, -4, 2, true), 1e-4);
    EXPECT_NEAR(gaq_value(10, 0, 2, true), -gaq_value(10, -1, 2, true), 1e-4);
}

// One channel of six bins: hebap 0, a vector (hebap 2), and scalar bins of
// hebap 8, 11, 12 and 17. Gain words exist for 8..11 under mode 1, for 8..16
// under modes 2 and 3 (three per 5-bit word), none under mode 0.
struct read_case {
    unsigned gaqmod;
    std::vector<int> log_gains;  // of the gain-coded bins in order
};

TEST(HybridMantissas, ReadTheGainWordsAndSixBlocksPerBin) {
    const std::int8_t hebaps[6] = {0, 2, 8, 11, 12, 17};
    const read_case cases[] = {{0, {}},        {1, {1, 0}},    {1, {0, 1}},
                               {2, {2, 0, 2}}, {3, {1, 2, 0}}, {3, {2, 2, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("gain mode " + std::to_string(c.gaqmod));
        bit_writer w;
        w.put(c.gaqmod, 2);
        if (c.gaqmod == 1 || c.gaqmod == 2)
            for (int g : c.log_gains) w.put(g ? 1 : 0, 1);
        if (c.gaqmod == 3) w.put(9 * c.log_gains[0] + 3 * c.log_gains[1] + c.log_gains[2], 5);
        w.put(5, 3);  // the vector's index
        double expect[6][6] = {};
        vq_values(2, 5, expect[1]);
        std::size_t next_gain = 0;
        for (int k = 2; k < 6; ++k) {
            const int hebap = hebaps[k];
            const int m = hebap == 8 ? 3 : hebap == 11 ? 6 : hebap == 12 ? 7 : 12;
            const bool gained = c.gaqmod && hebap < (c.gaqmod < 2 ? 12 : 17);
            const int log_gain = gained ? c.log_gains[next_gain++] : 0;
            for (int b = 0; b < 6; ++b) {
                const int small_bits = m - log_gain;
                if (log_gain && b % 2 == 1) {
                    // The escape, then a large code.
                    const int large_bits = log_gain == 1 ? m - 1 : m;
                    const int code =
                        b == 1 ? -(1 << (large_bits - 1)) : (1 << (large_bits - 1)) - 1;
                    w.put_signed(-(1 << (small_bits - 1)), small_bits);
                    w.put_signed(code, large_bits);
                    expect[k][b] = gaq_value(hebap, code, log_gain, true);
                } else {
                    const int code = (b + 1) * (b % 2 ? -1 : 1) % (1 << (small_bits - 1));
                    w.put_signed(code, small_bits);
                    expect[k][b] = gaq_value(hebap, code, log_gain, false);
                }
            }
        }
        const long total = static_cast<long>(w.bit_count());
        w.put(0, 32);
        bit_source src(w);
        channel_envelope env{};
        for (int k = 0; k < 6; ++k) env.bap[10 + k] = hebaps[k];
        std::vector<double> coeffs(6 * BLOCK_SAMPLES, -7.0);
        ASSERT_EQ(read_hybrid_mantissas(src.state(), &env, 10, 16, coeffs.data()), 0);
        EXPECT_EQ(src.position(), total);
        for (int k = 0; k < 6; ++k) {
            double blocks[6];
            inverse_dct6(expect[k], blocks);
            for (int b = 0; b < 6; ++b)
                EXPECT_EQ(coeffs[b * BLOCK_SAMPLES + 10 + k], blocks[b])
                    << "bin " << k << " block " << b;
        }
        EXPECT_EQ(coeffs[9], -7.0);  // outside the range, untouched
        EXPECT_EQ(coeffs[16], -7.0);
    }
}

TEST(HybridMantissas, RefuseAReservedGainWord) {
    const std::int8_t hebaps[2] = {8, 9};
    for (unsigned word : {27u, 31u}) {
        bit_writer w;
        w.put(3, 2);
        w.put(word, 5);
        w.put(0, 32);
        w.put(0, 32);
        bit_source src(w);
        channel_envelope env{};
        env.bap[0] = hebaps[0];
        env.bap[1] = hebaps[1];
        std::vector<double> coeffs(6 * BLOCK_SAMPLES);
        EXPECT_EQ(read_hybrid_mantissas(src.state(), &env, 0, 2, coeffs.data()), 1) << word;
    }
}

}  // namespace
}  // namespace ombrel
