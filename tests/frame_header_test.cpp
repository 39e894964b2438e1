/*
 * Builds AC-3 frames from a frame_desc and passes them to decoder_start_frame, then compares the
 * decoder's state and the flags and level handed back to the caller. Three outcomes are covered:
 * an accepted frame, a readable header for which no output mode can be found, and a header that is
 * refused before anything is stored. The last two both return 1 and differ in how much of the
 * decoder has changed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "decoder/decoder.h"
#include "decoder/decoder_state.h"
#include "support/frame_builder.h"

namespace ombrel {
namespace {

using test::built_frame;
using test::frame_builder;
using test::frame_desc;
using test::reader_bit_position;

// Frees the decoder also when a failed ASSERT leaves the test early.
struct decoder_deleter {
    void operator()(decoder_state* d) const { decoder_destroy(d); }
};
using decoder_ptr = std::unique_ptr<decoder_state, decoder_deleter>;

constexpr double root_half = 0.7071067811865476;
// 2 to the power -3/4, about 4.5 dB below full level. It is the expected clev for cmixlev 1 and
// for the reserved code 3.
constexpr double minus_three_db = 0.5946035575013605;

struct header_case {
    std::string name;
    // Applied to a default frame_desc, which describes a 2/0 frame at 48 kHz without LFE, so a row
    // states only what differs.
    std::function<void(frame_desc&)> edit;
    int request;
    double level_in;
    // Expected results.
    int flags_out;
    // The value written back through the level pointer. For 3/2 to stereo with adjustment it is 1
    // / (1 + 0.7071 + 0.7071) = 0.4142, and base_level is then twice that, 0.8284.
    double level_out;
    int acmod;
    int lfeon;
    double clev;
    double slev;
    // Zero unless a row says otherwise; the two sample rate rows at the end of the table do.
    int fscod = 0;
    int rate_shift = 0;
};

TEST(FrameHeader, FieldsLevelsAndReaderPosition) {
    const header_case cases[] = {
        {"surround-encoded 2/0 negotiates as surround stereo", [](frame_desc& f) { f.dsurmod = 2; },
         LAYOUT_3_2, 1.0, LAYOUT_SURROUND, 1.0, 2, 0, 0.0, 0.0},
        {"dsurmod 1 stays 2/0", [](frame_desc& f) { f.dsurmod = 1; }, LAYOUT_3_2, 1.0, LAYOUT_2_0,
         1.0, 2, 0, 0.0, 0.0},
        {"3/2 cmixlev 1 surmixlev 2",
         [](frame_desc& f) {
             f.acmod = 7;
             f.cmixlev = 1;
             // Code 2 switches the surrounds off in the mix: slev becomes 0.
             f.surmixlev = 2;
         },
         LAYOUT_3_2, 1.0, LAYOUT_3_2, 1.0, 7, 0, minus_three_db, 0.0},
        {"reserved mix level codes",
         [](frame_desc& f) {
             // Code 3 is reserved in both fields and gives the same levels as code 1: 0.5946 for
             // the centre and 0.5 for the surrounds.
             f.acmod = 7;
             f.cmixlev = 3;
             f.surmixlev = 3;
         },
         LAYOUT_3_2, 1.0, LAYOUT_3_2, 1.0, 7, 0, minus_three_db, 0.5},
        {"3/2 to stereo with level adjustment", [](frame_desc& f) { f.acmod = 7; },
         LAYOUT_2_0 | FLAG_ADJUST_LEVEL, 1.0, LAYOUT_2_0, 1.0 / (1 + root_half + root_half), 7, 0,
         root_half, root_half},
        {"3/0 carries only cmixlev",
         [](frame_desc& f) {
             // There is no surround channel, so slev is expected to be 0 and not some default.
             f.acmod = 3;
             f.cmixlev = 2;
         },
         LAYOUT_3_0, 0.5, LAYOUT_3_0, 0.5, 3, 0, 0.5, 0.0},
        {"2/1 carries only surmixlev",
         [](frame_desc& f) {
             // The reverse case: without a centre channel clev is 0.
             f.acmod = 4;
             f.surmixlev = 1;
         },
         LAYOUT_2_1, 1.0, LAYOUT_2_1, 1.0, 4, 0, 0.0, 0.5},
        {"LFE delivered when present and wanted",
         [](frame_desc& f) {
             f.acmod = 7;
             f.lfeon = 1;
         },
         LAYOUT_3_2 | FLAG_LFE, 1.0, LAYOUT_3_2 | FLAG_LFE, 1.0, 7, 1, root_half, root_half},
        {"LFE present but not wanted",
         [](frame_desc& f) {
             // lfeon tells what the stream carries, so it is 1 even though the delivered layout
             // lacks the LFE flag.
             f.acmod = 7;
             f.lfeon = 1;
         },
         LAYOUT_3_2, 1.0, LAYOUT_3_2, 1.0, 7, 1, root_half, root_half},
        {"LFE wanted but absent", [](frame_desc& f) { f.acmod = 7; }, LAYOUT_3_2 | FLAG_LFE, 1.0,
         LAYOUT_3_2, 1.0, 7, 0, root_half, root_half},
        {"1+1 reads both programmes' fields",
         [](frame_desc& f) {
             // With acmod 0 the header holds a second set of programme fields. Passing over any of
             // them would leave the reader short of the first block.
             f.acmod = 0;
             f.programme[0].compr = 0x55;
             f.programme[1].langcod = 9;
             f.programme[1].audprodie = true;
             f.programme[1].mixlevel = 31;
             f.programme[1].roomtyp = 3;
         },
         LAYOUT_DUAL, 1.0, LAYOUT_DUAL, 1.0, 0, 0, 0.0, 0.0},
        {"every optional bsi field, mono with LFE",
         [](frame_desc& f) {
             // Each optional field moves all the bits after it, so the final reader position shows
             // whether every one was consumed at its right width.
             f.acmod = 1;
             f.lfeon = 1;
             f.programme[0].compr = 1;
             f.programme[0].langcod = 2;
             f.programme[0].audprodie = true;
             f.timecod1 = 0x3FFF;
             f.timecod2 = 0x1234;
         },
         LAYOUT_1_0 | FLAG_LFE, 1.0, LAYOUT_1_0 | FLAG_LFE, 1.0, 1, 1, 0.0, 0.0},
        {"addbsil 0 skips one byte", [](frame_desc& f) { f.addbsi.assign(1, 0xFF); }, LAYOUT_2_0,
         1.0, LAYOUT_2_0, 1.0, 2, 0, 0.0, 0.0},
        {"addbsil 63 skips 64 bytes", [](frame_desc& f) { f.addbsi.assign(64, 0xA5); }, LAYOUT_2_0,
         1.0, LAYOUT_2_0, 1.0, 2, 0, 0.0, 0.0},
        {"44.1 kHz, bsid 9",
         [](frame_desc& f) {
             f.fscod = 1;
             f.bsid = 9;
         },
         LAYOUT_2_0, 1.0, LAYOUT_2_0, 1.0, 2, 0, 0.0, 0.0, 1, 1},
        {"32 kHz, bsid 11",
         [](frame_desc& f) {
             // In these rows rate_shift is bsid minus 8: bsid 9 gives 1, bsid 11 gives 3.
             f.fscod = 2;
             f.bsid = 11;
         },
         LAYOUT_2_0, 1.0, LAYOUT_2_0, 1.0, 2, 0, 0.0, 0.0, 2, 3},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame_desc desc;
        c.edit(desc);
        frame_builder builder;
        // The decoder keeps pointers into these bytes, as frame_start and frame_end show, so the
        // frame has to live until the checks are done.
        const built_frame frame = builder.build_frame(desc);

        decoder_ptr d(decoder_create(0));
        ASSERT_TRUE(d);
        // Leftovers from an earlier frame that the header must reset.
        decoder_set_drc(d.get(), nullptr, nullptr);
        d->cpl_alloc.deltbae = 1;
        for (auto& a : d->fbw_alloc) a.deltbae = 0;
        d->lfe_alloc.deltbae = 1;
        // A value no row leads to, so the later comparison proves that block_level was set again
        // from base_level.
        d->block_level = 99.0;

        int flags = c.request;
        double level = c.level_in;
        ASSERT_EQ(decoder_start_frame(d.get(), frame.bytes.data(), &flags, &level, 384.0), 0);
        EXPECT_EQ(flags, c.flags_out);
        EXPECT_EQ(d->output_flags, c.flags_out);
        EXPECT_DOUBLE_EQ(level, c.level_out);
        // An exact comparison is fine here, since doubling a binary floating-point number does not
        // round.
        EXPECT_EQ(d->base_level, 2.0 * level);
        EXPECT_EQ(d->block_level, d->base_level);
        EXPECT_EQ(d->bias, 384.0);
        EXPECT_EQ(d->dynrng_enabled, 1);
        EXPECT_EQ(d->dynrng_callback, nullptr);
        EXPECT_EQ(d->acmod, c.acmod);
        EXPECT_EQ(d->lfeon, c.lfeon);
        EXPECT_EQ(d->clev, c.clev);
        EXPECT_EQ(d->slev, c.slev);
        EXPECT_EQ(d->fscod, c.fscod);
        EXPECT_EQ(d->rate_shift, c.rate_shift);
        EXPECT_EQ(d->cpl_alloc.deltbae, 2);
        for (const auto& a : d->fbw_alloc) EXPECT_EQ(a.deltbae, 2);
        EXPECT_EQ(d->lfe_alloc.deltbae, 2);
        EXPECT_EQ(d->frame_start, frame.bytes.data());
        EXPECT_EQ(d->frame_end, frame.bytes.data() + frame.bytes.size());
        // The reader must stand on the first bit of the first audio block, which proves that the
        // whole header was read with the right field widths.
        EXPECT_EQ(reader_bit_position(d.get()), frame.block_start[0]);
    }
}

TEST(FrameHeader, NoOutputModeLeavesCallerAndFrameSettingsAlone) {
    frame_builder builder;
    frame_desc desc;
    desc.acmod = 7;
    desc.cmixlev = 1;
    const built_frame frame = builder.build_frame(desc);

    decoder_ptr d(decoder_create(0));
    ASSERT_TRUE(d);
    // None of these values is what an accepted frame would store (384, twice the level, 1 and 2),
    // so a write made too early would show.
    d->bias = 7.0;
    d->base_level = 3.0;
    d->dynrng_enabled = 0;
    d->cpl_alloc.deltbae = 1;

    // Mode 11 is none of the layouts. The header is still parsed, so acmod and clev change and
    // output_flags turns negative, but the caller's variables and the frame settings stay as they
    // were.
    int flags = 11 | FLAG_ADJUST_LEVEL;
    double level = 0.25;
    EXPECT_EQ(decoder_start_frame(d.get(), frame.bytes.data(), &flags, &level, 384.0), 1);
    EXPECT_EQ(flags, 11 | FLAG_ADJUST_LEVEL);
    EXPECT_EQ(level, 0.25);
    EXPECT_LT(d->output_flags, 0);
    EXPECT_EQ(d->acmod, 7);
    EXPECT_EQ(d->clev, minus_three_db);
    EXPECT_EQ(d->bias, 7.0);
    EXPECT_EQ(d->base_level, 3.0);
    EXPECT_EQ(d->dynrng_enabled, 0);
    EXPECT_EQ(d->cpl_alloc.deltbae, 1);
}

TEST(FrameHeader, UnusableHeaderIsRejectedUntouched) {
    frame_builder builder;
    const built_frame frame = builder.build_frame(frame_desc{});
    decoder_ptr d(decoder_create(0));
    ASSERT_TRUE(d);

    // frmsizecod 38; fscod 3
    const std::uint8_t byte4[] = {0x26, static_cast<std::uint8_t>(0xC0 | (frame.bytes[4] & 0x3F))};
    for (std::uint8_t b4 : byte4) {
        auto bytes = frame.bytes;
        bytes[4] = b4;
        // Markers set again for each header: the frame itself is 2/0, so parsing it any further
        // would replace the 5 with 2 and the null with its address.
        d->acmod = 5;
        d->frame_start = nullptr;
        int flags = LAYOUT_2_0;
        double level = 1.0;
        EXPECT_EQ(decoder_start_frame(d.get(), bytes.data(), &flags, &level, 0.0), 1);
        EXPECT_EQ(d->acmod, 5);
        EXPECT_EQ(d->frame_start, nullptr);
        EXPECT_EQ(flags, LAYOUT_2_0);
    }
}

}  // namespace
}  // namespace ombrel
