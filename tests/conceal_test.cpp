// --conceal keeps the timeline: streams edited from the bundled fixtures
// (damaged frames, a layout switch, a rate switch, a cut last frame) give
// as many samples as the stream lasts, and as FFmpeg's decode of the same
// bytes where FFmpeg is installed; the audio on either side of a damaged
// stretch stays where it belongs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/run_program.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_command;
using testing::run_ombrel;

constexpr int FRAME_SAMPLES = 1536;
constexpr int STEREO_FRAME_BYTES = 768;  // l_2-0_48k_192k.ac3: 192 kbit/s at 48 kHz

std::string fixture(const std::string& name) {
    return read_file(std::string(OMBREL_TEST_DATA) + "/" + name);
}

class Conceal : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ombrel_conceal_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path dir_;
};

// Samples per channel in FFmpeg's decode, as 16-bit PCM in `channels` channels.
long ffmpeg_samples(const std::string& path, int channels) {
    const auto r = run_command("ffmpeg -v quiet -i '" + path + "' -ac " + std::to_string(channels) +
                               " -f s16le - | wc -c");
    return std::atol(r.out.c_str()) / (2 * channels);
}

struct decode {
    long samples = 0;  // per channel
    int errors = 0;    // "error" lines
    std::string data;  // the WAV data chunk
};

// Runs ombrel on a file with a WAV module (or the raw float module) and
// reads the samples back.
decode ombrel_wav(const std::string& path, const std::string& module, int channels, bool conceal,
                  bool crc = false) {
    std::vector<std::string> args = {"-o", module, path};
    if (conceal) args.insert(args.begin(), "--conceal");
    if (crc) args.insert(args.begin(), "--crc");
    const auto r = run_ombrel(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    decode d;
    const bool raw = module == "float";
    const std::size_t header = raw ? 0 : channels > 2 ? 68 : 44;
    if (r.out.size() >= header) d.data = r.out.substr(header);
    d.samples = static_cast<long>(d.data.size()) / ((raw ? 4 : 2) * channels);
    for (std::size_t at = r.err.find("error\n"); at != std::string::npos;
         at = r.err.find("error\n", at + 1))
        ++d.errors;
    return d;
}

TEST_F(Conceal, KeepsTheSampleCountOfEditedStreams) {
    const std::string stereo = fixture("l_2-0_48k_192k.ac3");  // 47 frames
    const std::string surround = fixture("demo_3-2lfe.ac3");   // 47 frames, 3/2 + LFE
    const std::string mono_44k = fixture("l_1-0lfe_44k_96k.ac3");

    std::string damaged = stereo;
    for (int frame : {10, 20, 30})  // block 0 cleared: coupling strategy missing
        std::fill_n(damaged.begin() + frame * STEREO_FRAME_BYTES + 8, 192, '\0');
    // One bit of frame 5's mantissas: it decodes, but fails its CRC check.
    std::string flipped = stereo;
    flipped[5 * STEREO_FRAME_BYTES + 400] ^= 0x10;

    struct edited {
        const char* name;
        std::string bytes;
        const char* module;
        int channels;
        int errors;        // "error" lines with --conceal
        int plain_errors;  // and without
        long samples;      // per channel: the stream's duration at the output's rate
        long slack;        // samples FFmpeg's resampler may differ by
        bool loses;        // whether a decode without --conceal is shorter
        bool crc = false;  // with --crc
    };
    const long frames47 = 47 * FRAME_SAMPLES;
    const edited cases[] = {
        {"damaged.ac3", damaged, "wav", 2, 3, 3, frames47, 0, true},
        // The frames of the other layout are delivered, no longer refused.
        {"layout.ac3", surround + stereo + surround, "wav6", 6, 0, 47, 3 * frames47, 0, true},
        {"layout_stereo_first.ac3", stereo + surround + stereo, "wav6", 2, 0, 47, 3 * frames47, 0,
         true},
        // 29 frames at 44.1 kHz inside a 48 kHz file: silence of their
        // duration (29 x 1536 x 48000 / 44100 = 48483.3 samples) in whole
        // blocks of 256 samples, 189 of them.
        {"rate.ac3", stereo + mono_44k + stereo, "wav", 2, 29, 29, 2 * frames47 + 189 * 256, 256,
         true},
        // The float output would take them: they become silence all the same.
        {"rate_float.ac3", stereo + mono_44k + stereo, "float", 2, 29, 0, 2 * frames47 + 189 * 256,
         256, true},
        {"cut.ac3", stereo.substr(0, stereo.size() - 300), "wav", 2, 0, 0, frames47, 0, true},
        {"whole.ac3", stereo, "wav", 2, 0, 0, frames47, 0, false},
        {"flipped.ac3", flipped, "wav", 2, 1, 1, frames47, 0, true, true},
    };
    const bool have_ffmpeg = testing::have_tool("ffmpeg");
    if (!have_ffmpeg)
        std::puts("ffmpeg is not installed: sample counts not compared with FFmpeg's");
    for (const edited& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.name, c.bytes);
        const decode kept = ombrel_wav(path, c.module, c.channels, true, c.crc);
        const decode plain = ombrel_wav(path, c.module, c.channels, false, c.crc);
        EXPECT_EQ(kept.samples, c.samples);
        if (have_ffmpeg) {
            const long reference = ffmpeg_samples(path, c.channels);
            EXPECT_LE(std::labs(kept.samples - reference), c.slack)
                << "ombrel " << kept.samples << ", FFmpeg " << reference;
        }
        if (c.loses) {
            EXPECT_LT(plain.samples, kept.samples);
        } else {
            EXPECT_EQ(plain.data, kept.data);
        }
        EXPECT_EQ(kept.errors, c.errors);
        EXPECT_EQ(plain.errors, c.plain_errors);
    }
}

// Frames 10, 20 and 30 damaged: the output is the decode without --conceal
// with silence completing each damaged frame after the blocks it played, so
// everything after a damaged frame stays where the stream has it.
TEST_F(Conceal, DamagedFramesAreCompletedWithSilenceInPlace) {
    std::string damaged = fixture("l_2-0_48k_192k.ac3");
    for (int frame : {10, 20, 30})
        std::fill_n(damaged.begin() + frame * STEREO_FRAME_BYTES + 8, 192, '\0');
    const std::string path = write("damaged.ac3", damaged);
    const decode plain = ombrel_wav(path, "wav", 2, false);
    const decode kept = ombrel_wav(path, "wav", 2, true);
    ASSERT_EQ(kept.samples, 47 * FRAME_SAMPLES);

    const std::size_t block_bytes = 256 * 2 * 2;
    const std::string silent(block_bytes, '\0');
    std::size_t next = 0;  // the next block of the plain decode
    for (int frame = 0; frame < 47; ++frame) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        const bool damaged_frame = frame == 10 || frame == 20 || frame == 30;
        bool played = true;
        int silent_blocks = 0;
        for (int block = 0; block < 6; ++block) {
            const std::string got =
                kept.data.substr((frame * 6 + block) * block_bytes, block_bytes);
            played = played && !(damaged_frame && got == silent);
            if (!played) {
                EXPECT_TRUE(got == silent) << "block " << block;
                ++silent_blocks;
                continue;
            }
            EXPECT_TRUE(got == plain.data.substr(next, block_bytes)) << "block " << block;
            next += block_bytes;
        }
        if (damaged_frame) {
            EXPECT_GT(silent_blocks, 0);
        }
    }
    EXPECT_EQ(next, plain.data.size());
}

// A 2/0 stretch inside a 5.1 file keeps its left and right in their places
// and is silent in the others; the 5.1 frames before it decode as alone.
TEST_F(Conceal, OtherLayoutIsPlacedIntoTheOutputLayout) {
    const std::string stereo = fixture("l_2-0_48k_192k.ac3");
    const std::string surround = fixture("demo_3-2lfe.ac3");
    const std::string path = write("layout.ac3", surround + stereo + surround);
    const decode kept = ombrel_wav(path, "wav6", 6, true);
    // The stereo module decodes the same frames with the same dither; only
    // the first frame of the stretch starts from another overlap.
    const decode two = ombrel_wav(path, "wav", 2, false);
    const decode alone_surround = ombrel_wav(write("surround.ac3", surround), "wav6", 6, false);
    ASSERT_EQ(kept.samples, 3 * 47 * FRAME_SAMPLES);
    ASSERT_EQ(two.samples, 3 * 47 * FRAME_SAMPLES);

    auto sample = [](const decode& d, int channels, long at, int channel) {
        const std::size_t i = (static_cast<std::size_t>(at) * channels + channel) * 2;
        return static_cast<std::int16_t>(static_cast<std::uint8_t>(d.data[i]) |
                                         (static_cast<std::uint8_t>(d.data[i + 1]) << 8));
    };
    EXPECT_EQ(kept.data.substr(0, alone_surround.data.size()), alone_surround.data);
    // WAV order: L, R, C, LFE, LS, RS.
    const long stretch = 47 * FRAME_SAMPLES;
    long misplaced = 0, not_silent = 0;
    for (long k = stretch + FRAME_SAMPLES; k < 2 * stretch; ++k) {
        misplaced += sample(kept, 6, k, 0) != sample(two, 2, k, 0) ||
                     sample(kept, 6, k, 1) != sample(two, 2, k, 1);
        for (int channel = 2; channel < 6; ++channel)
            not_silent += sample(kept, 6, k, channel) != 0;
    }
    EXPECT_EQ(misplaced, 0);
    EXPECT_EQ(not_silent, 0);
}

}  // namespace
}  // namespace ombrel
