// Frame CRC check: every bundled stream passes, every single-bit flip of a
// frame is caught, and the first CRC word of an AC-3 frame guards exactly
// the words up to its 5/8 point.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoder/decoder.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

bytes read_bundled(const std::string& name) {
    std::ifstream in(fs::path(OMBREL_TEST_DATA) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The frames of a clean bare stream, each as its own copy.
std::vector<bytes> frames_of(const bytes& stream) {
    std::vector<bytes> frames;
    std::size_t pos = 0;
    while (pos + 7 <= stream.size()) {
        int flags, rate, bit_rate;
        const int length = decoder_check_header(stream.data() + pos, &flags, &rate, &bit_rate);
        if (length == 0 || pos + length > stream.size()) break;
        frames.emplace_back(stream.begin() + pos, stream.begin() + pos + length);
        pos += static_cast<std::size_t>(length);
    }
    EXPECT_EQ(pos, stream.size()) << "not a clean run of frames";
    return frames;
}

int check(const bytes& frame) {
    return decoder_check_crc(frame.data(), static_cast<int>(frame.size()));
}

// Bit-at-a-time CRC-16 of x^16 + x^15 + x^2 + 1, MSB first, from zero.
unsigned bitwise_crc(const std::uint8_t* p, std::size_t n) {
    unsigned r = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const unsigned in = (p[i] >> bit) & 1;
            const unsigned out = (r >> 15) & 1;
            r = (r << 1) & 0xFFFF;
            if (in ^ out) r ^= 0x8005;
        }
    }
    return r;
}

TEST(FrameCrc, EveryBundledFramePasses) {
    int files = 0;
    for (const auto& entry : fs::directory_iterator(OMBREL_TEST_DATA)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".ac3" && ext != ".eac3") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const auto frames = frames_of(read_bundled(entry.path().filename().string()));
        EXPECT_FALSE(frames.empty());
        for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(check(frames[i]), 0) << i;
        ++files;
    }
    EXPECT_GE(files, 15);
}

// Frames of every kind of span: 48 kHz at 448 kbit/s, a 44.1 kHz frame with
// the extra word, and an E-AC-3 frame. Every bit is flipped once, the sync
// word and the header codes included; a flip there makes the bytes no frame
// of that length, which fails too.
TEST(FrameCrc, EverySingleBitFlipIsCaught) {
    struct flip_case {
        const char* stream;
        std::size_t length;  // of the frame to take (the first of that length)
    };
    const flip_case cases[] = {
        {"demo_3-2lfe.ac3", 1792},
        {"l_1-0lfe_44k_96k.ac3", 418},
        {"e_2-0lfe_32k_96k.eac3", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        bytes frame;
        for (const auto& f : frames_of(read_bundled(c.stream))) {
            if (c.length == 0 || f.size() == c.length) {
                frame = f;
                break;
            }
        }
        ASSERT_FALSE(frame.empty());
        ASSERT_EQ(check(frame), 0);
        int missed = 0;
        for (std::size_t bit = 0; bit < 8 * frame.size(); ++bit) {
            frame[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
            if (check(frame) != 1) {
                ADD_FAILURE() << "flip of bit " << bit << " passed";
                if (++missed == 5) return;
            }
            frame[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        }
        EXPECT_EQ(check(frame), 0);
    }
}

// A changed byte with the final CRC word rewritten to match the whole frame:
// only the first CRC word can catch it, and only before the 5/8 point
// (words = length / 2, point = words / 2 + words / 8, in words).
TEST(FrameCrc, FirstWordGuardsTheFirstFiveEighths) {
    struct span_case {
        const char* stream;
        std::size_t length;
        std::size_t boundary;  // first byte past the first CRC word's span
    };
    const span_case cases[] = {
        {"demo_3-2lfe.ac3", 1792, 2 * (448 + 112)},
        {"l_1-0lfe_44k_96k.ac3", 418, 2 * (104 + 26)},
        {"l_1-0lfe_44k_96k.ac3", 416, 2 * (104 + 26)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " " + std::to_string(c.length));
        bytes frame;
        for (const auto& f : frames_of(read_bundled(c.stream)))
            if (f.size() == c.length) frame = f;
        ASSERT_EQ(frame.size(), c.length);
        for (const std::size_t at :
             {c.boundary - 2, c.boundary - 1, c.boundary, c.boundary + 1, c.length - 3}) {
            bytes edited = frame;
            edited[at] ^= 0x10;
            const unsigned crc = bitwise_crc(edited.data() + 2, edited.size() - 4);
            edited[edited.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
            edited[edited.size() - 1] = static_cast<std::uint8_t>(crc);
            ASSERT_EQ(bitwise_crc(edited.data() + 2, edited.size() - 2), 0u);
            EXPECT_EQ(check(edited), at < c.boundary ? 1 : 0) << "byte " << at;
        }
    }
}

TEST(FrameCrc, LengthMustBeTheFrames) {
    const auto frames = frames_of(read_bundled("l_2-0_48k_192k.ac3"));
    ASSERT_FALSE(frames.empty());
    const bytes& f = frames[0];
    for (const int length : {0, 6, static_cast<int>(f.size()) - 2}) {
        EXPECT_EQ(decoder_check_crc(f.data(), length), 1) << length;
    }
}

}  // namespace
}  // namespace ombrel
