/*
 * Describes AC-3 frames field by field, has a builder turn them into bytes, and lets the decoder
 * parse each block's side information, stopping before the mantissas. The tests then read the
 * decoder's state directly and compare it with values worked out by hand, or with a direct call to
 * the bit allocation. A session ties one builder to one decoder. Its start must come before its
 * next, and the decoder's state lives on from block to block and from frame to frame, which the
 * reuse tests depend on. Tests that must not see earlier state create a new session for each case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoder/bit_allocation.h"
#include "decoder/decoder.h"
#include "decoder/decoder_state.h"
#include "decoder/tables.h"
#include "support/frame_builder.h"

namespace ombrel {
namespace {

using test::block_desc;
using test::built_frame;
using test::cpl_exponent_groups;
using test::exponent_group;
using test::fbw_exponent_groups;
using test::frame_builder;
using test::frame_desc;
using test::reader_bit_position;

// Three zero differences, so the exponent before the group is simply held. A group packs three
// differences of -2 to 2, which gives 5 x 5 x 5 = 125 codes, 0 to 124; the cases below with codes
// 125 to 127 must therefore be refused.
constexpr int flat = exponent_group(0, 0, 0);

// Lets a unique_ptr release the state through decoder_destroy, the counterpart of decoder_create,
// instead of through delete.
struct decoder_deleter {
    void operator()(decoder_state* d) const { decoder_destroy(d); }
};

// One decoder fed with built frames; blocks are parsed up to their
// mantissas only, so the descriptions carry no mantissas.
struct session {
    frame_builder builder;
    std::unique_ptr<decoder_state, decoder_deleter> owner{decoder_create(0)};
    decoder_state* d = owner.get();
    // Kept as a member because next still needs its mantissa_start table after start has returned;
    // the frame's bytes live as long as the table does.
    built_frame frame;
    block_flags flags{};
    int block = 0;

    // Begins a frame on the existing decoder, so whatever earlier frames left in its state is
    // still there. The request and the level go in by address, hence the local copy of the
    // request. The assertion returns from this function only, not from the calling test.
    void start(const frame_desc& f, int request = LAYOUT_3_2 | FLAG_LFE, double level = 1.0) {
        frame = builder.build_frame(f);
        int fl = request;
        ASSERT_EQ(decoder_start_frame(d, frame.bytes.data(), &fl, &level, 0.0), 0);
        block = 0;
    }
    // Parses the next block; on success the reader must stand where the
    // builder put the first mantissa.
    int next() {
        // The return value is the decoder's verdict, 0 for a valid block and 1 for the refusals
        // expected below. A refused block leaves the reader at no defined place, so the position
        // is compared only on success. That comparison catches a field read with the wrong width
        // even when no test looks at the field itself.
        const int r = read_block_side_info(d, &flags);
        if (r == 0) {
            EXPECT_EQ(reader_bit_position(d), frame.mantissa_start[block]) << "block " << block;
        }
        // Counts the block even after a refusal, so it stays the index into mantissa_start for the
        // next call.
        ++block;
        return r;
    }
};

// New D15 exponents, flat at 10, on every channel up to bin 73, and
// parameters that give no channel any bits.
frame_desc plain(int acmod = 2, int lfeon = 0) {
    // Only block 0 is filled in. The later blocks keep their defaults and so reuse its exponents
    // and parameters unless a test edits them. With chbwcod 0 a channel ends at bin 37 + 3 x 12 =
    // 73, which takes (73 - 1) / 3 = 24 D15 groups after the absolute exponent.
    frame_desc f;
    f.acmod = acmod;
    f.lfeon = lfeon;
    block_desc& b = f.blocks[0];
    for (int i = 0; i < channel_count[acmod]; ++i) {
        b.chexpstr[i] = 1;
        b.absexp[i] = 10;
        b.exp_groups[i].assign(fbw_exponent_groups(1, 73), flat);
    }
    // One absolute exponent and two groups of three make the seven LFE exponents.
    if (lfeon) {
        b.lfeexpstr = 1;
        b.lfe_absexp = 10;
        b.lfe_exp_groups = {flat, flat};
    }
    b.baie = true;
    b.snroffste = true;
    return f;
}

// Switches coupling on in a block with new D15 exponents for the coupled
// channels and unit coordinates on every band.
void couple(block_desc& b, unsigned chincpl, int begf, int endf, unsigned bndstrc = 0) {
    // The range covers 3 + endf - begf sub-bands from bin 37 + 12 x begf, and a coupled channel's
    // own exponents stop at that bin. The channels' chexpstr is not touched, so the block has to
    // set it already, as block 0 of plain does. phsflginu is left alone too.
    b.cplstre = b.cplinu = true;
    b.chincpl = chincpl;
    b.cplbegf = begf;
    b.cplendf = endf;
    b.cplbndstrc = bndstrc;
    int nbnd = 3 + endf - begf;
    // Each flag set joins a sub-band to the one before it, and there is one flag fewer than
    // sub-bands. With begf 1, endf 3 and flags 0b1001 there are five sub-bands and four flags, two
    // of them set, which leaves three bands.
    for (int s = 0; s < 3 + endf - begf - 1; ++s) nbnd -= (bndstrc >> s) & 1u;
    b.cplexpstr = 1;
    b.cplabsexp = 12;
    // Some cases ask for a range of -1 sub-bands. The tests on nbnd keep a negative count from
    // reaching the vectors, so the frame can still be built and the refusal is left to the
    // decoder.
    b.cpl_exp_groups.assign(nbnd >= 0 ? cpl_exponent_groups(1, begf, endf) : 0, flat);
    for (int i = 0; i < 5; ++i) {
        if (!((chincpl >> i) & 1u)) continue;
        b.exp_groups[i].assign(fbw_exponent_groups(1, 37 + 12 * begf), flat);
        b.cplco[i].cplcoe = true;
        // A band of {0, 0} with no master coordinate is stored by the decoder as 16 x 8192 x 2^-15
        // = 4.0, the value the reuse test looks for.
        b.cplco[i].bands.assign(nbnd > 0 ? nbnd : 0, {0, 0});
    }
}

// One edit of a plain 2/0 frame with the result expected from its first block. The check is
// optional and looks at the state the block left behind.
struct block_case {
    std::string name;
    std::function<void(frame_desc&)> edit;
    int result;
    std::function<void(const decoder_state&)> check = nullptr;
};

TEST(AudioBlock, ValidityChecksAndEdgeValues) {
    const block_case cases[] = {
        {"coupling in 1+1",
         [](frame_desc& f) {
             // Replaces the whole frame, as the coding mode decides how many channels plain fills
             // in. Coupling is refused here and in 1/0, while the same setup passes in 2/0.
             f = plain(0);
             couple(f.blocks[0], 3, 0, 2);
         },
         1},
        {"coupling in 1/0",
         [](frame_desc& f) {
             f = plain(1);
             couple(f.blocks[0], 1, 0, 2);
         },
         1},
        {"coupling in 2/0", [](frame_desc& f) { couple(f.blocks[0], 3, 0, 2); }, 0},
        {"ncplsubnd -1", [](frame_desc& f) { couple(f.blocks[0], 3, 5, 1); }, 1},
        {"ncplsubnd 0: empty coupling range", [](frame_desc& f) { couple(f.blocks[0], 3, 4, 1); },
         0,
         [](const decoder_state& d) {
             // cplbegf 4 starts at 37 + 48 = 85 and cplendf 1 ends at 37 + 12 x 4 = 85. An empty
             // range is accepted, with no bands, and both channels still end where coupling would
             // begin.
             EXPECT_EQ(d.cpl_start, 85);
             EXPECT_EQ(d.cpl_end, 85);
             EXPECT_EQ(d.ncplbnd, 0);
             EXPECT_EQ(d.endmant[0], 85);
             EXPECT_EQ(d.endmant[1], 85);
         }},
        {"cplbegf 2, cplendf 1: one band-structure flag",
         [](frame_desc& f) { couple(f.blocks[0], 1, 2, 1, 1); }, 0,
         [](const decoder_state& d) {
             // Two sub-bands, bins 61 to 84, have a single flag, and it joins them into one band.
             // Channel 1 is not coupled and keeps its own end at 73.
             EXPECT_EQ(d.cpl_start, 61);
             EXPECT_EQ(d.cpl_end, 85);
             EXPECT_EQ(d.cpl_start_band, 37);
             EXPECT_EQ(d.ncplbnd, 1);
             EXPECT_EQ(d.cplbndstrc, 1u);
             EXPECT_EQ(d.endmant[0], 61);
             EXPECT_EQ(d.endmant[1], 73);
         }},
        {"chbwcod 60",
         [](frame_desc& f) {
             // The largest bandwidth code accepted: 37 + 3 x 72 = 253 bins, so 252 / 3 = 84
             // groups. The check reads bin 252, the last one filled.
             f.blocks[0].chbwcod[1] = 60;
             f.blocks[0].exp_groups[1].assign(84, flat);
         },
         0,
         [](const decoder_state& d) {
             EXPECT_EQ(d.endmant[0], 73);
             EXPECT_EQ(d.endmant[1], 253);
             EXPECT_EQ(d.fbw_envelope[1].exp[252], 10);
         }},
        {"chbwcod 60 with D45: 21 groups",
         [](frame_desc& f) {
             // In D45 each exponent serves four bins and a group twelve, so the 252 bins after the
             // first need 21 groups.
             f.blocks[0].chexpstr[1] = 3;
             f.blocks[0].chbwcod[1] = 60;
             f.blocks[0].exp_groups[1].assign(21, flat);
         },
         0},
        {"chbwcod 61", [](frame_desc& f) { f.blocks[0].chbwcod[1] = 61; }, 1},
        {"group code 125", [](frame_desc& f) { f.blocks[0].exp_groups[0][3] = 125; }, 1},
        {"group code 126", [](frame_desc& f) { f.blocks[0].exp_groups[1][0] = 126; }, 1},
        {"group code 127", [](frame_desc& f) { f.blocks[0].exp_groups[0][23] = 127; }, 1},
        {"exponent below 0",
         [](frame_desc& f) {
             // From 1 the differences lead to 0, which is allowed, and then to -1, which is not.
             f.blocks[0].absexp[0] = 1;
             f.blocks[0].exp_groups[0][0] = exponent_group(-1, -1, 0);
         },
         1},
        {"exponent above 24",
         [](frame_desc& f) {
             // The exponents climb from 15 to 21 and then to 24, the highest allowed. The last
             // difference of the third group makes 25, so the limit is hit away from the start of
             // a group.
             f.blocks[0].absexp[1] = 15;
             f.blocks[0].exp_groups[1][0] = exponent_group(2, 2, 2);
             f.blocks[0].exp_groups[1][1] = exponent_group(1, 1, 1);
             f.blocks[0].exp_groups[1][2] = exponent_group(0, 0, 1);
         },
         1},
        {"coupling exponents start at 2 x cplabsexp",
         [](frame_desc& f) {
             // The reference 2 x 13 = 26 is no exponent itself and may exceed 24. Only the results
             // count: 26 - 2 = 24, then 24 again, then 23, stored from the coupling start at bin
             // 37.
             couple(f.blocks[0], 3, 0, 2);
             f.blocks[0].cplabsexp = 13;
             f.blocks[0].cpl_exp_groups[0] = exponent_group(-2, 0, -1);
         },
         0,
         [](const decoder_state& d) {
             EXPECT_EQ(d.cpl_envelope.exp[37], 24);
             EXPECT_EQ(d.cpl_envelope.exp[38], 24);
             EXPECT_EQ(d.cpl_envelope.exp[39], 23);
         }},
        {"coupling exponent above 24",
         [](frame_desc& f) {
             // The same reference with a first difference of -1 gives 25, just over the limit.
             couple(f.blocks[0], 3, 0, 2);
             f.blocks[0].cplabsexp = 13;
             f.blocks[0].cpl_exp_groups[0] = exponent_group(-1, 0, 0);
         },
         1},
        {"LFE group code 127",
         [](frame_desc& f) {
             f = plain(7, 1);
             f.blocks[0].lfe_exp_groups[1] = 127;
         },
         1},
        {"LFE seven exponents",
         [](frame_desc& f) {
             // The absolute exponent and the flat group give four 3s, and the second group counts
             // up to 4, 5 and 6.
             f = plain(7, 1);
             f.blocks[0].lfe_absexp = 3;
             f.blocks[0].lfe_exp_groups = {flat, exponent_group(1, 1, 1)};
         },
         0,
         [](const decoder_state& d) {
             const std::uint8_t want[7] = {3, 3, 3, 3, 4, 5, 6};
             EXPECT_EQ(std::memcmp(d.lfe_envelope.exp, want, 7), 0);
         }},
        {"delta segment ending at band 49",
         [](frame_desc& f) {
             // A segment is an offset, a length and a code. Codes 0 to 3 stand for -4 to -1 and
             // codes 4 to 7 for 1 to 4, so code 7 raises bands 40 to 49 by 4. Band 49 is the last
             // one.
             f.blocks[0].deltbaie = true;
             f.blocks[0].deltbae = {1, 0};
             f.blocks[0].segments[0] = {{31, 0, 0}, {9, 10, 7}};  // offsets add up to band 40
         },
         0,
         [](const decoder_state& d) {
             for (int band = 0; band < 50; ++band)
                 EXPECT_EQ(d.fbw_alloc[0].deltba[band], band >= 40 ? 4 : 0) << band;
         }},
        {"delta segment ending past band 49",
         [](frame_desc& f) {
             // The length of 11 from band 40 would reach band 50, one too far. It sits on channel
             // 1 so that the second channel's segments are checked as well.
             f.blocks[0].deltbaie = true;
             f.blocks[0].deltbae = {0, 1};
             f.blocks[0].segments[1] = {{31, 0, 0}, {9, 11, 7}};
         },
         1},
        {"zero-length segment neither writes nor advances",
         [](frame_desc& f) {
             // For channel 0 the first segment leaves the position at 5, the second writes -4 to
             // bands 8 and 9, and the third moves from 10 to 41 and writes -1 there. Channel 1
             // uses all eight segments: the first four fill bands 0 to 49 exactly, and the four
             // empty ones then stand at band 50 without being refused.
             f.blocks[0].deltbaie = true;
             f.blocks[0].deltbae = {1, 1};
             f.blocks[0].segments[0] = {{5, 0, 7}, {3, 2, 0}, {31, 1, 3}};
             f.blocks[0].segments[1] = {{0, 15, 4}, {0, 15, 5}, {0, 15, 6}, {0, 5, 2},
                                        {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0}};
         },
         0,
         [](const decoder_state& d) {
             for (int band = 0; band < 50; ++band) {
                 const int want0 = band == 8 || band == 9 ? -4 : band == 41 ? -1 : 0;
                 const int want1 = band < 15 ? 1 : band < 30 ? 2 : band < 45 ? 3 : -2;
                 EXPECT_EQ(d.fbw_alloc[0].deltba[band], want0) << band;
                 EXPECT_EQ(d.fbw_alloc[1].deltba[band], want1) << band;
             }
         }},
        {"a later segment past band 49",
         [](frame_desc& f) {
             // The first segment ends at band 44 and is valid; the second covers bands 45 to 50.
             // The limit has to hold for the running position, not for one segment alone.
             f.blocks[0].deltbaie = true;
             f.blocks[0].deltbae = {1, 0};
             f.blocks[0].segments[0] = {{30, 15, 1}, {0, 6, 1}};
         },
         1},
        {"zero-length segments may lie past band 49",
         [](frame_desc& f) {
             // The offsets take the position to 36 and then 67, but nothing is written there. Only
             // bands 3 and 4 change, by 2 for code 5.
             f.blocks[0].deltbaie = true;
             f.blocks[0].deltbae = {1, 0};
             f.blocks[0].segments[0] = {{3, 2, 5}, {31, 0, 0}, {31, 0, 0}};
         },
         0,
         [](const decoder_state& d) {
             EXPECT_EQ(d.fbw_alloc[0].deltba[3], 2);
             EXPECT_EQ(d.fbw_alloc[0].deltba[5], 0);
         }},
        {"D25 on an odd chbwcod rounds the group count up",
         [](frame_desc& f) {
             // Bins 1 to 75 at six per group need 12.5 groups, so 13 are sent. Their exponents run
             // to bin 78, beyond the channel's end at 76, and the check expects that spill to be
             // stored.
             f.blocks[0].chexpstr[0] = 2;
             f.blocks[0].chbwcod[0] = 1;  // endmant 76
             f.blocks[0].exp_groups[0].assign(13, flat);
         },
         0,
         [](const decoder_state& d) {
             EXPECT_EQ(d.endmant[0], 76);
             EXPECT_EQ(d.fbw_envelope[0].exp[78], 10);
         }},
        {"skipl 0",
         [](frame_desc& f) {
             f.blocks[0].skiple = true;
             f.blocks[0].skipl = 0;
         },
         0},
        {"skipl 511",
         [](frame_desc& f) {
             // The largest length the nine-bit field holds. The fill of ones would upset any later
             // read that did not pass over the skipped bytes.
             f.blocks[0].skiple = true;
             f.blocks[0].skipl = 511;
             f.blocks[0].skip_fill = 0xFF;
         },
         0},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame_desc f = plain();
        c.edit(f);
        // A new decoder for each case, as a refused block may leave its state half updated.
        session s;
        s.start(f);
        EXPECT_EQ(s.next(), c.result);
        if (c.check) c.check(*s.d);
    }
}

TEST(AudioBlock, StoresEverySideInformationField) {
    frame_desc f = plain(2, 1);
    block_desc& b = f.blocks[0];
    b.blksw = {1, 0};
    b.dithflag = {0, 1};
    b.dynrng[0] = 0x20;
    // Channel 1 coupled from bin 49 to 109; sub-bands 1 and 4 join their
    // neighbours, leaving three bands.
    couple(b, 0b10, 1, 3, 0b1001);
    b.phsflginu = 1;
    b.cplco[1].mstrcplco = 2;
    b.cplco[1].bands = {{15, 0}, {15, 8}, {1, 0}};
    b.phsflg = 0b100;
    // The fourth flag is set in the description but not sent, as coupling begins at bin 49; the
    // stored value must be 0b101.
    b.rematstr = true;
    b.rematflg = 0b1101;  // only three flags are sent below bin 49
    b.cplexpstr = 3;
    b.cplabsexp = 5;
    b.cpl_exp_groups.assign(cpl_exponent_groups(3, 1, 3), flat);
    // The reference is 2 x 5 = 10, giving 12, 11 and 11. In D45 each covers four bins, so bins 49
    // to 52 hold 12 and the rest hold 11.
    b.cpl_exp_groups[0] = exponent_group(2, -1, 0);
    b.chexpstr = {2, 1};
    b.chbwcod[0] = 12;
    b.exp_groups[0].assign(fbw_exponent_groups(2, 109), flat);
    // Channel 0 uses D25, in which each value serves two bins: 10 for bin 0, then 8, 8, 9, 9, 9,
    // 9.
    b.exp_groups[0][0] = exponent_group(-2, 1, 0);
    b.absexp[1] = 7;
    b.gainrng = {3, 1};
    b.sdcycod = 3;
    b.fdcycod = 2;
    b.sgaincod = 1;
    b.dbpbcod = 0;
    b.floorcod = 5;
    b.csnroffst = 20;
    b.cpl_fsnroffst = 3;
    b.cpl_fgaincod = 1;
    b.fsnroffst = {5, 6};
    b.fgaincod = {2, 7};
    b.lfe_fsnroffst = 9;
    b.lfe_fgaincod = 0;
    b.cplleake = true;
    b.cplfleak = 2;
    b.cplsleak = 5;
    b.deltbaie = true;
    b.cpl_deltbae = 1;
    b.cpl_segments = {{2, 3, 7}};
    // Channel 0 sends new segments while channel 1 sends code 2, which carries none, so its stored
    // deltba must be left as it is.
    b.deltbae = {1, 2};
    b.segments[0] = {{0, 1, 0}, {4, 2, 3}};
    b.skiple = true;
    b.skipl = 3;
    b.skip_fill = 0xFF;

    session s;
    // Written before the frame starts, so the check at the end also proves that starting a frame
    // does not clear it.
    s.d->fbw_alloc[1].deltba[7] = 3;  // not resent: must survive
    s.start(f);
    ASSERT_EQ(s.next(), 0);
    const decoder_state& d = *s.d;

    EXPECT_EQ(s.flags.blksw[0], 1);
    EXPECT_EQ(s.flags.blksw[1], 0);
    EXPECT_EQ(s.flags.dithflag[0], 0);
    EXPECT_EQ(s.flags.dithflag[1], 1);
    // The gain word 0x20 means 2.0, and the decoder stores the gain times twice the requested
    // level, which is 1.0 here.
    EXPECT_EQ(d.block_level, 2.0 * 2.0);

    EXPECT_EQ(d.chincpl, 0b10);
    EXPECT_EQ(d.phsflginu, 1);
    EXPECT_EQ(d.cpl_start, 49);
    EXPECT_EQ(d.cpl_end, 109);
    EXPECT_EQ(d.cpl_start_band, 35);
    EXPECT_EQ(d.cplbndstrc, 0b1001u);
    EXPECT_EQ(d.ncplbnd, 3);
    EXPECT_EQ(d.cplco[1][0], 0.0);
    EXPECT_EQ(d.cplco[1][1], 0x1p-19);  // 8 x 16384 x 2^-(15 + 6 + 15)
    EXPECT_EQ(d.cplco[1][2], -0x1p-5);  // 16 x 8192 x 2^-(15 + 6 + 1), negated
    EXPECT_EQ(d.rematflg, 0b101);

    EXPECT_EQ(d.endmant[0], 109);
    EXPECT_EQ(d.endmant[1], 49);
    const std::uint8_t exp0[8] = {10, 8, 8, 9, 9, 9, 9, 9};
    EXPECT_EQ(std::memcmp(d.fbw_envelope[0].exp, exp0, 8), 0);
    EXPECT_EQ(d.fbw_envelope[0].exp[108], 9);
    EXPECT_EQ(d.fbw_envelope[1].exp[0], 7);
    EXPECT_EQ(d.fbw_envelope[1].exp[48], 7);
    for (int k = 49; k < 61; ++k) EXPECT_EQ(d.cpl_envelope.exp[k], k < 53 ? 12 : 11) << k;
    EXPECT_EQ(d.cpl_envelope.exp[108], 11);

    // The five parameter codes are kept packed in one word, with sdcycod highest and floorcod in
    // the low three bits. Each channel's pair below is packed alike, with the fast gain in the low
    // three bits.
    EXPECT_EQ(d.bit_alloc_codes, (3 << 9) | (2 << 7) | (1 << 5) | (0 << 3) | 5);
    EXPECT_EQ(d.csnroffst, 20);
    EXPECT_EQ(d.cpl_alloc.fsnroffst_fgaincod, (3 << 3) | 1);
    EXPECT_EQ(d.fbw_alloc[0].fsnroffst_fgaincod, (5 << 3) | 2);
    EXPECT_EQ(d.fbw_alloc[1].fsnroffst_fgaincod, (6 << 3) | 7);
    EXPECT_EQ(d.lfe_alloc.fsnroffst_fgaincod, 9 << 3);
    // The leak codes are stored as 9 minus the code: 9 - 2 = 7 and 9 - 5 = 4.
    EXPECT_EQ(d.cpl_fastleak, 7);
    EXPECT_EQ(d.cpl_slowleak, 4);

    EXPECT_EQ(d.cpl_alloc.deltbae, 1);
    EXPECT_EQ(d.fbw_alloc[0].deltbae, 1);
    EXPECT_EQ(d.fbw_alloc[1].deltbae, 2);
    for (int band = 0; band < 50; ++band) {
        EXPECT_EQ(d.cpl_alloc.deltba[band], band >= 2 && band < 5 ? 4 : 0) << band;
        EXPECT_EQ(d.fbw_alloc[0].deltba[band], band == 0                ? -4
                                               : band == 5 || band == 6 ? -1
                                                                        : 0)
            << band;
    }
    EXPECT_EQ(d.fbw_alloc[1].deltba[7], 3);
}

constexpr std::nullopt_t none = std::nullopt;

// Words are signed 8-bit values. The top three bits are a power of two and the low five a
// fraction, so the gain is 2^x (32 + y) / 32: 0x7F gives 8 x 63 / 32 = 15.75 and -32 gives 0.5.
// Each block has two words, the second used in 1+1, and an empty one is not sent.
struct drc_case {
    std::string name;
    std::vector<std::array<std::optional<int>, 2>> words;  // per block
    bool enabled;
    std::vector<double> gain;  // in force after each block
    int acmod = 2;
};

// Uses both arguments unequally, so a lost data pointer or a gain that is not passed on changes
// the result.
double triple_plus_data(double gain, void* data) {
    return 3.0 * gain + *static_cast<double*>(data);
}

TEST(AudioBlock, DynamicRangeGain) {
    const drc_case cases[] = {
        {"unity, boost, cut, extremes",
         {{0x00, none}, {0x20, none}, {-32, none}, {0x7F, none}, {-128, none}, {0x1F, none}},
         true,
         {1.0, 2.0, 0.5, 15.75, 0.0625, 63.0 / 32.0}},
        {"no word keeps the previous level",
         {{none, none}, {0x20, none}, {none, none}, {-128, none}, {none, none}, {none, none}},
         true,
         {1.0, 2.0, 2.0, 0.0625, 0.0625, 0.0625}},
        {"switched off: words read, not applied",
         {{0x20, none}, {0x7F, none}, {none, none}, {-128, none}, {0x10, none}, {none, none}},
         false,
         {1.0, 1.0, 1.0, 1.0, 1.0, 1.0}},
        {"1+1: the second word wins",
         {{0x20, -32}, {0x20, none}, {none, 0x7F}, {none, none}, {-128, 0x00}, {none, none}},
         true,
         {0.5, 2.0, 15.75, 15.75, 1.0, 1.0},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame_desc f = plain(c.acmod);
        for (int blk = 0; blk < 6; ++blk) f.blocks[blk].dynrng = c.words[blk];
        session s;
        s.start(f, LAYOUT_2_0, 0.75);
        // A null callback switches the gain off. The words are still in the stream, so next goes
        // on checking that the reader passes over them.
        if (!c.enabled) decoder_set_drc(s.d, nullptr, nullptr);
        for (int blk = 0; blk < 6; ++blk) {
            ASSERT_EQ(s.next(), 0);
            // The requested level 0.75 doubled is 1.5, which scales each gain.
            EXPECT_EQ(s.d->block_level, c.gain[blk] * 1.5) << "block " << blk;
        }
    }

    // The callback sees the stream's gain and its result is used.
    frame_desc f = plain();
    f.blocks[0].dynrng[0] = -32;
    session s;
    s.start(f, LAYOUT_2_0);
    double data = 0.25;
    decoder_set_drc(s.d, triple_plus_data, &data);
    ASSERT_EQ(s.next(), 0);
    // The word gives 0.5, the callback makes it 1.75, and the doubled level of 1.0 brings it to
    // 3.5.
    EXPECT_EQ(s.d->block_level, 2.0 * (3.0 * 0.5 + 0.25));
}

// Rematrixing sends one flag per band below the coupling start.
TEST(AudioBlock, RematrixingFlagCount) {
    // The rematrixing bands start at bins 13, 25, 37 and 61, and a band gets a flag only if it
    // starts below coupling. cplbegf 0 starts at 37 and leaves two; 1 and 2 start at 49 and 61 and
    // leave three; from 3 on all four remain.
    struct {
        int cplbegf;  // -1: no coupling
        unsigned stored;
    } const cases[] = {{-1, 0b1111}, {0, 0b11}, {1, 0b111}, {2, 0b111}, {3, 0b1111}, {15, 0b1111}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cplbegf);
        frame_desc f = plain();
        if (c.cplbegf >= 0) couple(f.blocks[0], 3, c.cplbegf, 15);
        f.blocks[0].rematstr = true;
        f.blocks[0].rematflg = 0b1111;
        f.blocks[1].rematstr = false;  // flags reused
        session s;
        s.start(f);
        ASSERT_EQ(s.next(), 0);
        EXPECT_EQ(s.d->rematflg, c.stored);
        ASSERT_EQ(s.next(), 0);
        EXPECT_EQ(s.d->rematflg, c.stored);
    }
}

// Coordinates, phase flags and the coupling setup carry over from block to
// block and into the next frame until they are resent or switched off.
TEST(AudioBlock, CouplingReuseAndPhaseFlags) {
    frame_desc a = plain();
    couple(a.blocks[0], 0b11, 0, 2, 0b0110);  // bands {0}, {1, 2, 3}, {4}
    a.blocks[0].phsflginu = 1;
    // The master coordinate adds 3 to each band's exponent: {3, 5} becomes 21 x 8192 x 2^-(15 + 3
    // + 3). An exponent of 15 drops the implied 16 from the mantissa, so {15, 0} is exactly zero.
    a.blocks[0].cplco[0].mstrcplco = 1;
    a.blocks[0].cplco[0].bands = {{15, 0}, {15, 8}, {3, 5}};
    a.blocks[0].cplco[1].bands = {{0, 15}, {2, 0}, {14, 1}};
    a.blocks[0].phsflg = 0b001;
    // Block 1: only channel 0 resends; the phase flags still apply to 1.
    a.blocks[1].cplco[0] = {true, 0, {{0, 0}, {0, 0}, {0, 0}}};
    a.blocks[1].phsflg = 0b100;
    // Block 2: no coordinates, so no phase flags are sent.
    a.blocks[2].phsflg = 0b111;
    // Block 3: phase flags switched off with the same bands.
    couple(a.blocks[3], 0b11, 0, 2, 0b0110);
    // The range is the same as in block 0, so its coupling exponents can be reused. Channel 1
    // alone resends coordinates, and as phsflginu is now 0 the phase flags described below must
    // have no effect.
    a.blocks[3].cplexpstr = 0;
    a.blocks[3].cplco[0].cplcoe = false;
    a.blocks[3].cplco[1].bands = {{0, 0}, {0, 0}, {0, 0}};
    a.blocks[3].phsflg = 0b111;
    // Block 4: coupling off. Block 5: on again for channel 0 from bin 61.
    a.blocks[4].cplstre = true;
    couple(a.blocks[5], 0b01, 2, 1, 1);
    a.blocks[5].cplco[0].bands = {{0, 1}};
    // Next frame: the setup of block 5 is still in force.
    frame_desc b;
    // This frame sends no coupling strategy, so its one band of coordinates can only be understood
    // with the range kept from the previous frame.
    b.blocks[0].cplco[0] = {true, 3, {{15, 15}}};

    session s;
    s.start(a);
    ASSERT_EQ(s.next(), 0);
    // Band 0 is negative because block 0 sets its phase flag.
    const double c1[3] = {-31 * 8192 * 0x1p-15, 16 * 8192 * 0x1p-17, 17 * 8192 * 0x1p-29};
    EXPECT_EQ(s.d->cplbndstrc, 0b0110u);
    EXPECT_EQ(s.d->ncplbnd, 3);
    EXPECT_EQ(s.d->cplco[0][0], 0.0);
    EXPECT_EQ(s.d->cplco[0][1], 8 * 16384 * 0x1p-33);
    EXPECT_EQ(s.d->cplco[0][2], 21 * 8192 * 0x1p-21);
    for (int band = 0; band < 3; ++band) EXPECT_EQ(s.d->cplco[1][band], c1[band]) << band;

    ASSERT_EQ(s.next(), 0);
    for (int band = 0; band < 3; ++band) EXPECT_EQ(s.d->cplco[0][band], 4.0) << band;
    // Channel 1 resent nothing, so the new flags act on its stored coordinates: band 0 has a clear
    // flag and keeps its negative sign, while band 2 is negated.
    EXPECT_EQ(s.d->cplco[1][0], c1[0]);
    EXPECT_EQ(s.d->cplco[1][2], -c1[2]);

    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(s.d->cplco[1][0], c1[0]);
    EXPECT_EQ(s.d->cplco[1][2], -c1[2]);

    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(s.d->phsflginu, 0);
    for (int band = 0; band < 3; ++band) EXPECT_EQ(s.d->cplco[1][band], 4.0) << band;

    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(s.d->chincpl, 0);

    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(s.d->chincpl, 0b01);
    EXPECT_EQ(s.d->ncplbnd, 1);
    EXPECT_EQ(s.d->cplco[0][0], 17 * 8192 * 0x1p-15);

    s.start(b);
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(s.d->cpl_start, 61);
    EXPECT_EQ(s.d->cplco[0][0], 15 * 16384 * 0x1p-39);
}

// Which bap arrays a block recomputes, with which arguments, and the
// all-zero-SNR shortcut.
TEST(AudioBlock, BitAllocationFollowsTheMask) {
    // Channel 0 runs to bin 133 and channel 1 is coupled from bin 73 to 145. Each later block
    // changes one kind of field, so that the set of recomputed channels shows what the change
    // touched.
    frame_desc f = plain(2, 1);
    couple(f.blocks[0], 0b10, 3, 9);
    f.blocks[0].cplabsexp = 5;
    f.blocks[0].chbwcod[0] = 20;
    f.blocks[0].exp_groups[0].assign(fbw_exponent_groups(1, 133), flat);
    f.blocks[0].csnroffst = 30;
    f.blocks[0].cpl_fsnroffst = 4;
    f.blocks[0].fsnroffst = {2, 7};
    f.blocks[0].cplleake = true;
    f.blocks[0].cplfleak = 1;
    f.blocks[0].cplsleak = 6;
    f.blocks[2].cplleake = true;  // block 2: only the coupling channel
    f.blocks[2].cplfleak = 7;
    f.blocks[3].chexpstr[0] = 2;  // block 3: only channel 0
    f.blocks[3].chbwcod[0] = 0;
    f.blocks[3].absexp[0] = 15;
    // Twelve D25 groups cover bins 1 to 72. Eleven of them fall by one each, from 15 down to 4,
    // and the last is flat, so every exponent stays in range.
    f.blocks[3].exp_groups[0].assign(fbw_exponent_groups(2, 73), exponent_group(0, 0, -1));
    f.blocks[3].exp_groups[0].back() = flat;
    f.blocks[4].snroffste = true;  // block 4: every SNR offset 0
    f.blocks[5].baie = true;       // block 5: SNR still 0

    session s;
    // Stands for an old setting; block 0 sends no delta information and must reset it to 2.
    s.d->lfe_alloc.deltbae = 1;
    s.start(f);

    // A bap runs from 0 to 15, so 99 can only mean that the entry was not written.
    constexpr std::int8_t sentinel = 99;
    const auto fill = [&] {
        std::memset(s.d->cpl_envelope.bap, sentinel, 256);
        for (auto& e : s.d->fbw_envelope) std::memset(e.bap, sentinel, 256);
        std::memset(s.d->lfe_envelope.bap, sentinel, 256);
    };
    // Compares one channel's bap over its bins with a direct computation,
    // or with the sentinel when it must be untouched.
    const auto expect = [&](const char* what, const channel_envelope& got, bool recomputed,
                            const alloc_params& alloc, int band, int start, int end, int fast,
                            int slow) {
        SCOPED_TRACE(what);
        // Copied from the decoder's result so that the direct computation starts from the same
        // exponents; only the bap array is replaced.
        channel_envelope want = got;
        std::memset(want.bap, sentinel, 256);
        if (recomputed) compute_bap(s.d, &alloc, band, start, end, fast, slow, &want);
        int nonzero = 0;
        for (int k = start; k < end; ++k) {
            EXPECT_EQ(got.bap[k], want.bap[k]) << "bin " << k;
            if (recomputed) {
                EXPECT_NE(got.bap[k], sentinel) << "bin " << k;
            }
            nonzero += got.bap[k] != 0;
        }
        // Guards against a comparison of two all-zero arrays, which would prove nothing.
        EXPECT_GT(nonzero, 0);
    };
    const auto check = [&](bool cpl, bool ch0, bool ch1, bool lfe) {
        const decoder_state& d = *s.d;
        // The coupling channel starts at its own band with its leaks scaled by 256; the other
        // channels start at band 0 with both leaks at zero.
        expect("coupling", d.cpl_envelope, cpl, d.cpl_alloc, d.cpl_start_band, d.cpl_start,
               d.cpl_end, d.cpl_fastleak * 256, d.cpl_slowleak * 256);
        expect("channel 0", d.fbw_envelope[0], ch0, d.fbw_alloc[0], 0, 0, d.endmant[0], 0, 0);
        expect("channel 1", d.fbw_envelope[1], ch1, d.fbw_alloc[1], 0, 0, d.endmant[1], 0, 0);
        expect("LFE", d.lfe_envelope, lfe, d.lfe_alloc, 0, 0, 7, 0, 0);
    };

    fill();
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(s.d->lfe_alloc.deltbae, 2);
    check(true, true, true, true);

    fill();
    ASSERT_EQ(s.next(), 0);
    check(false, false, false, false);

    fill();
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(s.d->cpl_fastleak, 2);
    check(true, false, false, false);

    fill();
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(s.d->endmant[0], 73);
    check(false, true, false, false);

    for (int blk = 4; blk < 6; ++blk) {
        SCOPED_TRACE(blk);
        fill();
        ASSERT_EQ(s.next(), 0);
        // Looks at all 256 entries, not just the channel's bins, as the shortcut is expected to
        // clear whole arrays.
        const auto zero = [](const channel_envelope& e) {
            for (int k = 0; k < 256; ++k)
                if (e.bap[k] != 0) return false;
            return true;
        };
        EXPECT_TRUE(zero(s.d->cpl_envelope));
        EXPECT_TRUE(zero(s.d->fbw_envelope[0]));
        EXPECT_TRUE(zero(s.d->fbw_envelope[1]));
        EXPECT_TRUE(zero(s.d->lfe_envelope));
        EXPECT_EQ(s.d->fbw_envelope[2].bap[0], sentinel);  // beyond nfchans
    }

    // A non-zero LFE offset alone is enough to run the allocation.
    frame_desc g;
    g.lfeon = 1;
    g.blocks[0].lfeexpstr = 1;
    g.blocks[0].lfe_absexp = 0;
    g.blocks[0].lfe_exp_groups = {flat, flat};
    g.blocks[0].snroffste = true;
    g.blocks[0].lfe_fsnroffst = 15;
    g.blocks[0].lfe_fgaincod = 7;  // the largest fast gain lowers the masking curve most
    s.start(g);
    fill();
    ASSERT_EQ(s.next(), 0);
    expect("LFE alone", s.d->lfe_envelope, true, s.d->lfe_alloc, 0, 0, 7, 0, 0);
}

}  // namespace
}  // namespace ombrel
