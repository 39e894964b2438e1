#include "output/sample_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "decoder/decoder.h"

namespace ombrel {
namespace {

constexpr float STEP = 1.0f / 32768.0f;
constexpr std::int16_t SENTINEL = 0x5A5A;

TEST(SampleConversion, BitPatternRule) {
    struct conversion_case {
        float in;
        int out;
    };
    const conversion_case cases[] = {
        {384.0f, 0},
        {384.0f + STEP, 1},
        {385.0f, 32767},  // d = 32768 saturates
        {385.0f - STEP, 32767},
        {383.0f, -32768},
        {383.0f + STEP, -32767},
        {384.5f, 16384},
        {256.0f, -32768},
        {511.0f, 32767},
        {0.0f, -32768},
        {-0.0f, -32768},  // pattern 0x80000000 must not wrap to a positive value
        {-1.0f, -32768},
        {-300.0f, -32768},
        {-std::numeric_limits<float>::max(), -32768},
        {-std::numeric_limits<float>::infinity(), -32768},
        {1000.0f, 32767},
        {std::numeric_limits<float>::infinity(), 32767},
    };
    for (const auto& c : cases) EXPECT_EQ(convert_sample(c.in), c.out) << "input " << c.in;
}

TEST(SampleConversion, EveryStepOfTheBiasedRange) {
    // Between 383 and 385 each float step is one 16-bit step.
    for (int k = -32768; k <= 32767; ++k) {
        const float v = 384.0f + static_cast<float>(k) * STEP;
        ASSERT_EQ(convert_sample(v), k);
    }
}

// Block b, sample k carries the 16-bit value b * 1000 + k, so every output
// value tells which block and position it came from.
std::array<audio_sample, 6 * 256> tagged_blocks() {
    std::array<audio_sample, 6 * 256> in{};
    for (int b = 0; b < 6; ++b) {
        for (int k = 0; k < 256; ++k) in[b * 256 + k] = 384.0 + (b * 1000 + k) * STEP;
    }
    return in;
}

TEST(SampleConversion, WavSlotOrderForEveryFlagsValue) {
    // Blocks feeding each slot, per flags value (layout code plus FLAG_LFE).
    const std::vector<std::vector<int>> orders = {
        {0, 1},           // 0 1+1
        {0},              // 1 mono
        {0, 1},           // 2 stereo
        {0, 2, 1},        // 3 L R C
        {0, 1, 2},        // 4 L R S
        {0, 2, 1, 3},     // 5 L R C S
        {0, 1, 2, 3},     // 6 L R LS RS
        {0, 2, 1, 3, 4},  // 7 L R C LS RS
        {0},              // 8 first
        {0},              // 9 second
        {0, 1},           // 10 surround-compatible
        {},
        {},
        {},
        {},
        {},                  // 11..15 nothing
        {1, 2, 0},           // 16 first, second, LFE
        {1, 0},              // 17 C, LFE
        {1, 2, 0},           // 18 L, R, LFE
        {1, 3, 2, 0},        // 19 L R C LFE
        {1, 2, 0, 3},        // 20 L R LFE S
        {1, 3, 2, 0, 4},     // 21 L R C LFE S
        {1, 2, 0, 3, 4},     // 22 L R LFE LS RS
        {1, 3, 2, 0, 4, 5},  // 23 L R C LFE LS RS
        {1, 0},              // 24
        {1, 0},              // 25
        {1, 2, 0},           // 26
    };
    const auto in = tagged_blocks();
    for (const auto pack : {pack_wav_frames, pack_wav_frames_plain}) {
        for (int flags = 0; flags < 40; ++flags) {
            const std::vector<int> order =
                flags < static_cast<int>(orders.size()) ? orders[flags] : std::vector<int>{};
            const int c = static_cast<int>(order.size());
            std::array<std::int16_t, 6 * 256 + 8> out;
            out.fill(SENTINEL);
            pack(in.data(), out.data(), flags);
            EXPECT_EQ(wav_channel_count(flags), c) << "flags " << flags;
            for (int k = 0; k < 256; ++k) {
                for (int s = 0; s < c; ++s) {
                    ASSERT_EQ(out[k * c + s], order[s] * 1000 + k)
                        << "flags " << flags << " frame " << k << " slot " << s;
                }
            }
            // Exactly c x 256 values, nothing beyond.
            for (std::size_t i = static_cast<std::size_t>(c) * 256; i < out.size(); ++i) {
                ASSERT_EQ(out[i], SENTINEL) << "flags " << flags << " wrote index " << i;
            }
        }
    }
}

// Doubles that test the rounding to float and both clamps: random values
// around the biased range and far outside it, the clamp edges and the
// values on either side of them, NaNs of both signs with assorted payloads,
// infinities, zeros, subnormals and the extremes.
std::vector<audio_sample> awkward_values(std::mt19937_64& random) {
    std::vector<audio_sample> v;
    const double edges[] = {256.0, 383.0, 384.0, 385.0, 512.0, 0.0};
    for (const double e : edges) {
        for (const double x : {e, -e}) {
            v.push_back(x);
            // Neighbours in double and the midpoints between floats, which
            // round differently from a truncation.
            v.push_back(std::nextafter(x, 1e300));
            v.push_back(std::nextafter(x, -1e300));
            v.push_back(x + STEP / 2);
            v.push_back(x - STEP / 2);
            v.push_back(x + STEP * 1.5);
        }
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const double x :
         {inf, -inf, std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
          std::numeric_limits<double>::denorm_min(), 1e-310, -1e-310, 3.5e38, -3.5e38, 1e300,
          -1e300}) {
        v.push_back(x);
    }
    std::uniform_int_distribution<std::uint64_t> payload(1, (std::uint64_t{1} << 52) - 1);
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t sign = (i & 1) ? std::uint64_t{1} << 63 : 0;
        v.push_back(std::bit_cast<double>(sign | std::uint64_t{0x7FF} << 52 | payload(random)));
    }
    v.push_back(std::bit_cast<double>(~std::uint64_t{0}));  // negative NaN, every payload bit set
    std::uniform_real_distribution<double> near(382.0, 386.0);
    std::uniform_real_distribution<double> far(-1e6, 1e6);
    std::uniform_int_distribution<std::uint64_t> any_bits;
    while (v.size() < 12 * 256) {
        v.push_back(near(random));
        v.push_back(far(random));
        v.push_back(std::bit_cast<double>(any_bits(random)));
    }
    std::shuffle(v.begin(), v.end(), random);
    return v;
}

TEST(SampleConversion, VectorPathEqualsPlainPath) {
    std::mt19937_64 random(18);
    for (int round = 0; round < 8; ++round) {
        const auto values = awkward_values(random);
        // A six-block window slides over the values a quarter of its length
        // at a time, so every slot of every layout meets each kind.
        for (int offset = 0; offset + 6 * 256 <= static_cast<int>(values.size());
             offset += 6 * 256 / 4) {
            const audio_sample* in = values.data() + offset;
            for (int flags = 0; flags < 27; ++flags) {
                std::array<std::int16_t, 6 * 256> fast, plain;
                fast.fill(SENTINEL);
                plain.fill(SENTINEL);
                pack_wav_frames(in, fast.data(), flags);
                pack_wav_frames_plain(in, plain.data(), flags);
                ASSERT_EQ(fast, plain) << "flags " << flags << " offset " << offset;
            }
            std::array<std::int16_t, 512> stereo, plain;
            pack_stereo_frames(in, stereo.data());
            pack_wav_frames_plain(in, plain.data(), LAYOUT_2_0);
            ASSERT_EQ(stereo, plain) << "offset " << offset;
        }
    }
}

TEST(SampleConversion, StereoFramesInterleaveBlocksZeroAndOne) {
    auto in = tagged_blocks();
    in[2 * 256] = 1000.0;  // block 2 must not be read
    std::array<std::int16_t, 512 + 4> out;
    out.fill(SENTINEL);
    pack_stereo_frames(in.data(), out.data());
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(out[2 * k], k);
        EXPECT_EQ(out[2 * k + 1], 1000 + k);
    }
    for (std::size_t i = 512; i < out.size(); ++i) EXPECT_EQ(out[i], SENTINEL);
}

TEST(SampleConversion, SwapTouchesExactlyChannelsTimes256Values) {
    for (const int channels : {1, 2, 6}) {
        std::vector<std::int16_t> v(6 * 256 + 16, 0x1234);
        swap_sample_bytes(v.data(), channels);
        const std::size_t n = static_cast<std::size_t>(channels) * 256;
        for (std::size_t i = 0; i < v.size(); ++i) {
            ASSERT_EQ(v[i], i < n ? 0x3412 : 0x1234) << channels << " channels, index " << i;
        }
    }
    std::int16_t negative[256];
    for (auto& x : negative) x = static_cast<std::int16_t>(0x80FF);
    swap_sample_bytes(negative, 1);
    EXPECT_EQ(static_cast<std::uint16_t>(negative[255]), 0xFF80);
}

}  // namespace
}  // namespace ombrel
