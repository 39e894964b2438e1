/*
 * Drives the mantissa dequantiser with bit streams packed by hand and compares the results exactly
 * with values worked out independently. A test fills a bit_writer, wraps it in a bit_source whose
 * state holds the reader, sets a bit-allocation code and an exponent per bin, and calls
 * dequantize_channel or dequantize_coupling. The mantissa_groups record carries unused values of a
 * grouped code from one call to the next, so it is reset once per stream and not between calls.
 * The read position matters as much as the samples, because a wrong bit count would spoil whatever
 * is read later.
 */
#include "decoder/mantissas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "decoder/dither.h"
#include "decoder/tables.h"
#include "support/test_bitstream.h"

namespace ombrel {
namespace {

using testing::bit_source;
using testing::bit_writer;

// Level k of an L-level quantiser, in units of 2^-15.
double level(int levels, int k) {
    // Three levels give -21845, 0 and 21845 for k = 0, 1, 2, since 32768 * 2 / 3 = 21845.33 is
    // rounded. The product is already a double when it is divided, so no integer truncation creeps
    // in.
    return std::round(32768.0 * (2 * k - levels + 1) / levels);
}

// With gain 32768 and exponent 0 every coefficient equals the bin's value.
constexpr double kUnitGain = 32768.0;

// Input and output of one channel. The output starts at -999, which no test expects from a decoded
// bin, so a skipped bin or a write past the end stands out.
struct channel {
    channel_envelope env{};
    std::array<audio_sample, 256> out{};
    channel() { out.fill(-999.0); }
    // Codes -1, -2 and -3 select the grouped quantisers of 3, 5 and 11 levels, and 0 is a bin
    // without mantissa bits. Codes 3 and 4 have 7 and 15 levels; from 5 up the code is the width
    // of a two's complement fraction.
    void set(int k, int code, int e = 0) {
        env.bap[k] = static_cast<std::int8_t>(code);
        env.exp[k] = static_cast<std::uint8_t>(e);
    }
};

mantissa_groups fresh_groups() {
    mantissa_groups g;
    reset_mantissa_groups(&g);
    return g;
}

// A 5-bit code holds three base-3 digits, the first one most significant: 26 = 2*9 + 2*3 + 2 and 5
// = 0*9 + 1*3 + 2. Four bins use up the first code and one value of the second, so all 10 bits are
// gone before the second call, which must read nothing.
TEST(Mantissas, ThreeLevelGroupCarriesIntoNextChannel) {
    bit_writer w;
    w.put(26, 5);  // 2, 2, 2
    w.put(5, 5);   // 0, 1, 2
    bit_source src(w);
    mantissa_groups groups = fresh_groups();

    channel a, b;
    for (int k = 0; k < 4; ++k) a.set(k, -1);
    dequantize_channel(src.state(), a.out.data(), &a.env, &groups, kUnitGain, 0, 4);
    EXPECT_EQ(a.out[0], 21845);
    EXPECT_EQ(a.out[1], 21845);
    EXPECT_EQ(a.out[2], 21845);
    EXPECT_EQ(a.out[3], -21845);  // the fourth bin opened the second code
    EXPECT_EQ(src.position(), 10);
    EXPECT_EQ(a.out[4], -999.0);  // nothing past end

    // The next channel of the same block takes the two values still waiting.
    b.set(0, -1);
    b.set(1, -1);
    dequantize_channel(src.state(), b.out.data(), &b.env, &groups, kUnitGain, 0, 2);
    EXPECT_EQ(b.out[0], 0);
    EXPECT_EQ(b.out[1], 21845);
    EXPECT_EQ(src.position(), 10);
    // Both leftovers are used, so the count is back at -1 and nothing of the second code can leak
    // into a later bin.
    EXPECT_EQ(groups.count_3, -1);
}

// Three base-3 digits reach 26, three base-5 digits 124 and two base-11 digits 120, yet 5 and 7
// bits can hold more. A code beyond the limit gives zero for every bin of its group, and the
// reader still moves on by the full width.
TEST(Mantissas, GroupedCodesAtAndPastTheirLastValidValue) {
    struct group_case {
        int code;       // bit-allocation code
        int bits;       // width of the grouped code
        int value;      // code sent
        int count;      // values per code
        double expect;  // each value
    };
    const group_case cases[] = {
        {-1, 5, 26, 3, 21845}, {-1, 5, 27, 3, 0},  {-1, 5, 31, 3, 0},     {-2, 7, 124, 3, 26214},
        {-2, 7, 125, 3, 0},    {-2, 7, 126, 3, 0}, {-2, 7, 127, 3, 0},    {-3, 7, 120, 2, 29789},
        {-3, 7, 121, 2, 0},    {-3, 7, 127, 2, 0}, {-3, 7, 0, 2, -29789},
    };
    for (const auto& c : cases) {
        bit_writer w;
        w.put(static_cast<std::uint32_t>(c.value), c.bits);
        w.put(0x7F, 7);  // must stay unread
        bit_source src(w);
        mantissa_groups groups = fresh_groups();
        channel ch;
        for (int k = 0; k < c.count; ++k) ch.set(k, c.code);
        dequantize_channel(src.state(), ch.out.data(), &ch.env, &groups, kUnitGain, 0, c.count);
        for (int k = 0; k < c.count; ++k)
            EXPECT_EQ(ch.out[k], c.expect)
                << "code " << c.code << " value " << c.value << " bin " << k;
        EXPECT_EQ(src.position(), c.bits) << "code " << c.code << " value " << c.value;
    }
}

// The signed value is multiplied by 2^(16 - code) to bring it to units of 2^-15. Five bits 01111
// give 15 * 2^11 = 30720, and six set bits give -1 * 2^10 = -1024. A lone top bit gives -32768 at
// widths 5, 12 and 16 alike.
TEST(Mantissas, TwosComplementFractions) {
    struct fraction_case {
        int code;
        std::uint32_t bits;
        double expect;
    };
    const fraction_case cases[] = {
        {5, 0b10000, -32768},   {5, 0b01111, 15 * 2048}, {6, 0b111111, -1024}, {12, 0x800, -32768},
        {14, 0x1FFF, 8191 * 4}, {16, 0x7FFF, 32767},     {16, 0x8000, -32768}, {16, 0xFFFF, -1},
    };
    for (const auto& c : cases) {
        bit_writer w;
        w.put(c.bits, c.code);
        w.put(0, 16);
        bit_source src(w);
        mantissa_groups groups = fresh_groups();
        channel ch;
        ch.set(0, c.code);
        dequantize_channel(src.state(), ch.out.data(), &ch.env, &groups, kUnitGain, 0, 1);
        EXPECT_EQ(ch.out[0], c.expect) << "code " << c.code;
        EXPECT_EQ(src.position(), c.code);
    }
}

// Every code across a whole channel: values written by a small encoder, read
// back bit-exactly, and the reader ends exactly after the last mantissa.
TEST(Mantissas, EveryCodeRoundTripsWithExactBitCounts) {
    // The number of entries must match the modulus in the draw below. The fixed seed makes every
    // run test the same mix.
    const int codes[] = {-1, -2, 3, -3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
    std::mt19937 rng(7);
    channel ch;
    std::vector<double> expect(256);
    bit_writer w;
    // Pending grouped values: remaining count and their levels.
    std::vector<double> wait3, wait5, wait11;
    const double gain = 0.75;

    for (int k = 0; k < 253; ++k) {
        const int c = codes[rng() % 15];
        const int e = static_cast<int>(rng() % 25);
        ch.set(k, c, e);
        double v = 0;
        // Mirrors the group record on the encoder side. With nothing waiting, it draws all digits
        // of a new code, writes the code at once and stores the levels in reverse, so that
        // pop_back hands them out in stream order. Digits 2, 0, 1 of three levels make (2 * 3 + 0)
        // * 3 + 1 = 19. Bins of other codes may fall between the values of a group, so each
        // quantiser needs its own waiting list.
        auto take = [&](std::vector<double>& wait, int levels, int count, int bits) {
            if (wait.empty()) {
                int code = 0;
                std::vector<double> values;
                for (int i = 0; i < count; ++i) {
                    const int d = static_cast<int>(rng() % levels);
                    code = code * levels + d;
                    values.push_back(level(levels, d));
                }
                w.put(static_cast<std::uint32_t>(code), bits);
                wait.assign(values.rbegin(), values.rend());
            }
            const double r = wait.back();
            wait.pop_back();
            return r;
        };
        if (c == -1) {
            v = take(wait3, 3, 3, 5);
        } else if (c == -2) {
            v = take(wait5, 5, 3, 7);
        } else if (c == -3) {
            v = take(wait11, 11, 2, 7);
        } else if (c == 3 || c == 4) {
            const int levels = c == 3 ? 7 : 15;
            const int d = static_cast<int>(rng() % levels);
            w.put(static_cast<std::uint32_t>(d), c == 3 ? 3 : 4);
            v = level(levels, d);
        } else {
            // Centres the draw on zero: for c = 5, 0..31 becomes -16..15. The mask in the next
            // step keeps the low c bits, so -10 is written as 10110.
            const int raw = static_cast<int>(rng() % (1u << c)) - (1 << (c - 1));
            w.put(static_cast<std::uint32_t>(raw) & ((1u << c) - 1), c);
            v = raw * std::ldexp(1.0, 16 - c);
        }
        // Turns units of 2^-15 into a sample and applies the exponent: with e = 3 the factor is
        // 0.75 * 2^-18.
        expect[k] = v * (gain * std::ldexp(1.0, -(15 + e)));
    }
    // Must be taken before the padding goes in. A group opened near the end counts with its full
    // width even if some of its values stay unused, because the reader also takes the code whole.
    const long total = static_cast<long>(w.bit_count());
    w.put(0xFFFF, 16);
    bit_source src(w);
    mantissa_groups groups = fresh_groups();
    dequantize_channel(src.state(), ch.out.data(), &ch.env, &groups, gain, 0, 253);
    for (int k = 0; k < 253; ++k) EXPECT_EQ(ch.out[k], expect[k]) << "bin " << k;
    EXPECT_EQ(src.position(), total);
}

// The register stepped one bit at a time, eight bits per dither value.
struct bitwise_register {
    unsigned r = 1;
    int next() {
        // When the top bit falls out of the 16-bit register, 0xA011 is folded in. Starting from 1,
        // the first eight shifts reach 0x0100 without any feedback.
        for (int i = 0; i < 8; ++i) r = ((r & 0x8000u) ? (r << 1) ^ 0xA011u : r << 1) & 0xFFFFu;
        // Three quarters of the register read as a signed number, hence a range of -24576 to
        // 24575. The shift rounds down where a division would round towards zero: register 0xFFFF
        // gives -3 >> 2 = -1.
        return (3 * static_cast<std::int16_t>(r)) >> 2;
    }
};

// Drawn in calls of up to the largest size, across the cycle's end; a zeroed
// record starts at register 1.
TEST(MantissaDither, FollowsTheBitwiseRegister) {
    decoder_state state{};
    // The pointer taken stands one before the next value, hence the pre-increment. What goes back
    // through dither_give is the pointer to the last value used, from which the next take
    // continues. The first value is 3 * 256 / 4 = 192.
    const std::int16_t* p = dither_take(&state);
    EXPECT_EQ(*++p, 192);
    dither_give(&state, p);
    EXPECT_EQ(dither_register(&state), 0x0100u);

    bitwise_register ref;
    // One value was already drawn above, so the reference skips one to stay in step.
    ref.next();
    int lowest = 0, highest = 0;
    for (int i = 0; i < 100000;) {
        p = dither_take(&state);
        // No more than dither_cycle_margin values are drawn before the pointer is given back and
        // taken anew. A 16-bit register has at most 65536 states, so 100000 draws are sure to run
        // past the point where the sequence repeats.
        for (int n = 0; n < dither_cycle_margin && i < 100000; ++n, ++i) {
            const int d = *++p;
            ASSERT_EQ(d, ref.next()) << "step " << i;
            lowest = std::min(lowest, d);
            highest = std::max(highest, d);
        }
        dither_give(&state, p);
        ASSERT_EQ(dither_register(&state), ref.r) << "after " << i;
    }
    EXPECT_GE(lowest, -24576);
    EXPECT_LE(highest, 24575);
    // The two bounds above would also hold for a generator stuck at zero; these ask for values
    // near both ends.
    EXPECT_LT(lowest, -20000);
    EXPECT_GT(highest, 20000);
}

TEST(MantissaDither, ZeroCodeBinsAreDitherOrZero) {
    bit_writer w;
    w.put(0b10110, 5);  // one 5-bit fraction between the zero-code bins
    w.put(0, 16);
    const double gain = 0.5;
    const int exps[4] = {0, 3, 7, 24};

    // Flag clear: exact zeros, no dither values drawn, only the fraction read.
    {
        bit_source src(w);
        // An arbitrary non-zero position, so that a stray draw would show as a change.
        src.state()->dither_position = 0x1234;
        mantissa_groups groups = fresh_groups();
        channel ch;
        for (int k = 0; k < 4; ++k) ch.set(k, 0, exps[k]);
        ch.set(4, 5, 2);
        dequantize_channel(src.state(), ch.out.data(), &ch.env, &groups, gain, 0, 5);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(ch.out[k], 0.0) << k;
        // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign needs its own check.
        EXPECT_FALSE(std::signbit(ch.out[0]));
        // The five bits 10110 are 22 - 32 = -10, and 2^-17 joins the 15 of the unit with exponent
        // 2.
        EXPECT_EQ(ch.out[4], -10 * 2048 * gain * std::ldexp(1.0, -17));
        EXPECT_EQ(src.state()->dither_position, 0x1234);
        EXPECT_EQ(src.position(), 5);
    }
    // Flag set: one dither value per zero-code bin, scaled by gain and exponent.
    {
        bit_source src(w);
        mantissa_groups groups = fresh_groups();
        channel ch;
        for (int k = 0; k < 4; ++k) ch.set(k, 0, exps[k]);
        ch.set(4, 5, 2);
        dequantize_channel(src.state(), ch.out.data(), &ch.env, &groups, gain, 1, 5);
        bitwise_register ref;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(ch.out[k], ref.next() * (gain * std::ldexp(1.0, -(15 + exps[k])))) << k;
        EXPECT_EQ(ch.out[0], 192 * gain / 32768);
        // Four zero-code bins mean four draws; the fraction in bin 4 must not move the register.
        EXPECT_EQ(dither_register(src.state()), ref.r);
        EXPECT_EQ(src.position(), 5);
    }
}

// Coupling: state with channels 0..2 of 3/0, channels 0 and 2 coupled.
struct coupling_fixture {
    // Borrowed from a bit_source, which has to outlive the fixture.
    decoder_state* state;
    std::vector<audio_sample> blocks = std::vector<audio_sample>(5 * 256, -999.0);
    audio_sample gains[5] = {0.1, 0.3, 0.7, 0, 0};
    std::uint8_t dither[5] = {0, 0, 0, 0, 0};

    explicit coupling_fixture(decoder_state* s) : state(s) {
        state->chincpl = 0b101;
        state->cpl_start = 37;
        state->cpl_end = 85;        // sub-bands 37, 49, 61, 73
        state->cplbndstrc = 0b011;  // 49 and 61 join 37: bands 37..72 and 73..84
        const double coord[3][2] = {{0.9, 0.45}, {0.6, 0.2}, {-1.3, 0.33}};
        for (int ch = 0; ch < 3; ++ch)
            for (int b = 0; b < 2; ++b) state->cplco[ch][b] = coord[ch][b];
        state->cplco[0][2] = 1e9;  // no third band: must never be used
    }
    // Channels lie end to end, 256 samples each, so bin 37 of channel 2 is at 512 + 37 = 549.
    audio_sample at(int ch, int k) const { return blocks[256 * ch + k]; }
    void run(mantissa_groups* groups) {
        dequantize_coupling(state, 3, gains, blocks.data(), groups, dither);
    }
};

TEST(CouplingDequantize, JoinedSubBandsShareOneCoordinatePerChannel) {
    // Bit i of the structure joins sub-band i + 1 to the one before it, so 0b1001 joins the second
    // and the fifth. The band ends are exclusive, and the last one equals the end of the coupled
    // range.
    struct band_case {
        const char* what;
        int start, end, narrow;
        unsigned structure;
        std::vector<int> band_ends;
    };
    const band_case cases[] = {
        // Sub-bands 37, 49, 61, 73; 49 and 61 join 37.
        {"12-bin sub-bands", 37, 85, 0, 0b011, {73, 85}},
        // Sub-bands 25, 31 (six bins), 37, 49, 61; 31 joins 25, 61 joins 49.
        {"6-bin sub-bands below 37", 25, 73, 2, 0b1001, {37, 49, 73}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every coupled bin a 16-bit fraction 0x4000 (0.5) at exponent 1.
        bit_writer w;
        for (int k = c.start; k < c.end; ++k) w.put(0x4000, 16);
        w.put(0, 16);
        bit_source src(w);
        coupling_fixture f(src.state());
        f.state->cpl_start = static_cast<std::uint8_t>(c.start);
        f.state->cpl_end = static_cast<std::uint8_t>(c.end);
        f.state->cpl_narrow = static_cast<std::uint8_t>(c.narrow);
        f.state->cplbndstrc = c.structure;
        // The case with three bands needs a usable third coordinate in place of the huge one
        // planted by the fixture.
        if (c.band_ends.size() > 2) f.state->cplco[0][2] = 0.2, f.state->cplco[2][2] = 0.125;
        for (int k = c.start; k < c.end; ++k) {
            f.state->cpl_envelope.bap[k] = 16;
            f.state->cpl_envelope.exp[k] = 1;
        }
        mantissa_groups groups = fresh_groups();
        f.run(&groups);
        EXPECT_EQ(src.position(), (c.end - c.start) * 16);

        // 0x4000 is 16384 units of 2^-15, or 0.5, and exponent 1 halves it to 0.25.
        const double x = 16384 * std::ldexp(1.0, -16);
        int band = 0;
        for (int k = c.start; k < c.end; ++k) {
            // Steps to the next coordinate at the first bin of a band. The last entry lies one
            // past the final bin, so the index stays inside the list.
            if (k == c.band_ends[band]) ++band;
            EXPECT_EQ(f.at(0, k), x * (f.gains[0] * f.state->cplco[0][band])) << k;
            EXPECT_EQ(f.at(2, k), x * (f.gains[2] * f.state->cplco[2][band])) << k;
            EXPECT_EQ(f.at(1, k), -999.0) << "uncoupled channel written at " << k;
        }
        EXPECT_EQ(f.at(0, c.start - 1), -999.0);
        EXPECT_EQ(f.at(0, c.end), -999.0);
    }
}

TEST(CouplingDequantize, NegatedCoordinateGivesOppositeSigns) {
    bit_writer w;
    // The patterns cover both signs in 12 bits: 37 * 97 = 3589 reads as -507, while 43 * 97 = 4171
    // wraps to 75.
    for (int k = 37; k < 49; ++k) w.put(static_cast<std::uint32_t>(k * 97) & 0xFFF, 12);
    bit_source src(w);
    decoder_state* s = src.state();
    s->chincpl = 0b11;
    s->cpl_start = 37;
    s->cpl_end = 49;
    s->cplco[0][0] = 0.8125;
    s->cplco[1][0] = -0.8125;
    for (int k = 37; k < 49; ++k) {
        s->cpl_envelope.bap[k] = 12;
        s->cpl_envelope.exp[k] = static_cast<std::uint8_t>(k % 25);
    }
    std::vector<audio_sample> blocks(2 * 256, 0.0);
    const audio_sample gains[5] = {0.5, 0.5, 0, 0, 0};
    const std::uint8_t dither[5] = {};
    mantissa_groups groups = fresh_groups();
    dequantize_coupling(s, 2, gains, blocks.data(), &groups, dither);
    int nonzero = 0;
    for (int k = 37; k < 49; ++k) {
        EXPECT_EQ(blocks[k], -blocks[256 + k]) << k;
        // Two zeros also count as opposite, so the test would prove nothing if the bins were
        // silent.
        nonzero += blocks[k] != 0;
    }
    EXPECT_GT(nonzero, 8);
}

TEST(CouplingDequantize, GroupsFromTheChannelBeforeAndDitherPerChannel) {
    // Channel 0 opens a 3-level group and uses one value; the coupling channel
    // takes the other two, then has zero-code bins dithered per channel flag.
    bit_writer w;
    w.put(19, 5);  // 2, 0, 1 -> 21845, -21845, 0
    w.put(0, 16);
    bit_source src(w);
    coupling_fixture f(src.state());
    f.state->cpl_end = 49;
    f.state->cplbndstrc = 0;
    f.dither[0] = 1;
    f.dither[1] = 1;  // not coupled: its flag draws nothing
    f.dither[2] = 0;
    mantissa_groups groups = fresh_groups();

    channel ch0;
    ch0.set(0, -1);
    // Must run before the coupling call: both share the reader and the group record, and this call
    // opens the code whose last two values bins 37 and 38 expect.
    dequantize_channel(f.state, ch0.out.data(), &ch0.env, &groups, kUnitGain, 0, 1);
    EXPECT_EQ(ch0.out[0], 21845);

    for (int k = 37; k < 49; ++k) {
        f.state->cpl_envelope.bap[k] = k < 39 ? -1 : 0;
        f.state->cpl_envelope.exp[k] = 4;
    }
    f.run(&groups);
    EXPECT_EQ(src.position(), 5);
    // The exponent is 4, so the scale is 2^-(15 + 4).
    const double s = std::ldexp(1.0, -19);
    EXPECT_EQ(f.at(0, 37), -21845 * s * (f.gains[0] * 0.9));
    EXPECT_EQ(f.at(2, 37), -21845 * s * (f.gains[2] * -1.3));
    EXPECT_EQ(f.at(0, 38), 0.0);

    bitwise_register ref;
    for (int k = 39; k < 49; ++k) {
        // The reference advances once per bin, because channel 0 is the only coupled channel with
        // its flag set.
        EXPECT_EQ(f.at(0, k), (f.gains[0] * 0.9) * s * ref.next()) << k;
        EXPECT_EQ(f.at(2, k), 0.0) << k;
        EXPECT_EQ(f.at(1, k), -999.0) << k;
    }
    // Ten draws in all. A draw made for channel 1 or 2 would leave the register further on.
    EXPECT_EQ(dither_register(f.state), ref.r);
}

}  // namespace
}  // namespace ombrel
