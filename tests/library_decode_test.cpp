/*
 * Decodes bundled AC-3 files through the library and checks the results at two levels. The first
 * test runs a whole stream through library_decode, then repeats it with junk in front and a cut
 * end, expecting the same samples for the frames that remain. The second starts single frames on
 * one shared decoder and compares the fields from decoder_frame_info with the known contents of
 * each file.
 */
#include "support/library_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoder/decoder.h"

namespace ombrel::test {
namespace {

// Gives an empty vector when the file cannot be opened, so callers check the size before using the
// bytes.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LibraryDecode, StreamLayoutWithLfeAndFrameSearch) {
    const auto stream = read_file(std::string(OMBREL_TEST_DATA) + "/l_2-0lfe_32k_128k.ac3");
    ASSERT_FALSE(stream.empty());
    const auto whole = library_decode(stream);
    EXPECT_EQ(whole.flags, LAYOUT_2_0 | FLAG_LFE);
    EXPECT_EQ(whole.sample_rate, 32000);
    EXPECT_EQ(library_channel_names(whole.flags), (std::vector<std::string>{"LFE", "L", "R"}));
    ASSERT_EQ(whole.samples.size(), 3u);
    EXPECT_EQ(whole.frames, 21);
    EXPECT_EQ(whole.failed_frames, 0);
    EXPECT_EQ(whole.skipped_bytes, 0u);
    // A frame has 6 blocks of 256 samples, which makes 1536 per channel.
    for (const auto& ch : whole.samples) EXPECT_EQ(ch.size(), 21u * 1536);

    // Junk in front is searched through byte by byte; a cut last frame is
    // left out; the frames in between decode exactly as before.
    const std::uint8_t prefix[5] = {0x0B, 0x00, 0x77, 0x12, 0x0B};
    // The prefix contains both sync bytes, but apart, and ends in 0x0B right before the stream's
    // own 0x0B 0x77. The search must therefore step one byte at a time to find the real start.
    std::vector<std::uint8_t> junk(sizeof prefix + stream.size() - 10);
    std::copy(prefix, prefix + sizeof prefix, junk.begin());
    std::copy(stream.begin(), stream.end() - 10, junk.begin() + sizeof prefix);
    const auto cut = library_decode(junk);
    // The count covers the junk in front but not the bytes of the cut last frame.
    EXPECT_EQ(cut.skipped_bytes, 5u);
    EXPECT_EQ(cut.frames, 20);
    EXPECT_EQ(cut.failed_frames, 0);
    ASSERT_EQ(cut.samples.size(), 3u);
    for (std::size_t ch = 0; ch < 3; ++ch) {
        // Must hold before std::equal, which takes the length from this range and reads as many
        // samples from the whole decode.
        ASSERT_EQ(cut.samples[ch].size(), 20u * 1536);
        EXPECT_TRUE(
            std::equal(cut.samples[ch].begin(), cut.samples[ch].end(), whole.samples[ch].begin()))
            << "channel " << ch;
    }
}

// The header fields of the frame in hand: none before a frame starts, then
// those of each frame started, as the sync test reports its rates.
TEST(LibraryDecode, FrameInfoDescribesTheStartedFrame) {
    frame_info info{};
    EXPECT_EQ(decoder_frame_info(nullptr, &info), 1);
    decoder_state* d = decoder_create(1);
    ASSERT_NE(d, nullptr);
    // A decoder that exists but has not started a frame is refused just like a null one.
    EXPECT_EQ(decoder_frame_info(d, &info), 1);

    const struct {
        const char* file;
        // Here -1 means that the frame does not carry the field. A dsurmod of 0 is different: the
        // field is present and holds zero.
        int acmod, lfeon, cmixlev, surmixlev, dsurmod, dialnorm2;
    } cases[] = {
        {"demo_3-2lfe.ac3", LAYOUT_3_2, 1, 1, 1, -1, -1},
        {"l_2-0lfe_32k_128k.ac3", LAYOUT_2_0, 1, -1, -1, 0, -1},
        {"l_1-0_48k_64k.ac3", LAYOUT_1_0, 0, -1, -1, -1, -1},
        {"x_dualmono_dynrng.ac3", LAYOUT_DUAL, 0, -1, -1, -1, 28},
    };
    // The decoder is reused on purpose of the table's order: the first frame sets cmixlev to 1 and
    // the second must bring it back to -1, so values left from an earlier frame are noticed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto frame = read_file(std::string(OMBREL_TEST_DATA) + "/" + c.file);
        ASSERT_GE(frame.size(), 7u);
        int flags, rate, bit_rate;
        ASSERT_GT(decoder_check_header(frame.data(), &flags, &rate, &bit_rate), 0);
        // Asks for stereo output whatever the file holds. info.acmod must still give the coded
        // mode, such as 3/2 for the first file.
        flags = LAYOUT_2_0;
        audio_sample level = 1.0;
        ASSERT_EQ(decoder_start_frame(d, frame.data(), &flags, &level, 0.0), 0);
        ASSERT_EQ(decoder_frame_info(d, &info), 0);
        EXPECT_EQ(info.acmod, c.acmod);
        EXPECT_EQ(info.lfeon, c.lfeon);
        EXPECT_EQ(info.sample_rate, rate);
        EXPECT_EQ(info.bit_rate, bit_rate);
        EXPECT_EQ(info.bsid, 8);
        EXPECT_EQ(info.cmixlev, c.cmixlev);
        EXPECT_EQ(info.surmixlev, c.surmixlev);
        EXPECT_EQ(info.dsurmod, c.dsurmod);
        EXPECT_EQ(info.dialnorm[0], 31);
        // The second dialnorm exists only in the dual mono file, where each of the two programmes
        // has its own.
        EXPECT_EQ(info.dialnorm[1], c.dialnorm2);
        EXPECT_EQ(info.langcod[0], -1);
        EXPECT_EQ(info.langcod[1], -1);
        EXPECT_EQ(info.blocks, 6);
        // The E-AC-3 fields are absent.
        for (const int field :
             {info.strmtyp, info.substreamid, info.dmixmod, info.ltrtcmixlev, info.lorocmixlev,
              info.ltrtsurmixlev, info.lorosurmixlev, info.lfemixlevcod})
            EXPECT_EQ(field, -1);
    }
    decoder_destroy(d);
}

}  // namespace
}  // namespace ombrel::test
