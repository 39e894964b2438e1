/*
 * Checks how the first seven bytes of an AC-3 frame are read. decoder_check_header must return the
 * frame length, flags and rates, or 0 for a header it refuses; read_sync_info must split byte 6
 * into its separate fields. The tables vary a few bytes of one base header.
 */
#include "decoder/frame_sync.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "decoder/decoder.h"

namespace ombrel {
namespace {

struct header_case {
    std::uint8_t bytes[7];
    int length;
    int flags;
    int sample_rate;
    int bit_rate;
};

TEST(FrameSync, HeaderCases) {
    // Byte 4 has the rate code in its top two bits and the size code below: 0x55 is rate code 1
    // and size code 21, giving 836 bytes, while 0x54 has size code 20 and gives 834. The top five
    // bits of byte 5 are bsid; 0x48 is bsid 9, which halves both rates but keeps the length.
    const header_case cases[] = {
        {{0x0B, 0x77, 0, 0, 0x14, 0x40, 0x40}, 768, 2, 48000, 192000},
        {{0x0B, 0x77, 0, 0, 0x14, 0x40, 0x50}, 768, 10, 48000, 192000},
        {{0x0B, 0x77, 0, 0, 0x14, 0x40, 0x54}, 768, 26, 48000, 192000},
        {{0x0B, 0x77, 0, 0, 0x55, 0x40, 0x40}, 836, 2, 44100, 192000},
        {{0x0B, 0x77, 0, 0, 0x54, 0x40, 0x40}, 834, 2, 44100, 192000},
        {{0x0B, 0x77, 0, 0, 0xA0, 0x40, 0x40}, 3072, 2, 32000, 512000},
        {{0x0B, 0x77, 0, 0, 0x14, 0x48, 0x40}, 768, 2, 24000, 96000},
        {{0x0B, 0x77, 0, 0, 0x14, 0x40, 0xE1}, 768, 7 | FLAG_LFE, 48000, 192000},
        {{0x0B, 0x77, 0, 0, 0x14, 0x40, 0x30}, 768, 1 | FLAG_LFE, 48000, 192000},
    };
    for (const auto& c : cases) {
        // No case expects -1, so an output left unset shows up.
        int flags = -1, rate = -1, bitrate = -1;
        EXPECT_EQ(decoder_check_header(c.bytes, &flags, &rate, &bitrate), c.length);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(rate, c.sample_rate);
        EXPECT_EQ(bitrate, c.bit_rate);
    }
}

TEST(FrameSync, Rejections) {
    // Each row differs in one byte from the accepted header 0B 77 00 00 14 40 40.
    const std::uint8_t cases[][7] = {
        {0x0B, 0x77, 0, 0, 0x14, 0x60, 0x40},  // bsid 12
        {0x0B, 0x77, 0, 0, 0x26, 0x40, 0x40},  // frmsizecod 38
        {0x0B, 0x77, 0, 0, 0xD4, 0x40, 0x40},  // fscod 3
        {0x0B, 0x78, 0, 0, 0x14, 0x40, 0x40},  // broken sync word
        {0x0A, 0x77, 0, 0, 0x14, 0x40, 0x40},
    };
    for (const auto& c : cases) {
        int flags, rate, bitrate;
        EXPECT_EQ(decoder_check_header(c, &flags, &rate, &bitrate), 0);
    }
}

// Byte 6 holds acmod, the optional 2-bit fields of its mode and lfeon; the
// record must place each and count the bits the frame start skips.
TEST(FrameSync, ModeByteFields) {
    struct mode_case {
        std::uint8_t byte6;
        // A level of -1 means that the mode does not carry the field.
        int acmod, cmixlev, surmixlev, lfeon, mode_bits, layout;
    };
    // 0xB5 is 101 10 10 1: acmod 5, both levels 2, lfeon 1, 8 bits in all. 0x2F is 001 0 1111:
    // mode 1 has no 2-bit field, so lfeon is the fourth bit and the ones after it must be ignored.
    const mode_case cases[] = {
        {0x10, 0, -1, -1, 1, 4, LAYOUT_DUAL | FLAG_LFE},
        {0x2F, 1, -1, -1, 0, 4, LAYOUT_1_0},
        {0x44, 2, -1, -1, 1, 6, LAYOUT_2_0 | FLAG_LFE},
        {0x50, 2, -1, -1, 0, 6, LAYOUT_SURROUND},
        {0x6C, 3, 1, -1, 1, 6, LAYOUT_3_0 | FLAG_LFE},
        {0x98, 4, -1, 3, 0, 6, LAYOUT_2_1},
        {0xB5, 5, 2, 2, 1, 8, LAYOUT_3_1 | FLAG_LFE},
        {0xC4, 6, -1, 0, 1, 6, LAYOUT_2_2 | FLAG_LFE},
        {0xEE, 7, 1, 3, 0, 8, LAYOUT_3_2},
        {0xE1, 7, 0, 0, 1, 8, LAYOUT_3_2 | FLAG_LFE},
    };
    for (const auto& c : cases) {
        const std::uint8_t header[7] = {0x0B, 0x77, 0, 0, 0x14, 0x40, c.byte6};
        const sync_info info = read_sync_info(header);
        SCOPED_TRACE(static_cast<int>(c.byte6));
        ASSERT_EQ(info.kind, frame_kind::ac3);
        EXPECT_EQ(info.acmod, c.acmod);
        EXPECT_EQ(info.cmixlev, c.cmixlev);
        EXPECT_EQ(info.surmixlev, c.surmixlev);
        EXPECT_EQ(info.lfeon, c.lfeon);
        EXPECT_EQ(info.mode_bits, c.mode_bits);
        EXPECT_EQ(info.layout, c.layout);
        EXPECT_EQ(info.blocks, 6);
    }
}

}  // namespace
}  // namespace ombrel
