// Programme frames (an E-AC-3 independent frame and the dependent frames
// after it) through the library and the front end: what makes one
// programme, the full channel set in wav6, and the modules of six channels
// or fewer, which get the independent substream alone.
//
// The fixtures come from the random programme writer: w_programme_7-1 is
// 3/2+LFE with a 2/0 dependent carrying the rear surround pair, and
// w_programme_8dep has eight dependents naming every channel-map location.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frontend/front_end.h"
#include "support/eac3_programme.h"
#include "support/library_decode.h"
#include "support/output_capture.h"
#include "support/run_command.h"
#include "support/run_program.h"

namespace ombrel {
namespace {

using bytes = std::vector<std::uint8_t>;

bytes fixture(const std::string& name) {
    const std::string b = testing::read_file(std::string(OMBREL_TEST_DATA) + "/" + name);
    return {b.begin(), b.end()};
}

struct scratch_file {
    std::string path;
    explicit scratch_file(const bytes& content, const std::string& tag)
        : path((std::filesystem::temp_directory_path() /
                ("ombrel_programme_" + std::to_string(::getpid()) + "_" + tag + ".eac3"))
                   .string()) {
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
    }
    ~scratch_file() { std::remove(path.c_str()); }
};

// The stream's frames one by one.
std::vector<bytes> frames_of(const bytes& stream) {
    std::vector<bytes> frames;
    int flags, rate, bit_rate;
    for (std::size_t at = 0; at + 7 <= stream.size();) {
        const int length = decoder_check_header(&stream[at], &flags, &rate, &bit_rate);
        if (length == 0) break;
        frames.emplace_back(stream.begin() + static_cast<long>(at),
                            stream.begin() + static_cast<long>(at) + length);
        at += static_cast<std::size_t>(length);
    }
    return frames;
}

bytes join(const std::vector<bytes>& parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes independent_only(const bytes& stream) {
    std::vector<bytes> kept;
    for (const bytes& f : frames_of(stream))
        if (decoder_frame_role(f.data()) != FRAME_DEPENDENT) kept.push_back(f);
    return join(kept);
}

const char* const programme_fixtures[] = {"w_programme_7-1.eac3", "w_programme_8dep.eac3"};

TEST(Programme, ModulesOfSixChannelsOrFewerDecodeTheIndependentSubstreamAlone) {
    for (const char* name : programme_fixtures) {
        const bytes whole = fixture(name);
        ASSERT_FALSE(whole.empty()) << name;
        const scratch_file whole_file(whole, "whole");
        const scratch_file alone_file(independent_only(whole), "alone");
        for (const char* module : {"wav", "wavdolby", "aif", "aifdolby", "peak", "peakdolby",
                                   "null", "null4", "null6", "float"}) {
            SCOPED_TRACE(std::string(name) + " -o " + module);
            const auto programme = testing::run_ombrel({"-o", module, whole_file.path});
            const auto alone = testing::run_ombrel({"-o", module, alone_file.path});
            EXPECT_EQ(programme.exit_status, 0);
            EXPECT_EQ(programme.err.find("error"), std::string::npos) << programme.err;
            EXPECT_EQ(programme.err.find("skip"), std::string::npos) << programme.err;
            EXPECT_TRUE(programme.out == alone.out);
        }
    }
}

// FFmpeg's transport stream mux of the 7.1 programme decodes as the bare
// stream does.
TEST(Programme, TransportStreamGivesTheBareStreamsProgramme) {
    const std::string data = OMBREL_TEST_DATA;
    const auto bare = testing::run_ombrel({"-o", "wav6", data + "/w_programme_7-1.eac3"});
    const auto ts = testing::run_ombrel(
        {"-t", "0x100", "-o", "wav6", data + "/c_ts_pid0x100_programme_7-1.ts"});
    EXPECT_EQ(ts.exit_status, 0);
    EXPECT_EQ(ts.err.find("error"), std::string::npos) << ts.err;
    EXPECT_GT(ts.out.size(), 68u);
    EXPECT_TRUE(ts.out == bare.out);
}

// Every channel of the random programme carries a signal of its own, so a
// channel in another place differs by far more than the 16-bit step.
TEST(Programme, Wav6WritesEveryLocationInItsPlace) {
    struct wav_case {
        const char* name;
        int channels;
        std::uint32_t mask;
        const char* ffprobe_layout;  // empty: no name for it
    };
    const wav_case cases[] = {
        {"w_programme_7-1.eac3", 8, 0x63F, "7.1"},
        // Every speaker bit but the top back centre; Lsd, Rsd, Lw, Rw and
        // LFE2 have none and come last.
        {"w_programme_8dep.eac3", 22, 0x2FFFF, ""},
    };
    const bool have_ffprobe = testing::have_tool("ffprobe");
    for (const wav_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes stream = fixture(c.name);
        const scratch_file file(stream, "wav6");
        const auto run = testing::run_ombrel({"-o", "wav6", file.path});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.err.find("error"), std::string::npos) << run.err;
        const bytes wav(run.out.begin(), run.out.end());
        ASSERT_GT(wav.size(), 68u);
        EXPECT_EQ(testing::le16(wav, 20), 0xFFFEu);
        EXPECT_EQ(testing::le16(wav, 22), static_cast<std::uint32_t>(c.channels));
        EXPECT_EQ(testing::le32(wav, 40), c.mask);

        const auto ours = test::library_decode_programme(stream);
        ASSERT_EQ(ours.samples.size(), static_cast<std::size_t>(c.channels));
        const std::size_t frames = ours.samples[0].size();
        ASSERT_EQ(wav.size(), 68 + frames * c.channels * 2);
        int worst = 0;
        for (int ch = 0; ch < c.channels; ++ch) {
            for (std::size_t n = 0; n < frames; ++n) {
                const auto got = static_cast<std::int16_t>(
                    testing::le16(wav, 68 + 2 * (n * static_cast<std::size_t>(c.channels) + ch)));
                const double want = std::clamp(ours.samples[ch][n] * 32768.0, -32768.0, 32767.0);
                worst = std::max(worst, static_cast<int>(std::ceil(std::fabs(got - want))));
            }
        }
        EXPECT_LE(worst, 1);

        if (have_ffprobe) {
            std::string printed;
            std::vector<std::string> facts = {"channels=" + std::to_string(c.channels)};
            if (*c.ffprobe_layout)
                facts.push_back(std::string("channel_layout=") + c.ffprobe_layout);
            const std::string wav_path = file.path + ".wav";
            if (std::FILE* f = std::fopen(wav_path.c_str(), "wb")) {
                std::fwrite(wav.data(), 1, wav.size(), f);
                std::fclose(f);
            }
            EXPECT_TRUE(testing::ffprobe_says(wav_path, facts, &printed)) << printed;
            std::remove(wav_path.c_str());
        }
    }
}

// A dependent frame that fails drops its programme frame: its header here
// says 3/0, three channels for a channel map of two.
TEST(Programme, FailedDependentFrameDropsItsProgrammeFrame) {
    std::vector<bytes> frames = frames_of(fixture("w_programme_7-1.eac3"));
    ASSERT_EQ(frames.size(), 6u);
    bytes& dependent = frames[3];
    ASSERT_EQ(decoder_frame_role(dependent.data()), FRAME_DEPENDENT);
    dependent[4] = static_cast<std::uint8_t>((dependent[4] & ~0x0E) | LAYOUT_3_0 << 1);
    const scratch_file file(join(frames), "failed");
    const auto run = testing::run_ombrel({"-o", "wav6", file.path});
    EXPECT_EQ(run.exit_status, 0);
    std::size_t errors = 0;
    for (std::size_t at = run.err.find("error\n"); at != std::string::npos;
         at = run.err.find("error\n", at + 1))
        ++errors;
    EXPECT_EQ(errors, 1u) << run.err;
    // The other two programme frames: three blocks of eight channels each.
    EXPECT_EQ(run.out.size(), 68u + 2 * 3 * 256 * 8 * 2);
}

// --conceal keeps the programme in wav6. Each case edits the 7.1 fixture
// (three programme frames of three blocks) and gives, per output frame,
// where its samples come from: the same bytes decoded without --conceal
// (which drop a failed frame), the independent substream decoded alone
// (in 5.1), or silence.
TEST(Programme, Wav6WithConcealKeepsTheProgramme) {
    constexpr int frame_samples = 3 * 256;
    const std::vector<bytes> frames = frames_of(fixture("w_programme_7-1.eac3"));
    ASSERT_EQ(frames.size(), 6u);
    auto pcm = [](const std::string& wav, int channels) {
        // One vector per channel, from a 68-byte extensible header on.
        std::vector<std::vector<std::int16_t>> out(static_cast<std::size_t>(channels));
        const bytes b(wav.begin(), wav.end());
        for (std::size_t at = 68; at + 2 * channels <= b.size(); at += 2 * channels)
            for (int ch = 0; ch < channels; ++ch)
                out[ch].push_back(static_cast<std::int16_t>(testing::le16(b, at + 2 * ch)));
        return out;
    };
    const scratch_file alone_file(independent_only(join(frames)), "conceal_alone");
    const auto alone = pcm(testing::run_ombrel({"-o", "wav6", alone_file.path}).out, 6);
    ASSERT_EQ(alone[0].size(), 3u * frame_samples);
    // The 7.1 file's channels (L R C LFE Lrs Rrs Ls Rs) in the 5.1 one's
    // (L R C LFE Ls Rs); the rear pair has none.
    constexpr int in_five_one[8] = {0, 1, 2, 3, -1, -1, 4, 5};

    bytes failed_dependent = frames[3];
    failed_dependent[4] =
        static_cast<std::uint8_t>((failed_dependent[4] & ~0x0E) | LAYOUT_3_0 << 1);
    // A dependent frame naming the centre pair (Lc, Rc), which the 7.1
    // output has no place for: the independent frame is mixed into 5.1.
    const test::eac3_random_programme other = test::make_random_eac3_programme(105);
    const bytes centre_pair =
        test::build_eac3_frame(test::as_dependent_frame(other.parts[1].frames[0], 0, 0x0400)).bytes;
    // ALONE_REAR_SOUNDS: the rear pair is not silent; its first block
    // overlaps another frame than in any stream decoded without --conceal.
    enum source { PLAIN, ALONE_REAR_SILENT, ALONE_REAR_SOUNDS, SILENCE, ALONE };
    struct from_frame {
        source from;
        int frame;
    };
    struct conceal_case {
        const char* what;
        std::vector<bytes> frames;
        int channels, errors;
        from_frame from[3];
    };
    const conceal_case cases[] = {
        {"nothing missing", frames, 8, 0, {{PLAIN, 0}, {PLAIN, 1}, {PLAIN, 2}}},
        {"a failed dependent frame",
         {frames[0], frames[1], frames[2], failed_dependent, frames[4], frames[5]},
         8,
         1,
         {{PLAIN, 0}, {SILENCE, 1}, {PLAIN, 1}}},
        {"a dependent frame missing",
         {frames[0], frames[1], frames[2], frames[4], frames[5]},
         8,
         0,
         {{PLAIN, 0}, {ALONE_REAR_SILENT, 1}, {ALONE_REAR_SOUNDS, 2}}},
        {"a dependent frame with channels the output lacks",
         {frames[0], frames[1], frames[2], centre_pair, frames[4], frames[5]},
         8,
         0,
         {{PLAIN, 0}, {ALONE_REAR_SILENT, 1}, {ALONE_REAR_SOUNDS, 2}}},
        {"the first dependent frame missing: 5.1 throughout",
         {frames[0], frames[2], frames[3], frames[4], frames[5]},
         6,
         0,
         {{ALONE, 0}, {ALONE, 1}, {ALONE, 2}}},
    };
    for (const conceal_case& c : cases) {
        SCOPED_TRACE(c.what);
        const scratch_file file(join(c.frames), "conceal");
        const auto run = testing::run_ombrel({"--conceal", "-o", "wav6", file.path});
        EXPECT_EQ(run.exit_status, 0);
        std::size_t errors = 0;
        for (std::size_t at = run.err.find("error\n"); at != std::string::npos;
             at = run.err.find("error\n", at + 1))
            ++errors;
        EXPECT_EQ(errors, static_cast<std::size_t>(c.errors)) << run.err;
        ASSERT_GT(run.out.size(), 68u);
        EXPECT_EQ(testing::le16(bytes(run.out.begin(), run.out.end()), 22),
                  static_cast<std::uint32_t>(c.channels));
        const auto got = pcm(run.out, c.channels);
        const auto plain = pcm(testing::run_ombrel({"-o", "wav6", file.path}).out, c.channels);
        ASSERT_EQ(got[0].size(), 3u * frame_samples);
        for (int f = 0; f < 3; ++f) {
            const auto [from, at] = c.from[f];
            for (int ch = 0; ch < c.channels; ++ch) {
                const bool rear = in_five_one[ch] < 0;
                const std::vector<std::int16_t>* want = nullptr;
                if (from == PLAIN) want = &plain[ch];
                if (from == ALONE) want = &alone[ch];
                if ((from == ALONE_REAR_SILENT || from == ALONE_REAR_SOUNDS) && !rear)
                    want = &alone[in_five_one[ch]];
                if (want) {
                    ASSERT_GE(want->size(), (at + 1u) * frame_samples);
                }
                int differing = 0, sounding = 0;
                for (int n = 0; n < frame_samples; ++n) {
                    const int sample = got[ch][f * frame_samples + n];
                    differing += sample != (want ? (*want)[at * frame_samples + n] : 0);
                    sounding += sample != 0;
                }
                if (from == ALONE_REAR_SOUNDS && rear) {
                    EXPECT_GT(sounding, 0) << "frame " << f << ", channel " << ch;
                    continue;
                }
                EXPECT_EQ(differing, 0) << "frame " << f << ", channel " << ch;
            }
        }
    }
}

// A programme frame built from the 7.1 programme's first frames: the
// independent frame, then dependents as the case asks.
TEST(Programme, StartRefusesFramesThatMakeNoProgramme) {
    const std::vector<bytes> frames = frames_of(fixture("w_programme_7-1.eac3"));
    ASSERT_GE(frames.size(), 2u);
    const bytes& independent = frames[0];
    const bytes& rear = frames[1];  // 2/0, channel map Lrs, Rrs
    ASSERT_EQ(decoder_frame_role(rear.data()), FRAME_DEPENDENT);
    // The same dependent frame with another channel map, its CRC not kept.
    auto with_chanmap = [&](int chanmap) {
        const test::eac3_random_programme p = test::make_random_eac3_programme(105);
        return test::build_eac3_frame(test::as_dependent_frame(p.parts[1].frames[0], 0, chanmap))
            .bytes;
    };
    // A six-block dependent frame from another programme.
    const bytes six_blocks = frames_of(fixture("w_programme_8dep.eac3"))[1];

    struct start_case {
        const char* what;
        std::vector<bytes> frames;
        int cut;  // bytes left out at the end
        int result;
    };
    const start_case cases[] = {
        {"7.1", {independent, rear}, 0, 0},
        {"the same map, sent again", {independent, with_chanmap(0x0200)}, 0, 0},
        {"a map of three channels for two", {independent, with_chanmap(0x0280)}, 0, 1},
        {"a map of one channel for two", {independent, with_chanmap(0x0100)}, 0, 1},
        {"eight dependents",
         std::vector<bytes>{independent, rear, rear, rear, rear, rear, rear, rear, rear}, 0, 0},
        {"nine dependents",
         std::vector<bytes>{independent, rear, rear, rear, rear, rear, rear, rear, rear, rear}, 0,
         1},
        {"another block count", {independent, six_blocks}, 0, 1},
        {"an independent frame in a dependent's place", {independent, independent}, 0, 1},
        {"a dependent frame cut short", {independent, rear}, 1, 1},
        {"bytes that are no frame", {independent, bytes(16, 0)}, 0, 1},
    };
    std::unique_ptr<decoder_state, void (*)(decoder_state*)> d(decoder_create(0), decoder_destroy);
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes programme = join(c.frames);
        const int length = static_cast<int>(programme.size()) - c.cut;
        int flags = LAYOUT_3_2 | FLAG_LFE | FLAG_PROGRAMME;
        audio_sample level = 1.0;
        EXPECT_EQ(decoder_start_programme(d.get(), programme.data(), length, &flags, &level, 0.0),
                  c.result);
        if (c.result) {
            EXPECT_EQ(decoder_block_count(d.get()), 0);
            continue;
        }
        EXPECT_EQ(flags,
                  FLAG_PROGRAMME | LAYOUT_3_2 | FLAG_LFE | 0x63F << PROGRAMME_LOCATION_SHIFT);
        for (int b = 0; b < decoder_block_count(d.get()); ++b)
            EXPECT_EQ(decoder_next_block(d.get()), 0);
        // Without FLAG_PROGRAMME the same bytes start the independent frame alone.
        flags = LAYOUT_3_2 | FLAG_LFE;
        EXPECT_EQ(decoder_start_programme(d.get(), programme.data(), length, &flags, &level, 0.0),
                  0);
        EXPECT_EQ(flags, LAYOUT_3_2 | FLAG_LFE);
    }
}

// wav6 through the front end's assembler, the stream in pieces of random
// size; dependent frames before any independent frame and after another
// programme's independent frame belong to no programme frame and are passed
// over (here they are six-block frames, which a programme of three-block
// frames would refuse).
TEST(Programme, AssemblerGathersProgrammeFramesSplitAnywhere) {
    const bytes stream = fixture("w_programme_7-1.eac3");
    const std::vector<bytes> frames = frames_of(stream);
    const std::vector<bytes> strangers = frames_of(fixture("w_programme_8dep.eac3"));
    const bytes& stranger = strangers[1];
    ASSERT_EQ(decoder_frame_role(stranger.data()), FRAME_DEPENDENT);
    std::vector<bytes> mixed = {stranger};
    for (std::size_t start = 0; start + 1 < frames.size(); start += 2) {
        mixed.push_back(frames[start]);
        mixed.push_back(frames[start + 1]);
        // The same independent frame as substream 1, another programme.
        bytes other = frames[start];
        other[2] |= 1 << 3;
        mixed.push_back(other);
        mixed.push_back(stranger);
    }
    const scratch_file plain_file(stream, "plain");
    const auto plain = testing::run_ombrel({"-o", "wav6", plain_file.path});
    ASSERT_EQ(plain.exit_status, 0);

    std::mt19937 rng(7);
    for (int run = 0; run < 3; ++run) {
        const bytes input = join(mixed);
        auto fe = std::make_unique<front_end>();
        fe->run.messages = std::tmpfile();
        fe->run.decoder = decoder_create(1);
        std::unique_ptr<output_instance> out(open_wav6());
        std::FILE* written = std::tmpfile();
        out->set_stream(written);
        fe->run.output = out.get();
        for (std::size_t at = 0; at < input.size();) {
            const std::size_t n = std::min<std::size_t>(
                std::uniform_int_distribution<int>(1, 3000)(rng), input.size() - at);
            feed_frames(*fe, input.data() + at, input.data() + at + n);
            at += n;
        }
        finish_frames(*fe);
        out->close();
        const bytes got = testing::read_all(written);
        const bytes messages = testing::read_all(fe->run.messages);
        EXPECT_EQ(std::string(messages.begin(), messages.end()).find("error"), std::string::npos);
        EXPECT_EQ(fe->counters.frames_failed, 0);
        EXPECT_TRUE(got == bytes(plain.out.begin(), plain.out.end()));
        decoder_destroy(fe->run.decoder);
        std::fclose(written);
        std::fclose(fe->run.messages);
    }
}

}  // namespace
}  // namespace ombrel
