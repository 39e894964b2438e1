// E-AC-3 block fields where readers of the format differ, as the library
// reads them: the coupling channel's delta segments and the per-block SNR
// offsets. Frames come from the random writer with every mantissa code 0,
// which fits any allocation, so that one field can be changed alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/decoder_state.h"
#include "support/eac3_random.h"
#include "support/eac3_writer.h"

namespace ombrel::test {
namespace {

// Frame 0 of a random stream of the layout and block count, with coupling
// in use in block 0 when the layout has it, and no mantissa codes.
eac3_frame_desc quiet_frame(int acmod, int numblkscod, bool coupled) {
    for (std::uint32_t seed = 1; seed < 200; ++seed) {
        eac3_random_options options;
        options.acmod = acmod;
        options.lfeon = 0;
        options.numblkscod = numblkscod;
        options.fscod = 0;
        options.spx_share = 0;
        options.without = EAC3_DELTA | EAC3_SKIP | EAC3_DYNRNG;
        eac3_frame_desc f = make_random_eac3_stream(seed, options).frames[0];
        if (coupled != (f.cplinu[0] != 0)) continue;
        for (auto& b : f.blocks) {
            for (auto& m : b.fbw_mant) m.clear();
            b.cpl_mant.clear();
            b.lfe_mant.clear();
        }
        f.frmsiz = -1;
        return f;
    }
    ADD_FAILURE() << "no such frame drawn";
    return {};
}

struct started_frame {
    std::vector<std::uint8_t> bytes;
    decoder_state* d = decoder_create(0);

    explicit started_frame(const eac3_frame_desc& f) : bytes(build_eac3_frame(f).bytes) {
        int flags = 0, rate = 0, bit_rate = 0;
        EXPECT_EQ(decoder_check_header(bytes.data(), &flags, &rate, &bit_rate),
                  static_cast<int>(bytes.size()));
        audio_sample level = 1.0;
        EXPECT_EQ(decoder_start_frame(d, bytes.data(), &flags, &level, 0.0), 0);
    }
    ~started_frame() { decoder_destroy(d); }
};

// Coupling-channel segments count bands from band 0, as those of the other
// channels and as AC-3 reads them: a first segment at offset 3 lies below
// the coupling range, and the coupling start band is reached from there.
// Counted from the first coupled band, the last segment would run past
// band 49.
TEST(Eac3Block, CouplingDeltaSegmentsCountFromBandZero) {
    eac3_frame_desc f = quiet_frame(LAYOUT_2_0, 0, true);
    ASSERT_EQ(f.cplinu[0], 1);
    const int start = band_of_bin(37 + 12 * f.blocks[0].cplbegf);
    const int len = std::min(4, 50 - start);
    f.dbaflde = 1;
    eac3_block_desc& b = f.blocks[0];
    b.deltbaie = true;
    b.cpl_deltbae = 1;
    b.cpl_segments = {{3, 6, 0}};
    if (start - 9 > 31) b.cpl_segments.push_back({31, 0, 0});  // reaches band 40, writes nothing
    b.cpl_segments.push_back({start - (start - 9 > 31 ? 40 : 9), len, 7});
    b.deltbae = {2, 2};
    started_frame s(f);
    ASSERT_EQ(decoder_next_block(s.d), 0);
    EXPECT_EQ(s.d->cpl_alloc.deltbae, 1);
    for (int band = 0; band < 50; ++band) {
        const int expected = band >= 3 && band < 9                 ? -4
                             : band >= start && band < start + len ? 4
                                                                   : 0;
        EXPECT_EQ(s.d->cpl_alloc.deltba[band], expected) << "band " << band;
    }
}

// Per-block SNR offsets: block 0 sends them without an exists flag (it has
// no others), later blocks with one. Strategy 1 gives one fine offset to
// every channel, strategy 2 one per channel.
TEST(Eac3Block, PerBlockSnrOffsetsAfterAnImpliedFlagInBlockZero) {
    for (const int strategy : {1, 2}) {
        SCOPED_TRACE("strategy " + std::to_string(strategy));
        eac3_frame_desc f = quiet_frame(LAYOUT_3_0, 2, false);  // three blocks
        f.snroffststr = strategy;
        const int offsets[3][4] = {{21, 5, 6, 7}, {33, 9, 10, 11}, {0, 0, 0, 0}};
        for (int blk = 0; blk < 3; ++blk) {
            eac3_block_desc& b = f.blocks[blk];
            b.snroffste = blk < 2;
            b.csnroffst = offsets[blk][0];
            b.blkfsnroffst = offsets[blk][1];
            b.fsnroffst = {offsets[blk][1], offsets[blk][2], offsets[blk][3], 0, 0};
        }
        started_frame s(f);
        for (int blk = 0; blk < 3; ++blk) {
            SCOPED_TRACE("block " + std::to_string(blk));
            ASSERT_EQ(decoder_next_block(s.d), 0);
            const int* in_force = offsets[blk < 2 ? blk : 1];  // block 2 keeps block 1's
            EXPECT_EQ(s.d->csnroffst, in_force[0]);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(s.d->fbw_alloc[ch].fsnroffst_fgaincod >> 3,
                          strategy == 1 ? in_force[1] : in_force[1 + ch]);
        }
        EXPECT_EQ(decoder_next_block(s.d), 1) << "three blocks only";
    }
}

}  // namespace
}  // namespace ombrel::test
