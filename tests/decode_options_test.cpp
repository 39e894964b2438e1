// Long options that change the decoded audio, through the whole program:
// one programme of a 1+1 stream, and a share of its dynamic range control.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace ombrel {
namespace {

using testing::run_ombrel;

const std::string dual_mono = OMBREL_TEST_DATA "/x_dualmono_dynrng.ac3";

// Decodes `stream` with the options and returns standard output.
std::string decode(std::vector<std::string> args, const std::string& stream) {
    args.push_back(stream);
    const auto r = run_ombrel(args);
    EXPECT_EQ(r.exit_status, 0);
    return r.out;
}

// The float module writes per block 256 values of one channel, then 256 of
// the other.
constexpr std::size_t FLOAT_HALF = 256 * sizeof(float);

std::string float_channel(const std::string& out, int channel) {
    std::string samples;
    for (std::size_t at = channel * FLOAT_HALF; at + FLOAT_HALF <= out.size(); at += 2 * FLOAT_HALF)
        samples += out.substr(at, FLOAT_HALF);
    return samples;
}

// The stereo WAV module interleaves 16-bit pairs behind a 44-byte header.
std::string wav_channel(const std::string& out, int channel) {
    std::string samples;
    for (std::size_t at = 44 + 2 * channel; at + 2 <= out.size(); at += 4)
        samples += out.substr(at, 2);
    return samples;
}

// Both channels carry the chosen programme, bit for bit as the 1+1 decode
// delivers it, in planar and interleaved modules alike.
TEST(DecodeOptions, DualMonoPutsOneProgrammeOnBothChannels) {
    const struct {
        const char* module;
        std::string (*channel)(const std::string&, int);
    } modules[] = {{"float", float_channel}, {"wav", wav_channel}};
    for (const auto& m : modules) {
        SCOPED_TRACE(m.module);
        const std::string both = decode({"-o", m.module}, dual_mono);
        const std::string first = decode({"-o", m.module, "--dual-mono", "first"}, dual_mono);
        const std::string second = decode({"-o", m.module, "--dual-mono=second"}, dual_mono);
        ASSERT_EQ(first.size(), both.size());
        ASSERT_EQ(second.size(), both.size());
        ASSERT_NE(m.channel(both, 0), m.channel(both, 1)) << "the programmes must differ";
        EXPECT_TRUE(m.channel(first, 0) == m.channel(both, 0));
        EXPECT_TRUE(m.channel(first, 1) == m.channel(both, 0));
        EXPECT_TRUE(m.channel(second, 0) == m.channel(both, 1));
        EXPECT_TRUE(m.channel(second, 1) == m.channel(both, 1));
    }
    // Streams of any other layout are not touched.
    const std::string demo = OMBREL_TEST_DATA "/demo_3-2lfe.ac3";
    EXPECT_TRUE(decode({"-o", "wav6", "--dual-mono", "second"}, demo) ==
                decode({"-o", "wav6"}, demo));
}

double first_block_energy(const std::string& out) {
    double sum = 0.0;
    for (std::size_t at = 0; at < 2 * FLOAT_HALF; at += sizeof(float)) {
        float v;
        std::memcpy(&v, out.data() + at, sizeof v);
        sum += static_cast<double>(v) * v;
    }
    return sum;
}

// The scale is a share of each gain in decibels: 1 is the stream's own
// compression and 0 none, bit for bit; in between, the first block (which
// has no overlap from an earlier one) shows the share exactly.
TEST(DecodeOptions, DrcScaleIsAShareOfTheGainInDecibels) {
    EXPECT_TRUE(decode({"-o", "wav6", "--drc-scale", "1"}, dual_mono) ==
                decode({"-o", "wav6"}, dual_mono));
    EXPECT_TRUE(decode({"-o", "wav6", "--drc-scale", "0"}, dual_mono) ==
                decode({"-o", "wav6", "-r"}, dual_mono));

    const double off = first_block_energy(decode({"-o", "float", "-r"}, dual_mono));
    const double full_db =
        10.0 * std::log10(first_block_energy(decode({"-o", "float"}, dual_mono)) / off);
    ASSERT_GT(std::fabs(full_db), 1.0) << "the stream's first block must be compressed";
    for (const double scale : {0.25, 0.5, 0.75}) {
        const std::string out =
            decode({"-o", "float", "--drc-scale", std::to_string(scale)}, dual_mono);
        const double db = 10.0 * std::log10(first_block_energy(out) / off);
        EXPECT_NEAR(db, scale * full_db, 1e-3) << scale;
    }
}

// One line per change of what the header says, the first at the start: a
// 3/2 + LFE stream with a language code, a surround-encoded 2/0 stream, a
// 1+1 stream with a dialogue level per programme, the first again.
TEST(DecodeOptions, InfoDescribesTheStreamWhenItChanges) {
    const std::string surround =
        "stream: 3/2+LFE, 48000 Hz, 512 kbit/s, bsid 8, dialogue level -31 dB, centre mix "
        "-4.5 dB, surround mix -6 dB, language 0x09\n";
    const std::string expected =
        surround + "stream: 2/0, 48000 Hz, 192 kbit/s, bsid 8, dialogue level -31 dB, " +
        "surround encoded\n" +
        "stream: 1+1, 48000 Hz, 224 kbit/s, bsid 8, dialogue level -31 dB and -28 dB\n" + surround +
        "7 frames decoded, 0 bytes skipped, 0 frames failed\n";
    const auto r =
        run_ombrel({"--info", "--quiet", "-o", "null", OMBREL_TEST_DATA "/info_changes.ac3"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, expected);

    // The audio is the same with or without the lines.
    const std::string demo = OMBREL_TEST_DATA "/demo_3-2lfe.ac3";
    EXPECT_TRUE(decode({"-o", "wav6", "--info"}, demo) == decode({"-o", "wav6"}, demo));
}

}  // namespace
}  // namespace ombrel
