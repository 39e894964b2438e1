// The E-AC-3 stream writer for tests: what every frame must hold whatever
// the description, and the descriptions it refuses. Whether the fields are
// laid out as a reader expects is checked against FFmpeg in the crosscheck.
#include "support/eac3_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "support/eac3_random.h"
#include "support/library_decode.h"

namespace ombrel::test {
namespace {

// Builds E-AC-3 frames from field descriptions and checks the bytes, the derived bit allocation
// and the refusals. Random streams are walked frame by frame, each step taking its length from the
// header just read, so a wrong size also upsets every later frame. The hand-made cases share one
// small valid frame, which helpers extend or break in one respect before it goes to the writer.
// Accepted frames are decoded by the library or compared by allocation, while broken ones must
// throw std::invalid_argument.
TEST(Eac3Writer, EveryFrameCarriesItsSizeAndAValidCrc) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        const eac3_random_stream s = make_random_eac3_stream(seed);
        std::size_t pos = 0;
        for (const eac3_frame_desc& f : s.frames) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " at byte " + std::to_string(pos));
            // At least eight bytes must remain before the header is read; this is an ASSERT
            // because going on would read past the buffer.
            ASSERT_LT(pos + 7, s.bytes.size());
            const std::uint8_t* frame = s.bytes.data() + pos;
            EXPECT_EQ(frame[0], 0x0B);
            EXPECT_EQ(frame[1], 0x77);
            // The 11-bit size field counts 16-bit words less one: low bits 1 and a next byte of
            // 0xFF give 511, so 1024 bytes.
            const std::size_t length = 2 * (((frame[2] & 7u) << 8 | frame[3]) + 1);
            ASSERT_LE(pos + length, s.bytes.size());
            // Running the CRC over data that includes its own check word leaves zero, so the
            // stored value need not be located.
            EXPECT_EQ(eac3_crc16(frame + 2, length - 2), 0)
                << "the CRC covers all after the sync word";
            EXPECT_EQ(frame[5] >> 3, f.bsid);
            int flags = 0, rate = 0, bit_rate = 0;
            EXPECT_EQ(decoder_check_header(frame, &flags, &rate, &bit_rate),
                      static_cast<int>(length));
            EXPECT_EQ(rate, s.sample_rate);
            pos += length;
        }
        // The frames must fill the stream exactly, with no bytes left over.
        EXPECT_EQ(pos, s.bytes.size());
    }
}

// A valid two-block 3/0 frame without coupling, its block 1 reusing
// everything, and what breaking one field does to it.
eac3_frame_desc plain_frame() {
    eac3_frame_desc f;
    f.acmod = 3;
    f.numblkscod = 1;
    f.frmcsnroffst = 20;
    eac3_block_desc& b = f.blocks[0];
    for (int ch = 0; ch < 3; ++ch) {
        b.chexpstr[ch] = 1;
        b.chbwcod[ch] = 0;
        b.absexp[ch] = 10;
        // Bandwidth code 0 ends the channel at bin 73, so bins 1 to 72 need 24 groups of three.
        // Zero differences hold every exponent at the absolute value, 10.
        b.exp_groups[ch].assign(fbw_exponent_groups(1, 73), exponent_group(0, 0, 0));
    }
    return f;
}

// Channel 0 of plain_frame extended from bin 73 to 109 (three bands of the
// default structure), copied from bin 25 on.
void extend_channel_0(eac3_frame_desc& f) {
    eac3_block_desc& b = f.blocks[0];
    b.spxinu = true;
    b.chinspx = 1;
    b.spxstrtf = 0;
    // Code 2 begins at sub-band 4, bin 25 + 4 * 12 = 73. That is where the coded part of
    // plain_frame already ends, so its exponent groups still fit.
    b.spxbegf = 2;
    b.spxendf = 2;
    b.spxco[0].spxblnd = 31;
    b.spxco[0].mstrspxco = 1;
    // One entry for each of the three bands; dropping one makes the description invalid.
    b.spxco[0].bands = {{0, 1}, {3, 2}, {15, 3}};
}

TEST(Eac3Writer, ExtensionAndTransientFieldsDecodeInTheLibrary) {
    eac3_frame_desc f = plain_frame();
    extend_channel_0(f);
    f.spxattene = 1;
    f.spxattencod[0] = 7;
    f.transproce = 1;
    f.transproc[0] = eac3_transient{1023, 255};
    f.transproc[2] = eac3_transient{5, 7};
    const eac3_built_frame built = build_eac3_frame(f);
    EXPECT_EQ(built.allocation[0].chinspx, 1u);
    EXPECT_EQ(built.allocation[0].spx_begin, 73);
    EXPECT_EQ(built.allocation[0].spx_end, 109);
    const library_decode_result ours = library_decode(built.bytes);
    EXPECT_EQ(ours.frames, 1);
    EXPECT_EQ(ours.failed_frames, 0);
}

TEST(Eac3Writer, RefusesDescriptionsThatCannotBeWritten) {
    // The unbroken frame must build, or the throws below could come from a fault common to all the
    // cases.
    EXPECT_NO_THROW(build_eac3_frame(plain_frame()));
    const std::vector<std::pair<const char*, std::function<void(eac3_frame_desc&)>>> cases = {
        {"block 0 reuses exponents", [](eac3_frame_desc& f) { f.blocks[0].chexpstr[1] = 0; }},
        {"an exponent below 0",
         [](eac3_frame_desc& f) {
             f.blocks[0].absexp[0] = 1;
             // The first difference takes the exponent from 1 to -1.
             f.blocks[0].exp_groups[0][0] = exponent_group(-2, 0, 0);
         }},
        {"too few exponent groups",
         [](eac3_frame_desc& f) { f.blocks[0].exp_groups[2].pop_back(); }},
        {"chbwcod past 60", [](eac3_frame_desc& f) { f.blocks[0].chbwcod[0] = 61; }},
        {"a mantissa code past its levels",
         [](eac3_frame_desc& f) { f.blocks[0].fbw_mant[0].assign(73, 200); }},
        {"a code where no bits are given",
         [](eac3_frame_desc& f) {
             // With the offset at 0 the bin is expected to get no mantissa bits, so even a code of
             // 1 has nowhere to go.
             f.frmcsnroffst = 0;
             f.blocks[0].fbw_mant[0] = {1};
         }},
        {"coupling ending before it begins",
         [](eac3_frame_desc& f) {
             f.cplinu[0] = 1;
             f.blocks[0].chincpl = 3;
             // Coupling would begin at bin 37 + 5 * 12 = 97 but end at 37 + (1 + 3) * 12 = 85.
             f.blocks[0].cplbegf = 5;
             f.blocks[0].cplendf = 1;
         }},
        {"a frame size too small", [](eac3_frame_desc& f) { f.frmsiz = 10; }},
        {"an extension copying from its own start",
         [](eac3_frame_desc& f) {
             extend_channel_0(f);
             f.blocks[0].spxstrtf = 3;  // bin 61
             f.blocks[0].spxbegf = 1;   // sub-band 3, bin 61
         }},
        {"an extension ending before it begins",
         [](eac3_frame_desc& f) {
             extend_channel_0(f);
             // Code 7 begins at sub-band 11, bin 157, while end code 0 stops at sub-band 5, bin
             // 85.
             f.blocks[0].spxbegf = 7;
             f.blocks[0].spxendf = 0;
         }},
        {"too few extension coordinates",
         [](eac3_frame_desc& f) {
             extend_channel_0(f);
             f.blocks[0].spxco[0].bands.pop_back();
         }},
        {"deltbae 3",
         [](eac3_frame_desc& f) {
             f.dbaflde = 1;
             f.blocks[0].deltbaie = true;
             // 3 is the reserved code; 2 means no delta allocation, so only channel 0 is at fault.
             f.blocks[0].deltbae = {3, 2, 2};
         }},
    };
    for (const auto& [what, breaks] : cases) {
        // A fresh frame for each case keeps one break from hiding another.
        eac3_frame_desc f = plain_frame();
        breaks(f);
        EXPECT_THROW(build_eac3_frame(f), std::invalid_argument) << what;
    }
}

TEST(Eac3Writer, FastGainAndDeltaCopyKeepsTheAllocation) {
    // The copy for readers that keep block state sends more fields, never
    // other values: its allocation is the original's in every block.
    int changed = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        const eac3_random_stream s = make_random_eac3_stream(seed);
        for (const eac3_frame_desc& f : s.frames) {
            const eac3_built_frame a = build_eac3_frame(f);
            const eac3_built_frame b = build_eac3_frame(with_explicit_block_state(f));
            changed += a.bytes != b.bytes;
            for (int blk = 0; blk < f.blocks_per_frame(); ++blk) {
                EXPECT_EQ(a.allocation[blk].fbw_bap, b.allocation[blk].fbw_bap) << "seed " << seed;
                EXPECT_EQ(a.allocation[blk].cpl_bap, b.allocation[blk].cpl_bap) << "seed " << seed;
            }
        }
    }
    // If the copy never differed in its bytes, the comparisons above would hold trivially and
    // prove nothing.
    EXPECT_GT(changed, 0);
}

}  // namespace
}  // namespace ombrel::test
