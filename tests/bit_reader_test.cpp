#include "decoder/bit_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace ombrel {
namespace {

constexpr std::uint8_t pattern[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                                    0x0F, 0xED, 0xCB, 0xA9, 0x87, 0x65, 0x43, 0x21};

std::unique_ptr<decoder_state> reader_over(const std::uint8_t* start, std::size_t length) {
    auto state = std::make_unique<decoder_state>();
    state->frame_start = start;
    state->frame_end = start + length;
    return state;
}

// Bit-at-a-time reference: bit `pos` counted from the first bit of the frame,
// zero past its end.
struct reference_reader {
    const std::uint8_t* bytes;
    std::size_t length;
    std::size_t pos;

    std::uint32_t read(unsigned n) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos) {
            const std::size_t byte = pos / 8;
            const unsigned bit = byte < length ? (bytes[byte] >> (7 - pos % 8)) & 1 : 0;
            v = (v << 1) | bit;
        }
        return v;
    }
    std::int32_t read_signed(unsigned n) {
        const std::uint32_t v = read(n);
        return n == 32 ? static_cast<std::int32_t>(v)
                       : static_cast<std::int32_t>(v << (32 - n)) >> (32 - n);
    }
};

TEST(BitReader, AttachAtEachOffsetOfAWord) {
    for (unsigned r = 0; r < 4; ++r) {
        auto s = reader_over(pattern, sizeof pattern);
        bits_attach(s.get(), pattern + r);
        EXPECT_EQ(s->bits_left, 32 - 8 * r) << r;
        EXPECT_EQ(bits_read(s.get(), 8), pattern[r]) << r;
    }
    // With one byte cached, reading it refills and leaves a whole fresh word.
    auto s = reader_over(pattern, sizeof pattern);
    bits_attach(s.get(), pattern + 3);
    EXPECT_EQ(bits_read(s.get(), 8), 0x78u);
    EXPECT_EQ(s->bits_left, 32u);
    EXPECT_EQ(s->current_word, 0x9ABCDEF0u);
}

TEST(BitReader, WholeWordsAndStraddlingFields) {
    auto s = reader_over(pattern, sizeof pattern);
    bits_attach(s.get(), pattern);
    EXPECT_EQ(bits_read(s.get(), 32), 0x12345678u);
    EXPECT_EQ(s->bits_left, 32u);
    EXPECT_EQ(bits_read(s.get(), 32), 0x9ABCDEF0u);

    // 12 bits with 5 left: the 5 old bits 11000, then the 7 new bits 0000111.
    bits_attach(s.get(), pattern);
    bits_skip(s.get(), 27);
    EXPECT_EQ(s->bits_left, 5u);
    EXPECT_EQ(bits_read(s.get(), 12), 0xC4Du);
    EXPECT_EQ(s->bits_left, 25u);
}

TEST(BitReader, SignedFields) {
    struct signed_case {
        std::uint8_t byte;
        unsigned skip, n;
        std::int32_t expected;
    };
    const signed_case cases[] = {
        {0x80, 0, 1, -1}, {0x40, 0, 1, 0},  {0x80, 0, 5, -16}, {0x78, 0, 5, 15},
        {0x08, 4, 4, -8}, {0xFF, 0, 8, -1}, {0x7F, 0, 8, 127},
    };
    for (const auto& c : cases) {
        const std::uint8_t bytes[8] = {c.byte};
        auto s = reader_over(bytes, sizeof bytes);
        bits_attach(s.get(), bytes);
        if (c.skip) bits_skip(s.get(), c.skip);
        EXPECT_EQ(bits_read_signed(s.get(), c.n), c.expected) << int(c.byte) << " " << c.n;
    }
    // Sign taken from the old word, low bits from the new one: 1 then 0111.
    const std::uint8_t bytes[8] = {0x01, 0x00, 0x00, 0x01, 0x70};
    auto s = reader_over(bytes, sizeof bytes);
    bits_attach(s.get(), bytes);
    bits_skip(s.get(), 31);
    EXPECT_EQ(bits_read_signed(s.get(), 5), -9);
}

// Random field widths over frames of every length residue, attached at every
// offset of the first word, agree with the bit-at-a-time reference, including
// the zeros past the end, and report the reference's position up to the end
// of the first zero word past the frame (further on the position stays
// there). Frames whose last word is zero too look like that zero word. The
// frame is a heap block of exactly its own size, so a sanitizer build catches
// any byte read before or after it.
TEST(BitReader, MatchesReferenceAndStaysInsideTheFrame) {
    std::mt19937 rng(7);
    for (std::size_t length : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 13u, 128u, 131u}) {
        for (std::size_t offset = 0; offset < std::min<std::size_t>(length, 4); ++offset) {
            for (const bool zero_tail : {false, true}) {
                auto frame = std::make_unique<std::uint8_t[]>(length);
                for (std::size_t i = 0; i < length; ++i)
                    frame[i] = static_cast<std::uint8_t>(rng());
                if (zero_tail)
                    for (std::size_t i = length > 4 ? length - 4 : offset; i < length; ++i)
                        frame[i] = 0;
                const std::size_t exact_until = 8 * ((length + 3) / 4 * 4) + 32;
                auto s = reader_over(frame.get(), length);
                bits_attach(s.get(), frame.get() + offset);
                reference_reader ref{frame.get(), length, offset * 8};

                // Read well past the end: 64 bits beyond the last byte.
                while (ref.pos < length * 8 + 64) {
                    const unsigned n = std::uniform_int_distribution<unsigned>(1, 32)(rng);
                    if (rng() & 1) {
                        ASSERT_EQ(bits_read_signed(s.get(), n), ref.read_signed(n))
                            << length << "/" << offset << " at " << ref.pos;
                    } else {
                        ASSERT_EQ(bits_read(s.get(), n), ref.read(n))
                            << length << "/" << offset << " at " << ref.pos;
                    }
                    ASSERT_GE(s->bits_left, 1u);
                    ASSERT_LE(s->bits_left, 32u);
                    if (ref.pos < exact_until) {
                        ASSERT_EQ(bits_position(s.get()), static_cast<std::ptrdiff_t>(ref.pos))
                            << length << "/" << offset;
                    }
                }
                EXPECT_EQ(bits_read(s.get(), 32), 0u);
            }
        }
    }
}

// The frame sits between bytes that must never be seen: bits from before its
// start or after its end would show up as ones.
TEST(BitReader, IgnoresNeighbouringBytes) {
    std::vector<std::uint8_t> memory(32, 0xFF);
    const std::uint8_t frame[] = {0x0B, 0x77, 0x00, 0x00, 0x00};
    std::copy(std::begin(frame), std::end(frame), memory.begin() + 9);
    auto s = reader_over(memory.data() + 9, sizeof frame);
    bits_attach(s.get(), memory.data() + 9);
    EXPECT_EQ(bits_read(s.get(), 16), 0x0B77u);
    EXPECT_EQ(bits_read(s.get(), 24), 0u);
    EXPECT_EQ(bits_read(s.get(), 32), 0u);
    EXPECT_EQ(bits_read(s.get(), 32), 0u);
}

}  // namespace
}  // namespace ombrel
