// The transform sets a decoder may run: which one it gets, and that the
// four-lane one gives the two-lane one's bits on every input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/transform.h"
#include "support/golden_digests.h"

namespace ombrel {
namespace {

bool processor_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

TEST(TransformSets, ChoiceFollowsTheMaskAndTheProcessor) {
    const transform_set* fast =
        avx2_transforms && processor_has_avx2() ? avx2_transforms : &baseline_transforms;
    EXPECT_EQ(choose_transforms(0), &baseline_transforms);
    EXPECT_EQ(choose_transforms(1), fast);
    EXPECT_EQ(choose_transforms(2), &baseline_transforms);  // bit 0 is the one that counts

    decoder_state* plain = decoder_create(0);
    decoder_state* accelerated = decoder_create(1);
    ASSERT_TRUE(plain && accelerated);
    EXPECT_EQ(plain->transforms, &baseline_transforms);
    EXPECT_EQ(accelerated->transforms, fast);
    decoder_destroy(plain);
    decoder_destroy(accelerated);
}

// Coefficients as a block may hold them and beyond: zeros of both signs,
// tiny and huge magnitudes (subnormal results included), ordinary values.
double awkward_value(std::mt19937& rng) {
    const double unit = std::uniform_real_distribution<double>(-1, 1)(rng);
    switch (rng() % 10) {
        case 0:
            return 0.0;
        case 1:
            return -0.0;
        case 2:
            return std::ldexp(unit, -1060 + static_cast<int>(rng() % 40));
        case 3:
            return std::ldexp(unit, static_cast<int>(rng() % 1000) - 500);
        case 4:
            return unit < 0 ? -1.0 : 1.0;
        default:
            return unit;
    }
}

// Channels of random runs of long and short blocks, each carrying its overlap
// from block to block, transformed once by the four-lane set and once by the
// baseline set; every sample and every overlap value must match bit for bit.
// Four to six channels per block cover every grouping of the set (four
// longs, two, one; two shorts, one).
TEST(TransformSets, FourLaneSetGivesTheBaselineBits) {
    if (!avx2_transforms || !processor_has_avx2())
        GTEST_SKIP() << "no AVX2 on this processor or in this build: the four-lane transforms "
                        "are not run";
    constexpr int channels = MAX_OUTPUT_CHANNELS;
    std::vector<audio_sample> fast(2 * DELAY_OFFSET, 0.0), slow(2 * DELAY_OFFSET, 0.0);
    std::mt19937 rng(18);
    bool short_blocks[channels] = {};
    for (int round = 0; round < 600; ++round) {
        const int used = 4 + static_cast<int>(rng() % 3);
        transform_job fast_long[channels], fast_short[channels];
        transform_job slow_long[channels], slow_short[channels];
        int longs = 0, shorts = 0;
        for (int ch = 0; ch < used; ++ch) {
            if (rng() % 4 == 0) short_blocks[ch] = !short_blocks[ch];
            audio_sample* f = fast.data() + ch * BLOCK_SAMPLES;
            audio_sample* s = slow.data() + ch * BLOCK_SAMPLES;
            const bool silent = rng() % 20 == 0;
            for (int k = 0; k < BLOCK_SAMPLES; ++k) f[k] = silent ? 0.0 : awkward_value(rng);
            std::memcpy(s, f, BLOCK_SAMPLES * sizeof *f);
            const audio_sample biases[] = {0.0, -0.0, 384.0, 1e-310};
            const audio_sample bias = biases[rng() % 4];
            const transform_job fj = {f, f + DELAY_OFFSET, bias}, sj = {s, s + DELAY_OFFSET, bias};
            if (short_blocks[ch]) {
                fast_short[shorts] = fj;
                slow_short[shorts++] = sj;
            } else {
                fast_long[longs] = fj;
                slow_long[longs++] = sj;
            }
        }
        run_transforms(*avx2_transforms, fast_long, longs, fast_short, shorts);
        run_transforms(baseline_transforms, slow_long, longs, slow_short, shorts);
        ASSERT_EQ(std::memcmp(fast.data(), slow.data(), fast.size() * sizeof fast[0]), 0)
            << "round " << round << ": " << longs << " long and " << shorts << " short blocks";
    }
}

// Each entry of the AVX2 set on its own against the baseline single
// transform, with every lane or half holding a different block: a lane
// mix-up that the grouped run above could hide shows here.
TEST(TransformSets, EveryFourLaneEntryMatchesSingleTransforms) {
    if (!avx2_transforms || !processor_has_avx2())
        GTEST_SKIP() << "no AVX2 on this processor or in this build: the four-lane transforms "
                        "are not run";
    struct entry {
        const char* name;
        void (*batch)(const transform_job*);
        void (*one)(const transform_job*);
        int blocks;
    };
    const entry entries[] = {
        {"long_four", avx2_transforms->long_four, long_transform, 4},
        {"long_two", avx2_transforms->long_two, long_transform, 2},
        {"short_two", avx2_transforms->short_two, short_transform, 2},
        {"long_one", avx2_transforms->long_one, long_transform, 1},
        {"short_one", avx2_transforms->short_one, short_transform, 1},
    };
    std::mt19937 rng(19);
    for (const entry& e : entries) {
        if (!e.batch) continue;
        std::vector<audio_sample> fast(4 * 384, 0.0), slow(4 * 384, 0.0);
        for (int round = 0; round < 200; ++round) {
            transform_job fj[4], sj[4];
            for (int b = 0; b < e.blocks; ++b) {
                audio_sample* f = fast.data() + 384 * b;
                audio_sample* s = slow.data() + 384 * b;
                for (int k = 0; k < BLOCK_SAMPLES; ++k) f[k] = awkward_value(rng);
                std::memcpy(s, f, BLOCK_SAMPLES * sizeof *f);
                const audio_sample bias = (rng() & 1) ? 384.0 : 0.0;
                fj[b] = {f, f + BLOCK_SAMPLES, bias};
                sj[b] = {s, s + BLOCK_SAMPLES, bias};
            }
            e.batch(fj);
            for (int b = 0; b < e.blocks; ++b) e.one(sj + b);
            ASSERT_EQ(std::memcmp(fast.data(), slow.data(), fast.size() * sizeof fast[0]), 0)
                << e.name << ", round " << round;
        }
    }
}

// The baseline set (-c, or a processor without AVX2) decodes every bundled
// stream to the same samples as the set the program chooses, whose digests
// the golden tests check.
TEST(TransformSets, BaselineDecodesGiveTheAcceleratedDigests) {
    const testing::library_setup setups[] = {{"own", -1, 0.0},
                                             {"stereo", LAYOUT_2_0 | FLAG_ADJUST_LEVEL, 384.0}};
    const auto names = testing::bare_streams_in(OMBREL_TEST_DATA);
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        const std::string path = std::string(OMBREL_TEST_DATA) + "/" + name;
        for (const auto& setup : setups)
            EXPECT_EQ(testing::library_digest(path, setup, 0),
                      testing::library_digest(path, setup, 1))
                << name << ", " << setup.name;
    }
}

}  // namespace
}  // namespace ombrel
