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
    for (const auto& ch : whole.samples) EXPECT_EQ(ch.size(), 21u * 1536);

    // Junk in front is searched through byte by byte; a cut last frame is
    // left out; the frames in between decode exactly as before.
    const std::uint8_t prefix[5] = {0x0B, 0x00, 0x77, 0x12, 0x0B};
    std::vector<std::uint8_t> junk(sizeof prefix + stream.size() - 10);
    std::copy(prefix, prefix + sizeof prefix, junk.begin());
    std::copy(stream.begin(), stream.end() - 10, junk.begin() + sizeof prefix);
    const auto cut = library_decode(junk);
    EXPECT_EQ(cut.skipped_bytes, 5u);
    EXPECT_EQ(cut.frames, 20);
    EXPECT_EQ(cut.failed_frames, 0);
    ASSERT_EQ(cut.samples.size(), 3u);
    for (std::size_t ch = 0; ch < 3; ++ch) {
        ASSERT_EQ(cut.samples[ch].size(), 20u * 1536);
        EXPECT_TRUE(
            std::equal(cut.samples[ch].begin(), cut.samples[ch].end(), whole.samples[ch].begin()))
            << "channel " << ch;
    }
}

}  // namespace
}  // namespace ombrel::test
