#include <gtest/gtest.h>

#include <array>
#include <map>
#include <utility>

#include "decoder/mixing.h"

namespace ombrel {
namespace {

constexpr int block_size = 256;
constexpr int Z = -1;  // block becomes zero
constexpr int K = -2;  // block keeps its own contents

struct restore_row {
    int chosen, acmod;
    int source[6];  // per block: the old block it ends up holding, or Z, or K
};

TEST(Upmix, EveryRow) {
    const restore_row rows[] = {
        {1, 0, {K, Z, K, K, K, K}},  {1, 2, {K, Z, K, K, K, K}},  {1, 3, {K, Z, Z, K, K, K}},
        {1, 4, {K, Z, Z, K, K, K}},  {1, 5, {K, Z, Z, Z, K, K}},  {1, 6, {K, Z, Z, Z, K, K}},
        {1, 7, {K, Z, Z, Z, Z, K}},  {2, 3, {K, Z, 1, K, K, K}},  {10, 3, {K, Z, 1, K, K, K}},
        {2, 4, {K, K, Z, K, K, K}},  {10, 4, {K, K, Z, K, K, K}}, {2, 5, {K, Z, 1, Z, K, K}},
        {10, 5, {K, Z, 1, Z, K, K}}, {2, 6, {K, K, Z, Z, K, K}},  {10, 6, {K, K, Z, Z, K, K}},
        {2, 7, {K, Z, 1, Z, Z, K}},  {10, 7, {K, Z, 1, Z, Z, K}}, {3, 5, {K, K, K, Z, K, K}},
        {3, 7, {K, K, K, Z, Z, K}},  {4, 5, {K, Z, 1, 2, K, K}},  {4, 6, {K, K, K, Z, K, K}},
        {4, 7, {K, Z, 1, 2, Z, K}},  {5, 7, {K, K, K, K, Z, K}},  {6, 7, {K, Z, 1, 2, 3, K}},
        {9, 0, {K, 0, K, K, K, K}},
    };
    std::map<std::pair<int, int>, const restore_row*> by_pair;
    for (const auto& r : rows) by_pair[{r.chosen, r.acmod}] = &r;

    for (int chosen = 0; chosen < 16; ++chosen) {
        for (int acmod = 0; acmod < 8; ++acmod) {
            SCOPED_TRACE(testing::Message() << "chosen " << chosen << " acmod " << acmod);
            std::array<std::array<double, block_size>, 6> old, got;
            for (int blk = 0; blk < 6; ++blk)
                for (int k = 0; k < block_size; ++k) old[blk][k] = (blk + 1) * 1000.0 + k;
            got = old;
            restore_delay_layout(got[0].data(), acmod, chosen | FLAG_LFE);

            auto it = by_pair.find({chosen, acmod});
            for (int blk = 0; blk < 6; ++blk) {
                const int src = it == by_pair.end() ? K : it->second->source[blk];
                for (int k = 0; k < block_size; ++k) {
                    const double want = src == Z ? 0.0 : old[src == K ? blk : src][k];
                    if (got[blk][k] != want) {
                        ADD_FAILURE() << "block " << blk << " sample " << k << ": got "
                                      << got[blk][k] << " want " << want;
                        break;
                    }
                }
            }
        }
    }
}

// The overlap of a 3/2 stream mixed to stereo and expanded back: left stays,
// right returns from the centre's block to its own, the rest start silent.
TEST(Upmix, DownmixedOverlapExpandsBack) {
    std::array<std::array<double, block_size>, 5> d{};
    for (int blk = 0; blk < 5; ++blk) d[blk].fill(blk + 1.0);
    mix_channels(d[0].data(), 7, LAYOUT_2_0, 0.0, 0.5, 0.5);
    restore_delay_layout(d[0].data(), 7, LAYOUT_2_0);
    EXPECT_EQ(d[0][5], 1 + 2 + 4);  // L + C + LS
    EXPECT_EQ(d[1][5], 0);
    EXPECT_EQ(d[2][5], 3 + 2 + 5);  // R + C + RS
    EXPECT_EQ(d[3][5], 0);
    EXPECT_EQ(d[4][5], 0);
}

}  // namespace
}  // namespace ombrel
