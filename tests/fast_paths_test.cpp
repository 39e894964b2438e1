// The decoder's fast paths against straightforward versions of the same
// steps: identical results, bit for bit, on the same random inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "decoder/bit_allocation_tables.h"
#include "decoder/bit_reader.h"
#include "decoder/decoder.h"
#include "decoder/decoder_state.h"
#include "decoder/dither.h"
#include "decoder/mantissas.h"
#include "decoder/quantizer_tables.h"
#include "decoder/tables.h"
#include "decoder/transform.h"
#include "support/plain_transform.h"

namespace ombrel {
namespace {

std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
}

decoder_state reader_over(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    decoder_state s{};
    s.frame_start = bytes.data();
    s.frame_end = bytes.data() + bytes.size();
    bits_attach(&s, bytes.data() + offset);
    return s;
}

void expect_same_reader(const decoder_state& a, const decoder_state& b) {
    EXPECT_EQ(a.word_ptr, b.word_ptr);
    EXPECT_EQ(a.word_offset, b.word_offset);
    EXPECT_EQ(a.current_word, b.current_word);
    EXPECT_EQ(a.bits_left, b.bits_left);
}

// The local cursor reads what the state's reader reads and, handed back,
// leaves the state exactly as the state's reader does, also past the end.
TEST(FastPaths, BitCursorReadsLikeTheStateReader) {
    std::mt19937 rng(11);
    for (std::size_t length : {4u, 5u, 6u, 7u, 9u, 64u, 131u}) {
        const auto bytes = random_bytes(rng, length);
        for (std::size_t offset = 0; offset < 4; ++offset) {
            decoder_state plain = reader_over(bytes, offset);
            decoder_state fast = plain;
            bit_cursor cursor = bits_take(&fast);
            for (int i = 0; i < 200; ++i) {
                const unsigned n = std::uniform_int_distribution<unsigned>(1, 32)(rng);
                if (rng() & 1)
                    ASSERT_EQ(bits_read_signed(cursor, n), bits_read_signed(&plain, n));
                else
                    ASSERT_EQ(bits_read(cursor, n), bits_read(&plain, n));
                if (i % 7 == 0) {  // hand back and take again now and then
                    bits_give(&fast, cursor);
                    expect_same_reader(fast, plain);
                    cursor = bits_take(&fast);
                }
            }
            bits_give(&fast, cursor);
            expect_same_reader(fast, plain);
        }
    }
}

// The register stepped value by value, as the plain loops draw it.
struct plain_dither {
    unsigned r;
    int next() {
        r = dither_step(r);
        return dither_value(r);
    }
};

// Values read along the cycle equal the register stepped value by value,
// from the start, from places set from outside (the last place among them),
// across the cycle's end, and hand the register back where stepping leaves it.
TEST(FastPaths, DitherCycleEqualsTheRegisterStepped) {
    decoder_state fast{};
    plain_dither plain{1};
    const auto draw = [&](int n) {
        const std::int16_t* p = dither_take(&fast);
        for (int i = 0; i < n; ++i) ASSERT_EQ(*++p, plain.next()) << i;
        dither_give(&fast, p);
        ASSERT_EQ(dither_register(&fast), plain.r);
    };
    for (int n : {0, 1, 7, 253, dither_cycle_margin}) draw(n);
    for (int start : {0x8000, 0x1234, dither_period - 1}) {
        fast.dither_position = static_cast<std::uint16_t>(start);
        plain.r = dither_register(&fast);
        for (int n : {5, dither_cycle_margin}) draw(n);
    }
    // Once round the whole cycle and a little more, in calls of the largest size.
    fast.dither_position = 1;
    plain.r = 0x0100;
    for (int drawn = 0; drawn < dither_period + 3000; drawn += dither_cycle_margin)
        draw(dither_cycle_margin);
}

// The straightforward dequantisation: one reader call and one dither call
// per bin, straight on the decoder state.
namespace plain_mantissas {

namespace q = quantizer_tables;

double bin_value(decoder_state* s, mantissa_groups& g, int c) {
    switch (c) {
        case -1: {
            if (g.count_3 >= 0) return g.pending[g.count_3--];
            const unsigned code = bits_read(s, 5);
            g.pending[0] = q::three_third[code];
            g.pending[1] = q::three_second[code];
            g.count_3 = 1;
            return q::three_first[code];
        }
        case -2: {
            if (g.count_5 >= 0) return g.pending[2 + g.count_5--];
            const unsigned code = bits_read(s, 7);
            g.pending[2] = q::five_third[code];
            g.pending[3] = q::five_second[code];
            g.count_5 = 1;
            return q::five_first[code];
        }
        case -3: {
            if (g.held_11 == 0) {
                g.held_11 = -1;
                return g.pending[4];
            }
            const unsigned code = bits_read(s, 7);
            g.pending[4] = q::eleven_second[code];
            g.held_11 = 0;
            return q::eleven_first[code];
        }
        case 3:
            return q::seven_level[bits_read(s, 3)];
        case 4:
            return q::fifteen_level[bits_read(s, 4)];
        default: {
            const std::int32_t v = bits_read_signed(s, static_cast<unsigned>(c));
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << (16 - c));
        }
    }
}

void channel(decoder_state* s, plain_dither& reg, audio_sample* out, const channel_envelope* env,
             mantissa_groups* g, audio_sample gain, int dither, int end) {
    for (int k = 0; k < end; ++k) {
        const int c = env->bap[k];
        const audio_sample f = gain * scale_table[env->exp[k]];
        if (c == 0)
            out[k] = dither ? reg.next() * f : 0.0;
        else
            out[k] = bin_value(s, *g, c) * f;
    }
}

void coupling(decoder_state* s, plain_dither& reg, int nfchans, const audio_sample* gains,
              audio_sample* channel0, mantissa_groups* g, const std::uint8_t* dithflags) {
    unsigned structure = s->cplbndstrc;
    int narrow = s->cpl_narrow;  // leading 6-bin sub-bands
    int band = 0;
    for (int bin = s->cpl_start; bin < s->cpl_end;) {
        int band_end = bin + (narrow-- > 0 ? 6 : 12);
        while (structure & 1u) {
            structure >>= 1;
            band_end += narrow-- > 0 ? 6 : 12;
        }
        structure >>= 1;
        for (int k = bin; k < band_end; ++k) {
            const int c = s->cpl_envelope.bap[k];
            const audio_sample sc = scale_table[s->cpl_envelope.exp[k]];
            const audio_sample x = c == 0 ? 0.0 : bin_value(s, *g, c) * sc;
            for (int ch = 0; ch < nfchans; ++ch) {
                if (!(s->chincpl & (1u << ch))) continue;
                const audio_sample bg = gains[ch] * s->cplco[ch][band];
                channel0[256 * ch + k] = c != 0          ? x * bg
                                         : dithflags[ch] ? bg * sc * reg.next()
                                                         : 0.0;
            }
        }
        band += 1;
        bin = band_end;
    }
}

}  // namespace plain_mantissas

// Codes in runs, as real allocations have them, with every kind present.
void random_envelope(std::mt19937& rng, channel_envelope* env) {
    static constexpr std::int8_t codes[] = {0, 0, 0, 0, -1, -2, -3, 3, 4, 5, 6, 7, 9, 12, 14, 16};
    int k = 0;
    while (k < 256) {
        const int run = 1 + static_cast<int>(rng() % 12);
        const std::int8_t c = codes[rng() % 16];
        for (int i = 0; i < run && k < 256; ++i, ++k) {
            env->bap[k] = c;
            env->exp[k] = static_cast<std::uint8_t>(rng() % 25);
        }
    }
}

// The dither register anywhere in its cycle, the reader on the bytes from
// one of the first four.
void place_reader(std::mt19937& rng, const std::vector<std::uint8_t>& bytes, decoder_state* s) {
    s->dither_position = static_cast<std::uint16_t>(rng() % dither_period);
    s->frame_start = bytes.data();
    s->frame_end = bytes.data() + bytes.size();
    bits_attach(s, bytes.data() + rng() % 4);
}

// Some of the channels coupled, over a random range and band structure, with
// random coordinates and coupling-channel envelope.
void random_coupling(std::mt19937& rng, int nfchans, decoder_state* s) {
    s->chincpl = nfchans > 1 ? static_cast<std::uint8_t>(rng() & ((1u << nfchans) - 1)) : 0;
    // One range in four starts below bin 37 with 6-bin sub-bands up to there,
    // as enhanced coupling may.
    const bool low = rng() % 4 == 0;
    const int first = low ? 37 : 37 + 12 * static_cast<int>(rng() % 8);
    const int narrow = low ? static_cast<int>(1 + rng() % 4) : 0;
    s->cpl_narrow = static_cast<std::uint8_t>(narrow);
    s->cpl_start = static_cast<std::uint8_t>(first - 6 * narrow);
    s->cpl_end = static_cast<std::uint8_t>(
        std::min(253, first + 12 * static_cast<int>((low ? 0 : 1) + rng() % 12)));
    const int subbands = narrow + (s->cpl_end - first) / 12;
    s->cplbndstrc = static_cast<std::uint32_t>(rng()) & ((1u << (subbands - 1)) - 1);
    for (auto& row : s->cplco)
        for (auto& v : row) v = std::uniform_real_distribution<double>(-2, 2)(rng);
    random_envelope(rng, &s->cpl_envelope);
}

// Whole blocks: up to five channels, some coupled, sharing the group state,
// then the LFE; every output bin, the reader, the register and the groups
// must come out the same.
TEST(FastPaths, DequantizationEqualsThePlainLoops) {
    std::mt19937 rng(12);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const auto bytes = random_bytes(rng, 1500 + rng() % 2000);
        decoder_state s{};
        const int nfchans = 1 + static_cast<int>(rng() % 5);
        random_coupling(rng, nfchans, &s);
        for (auto& env : s.fbw_envelope) random_envelope(rng, &env);
        random_envelope(rng, &s.lfe_envelope);
        place_reader(rng, bytes, &s);
        plain_dither reg{dither_register(&s)};

        audio_sample gains[5];
        std::uint8_t dithflags[5];
        for (int ch = 0; ch < 5; ++ch) {
            gains[ch] = std::uniform_real_distribution<double>(0, 3)(rng);
            dithflags[ch] = static_cast<std::uint8_t>(rng() & 1);
        }
        const int end = static_cast<int>(1 + rng() % 253);

        decoder_state fast_state = s;
        std::vector<audio_sample> plain_out(6 * 256, -7.0), fast_out(6 * 256, -7.0);
        mantissa_groups plain_groups{}, fast_groups{};
        reset_mantissa_groups(&plain_groups);
        reset_mantissa_groups(&fast_groups);
        bool coupled = false;
        for (int ch = 0; ch < nfchans; ++ch) {
            plain_mantissas::channel(&s, reg, &plain_out[256 * ch], &s.fbw_envelope[ch],
                                     &plain_groups, gains[ch], dithflags[ch], end);
            dequantize_channel(&fast_state, &fast_out[256 * ch], &fast_state.fbw_envelope[ch],
                               &fast_groups, gains[ch], dithflags[ch], end);
            if ((s.chincpl >> ch) & 1 && !coupled) {
                coupled = true;
                plain_mantissas::coupling(&s, reg, nfchans, gains, plain_out.data(), &plain_groups,
                                          dithflags);
                dequantize_coupling(&fast_state, nfchans, gains, fast_out.data(), &fast_groups,
                                    dithflags);
            }
        }
        plain_mantissas::channel(&s, reg, &plain_out[5 * 256], &s.lfe_envelope, &plain_groups,
                                 gains[0], 0, 7);
        dequantize_channel(&fast_state, &fast_out[5 * 256], &fast_state.lfe_envelope, &fast_groups,
                           gains[0], 0, 7);

        ASSERT_EQ(std::memcmp(plain_out.data(), fast_out.data(), plain_out.size() * 8), 0);
        expect_same_reader(fast_state, s);
        EXPECT_EQ(dither_register(&fast_state), reg.r);
        EXPECT_EQ(std::memcmp(&fast_groups, &plain_groups, sizeof plain_groups), 0);
    }
}

// The block's whole mantissa stage through the fast path, in the build the
// processor takes and in the baseline build, and through the plain one from
// the same state: every output bin, the reader and the dither register must
// come out the same.
void expect_same_block(const decoder_state& s, const audio_sample* gains,
                       const std::uint8_t* dithflags) {
    decoder_state plain = s;
    std::vector<audio_sample> plain_out(6 * 256, -7.0);
    dequantize_block_plain(&plain, {plain_out.data(), gains, dithflags, &plain_out[5 * 256], 0.75});
    for (const auto fast_path : {dequantize_block_fast, dequantize_block_fast_baseline}) {
        SCOPED_TRACE(fast_path == dequantize_block_fast ? "fast" : "fast, baseline build");
        decoder_state fast = s;
        fast.wide_mantissa_steps = wide_mantissa_steps_supported();
        std::vector<audio_sample> fast_out(6 * 256, -7.0);
        fast_path(&fast, {fast_out.data(), gains, dithflags, &fast_out[5 * 256], 0.75});
        ASSERT_EQ(std::memcmp(plain_out.data(), fast_out.data(), plain_out.size() * 8), 0);
        expect_same_reader(fast, plain);
        EXPECT_EQ(dither_register(&fast), dither_register(&plain));
    }
}

// Layouts by full-bandwidth channel count.
constexpr int layout_with[6] = {0, LAYOUT_1_0, LAYOUT_2_0, LAYOUT_3_0, LAYOUT_2_2, LAYOUT_3_2};

// Random blocks of every shape: one to five channels of any width, some
// coupled, with or without LFE, dither per channel. Codes come in runs of
// every kind, and every channel ends in a grouped code one time in two, so
// that groups run on into the next channel, the coupling channel and the
// LFE, and are cut short at the block's end. Frames of every length, some so
// short that the block reads past their end.
TEST(FastPaths, BlockDequantizationEqualsThePlainPath) {
    std::mt19937 rng(17);
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        const std::size_t length = round % 4 == 0 ? 8 + rng() % 600 : 1500 + rng() % 2500;
        const auto bytes = random_bytes(rng, length);
        decoder_state s{};
        const int nfchans = 1 + static_cast<int>(rng() % 5);
        s.acmod = static_cast<std::uint8_t>(layout_with[nfchans]);
        s.lfeon = static_cast<std::uint8_t>(rng() & 1);
        random_coupling(rng, nfchans, &s);
        random_envelope(rng, &s.lfe_envelope);
        static constexpr std::int8_t grouped_codes[] = {-1, -2, -3};
        for (int ch = 0; ch < 5; ++ch) {
            random_envelope(rng, &s.fbw_envelope[ch]);
            const int end = (s.chincpl >> ch) & 1 ? s.cpl_start : static_cast<int>(rng() % 254);
            s.endmant[ch] = static_cast<std::uint8_t>(end);
            if (end > 0 && rng() & 1) s.fbw_envelope[ch].bap[end - 1] = grouped_codes[rng() % 3];
            // The widest code of the hybrid transform, which an envelope may
            // still hold, in a channel's first bins.
            if (round % 5 == 0) std::fill_n(s.fbw_envelope[ch].bap, 1 + rng() % 8, 19);
        }
        place_reader(rng, bytes, &s);

        audio_sample gains[5];
        std::uint8_t dithflags[5];
        for (int ch = 0; ch < 5; ++ch) {
            gains[ch] = std::uniform_real_distribution<double>(-3, 3)(rng);
            dithflags[ch] = static_cast<std::uint8_t>(rng() & 1);
        }
        expect_same_block(s, gains, dithflags);
    }
}

// Every block of the bundled AC-3 and E-AC-3 streams, from the state its
// side information leaves (up to the first block with channels under the
// hybrid transform in a frame).
TEST(FastPaths, BlockDequantizationEqualsThePlainPathOnRealBlocks) {
    namespace fs = std::filesystem;
    int blocks = 0;
    for (const auto& entry : fs::directory_iterator(OMBREL_TEST_DATA)) {
        const fs::path& path = entry.path();
        if (path.extension() != ".ac3" && path.extension() != ".eac3") continue;
        SCOPED_TRACE(path.string());
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>()};
        decoder_state* d = decoder_create(0);
        std::size_t offset = 0;
        while (offset + 7 <= data.size()) {
            int flags, rate, bit_rate;
            const int length = decoder_check_header(data.data() + offset, &flags, &rate, &bit_rate);
            if (length == 0 || offset + length > data.size()) break;
            audio_sample level = 1.0;
            if (decoder_start_frame(d, data.data() + offset, &flags, &level, 384.0) == 0) {
                for (int b = 0; b < decoder_block_count(d); ++b) {
                    block_flags bf;
                    if (read_block_side_info(d, &bf)) break;
                    // Channels under the hybrid transform take a path of their own.
                    if (d->eac3 && d->eac3_frame.aht_in_use) break;
                    const audio_sample gains[5] = {0.5, 0.7, 1.0, 0.25, 2.0};
                    expect_same_block(*d, gains, bf.dithflag);
                    if (testing::Test::HasFatalFailure()) break;
                    std::vector<audio_sample> out(6 * 256);
                    dequantize_block_plain(d, {out.data(), gains, bf.dithflag, &out[5 * 256], 1.0});
                    ++blocks;
                }
            }
            offset += length;
        }
        decoder_destroy(d);
        if (testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(blocks, 3000);
}

// Values of every size and sign, exact zeros of both signs among them.
double random_value(std::mt19937& rng) {
    switch (rng() % 8) {
        case 0:
            return 0.0;
        case 1:
            return -0.0;
        case 2:
            return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng),
                              static_cast<int>(rng() % 80) - 60);
        default:
            return std::uniform_real_distribution<double>(-1, 1)(rng);
    }
}

bool same_bits(const void* a, const void* b, std::size_t bytes) {
    return std::memcmp(a, b, bytes) == 0;
}

TEST(FastPaths, FftKernelsEqualThePlainOnes) {
    struct kernel {
        int n;
        void (*fast)(complex_value*);
        void (*slow)(complex_value*);
    };
    const kernel kernels[] = {{8, fft_8, plain::fft_8},
                              {16, fft_16, plain::fft_16},
                              {32, fft_32, plain::fft_32},
                              {64, fft_64, plain::fft_64},
                              {128, fft_128, plain::fft_128}};
    std::mt19937 rng(13);
    for (const kernel& k : kernels) {
        for (int round = 0; round < 200; ++round) {
            std::vector<complex_value> a(k.n), b;
            for (auto& z : a) z = {random_value(rng), random_value(rng)};
            b = a;
            k.fast(a.data());
            k.slow(b.data());
            ASSERT_TRUE(same_bits(a.data(), b.data(), k.n * sizeof(complex_value)))
                << k.n << "-point, round " << round;
        }
    }
}

// Runs of long and short blocks in random order with a bias that changes,
// each transform carrying its delay into the next as in a channel.
TEST(FastPaths, InverseTransformsEqualThePlainOnes) {
    std::mt19937 rng(14);
    std::vector<audio_sample> fast_delay(128, 0.0), plain_delay(128, 0.0);
    for (int round = 0; round < 400; ++round) {
        std::vector<audio_sample> fast(256);
        for (auto& x : fast) x = random_value(rng);
        if (round % 50 == 0) std::fill(fast.begin(), fast.end(), 0.0);
        std::vector<audio_sample> slow = fast;
        const audio_sample bias = (rng() & 1) ? 384.0 : 0.0;
        if (rng() % 3 == 0) {
            inverse_transform_short(fast.data(), fast_delay.data(), bias);
            plain::inverse_transform_short(slow.data(), plain_delay.data(), bias);
        } else {
            inverse_transform_long(fast.data(), fast_delay.data(), bias);
            plain::inverse_transform_long(slow.data(), plain_delay.data(), bias);
        }
        ASSERT_TRUE(same_bits(fast.data(), slow.data(), 256 * sizeof(audio_sample))) << round;
        ASSERT_TRUE(same_bits(fast_delay.data(), plain_delay.data(), 128 * sizeof(audio_sample)))
            << round;
    }
}

// Every band level a sum can reach (from 24 full-scale bins up to a bin
// outside the channel) against every bin level and that of a bin outside.
TEST(FastPaths, LogAddByDifferenceEqualsLogAdd) {
    namespace t = bit_allocation_tables;
    int lowest = 0;
    for (int i = 1; i < 24; ++i) lowest = t::log_add(lowest, 0);
    for (int v = lowest; v <= t::quiet_level; ++v)
        for (int e = 0; e <= 25; ++e) {
            const int w = e <= 24 ? 128 * e : t::quiet_level;
            ASSERT_EQ(t::log_add_by_difference(v, w), t::log_add(v, w)) << v << " " << w;
        }
    // A bin outside the channel leaves a band as it is, on either side.
    for (int v = lowest; v <= 3072; ++v) {
        ASSERT_EQ(t::log_add(v, t::quiet_level), v);
        ASSERT_EQ(t::log_add(t::quiet_level, v), v);
    }
}

TEST(FastPaths, PairedFftKernelsEqualThePlainOnesLaneByLane) {
    struct kernel {
        int n;
        void (*pair)(complex_pair*);
        void (*slow)(complex_value*);
    };
    const kernel kernels[] = {{64, fft_64_pair, plain::fft_64},
                              {128, fft_128_pair, plain::fft_128}};
    std::mt19937 rng(15);
    for (const kernel& k : kernels) {
        for (int round = 0; round < 100; ++round) {
            std::vector<complex_value> a(k.n), b(k.n);
            std::vector<complex_pair> both(k.n);
            for (int i = 0; i < k.n; ++i) {
                a[i] = {random_value(rng), random_value(rng)};
                b[i] = {random_value(rng), random_value(rng)};
                both[i] = {simd::pair(a[i].re, b[i].re), simd::pair(a[i].im, b[i].im)};
            }
            k.pair(both.data());
            k.slow(a.data());
            k.slow(b.data());
            for (int i = 0; i < k.n; ++i) {
                const complex_value lane0 = {both[i].re[0], both[i].im[0]};
                const complex_value lane1 = {both[i].re[1], both[i].im[1]};
                ASSERT_TRUE(same_bits(&lane0, &a[i], sizeof lane0)) << k.n << " " << i;
                ASSERT_TRUE(same_bits(&lane1, &b[i], sizeof lane1)) << k.n << " " << i;
            }
        }
    }
}

// Two channels' long blocks through the pair, each with its own bias and
// delay, against single plain transforms; the delays carry over.
TEST(FastPaths, LongPairEqualsTwoPlainTransforms) {
    std::mt19937 rng(16);
    std::vector<audio_sample> delay0(128, 0.0), delay1(128, 0.0);
    std::vector<audio_sample> plain_delay0(128, 0.0), plain_delay1(128, 0.0);
    for (int round = 0; round < 200; ++round) {
        std::vector<audio_sample> data0(256), data1(256);
        for (auto& x : data0) x = random_value(rng);
        for (auto& x : data1) x = random_value(rng);
        if (round % 40 == 0) std::fill(data1.begin(), data1.end(), 0.0);
        std::vector<audio_sample> plain0 = data0, plain1 = data1;
        const audio_sample bias0 = (rng() & 1) ? 384.0 : 0.0;
        const audio_sample bias1 = (rng() & 1) ? 384.0 : 0.0;
        inverse_transform_long_pair(data0.data(), delay0.data(), bias0, data1.data(), delay1.data(),
                                    bias1);
        plain::inverse_transform_long(plain0.data(), plain_delay0.data(), bias0);
        plain::inverse_transform_long(plain1.data(), plain_delay1.data(), bias1);
        ASSERT_TRUE(same_bits(data0.data(), plain0.data(), 256 * 8)) << round;
        ASSERT_TRUE(same_bits(data1.data(), plain1.data(), 256 * 8)) << round;
        ASSERT_TRUE(same_bits(delay0.data(), plain_delay0.data(), 128 * 8)) << round;
        ASSERT_TRUE(same_bits(delay1.data(), plain_delay1.data(), 128 * 8)) << round;
    }
}

}  // namespace
}  // namespace ombrel
