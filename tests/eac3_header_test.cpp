// E-AC-3 frames: the header test, the frame roles, the block count, and
// frames of other substreams passed over by the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "support/library_decode.h"
#include "support/run_program.h"

namespace ombrel {
namespace {

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    const std::string s = testing::read_file(path);
    return {s.begin(), s.end()};
}

// A temporary file holding `content`, removed again at the end of the scope.
struct scratch_file {
    std::string path;
    explicit scratch_file(const std::vector<std::uint8_t>& content)
        : path((std::filesystem::temp_directory_path() /
                ("ombrel_eac3_" + std::to_string(::getpid()) + ".eac3"))
                   .string()) {
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
    }
    ~scratch_file() { std::remove(path.c_str()); }
};

struct header_fields {
    int strmtyp, substreamid, frmsiz, fscod, code2, acmod, lfeon, bsid;
};

// The seven header bytes: sync word, stream type, substream id and frame
// size, then rate codes, acmod and lfeon, then bsid.
std::array<std::uint8_t, 7> header(const header_fields& h) {
    return {0x0B,
            0x77,
            static_cast<std::uint8_t>(h.strmtyp << 6 | h.substreamid << 3 | h.frmsiz >> 8),
            static_cast<std::uint8_t>(h.frmsiz & 0xFF),
            static_cast<std::uint8_t>(h.fscod << 6 | h.code2 << 4 | h.acmod << 1 | h.lfeon),
            static_cast<std::uint8_t>(h.bsid << 3),
            0};
}

TEST(Eac3Header, LengthRateBitRateLayoutAndRole) {
    struct header_case {
        header_fields fields;
        int length, sample_rate, bit_rate, flags, role;
    };
    const header_case cases[] = {
        // Six blocks at 48 kHz, 3/2 with LFE.
        {{0, 0, 767, 0, 3, 7, 1, 16}, 1536, 48000, 384000, LAYOUT_3_2 | FLAG_LFE, FRAME_DECODED},
        // One block, the longest frame.
        {{0, 0, 2047, 1, 0, 2, 0, 16}, 4096, 44100, 5644800, LAYOUT_2_0, FRAME_DECODED},
        // Two and three blocks.
        {{0, 0, 99, 2, 1, 1, 0, 16}, 200, 32000, 100000, LAYOUT_1_0, FRAME_DECODED},
        {{0, 0, 287, 0, 2, 0, 1, 12}, 576, 48000, 288000, LAYOUT_DUAL | FLAG_LFE, FRAME_DECODED},
        // The reduced rates, six blocks each.
        {{0, 0, 191, 3, 0, 2, 0, 16}, 384, 24000, 48000, LAYOUT_2_0, FRAME_DECODED},
        {{0, 0, 255, 3, 1, 6, 0, 16}, 512, 22050, 58800, LAYOUT_2_2, FRAME_DECODED},
        {{0, 0, 127, 3, 2, 3, 1, 16}, 256, 16000, 21333, LAYOUT_3_0 | FLAG_LFE, FRAME_DECODED},
        // Converted from AC-3: decoded like an independent substream.
        {{2, 0, 767, 0, 3, 7, 1, 16}, 1536, 48000, 384000, LAYOUT_3_2 | FLAG_LFE, FRAME_DECODED},
        // Frames of something else: valid, not decoded.
        {{1, 0, 383, 0, 3, 4, 0, 16}, 768, 48000, 192000, LAYOUT_2_1, FRAME_DEPENDENT},
        {{1, 5, 383, 0, 3, 4, 0, 16}, 768, 48000, 192000, LAYOUT_2_1, FRAME_DEPENDENT},
        {{0, 1, 383, 0, 3, 2, 0, 16}, 768, 48000, 192000, LAYOUT_2_0, FRAME_OTHER},
        {{2, 7, 383, 0, 3, 2, 0, 16}, 768, 48000, 192000, LAYOUT_2_0, FRAME_OTHER},
        // The shortest frame taken.
        {{0, 0, 3, 0, 0, 2, 0, 16}, 8, 48000, 12000, LAYOUT_2_0, FRAME_DECODED},
        // Not frames: reserved stream type, reserved half rate, bsid past 16,
        // a frame too short for its header.
        {{3, 0, 767, 0, 3, 7, 1, 16}, 0, 0, 0, 0, 0},
        {{0, 0, 767, 3, 3, 7, 1, 16}, 0, 0, 0, 0, 0},
        {{0, 0, 767, 0, 3, 7, 1, 17}, 0, 0, 0, 0, 0},
        {{0, 0, 2, 0, 3, 7, 1, 16}, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto bytes = header(c.fields);
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>(bytes.begin(), bytes.end())));
        int flags = -1, rate = -1, bit_rate = -1;
        const int length = decoder_check_header(bytes.data(), &flags, &rate, &bit_rate);
        EXPECT_EQ(length, c.length);
        if (c.length == 0) continue;
        EXPECT_EQ(rate, c.sample_rate);
        EXPECT_EQ(bit_rate, c.bit_rate);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(decoder_frame_role(bytes.data()), c.role);
    }
}

// A one-block stream: every frame reports one block, takes exactly one
// decoder_next_block, and the stream decodes to 256 samples per frame.
TEST(Eac3Header, BlockCountDrivesTheDecode) {
    const std::vector<std::uint8_t> stream =
        read_bytes(std::string(OMBREL_TEST_DATA) + "/g1_1004.eac3");
    ASSERT_FALSE(stream.empty());
    decoder_state* d = decoder_create(0);
    ASSERT_TRUE(d);
    int frames = 0;
    for (std::size_t pos = 0; pos + 7 <= stream.size();) {
        int flags, rate, bit_rate;
        const int length = decoder_check_header(&stream[pos], &flags, &rate, &bit_rate);
        ASSERT_GT(length, 0) << "at byte " << pos;
        audio_sample level = 1.0;
        ASSERT_EQ(decoder_start_frame(d, &stream[pos], &flags, &level, 0.0), 0);
        EXPECT_EQ(decoder_block_count(d), 1);
        EXPECT_EQ(decoder_next_block(d), 0);
        EXPECT_EQ(decoder_next_block(d), 1) << "a block past the frame's end";
        pos += length;
        ++frames;
    }
    decoder_destroy(d);
    EXPECT_EQ(frames, 17);
    const auto decoded = ombrel::test::library_decode(stream);
    EXPECT_EQ(decoded.failed_frames, 0);
    ASSERT_FALSE(decoded.samples.empty());
    EXPECT_EQ(decoded.samples[0].size(), 17u * 256);
}

// Frames of a dependent substream and of another programme between the
// frames of substream 0 change nothing in the output and print nothing.
TEST(Eac3Header, OtherSubstreamsArePassedOverSilently) {
    const std::string source = std::string(OMBREL_TEST_DATA) + "/e_2-0lfe_32k_96k.eac3";
    const std::vector<std::uint8_t> stream = read_bytes(source);
    ASSERT_FALSE(stream.empty());
    std::vector<std::uint8_t> mixed;
    int frames = 0;
    for (std::size_t pos = 0; pos + 7 <= stream.size();) {
        int flags, rate, bit_rate;
        const int length = decoder_check_header(&stream[pos], &flags, &rate, &bit_rate);
        ASSERT_GT(length, 0);
        const auto frame = stream.begin() + static_cast<std::ptrdiff_t>(pos);
        mixed.insert(mixed.end(), frame, frame + length);
        // A copy as a dependent substream, then as substream 3 of another programme.
        for (const std::uint8_t byte2 : {0x40, 0x18}) {
            const std::size_t at = mixed.size();
            mixed.insert(mixed.end(), frame, frame + length);
            mixed[at + 2] = static_cast<std::uint8_t>(byte2 | (mixed[at + 2] & 7));
        }
        pos += length;
        ++frames;
    }
    const scratch_file mixed_file(mixed);
    const auto plain = testing::run_ombrel({"-o", "wav6", source});
    const auto passed = testing::run_ombrel({"-o", "wav6", mixed_file.path});
    EXPECT_EQ(passed.exit_status, 0);
    EXPECT_EQ(passed.err.find("skip"), std::string::npos) << passed.err;
    EXPECT_EQ(passed.err.find("error"), std::string::npos) << passed.err;
    EXPECT_NE(passed.err.find(std::to_string(frames) + " frames decoded"), std::string::npos)
        << passed.err;
    EXPECT_TRUE(passed.out == plain.out);
}

}  // namespace
}  // namespace ombrel
