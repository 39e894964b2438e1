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
        int flags = -1, rate = -1, bitrate = -1;
        EXPECT_EQ(decoder_check_header(c.bytes, &flags, &rate, &bitrate), c.length);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(rate, c.sample_rate);
        EXPECT_EQ(bitrate, c.bit_rate);
    }
}

TEST(FrameSync, Rejections) {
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

}  // namespace
}  // namespace ombrel
