// Whole blocks through the public calls, on frames built for the purpose:
// the two orders of mixing and transforming, the dropped channel of a 1+1
// stream, rematrixing by band, and an LFE channel that is read but not
// delivered.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/decoder_state.h"
#include "support/frame_builder.h"

namespace ombrel {
namespace {

using test::built_frame;
using test::exponent_group;
using test::frame_builder;
using test::frame_desc;

constexpr int block_size = 256;
constexpr int nfchans_of[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr int cpl_chan = 5;  // channel index of the coupling channel for mantissa values
constexpr int lfe_chan = 6;

struct decoder_deleter {
    void operator()(decoder_state* d) const { decoder_destroy(d); }
};
using decoder_ptr = std::unique_ptr<decoder_state, decoder_deleter>;

// Block 0 sends constant exponents for every channel (and LFE) and the given
// SNR offsets; later blocks reuse them.
void send_exponents(frame_desc& f, const std::array<int, 5>& chbwcod,
                    const std::array<int, 5>& absexp, int csnroffst, int fsnroffst,
                    int lfe_absexp = 0, int lfe_fsnroffst = 0) {
    auto& b = f.blocks[0];
    for (int ch = 0; ch < nfchans_of[f.acmod]; ++ch) {
        b.chexpstr[ch] = 1;
        b.chbwcod[ch] = chbwcod[ch];
        b.absexp[ch] = absexp[ch];
        b.exp_groups[ch] = std::vector<int>(test::fbw_exponent_groups(1, 73 + 3 * chbwcod[ch]),
                                            exponent_group(0, 0, 0));
        b.fsnroffst[ch] = fsnroffst;
    }
    if (f.lfeon) {
        b.lfeexpstr = 1;
        b.lfe_absexp = lfe_absexp;
        b.lfe_exp_groups = {exponent_group(0, 0, 0), exponent_group(0, 0, 0)};
        b.lfe_fsnroffst = lfe_fsnroffst;
    }
    b.baie = b.snroffste = true;
    b.csnroffst = csnroffst;
}

// Value of one mantissa with `bits` bits (two's complement), by block,
// channel (0..4, cpl_chan, lfe_chan) and bin.
using mantissa_value = std::function<int(int blk, int chan, int bin, int bits)>;

// Fills in the mantissas of every block: the side information is parsed by
// the decoder itself to learn each bin's quantiser, then every bin with a
// plain fraction gets `value` and every other bin the code of level 0.
built_frame build_with_mantissas(frame_builder& builder, frame_desc f,
                                 const mantissa_value& value) {
    frame_builder probe = builder;  // the builder carries coupling state along
    const built_frame bare = probe.build_frame(f);
    decoder_ptr d(decoder_create(0));
    int flags = f.acmod;
    audio_sample level = 1.0;
    EXPECT_EQ(decoder_start_frame(d.get(), bare.bytes.data(), &flags, &level, 0.0), 0);
    const int nfchans = nfchans_of[f.acmod];
    for (int blk = 0; blk < 6; ++blk) {
        block_flags bf;
        EXPECT_EQ(read_block_side_info(d.get(), &bf), 0) << "block " << blk;
        auto& out = f.blocks[blk].mantissas;
        out.clear();
        int pending_3 = 0, pending_5 = 0, pending_11 = 0;
        auto emit = [&](int chan, int bin, int bap) {
            switch (bap) {
                case 0:
                    break;
                case -1:
                    if (pending_3-- > 0) break;
                    out.push_back({13, 5});  // three zeros
                    pending_3 = 2;
                    break;
                case -2:
                    if (pending_5-- > 0) break;
                    out.push_back({62, 7});
                    pending_5 = 2;
                    break;
                case -3:
                    if (pending_11-- > 0) break;
                    out.push_back({60, 7});
                    pending_11 = 1;
                    break;
                case 3:
                    out.push_back({3, 3});
                    break;
                case 4:
                    out.push_back({7, 4});
                    break;
                default: {
                    const int v = value(blk, chan, bin, bap);
                    EXPECT_LT(std::abs(v), 1 << (bap - 1));
                    out.push_back({static_cast<std::uint32_t>(v) & ((1u << bap) - 1), bap});
                }
            }
        };
        bool coupling_sent = false;
        for (int ch = 0; ch < nfchans; ++ch) {
            for (int k = 0; k < d->endmant[ch]; ++k) emit(ch, k, d->fbw_envelope[ch].bap[k]);
            if ((d->chincpl >> ch & 1) && !coupling_sent) {
                coupling_sent = true;
                for (int k = d->cpl_start; k < d->cpl_end; ++k)
                    emit(cpl_chan, k, d->cpl_envelope.bap[k]);
            }
        }
        if (d->lfeon)
            for (int k = 0; k < 7; ++k) emit(lfe_chan, k, d->lfe_envelope.bap[k]);
    }
    return builder.build_frame(f);
}

using block_samples = std::array<audio_sample, 6 * block_size>;

// Decodes one frame, checking after each block that the reader stands at the
// first bit of the next one.
std::vector<block_samples> decode_frame(decoder_state* d, const built_frame& frame, int flags,
                                        audio_sample bias,
                                        const std::function<void(int blk)>& after = nullptr) {
    audio_sample level = 1.0;
    EXPECT_EQ(decoder_start_frame(d, frame.bytes.data(), &flags, &level, bias), 0);
    std::vector<block_samples> out(6);
    for (int blk = 0; blk < 6; ++blk) {
        EXPECT_EQ(decoder_next_block(d), 0) << "block " << blk;
        if (blk < 5) {
            EXPECT_EQ(test::reader_bit_position(d), frame.block_start[blk + 1]);
        }
        std::copy(decoder_sample_buffer(d), decoder_sample_buffer(d) + 6 * block_size,
                  out[blk].begin());
        if (after) after(blk);
    }
    return out;
}

const audio_sample* channel(const block_samples& b, int ch) {
    return b.data() + ch * block_size;
}

TEST(BlockOutput, StereoFromFiveChannelsAcrossBlockSwitches) {
    // Per block: block switch flags of L, C, R, LS, RS, the order of work it
    // must take (1: mix first) and so the state of the overlap afterwards.
    struct block_case {
        std::array<int, 5> blksw;
        int delay_downmixed;
    };
    const block_case blocks[6] = {
        {{0, 0, 0, 0, 0}, 1}, {{0, 1, 0, 0, 0}, 0}, {{0, 0, 0, 0, 0}, 1},
        {{1, 1, 1, 1, 1}, 1}, {{0, 0, 0, 0, 0}, 1}, {{1, 0, 1, 1, 1}, 0},
    };
    for (int surmixlev : {1, 2}) {  // surround level 0.5, and 0 (surrounds unused)
        SCOPED_TRACE(testing::Message() << "surmixlev " << surmixlev);
        const double c = 0.5946035575013605, s = surmixlev == 1 ? 0.5 : 0.0;
        frame_desc f;
        f.acmod = 7;
        f.cmixlev = 1;
        f.surmixlev = surmixlev;
        send_exponents(f, {0, 10, 20, 5, 15}, {3, 4, 5, 6, 7}, 0, 0);  // dither only
        // All but the centre coupled from bin 73 to 133, in five bands.
        auto& b0 = f.blocks[0];
        b0.cplstre = b0.cplinu = true;
        b0.chincpl = 0b11101;
        b0.cplbegf = 3;
        b0.cplendf = 5;
        for (int ch : {0, 2, 3, 4}) {
            b0.cplco[ch].cplcoe = true;
            b0.cplco[ch].bands = {{1, ch}, {2, 5}, {0, 7 + ch}, {3, 1}, {1, 15}};
            b0.exp_groups[ch] =
                std::vector<int>(test::fbw_exponent_groups(1, 73), exponent_group(0, 0, 0));
        }
        b0.cplexpstr = 1;
        b0.cplabsexp = 2;
        b0.cpl_exp_groups =
            std::vector<int>(test::cpl_exponent_groups(1, 3, 5), exponent_group(0, 0, 0));
        b0.cplleake = true;
        for (int blk = 0; blk < 6; ++blk) {
            f.blocks[blk].blksw = blocks[blk].blksw;
            f.blocks[blk].dithflag = {1, 1, 1, 1, 1};
        }
        frame_builder builder;
        const built_frame frame = builder.build_frame(f);

        decoder_ptr full(decoder_create(0)), stereo(decoder_create(0));
        for (int repeat = 0; repeat < 2; ++repeat) {
            const auto x = decode_frame(full.get(), frame, LAYOUT_3_2, 0.0);
            std::array<audio_sample, 3 * block_size> surround_delay{};
            const auto y = decode_frame(stereo.get(), frame, LAYOUT_2_0, 384.0, [&](int blk) {
                EXPECT_EQ(stereo->delay_downmixed, blocks[blk].delay_downmixed) << "block " << blk;
                // Mixing first transforms only the two output channels, so
                // the overlap of C (after expansion), LS and RS rests.
                const audio_sample* delay = stereo->samples + 6 * block_size + 2 * block_size;
                if (blk == 2 || blk == 3 || blk == 4) {
                    for (int i = 0; i < 3 * block_size; ++i)
                        ASSERT_EQ(delay[i], surround_delay[i]) << "block " << blk;
                }
                std::copy(delay, delay + 3 * block_size, surround_delay.begin());
            });
            for (int blk = 0; blk < 6; ++blk) {
                const audio_sample *l = channel(x[blk], 0), *cc = channel(x[blk], 1),
                                   *r = channel(x[blk], 2), *ls = channel(x[blk], 3),
                                   *rs = channel(x[blk], 4);
                double loudest = 0;
                for (int k = 0; k < block_size; ++k) {
                    loudest = std::fmax(loudest, std::fabs(l[k]));
                    ASSERT_NEAR(channel(y[blk], 0)[k], l[k] + c * cc[k] + s * ls[k] + 384, 1e-10)
                        << "repeat " << repeat << " block " << blk << " sample " << k;
                    ASSERT_NEAR(channel(y[blk], 1)[k], r[k] + c * cc[k] + s * rs[k] + 384, 1e-10)
                        << "repeat " << repeat << " block " << blk << " sample " << k;
                }
                EXPECT_GT(loudest, 1e-3) << "the frame carries a signal";
            }
        }
    }
}

TEST(BlockOutput, OneChannelOfDualStream) {
    frame_desc f;
    f.acmod = 0;
    send_exponents(f, {30, 40, 0, 0, 0}, {2, 3, 0, 0, 0}, 0, 0);
    const std::array<int, 5> blksw[6] = {{0, 0}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 0}};
    for (int blk = 0; blk < 6; ++blk) {
        f.blocks[blk].blksw = blksw[blk];
        f.blocks[blk].dithflag = {1, 1};
    }
    frame_builder builder;
    const built_frame frame = builder.build_frame(f);

    decoder_ptr both(decoder_create(0));
    const auto x = decode_frame(both.get(), frame, LAYOUT_DUAL, 384.0);
    for (int kept : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "kept channel " << kept);
        decoder_ptr one(decoder_create(0));
        // The dropped channel is never transformed: whenever the samples are
        // mixed after the transform, its overlap slot keeps what it held.
        const audio_sample* dropped_delay = one->samples + 6 * block_size + (1 - kept) * block_size;
        std::array<audio_sample, block_size> before{};
        const auto y = decode_frame(
            one.get(), frame, kept ? LAYOUT_SECOND : LAYOUT_FIRST, 384.0, [&](int blk) {
                if (blksw[blk][0] != blksw[blk][1]) {
                    for (int i = 0; i < block_size; ++i)
                        ASSERT_EQ(dropped_delay[i], before[i]) << "block " << blk;
                }
                std::copy(dropped_delay, dropped_delay + block_size, before.begin());
            });
        for (int blk = 0; blk < 6; ++blk) {
            const bool mixed_after = blksw[blk][0] != blksw[blk][1];
            for (int k = 0; k < block_size; ++k) {
                ASSERT_EQ(channel(y[blk], 0)[k], channel(x[blk], kept)[k]) << "block " << blk;
                // The dropped channel is filled with the bias, not transformed.
                if (mixed_after && kept == 0) {
                    ASSERT_EQ(channel(y[blk], 1)[k], 384.0);
                }
            }
        }
    }
}

// The same coefficients reached by rematrixing and by sending them directly
// must give the same samples bit for bit (all sums here are exact).
TEST(BlockOutput, RematrixingByBand) {
    struct remat_case {
        unsigned rematflg;
        int cplbegf;  // -1: no coupling
        int end;      // where rematrixing must stop
    };
    const remat_case cases[] = {
        {0b0101, -1, 253}, {0b1010, -1, 253},
        {0b111, 2, 61},  // coupling from bin 61, the end of band 2
        {0b111, 1, 49},  // coupling from bin 49, inside band 2
        {0b11, 0, 37},
    };
    static constexpr int band_end[4] = {25, 37, 61, 253};
    auto in_flagged_band = [](unsigned flags, int k, int end) {
        if (k < 13 || k >= end) return false;
        int band = 0;
        while (k >= band_end[band]) ++band;
        return ((flags >> band) & 1) != 0;
    };
    for (const auto& rc : cases) {
        SCOPED_TRACE(testing::Message() << "rematflg " << rc.rematflg << " cplbegf " << rc.cplbegf);
        frame_desc f;
        f.acmod = 2;
        send_exponents(f, {60, 60, 0, 0, 0}, {0, 0, 0, 0, 0}, 40, 10);
        auto& b0 = f.blocks[0];
        if (rc.cplbegf >= 0) {
            const int cplendf = rc.cplbegf;  // three sub-bands
            b0.cplstre = b0.cplinu = true;
            b0.chincpl = 3;
            b0.cplbegf = rc.cplbegf;
            b0.cplendf = cplendf;
            for (int ch = 0; ch < 2; ++ch) {
                b0.cplco[ch].cplcoe = true;
                b0.cplco[ch].bands = {{1, 3}, {2, 5}, {0, 7}};
            }
            b0.cplexpstr = 1;
            b0.cplabsexp = 0;
            b0.cpl_exp_groups = std::vector<int>(test::cpl_exponent_groups(1, rc.cplbegf, cplendf),
                                                 exponent_group(0, 0, 0));
            b0.cpl_fsnroffst = 10;
            b0.cplleake = true;
            for (int ch = 0; ch < 2; ++ch)  // coupled channels end where coupling starts
                b0.exp_groups[ch] = std::vector<int>(
                    test::fbw_exponent_groups(1, 37 + 12 * rc.cplbegf), exponent_group(0, 0, 0));
        }
        // Blocks 1..5 drop every mantissa, so the frame stays small.
        for (int blk = 1; blk < 6; ++blk) {
            f.blocks[blk].snroffste = true;
            f.blocks[blk].csnroffst = 0;
        }

        auto a = [](int k, int bits) { return (k % 7 + 1) << (bits - 5); };
        auto b = [](int k, int bits) { return (k % 5 - 2) << (bits - 5); };
        frame_desc sent = f, direct = f;
        sent.blocks[0].rematstr = direct.blocks[0].rematstr = true;
        sent.blocks[0].rematflg = rc.rematflg;
        direct.blocks[0].rematflg = 0;

        int fractions = 0;  // bins of the two channels that carry a value
        frame_builder sb, db;
        const built_frame with_remat =
            build_with_mantissas(sb, sent, [&](int, int ch, int k, int bits) {
                if (ch < 2) ++fractions;
                return ch == 0 ? a(k, bits) : ch == 1 ? b(k, bits) : a(k, bits) - b(k, bits);
            });
        const built_frame without =
            build_with_mantissas(db, direct, [&](int, int ch, int k, int bits) {
                if (ch > 1) return a(k, bits) - b(k, bits);
                if (!in_flagged_band(rc.rematflg, k, rc.end))
                    return ch == 0 ? a(k, bits) : b(k, bits);
                return ch == 0 ? a(k, bits) + b(k, bits) : a(k, bits) - b(k, bits);
            });
        ASSERT_GT(fractions, 2 * (rc.end - 13)) << "most bins carry a value";

        decoder_ptr d1(decoder_create(0)), d2(decoder_create(0));
        const auto x = decode_frame(d1.get(), with_remat, LAYOUT_2_0, 0.0);
        const auto y = decode_frame(d2.get(), without, LAYOUT_2_0, 0.0);
        EXPECT_EQ(d1->endmant[0], rc.end);
        for (int blk = 0; blk < 6; ++blk)
            for (int i = 0; i < 2 * block_size; ++i)
                ASSERT_EQ(x[blk][i], y[blk][i]) << "block " << blk << " sample " << i;
    }
}

TEST(BlockOutput, LfeReadWhetherOrNotDelivered) {
    frame_desc f;
    f.acmod = 7;
    f.lfeon = 1;
    // Quiet full-bandwidth channels get no mantissa bits; the loud LFE does.
    send_exponents(f, {0, 0, 0, 0, 0}, {15, 15, 15, 15, 15}, 20, 0, 0, 15);
    for (int ch = 0; ch < 5; ++ch) f.blocks[0].exp_groups[ch][0] = exponent_group(2, 2, 2);
    for (auto& blk : f.blocks) blk.dithflag = {1, 1, 1, 1, 1};
    frame_builder builder;
    const built_frame frame =
        build_with_mantissas(builder, f, [](int blk, int chan, int k, int bits) {
            return chan == lfe_chan ? ((k + blk) % 5 - 2) << (bits - 3) : 1;
        });

    decoder_ptr with(decoder_create(0)), without(decoder_create(0));
    const auto x = decode_frame(with.get(), frame, LAYOUT_3_2 | FLAG_LFE, 384.0);
    int lfe_coded = 0;
    for (int k = 0; k < 7; ++k) lfe_coded += with->lfe_envelope.bap[k] != 0;
    ASSERT_GE(lfe_coded, 5) << "the LFE carries mantissa bits";
    const auto y = decode_frame(without.get(), frame, LAYOUT_3_2, 384.0);
    for (int blk = 0; blk < 6; ++blk) {
        int lfe_moves = 0;
        for (int k = 0; k < block_size; ++k) lfe_moves += channel(x[blk], 0)[k] != 384.0;
        EXPECT_GT(lfe_moves, 100) << "block " << blk;
        for (int i = 0; i < 5 * block_size; ++i)
            ASSERT_EQ(x[blk][block_size + i], y[blk][i]) << "block " << blk;
    }
}

}  // namespace
}  // namespace ombrel
