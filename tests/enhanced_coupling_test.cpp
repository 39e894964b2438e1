// Enhanced coupling: its range and band structure, its per-channel fields,
// and decodes of streams that code the same audio with standard coupling
// and with enhanced coupling (the standard copies FFmpeg decodes too; see
// the cross-check).
#include "decoder/enhanced_coupling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "support/eac3_enhanced_coupling.h"
#include "support/eac3_random.h"
#include "support/library_decode.h"
#include "support/test_bitstream.h"

namespace ombrel {
namespace {

using test::eac3_frame_desc;
using testing::bit_source;
using testing::bit_writer;

std::vector<std::uint8_t> stream_of(const std::vector<eac3_frame_desc>& frames) {
    std::vector<std::uint8_t> bytes;
    for (const auto& f : frames) {
        const auto built = test::build_eac3_frame(f).bytes;
        bytes.insert(bytes.end(), built.begin(), built.end());
    }
    return bytes;
}

std::vector<eac3_frame_desc> twins_of(const std::vector<eac3_frame_desc>& frames) {
    std::vector<eac3_frame_desc> out;
    for (const auto& f : frames) out.push_back(test::with_enhanced_coupling(f));
    return out;
}

test::eac3_random_stream twin_stream(int seed, int acmod = -1, unsigned without = 0) {
    test::eac3_random_options options;
    options.ecpl_twin = true;
    options.without = without;
    options.acmod = acmod;
    if (acmod >= 0) options.lfeon = 0;
    return test::make_random_eac3_stream(static_cast<std::uint32_t>(seed), options);
}

int coupled_blocks(const std::vector<eac3_frame_desc>& frames) {
    int n = 0;
    for (const auto& f : frames) {
        bool in_use = false;
        for (int blk = 0; blk < f.blocks_per_frame(); ++blk) {
            if (f.acmod > 1 && (blk == 0 || f.cplstre[blk])) in_use = f.cplinu[blk];
            n += in_use;
        }
    }
    return n;
}

struct range_case {
    int ecplbegf, ecplendf;
    int sent;         // -1: default structure; else the merge bits as sent, first sent bit high
    int sent_bits;    // how many merge bits the block sends
    int start, end;   // first bin, end bin
    int narrow;       // six-bin sub-bands at the start
    int bands;        // bands after merging
    unsigned merged;  // bit s: sub-band first + 1 + s merged
};

TEST(EnhancedCoupling, RangeAndBandsFollowTheSubbandGrid) {
    const range_case cases[] = {
        // The whole range with the default structure: merges at 9, 11, 13, 15-17, 19-21.
        {0, 15, -1, 0, 13, 253, 4, 13, 0x1DD500},
        {1, 0, -1, 0, 25, 73, 2, 5, 0},
        {2, 3, -1, 0, 37, 109, 0, 5, 0x10},
        {3, 5, -1, 0, 49, 133, 0, 5, 0x28},
        {12, 15, -1, 0, 157, 253, 0, 2, 0x77},
        {13, 15, -1, 0, 181, 253, 0, 2, 0x1D},
        {15, 15, -1, 0, 229, 253, 0, 1, 0x1},
        // Sent: sub-bands 9..21 (13 bits) all merged; nothing below 9 is sent.
        {0, 15, 0x1FFF, 13, 13, 253, 4, 9, 0x1FFF00},
        // Sent from sub-band 15 on (ecplbegf 12 begins at 14): 15, 17 merged.
        {12, 15, 0x50, 7, 157, 253, 0, 6, 0x5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "ecplbegf " << c.ecplbegf << " ecplendf " << c.ecplendf);
        bit_writer w;
        w.put(static_cast<std::uint32_t>(c.ecplbegf), 4);
        w.put(static_cast<std::uint32_t>(c.ecplendf), 4);
        w.put(c.sent >= 0, 1);
        if (c.sent >= 0) w.put(static_cast<std::uint32_t>(c.sent), c.sent_bits);
        bit_source src(w);
        decoder_state* s = src.state();
        ASSERT_EQ(read_enhanced_coupling_range(s), 0);
        EXPECT_EQ(src.position(), 9 + c.sent_bits);
        EXPECT_EQ(s->cpl_start, c.start);
        EXPECT_EQ(s->cpl_end, c.end);
        EXPECT_EQ(s->cpl_narrow, c.narrow);
        EXPECT_EQ(s->ncplbnd, c.bands);
        EXPECT_EQ(s->cplbndstrc, c.merged);
    }
    // A range that ends before it begins: sub-band 20 to 7.
    bit_writer w;
    w.put(15, 4);
    w.put(0, 4);
    w.put(0, 1);
    bit_source src(w);
    EXPECT_EQ(read_enhanced_coupling_range(src.state()), 1);
}

TEST(EnhancedCoupling, ParametersSetGainsAndAreReused) {
    bit_writer w;
    // Block 1: both channels' sets implied. Amplitude codes 0 (1) and 4 (1/2)
    // for L; 8 (1/4) at a half turn and 29 (27/4096) for R.
    w.put(0, 1);  // ecplangleintrp
    w.put(0, 5), w.put(4, 5);
    w.put(8, 5), w.put(29, 5);
    w.put(32, 6), w.put(0, 3), w.put(0, 6), w.put(0, 3);
    w.put(0, 1);  // ecpltrans of R
    // Block 2: L keeps everything, R keeps its amplitudes and turns band 1.
    w.put(0, 1);
    w.put(0, 1);               // L: ecplparam1e
    w.put(0, 1), w.put(1, 1);  // R: ecplparam1e, ecplparam2e
    w.put(0, 6), w.put(0, 3), w.put(32, 6), w.put(0, 3);
    w.put(0, 1);
    bit_source src(w);
    decoder_state* s = src.state();
    s->chincpl = 3;
    s->ncplbnd = 2;
    ASSERT_EQ(read_enhanced_coupling_params(s, 2, 3), 0);
    EXPECT_EQ(src.position(), 1 + 10 + 10 + 18 + 1);
    EXPECT_EQ(s->cplco[0][0], 1.0);
    EXPECT_EQ(s->cplco[0][1], 0.5);
    EXPECT_EQ(s->cplco[1][0], -0.25);
    EXPECT_EQ(s->cplco[1][1], 27.0 / 4096);
    ASSERT_EQ(read_enhanced_coupling_params(s, 2, 0), 0);
    EXPECT_EQ(src.position(), 40 + 1 + 1 + 2 + 18 + 1);
    EXPECT_EQ(s->cplco[0][0], 1.0);
    EXPECT_EQ(s->cplco[0][1], 0.5);
    EXPECT_EQ(s->cplco[1][0], 0.25);
    EXPECT_EQ(s->cplco[1][1], -27.0 / 4096);
}

// Standard coupling streams on the grid both syntaxes share, and their
// enhanced coupling copies: every sample the same, bit for bit. The right
// channel of 2/0 takes its phase flags as half-turn angles.
TEST(EnhancedCoupling, DecodesAsTheSameSignalWithStandardCoupling) {
    int streams = 0, blocks = 0, turned = 0;
    for (int seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const test::eac3_random_stream s = twin_stream(seed);
        const int coupled = coupled_blocks(s.frames);
        if (coupled == 0) continue;
        const auto twins = twins_of(s.frames);
        for (const auto& f : twins)
            for (const auto& b : f.blocks)
                for (int a : b.ecpl_params.channel[1].angle) turned += a != 0;
        const auto standard = test::library_decode(s.bytes);
        const auto enhanced = test::library_decode(stream_of(twins));
        EXPECT_EQ(enhanced.frames, static_cast<int>(s.frames.size()));
        EXPECT_EQ(standard.failed_frames, 0);
        EXPECT_EQ(enhanced.failed_frames, 0);
        EXPECT_EQ(enhanced.flags, standard.flags);
        EXPECT_TRUE(enhanced.samples == standard.samples);
        ++streams;
        blocks += coupled;
    }
    std::printf("%d streams, %d coupled blocks, %d half-turn bands\n", streams, blocks, turned);
    EXPECT_GT(streams, 30);
    EXPECT_GT(turned, 0);
}

// Random enhanced coupling over every range the syntax has, 6-bin sub-bands
// and 2/0 without rematrixing bands included, with what the library
// synthesises: the writer and the library read every field alike.
TEST(EnhancedCoupling, RandomStreamsDecodeInFull) {
    int low = 0, strategies = 0;
    for (int seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        test::eac3_random_options options;
        options.ecpl = true;
        const auto s = test::make_random_eac3_stream(static_cast<std::uint32_t>(seed), options);
        low += s.counts.count("ecpl_below_37") ? s.counts.at("ecpl_below_37") : 0;
        strategies += s.counts.count("ecpl_strategy") ? s.counts.at("ecpl_strategy") : 0;
        const auto got = test::library_decode(s.bytes);
        EXPECT_EQ(got.frames, static_cast<int>(s.frames.size()));
        EXPECT_EQ(got.failed_frames, 0);
        ASSERT_FALSE(got.samples.empty());
        EXPECT_EQ(got.samples[0].size(),
                  s.frames.size() * static_cast<std::size_t>(s.blocks_per_frame * BLOCK_SAMPLES));
    }
    std::printf("%d enhanced coupling strategies, %d beginning below bin 37\n", strategies, low);
    EXPECT_GT(low, 10);
}

// A half turn negates what the coupling channel gives the right channel and
// nothing else: with the right channel's amplitudes silenced as the third
// decode, angle 0 and a half turn differ from it by opposite amounts
// (without spectral extension, whose noise follows the level, not the sign).
TEST(EnhancedCoupling, HalfTurnNegatesTheCoupledChannel) {
    auto with_right = [](std::vector<eac3_frame_desc> frames, int angle, bool silent) {
        for (auto& f : frames)
            for (auto& b : f.blocks) {
                auto& r = b.ecpl_params.channel[1];
                std::fill(r.angle.begin(), r.angle.end(), angle);
                if (silent) std::fill(r.amplitude.begin(), r.amplitude.end(), 31);
            }
        return stream_of(frames);
    };
    int checked = 0;
    for (int seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const test::eac3_random_stream s = twin_stream(seed, 2, test::EAC3_SPX);
        if (coupled_blocks(s.frames) == 0) continue;
        const auto twins = twins_of(s.frames);
        const auto zero = test::library_decode(with_right(twins, 0, false));
        const auto half = test::library_decode(with_right(twins, 32, false));
        const auto none = test::library_decode(with_right(twins, 0, true));
        ASSERT_EQ(zero.failed_frames + half.failed_frames + none.failed_frames, 0);
        ASSERT_EQ(zero.samples.size(), 2u);
        EXPECT_TRUE(zero.samples[0] == half.samples[0]);
        EXPECT_TRUE(zero.samples[0] == none.samples[0]);
        const auto& r0 = zero.samples[1];
        const auto& rh = half.samples[1];
        const auto& rn = none.samples[1];
        double largest = 0, worst = 0;
        for (std::size_t i = 0; i < r0.size(); ++i) {
            largest = std::max(largest, std::fabs(r0[i] - rn[i]));
            worst = std::max(worst, std::fabs((r0[i] - rn[i]) + (rh[i] - rn[i])));
        }
        EXPECT_LT(worst, 1e-9 * std::max(1.0, largest));
        checked += largest > 1e-3;  // a stream whose coupled part is silent shows no sign
    }
    EXPECT_GT(checked, 5);
}

// What cannot be decoded without the rebuilt carrier fails its frame and
// only that frame; what leaves a channel as it was decodes the same.
TEST(EnhancedCoupling, UndecodedSynthesisFailsTheFrame) {
    struct edit {
        const char* what;
        std::function<void(test::eac3_block_desc&)> apply;
        bool fails;
    };
    auto right = [](test::eac3_block_desc& b) -> test::eac3_ecpl_channel& {
        return b.ecpl_params.channel[1];
    };
    const edit edits[] = {
        {"chaos", [&](auto& b) { right(b).chaos[0] = 1; }, true},
        {"quarter turn", [&](auto& b) { right(b).angle[0] = 16; }, true},
        {"smallest angle", [&](auto& b) { right(b).angle.back() = 63; }, true},
        {"transient", [&](auto& b) { right(b).transient = 1; }, true},
        {"interpolated half turn",
         [&](auto& b) {
             b.ecpl_params.angleintrp = 1;
             right(b).angle[0] = 32;
         },
         true},
        {"interpolation of angles 0",
         [&](auto& b) {
             b.ecpl_params.angleintrp = 1;
             std::fill(right(b).angle.begin(), right(b).angle.end(), 0);
         },
         false},
        {"half turn", [&](auto& b) { std::fill(right(b).angle.begin(), right(b).angle.end(), 32); },
         false},
    };
    // A 2/0 stream whose first frame couples in block 0.
    test::eac3_random_stream s;
    for (int seed = 1;; ++seed) {
        s = twin_stream(seed, 2);
        if (s.frames.size() > 1 && s.frames[0].cplinu[0]) break;
    }
    const auto twins = twins_of(s.frames);
    const int samples_per_frame = s.blocks_per_frame * BLOCK_SAMPLES;
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        auto frames = twins;
        e.apply(frames[0].blocks[0]);
        const auto got = test::library_decode(stream_of(frames));
        EXPECT_EQ(got.frames, static_cast<int>(frames.size()));
        EXPECT_EQ(got.failed_frames, e.fails ? 1 : 0);
        ASSERT_FALSE(got.samples.empty());
        EXPECT_EQ(got.samples[0].size(),
                  static_cast<std::size_t>(samples_per_frame) * (frames.size() - e.fails));
    }
}

}  // namespace
}  // namespace ombrel
