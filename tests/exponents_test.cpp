#include "decoder/exponents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "support/test_bitstream.h"

namespace ombrel {
namespace {

using testing::bit_source;
using testing::bit_writer;

constexpr std::uint8_t kUntouched = 0xEE;

struct decode_result {
    int status;
    std::array<std::uint8_t, 256> exp;
    long bits_read;
};

decode_result decode(int strategy, std::uint8_t absexp, const std::vector<int>& codes) {
    bit_writer w;
    for (int g : codes) w.put(static_cast<std::uint32_t>(g), 7);
    w.put(0x5A5A, 16);  // trailing bits that must stay unread
    bit_source src(w);
    decode_result r;
    r.exp.fill(kUntouched);
    r.status = decode_exponents(src.state(), strategy, static_cast<int>(codes.size()), absexp,
                                r.exp.data());
    r.bits_read = src.position();
    return r;
}

int count_written(const std::array<std::uint8_t, 256>& exp) {
    int n = 0;
    while (n < 256 && exp[n] != kUntouched) ++n;
    return n;
}

TEST(Exponents, GroupDigitsAreBaseFiveDifferences) {
    // Every valid code: from 12 the three values are 12 + d1, then + d2, + d3.
    for (int g = 0; g < 125; ++g) {
        const int d1 = g / 25 - 2, d2 = (g / 5) % 5 - 2, d3 = g % 5 - 2;
        const auto r = decode(1, 12, {g});
        ASSERT_EQ(r.status, 0) << "code " << g;
        EXPECT_EQ(r.exp[0], 12 + d1) << "code " << g;
        EXPECT_EQ(r.exp[1], 12 + d1 + d2) << "code " << g;
        EXPECT_EQ(r.exp[2], 12 + d1 + d2 + d3) << "code " << g;
        EXPECT_EQ(count_written(r.exp), 3);
        EXPECT_EQ(r.bits_read, 7);
    }
}

TEST(Exponents, StrategyWritesOneTwoOrFourCopies) {
    // Code 62 is three zero differences; a second group (code 87 = +1, 0, 0)
    // shows where the next exponent lands.
    for (int strategy = 1; strategy <= 3; ++strategy) {
        const int copies = strategy == 3 ? 4 : strategy;
        const auto r = decode(strategy, 12, {62, 87});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(count_written(r.exp), 6 * copies) << "strategy " << strategy;
        for (int i = 0; i < 3 * copies; ++i) EXPECT_EQ(r.exp[i], 12) << i;
        for (int i = 3 * copies; i < 6 * copies; ++i) EXPECT_EQ(r.exp[i], 13) << i;
        EXPECT_EQ(r.bits_read, 14);
    }
}

TEST(Exponents, OutOfRangeFailsAtOnce) {
    struct fail_case {
        const char* what;
        int strategy;
        std::uint8_t absexp;
        std::vector<int> codes;
        int written;  // entries written before the failure
        long bits;    // bits consumed when it stops
    };
    const fail_case cases[] = {
        {"below zero at the first value", 1, 0, {0}, 0, 7},
        {"above 24 at the third value", 1, 24, {63}, 2, 7},
        {"above 24 at the third value, four copies", 3, 24, {63}, 8, 7},
        {"code 125", 1, 12, {125}, 0, 7},
        {"code 126", 2, 0, {126}, 0, 7},
        {"code 127", 3, 24, {127}, 0, 7},
        {"invalid code after a valid group", 1, 5, {62, 127, 62}, 3, 14},
        {"coupling start 26 not brought down", 1, 26, {62}, 0, 7},
        {"coupling start 26 down by one only", 1, 26, {1 * 25 + 2 * 5 + 2}, 0, 7},
    };
    for (const auto& c : cases) {
        const auto r = decode(c.strategy, c.absexp, c.codes);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(count_written(r.exp), c.written) << c.what;
        EXPECT_EQ(r.bits_read, c.bits) << c.what;
    }
}

TEST(Exponents, CouplingStartAboveRangeComesDown) {
    // Twice cplabsexp 13 is 26; a first difference of -2 makes it valid.
    const auto r = decode(1, 26, {0 * 25 + 2 * 5 + 2});  // -2, 0, 0
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.exp[0], 24);
    EXPECT_EQ(r.exp[1], 24);
    EXPECT_EQ(r.exp[2], 24);
}

TEST(Exponents, FullRangeWalkAcrossWordBoundaries) {
    // 0 up to 24 in steps of +2, +2, +2 ... then back down: many groups, so the
    // 7-bit reads straddle several 32-bit words.
    std::vector<int> codes;
    std::vector<int> expected;
    int e = 0;
    auto push = [&](int d1, int d2, int d3) {
        codes.push_back((d1 + 2) * 25 + (d2 + 2) * 5 + (d3 + 2));
        for (int d : {d1, d2, d3}) expected.push_back(e += d);
    };
    for (int i = 0; i < 4; ++i) push(2, 2, 2);
    push(0, 0, 0);
    for (int i = 0; i < 4; ++i) push(-2, -2, -1);
    push(-1, 1, -1);
    const auto r = decode(1, 0, codes);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(count_written(r.exp), static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r.exp[i], expected[i]) << i;
    EXPECT_EQ(r.bits_read, 7 * static_cast<long>(codes.size()));
}

// The decoder's path takes all groups at once and falls back to the group by
// group one when anything is out of range. Both must leave the same
// exponents, untouched bytes, status and reader, also where the codes run
// past the frame's end and the missing bits read as zeros.
TEST(Exponents, AllGroupsAtOnceEqualsGroupByGroup) {
    struct run {
        int status;
        std::array<std::uint8_t, 256> exp;
        std::uint32_t current_word, bits_left;
        std::int32_t word_offset;
        const std::uint8_t* word_ptr;
    };
    using decode_fn = int (*)(decoder_state*, int, int, std::uint8_t, std::uint8_t*);
    auto decode_with = [](decode_fn f, const std::vector<std::uint8_t>& bytes, int skip,
                          int strategy, int groups, std::uint8_t absexp) {
        decoder_state st{};
        st.frame_start = bytes.data();
        st.frame_end = bytes.data() + bytes.size();
        bits_attach(&st, bytes.data());
        if (skip) bits_skip(&st, static_cast<unsigned>(skip));
        run r;
        r.exp.fill(kUntouched);
        r.status = f(&st, strategy, groups, absexp, r.exp.data() + 1);
        r.current_word = st.current_word;
        r.bits_left = st.bits_left;
        r.word_offset = st.word_offset;
        r.word_ptr = st.word_ptr;
        return r;
    };
    std::mt19937 rng(18);
    int failures = 0, past_end = 0;
    for (int trial = 0; trial < 6000; ++trial) {
        const int strategy = 1 + static_cast<int>(rng() % 3);
        const int copies = strategy == 3 ? 4 : strategy;
        const int groups = 1 + static_cast<int>(rng() % (252 / (3 * copies)));
        const auto absexp = static_cast<std::uint8_t>(rng() % 31);
        const int skip = static_cast<int>(rng() % 32);
        // Mostly walks that stay in range; now and then any code at all.
        const bool any_code = rng() % 4 == 0;
        bit_writer w;
        w.put(rng(), skip);
        int e = std::min<int>(absexp, 24);  // a coupling start above 24 must come down at once
        for (int g = 0; g < groups; ++g) {
            int code = static_cast<int>(rng() % 128);
            if (!any_code) {
                int digits[3];
                for (int& d : digits) {
                    int delta;
                    do delta = static_cast<int>(rng() % 5) - 2;
                    while (e + delta < 0 || e + delta > 24);
                    e += delta;
                    d = delta + 2;
                }
                code = 25 * digits[0] + 5 * digits[1] + digits[2];
            }
            w.put(static_cast<std::uint32_t>(code), 7);
        }
        std::vector<std::uint8_t> bytes = w.bytes();
        if (rng() % 8 == 0) {
            bytes.resize(rng() % (bytes.size() + 1));  // the frame ends among the codes
            ++past_end;
        } else {
            for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(rng()));
        }
        const run fast = decode_with(decode_exponents, bytes, skip, strategy, groups, absexp);
        const run plain =
            decode_with(decode_exponents_plain, bytes, skip, strategy, groups, absexp);
        ASSERT_EQ(fast.status, plain.status) << "trial " << trial;
        ASSERT_EQ(fast.exp, plain.exp) << "trial " << trial;
        ASSERT_EQ(fast.current_word, plain.current_word) << "trial " << trial;
        ASSERT_EQ(fast.bits_left, plain.bits_left) << "trial " << trial;
        ASSERT_EQ(fast.word_offset, plain.word_offset) << "trial " << trial;
        ASSERT_EQ(fast.word_ptr, plain.word_ptr) << "trial " << trial;
        failures += plain.status;
    }
    // Both outcomes and the frame's end came up often.
    EXPECT_GT(failures, 1000);
    EXPECT_LT(failures, 5000);
    EXPECT_GT(past_end, 500);
}

}  // namespace
}  // namespace ombrel
