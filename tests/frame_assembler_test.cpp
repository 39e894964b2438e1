/*
 * Feeds AC-3 streams to the front end and checks what comes out on three sides: the setup and play
 * calls seen by a recording output, the text messages, and the count of decoded frames. Each test
 * builds an assembler_run, changes settings or the recorder's answers before the first byte goes
 * in, feeds a stream through feed_frames or read_input, and then reads the records. In the
 * recorder, count(false) gives the setup calls and count(true) the play calls.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "frontend/front_end.h"
#include "support/output_capture.h"
#include "support/recording_output.h"
#include "support/run_program.h"

namespace ombrel {
namespace {

using testing::output_call;
using testing::recording_output;

// 47 frames of 1792 bytes, 3/2 with LFE at 48 kHz.
constexpr int demo_frames = 47;
constexpr int demo_frame_bytes = 1792;

std::vector<std::uint8_t> stream_file(const std::string& path) {
    const std::string bytes = testing::read_file(path);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> demo_stream() {
    return stream_file(OMBREL_TEST_DATA "/demo_3-2lfe.ac3");
}

// One front end wired to a recording module and a real decoder.
struct assembler_run {
    // Owned here, but the decoder and the message file hung on it are raw pointers that the
    // destructor releases.
    std::unique_ptr<front_end> fe = std::make_unique<front_end>();
    recording_output out;

    assembler_run() {
        // A temporary file, so that messages() can read back what the front end printed.
        fe->run.messages = std::tmpfile();
        fe->run.decoder = decoder_create(1);
        // The front end keeps the address of a member, so an assembler_run has to stay where it
        // was built.
        fe->run.output = &out;
        out.decoder = fe->run.decoder;
    }
    ~assembler_run() {
        decoder_destroy(fe->run.decoder);
        std::fclose(fe->run.messages);
        // The first counted frame installs the interrupt handler.
        std::signal(SIGINT, SIG_DFL);
    }

    // Feeds the bytes in pieces of the given sizes, the rest in one piece.
    void feed(const std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& pieces = {}) {
        std::size_t at = 0;
        for (std::size_t n : pieces) {
            // Clamping lets a list of pieces overshoot the stream: the piece that crosses the end
            // is cut short and later ones become empty chunks.
            n = std::min(n, bytes.size() - at);
            feed_frames(*fe, bytes.data() + at, bytes.data() + at + n);
            at += n;
        }
        // When the pieces already cover the stream this passes an empty range, which the assembler
        // has to accept without effect.
        feed_frames(*fe, bytes.data() + at, bytes.data() + bytes.size());
    }

    // The messages without the frame-rate progress lines, which appear only
    // when a run takes long enough (a loaded machine, a sanitizer build).
    std::string messages() const {
        const auto bytes = testing::read_all(fe->run.messages);
        const std::string all(bytes.begin(), bytes.end());
        // The pattern cannot run across a carriage return, so each progress line is removed by
        // itself and an error or skip printed between two of them stays.
        static const std::regex progress("[0-9]+ frames in [^\r]*\x1B\\[K\r");
        return std::regex_replace(all, progress, "");
    }
};

std::string repeated(const std::string& line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += line;
    return s;
}

TEST(FrameAssembler, AnySplitGivesTheSameCalls) {
    const auto stream = demo_stream();
    assembler_run whole;
    whole.feed(stream);
    ASSERT_EQ(whole.out.count(false), static_cast<std::size_t>(demo_frames));

    std::mt19937 rng(12345);
    std::vector<std::size_t> random_pieces;
    for (std::size_t total = 0; total < stream.size();) {
        // Zero is a possible size, so empty chunks in mid-stream are covered too. The last piece
        // may overshoot the stream; feed cuts it.
        random_pieces.push_back(std::uniform_int_distribution<std::size_t>(0, 5000)(rng));
        total += random_pieces.back();
    }
    // The fixed split follows two frames: 7 header bytes, the other 1785, then 1 and 6 header
    // bytes of the second frame and its 1785. The remaining 45 frames arrive in one piece. The
    // one-byte split makes every position in the stream a chunk boundary.
    const std::vector<std::vector<std::size_t>> splits = {
        std::vector<std::size_t>(stream.size(), 1),
        random_pieces,
        {7, demo_frame_bytes - 7, 1, 6, demo_frame_bytes - 7},  // cuts at header and frame ends
    };
    for (const auto& pieces : splits) {
        assembler_run split;
        split.feed(stream, pieces);
        EXPECT_EQ(split.out.calls, whole.out.calls);
        EXPECT_EQ(split.messages(), whole.messages());
        EXPECT_EQ(split.fe->counters.frames_decoded, whole.fe->counters.frames_decoded);
    }
}

TEST(FrameAssembler, EachGarbageByteIsOneSkip) {
    const auto stream = demo_stream();
    assembler_run clean;
    clean.feed(stream);

    // Lengths below, at and above the 7 bytes of a header, and one much longer.
    for (int n : {1, 6, 7, 333}) {
        std::vector<std::uint8_t> dirty;
        // The remainder keeps each byte between 0 and 10, below 0x0B, the first byte of the sync
        // word, so no header can start inside the garbage and the number of skips is exactly n.
        for (int i = 0; i < n; ++i) dirty.push_back(static_cast<std::uint8_t>(i * 37 % 11));
        dirty.insert(dirty.end(), stream.begin(), stream.end());
        assembler_run run;
        // The first chunk ends halfway through the garbage (3 of 7 bytes, none of 1), so
        // resynchronising has to work across a chunk boundary.
        run.feed(dirty, {static_cast<std::size_t>(n) / 2});
        EXPECT_EQ(run.messages(), repeated("skip\n", n) + clean.messages()) << n;
        EXPECT_EQ(run.out.calls, clean.out.calls) << n;
    }
}

// The assembler works in two stages: it gathers 7 bytes for the header, then raises the target to
// the frame length and goes on filling the same buffer. A finished frame sets it back to 0 of 7.
TEST(FrameAssembler, StageAfterChunkEnds) {
    const auto stream = demo_stream();
    struct stage_case {
        std::size_t fed;
        int fill, target;
    };
    // At 7 bytes the header is complete, so the target is already 1792 while the fill stays 7. Two
    // frames and 3 bytes leave 3 of the next header.
    const stage_case cases[] = {
        {0, 0, 7},
        {6, 6, 7},
        {7, 7, demo_frame_bytes},
        {demo_frame_bytes - 1, demo_frame_bytes - 1, demo_frame_bytes},
        {demo_frame_bytes, 0, 7},
        {2 * demo_frame_bytes, 0, 7},
        {2 * demo_frame_bytes + 3, 3, 7},
    };
    for (const auto& c : cases) {
        assembler_run run;
        // Calls feed_frames directly because feed would go on to deliver the rest of the stream.
        feed_frames(*run.fe, stream.data(), stream.data() + c.fed);
        EXPECT_EQ(run.fe->run.assembly_fill, c.fill) << c.fed;
        EXPECT_EQ(run.fe->run.assembly_target, c.target) << c.fed;
        // Integer division: 1791 bytes must give no setup call, 1792 give one.
        EXPECT_EQ(run.out.count(false), c.fed / demo_frame_bytes) << c.fed;
    }
}

TEST(FrameAssembler, RefusedSetupIsOneErrorPerFrame) {
    assembler_run run;
    // Nonzero means refused. The frame then costs one error line, gets no play call and is not
    // counted as decoded, yet assembly carries on with the next frame. The refused call is still
    // recorded, with the stream's own rate and layout.
    run.out.setup_result = 1;
    run.feed(demo_stream());
    EXPECT_EQ(run.messages(), repeated("error\n", demo_frames));
    EXPECT_EQ(run.out.count(false), static_cast<std::size_t>(demo_frames));
    EXPECT_EQ(run.out.count(true), 0u);
    EXPECT_EQ(run.fe->counters.frames_decoded, 0);
    EXPECT_EQ(run.out.calls[0].sample_rate, 48000);
    EXPECT_EQ(run.out.calls[0].flags, LAYOUT_3_2 | FLAG_LFE);
}

// What the front end asks of the decoder reaches it for every frame: the
// gain times the module's level, level adjustment unless -a, and no dynamic
// range compression under -r.
TEST(FrameAssembler, SettingsReachTheDecoderOnEveryFrame) {
    struct settings_case {
        int no_adjust, no_drc;
        float gain;
        double level_over_adjusted;  // base_level / the adjusted default; 0: not adjusted
        double plain_level;          // base_level when not adjusted
        int dynrng_enabled;
    };
    // Without adjustment the base level is twice the gain: gain 2 gives 4.0, gain 0.25 gives 0.5.
    // With adjustment the gain scales the adjusted default instead.
    const settings_case cases[] = {
        {0, 0, 1.0f, 1.0, 0, 1}, {0, 1, 1.0f, 1.0, 0, 0}, {0, 0, 2.0f, 2.0, 0, 1},
        {1, 0, 1.0f, 0, 2.0, 1}, {1, 1, 2.0f, 0, 4.0, 0}, {1, 0, 0.25f, 0, 0.5, 1},
    };
    assembler_run adjusted;
    adjusted.feed(demo_stream());
    ASSERT_EQ(adjusted.fe->counters.frames_decoded, demo_frames);
    // The mix levels come from the stream's headers and stay in the decoder after the last frame,
    // so a first run supplies them. With both at 0.7071, for example, the expected level would be
    // 2 / 2.4142 = 0.8284.
    const double clev = adjusted.fe->run.decoder->clev, slev = adjusted.fe->run.decoder->slev;
    const double adjusted_level = 2.0 / (1.0 + clev + slev);

    for (const auto& c : cases) {
        assembler_run run;
        // Settings go in before any byte is fed, as the very first frame is checked too.
        run.fe->settings.opt_no_adjust = c.no_adjust;
        run.fe->settings.opt_no_drc = c.no_drc;
        run.fe->settings.opt_gain = c.gain;
        run.feed(demo_stream());
        const std::string label =
            std::to_string(c.no_adjust) + std::to_string(c.no_drc) + " " + std::to_string(c.gain);
        EXPECT_EQ(run.messages(), "") << label;
        EXPECT_EQ(run.fe->counters.frames_decoded, demo_frames) << label;
        ASSERT_EQ(run.out.count(true), 6u * demo_frames) << label;
        const double level = c.no_adjust ? c.plain_level : adjusted_level * c.level_over_adjusted;
        for (const auto& call : run.out.calls) {
            // Setup calls are left out: they supply the level from which the decoder's own is
            // still to be set.
            if (!call.is_play) continue;
            EXPECT_DOUBLE_EQ(call.base_level, level) << label;
            EXPECT_EQ(call.dynrng_enabled, c.dynrng_enabled) << label;
        }
    }
}

// play gets the layout the decoder settled on, not the one asked for.
TEST(FrameAssembler, PlayGetsTheDeliveredLayout) {
    struct layout_case {
        const char* file;
        int wanted, delivered;
    };
    // In the last row request and result differ: 3/2 with LFE is asked for, but that stream comes
    // out as 2/0.
    const layout_case cases[] = {
        {"demo_3-2lfe.ac3", LAYOUT_3_2 | FLAG_LFE, LAYOUT_3_2 | FLAG_LFE},
        {"demo_3-2lfe.ac3", LAYOUT_2_0, LAYOUT_2_0},
        {"demo_3-2lfe.ac3", LAYOUT_2_0 | FLAG_LFE, LAYOUT_2_0 | FLAG_LFE},
        {"br_096k_48k.ac3", LAYOUT_3_2 | FLAG_LFE, LAYOUT_2_0},
    };
    for (const auto& c : cases) {
        assembler_run run;
        run.out.wanted_flags = c.wanted;
        run.feed(stream_file(std::string(OMBREL_TEST_DATA "/") + c.file));
        // Without any play call the loop below would check nothing and pass.
        ASSERT_GT(run.out.count(true), 0u) << c.file;
        for (const auto& call : run.out.calls) {
            if (!call.is_play) continue;
            EXPECT_EQ(call.flags, c.delivered) << c.file << " " << c.wanted;
        }
    }
}

TEST(FrameAssembler, FailedPlayDropsTheRestOfTheFrame) {
    assembler_run run;
    // The index counts from zero within a frame: plays 0 and 1 succeed, play 2 fails and the other
    // three blocks are never played. That makes 3 * 47 = 141 play calls instead of 282, and one
    // error per frame.
    run.out.fail_play_at = 2;
    run.feed(demo_stream());
    EXPECT_EQ(run.messages(), repeated("error\n", demo_frames));
    EXPECT_EQ(run.out.count(false), static_cast<std::size_t>(demo_frames));
    EXPECT_EQ(run.out.count(true), 3u * demo_frames);
    EXPECT_EQ(run.fe->counters.frames_decoded, 0);
}

struct fixture_stream {
    std::string path;
    int frames;
    bool expect_ok;
};

// Picks the bare AC-3 entries out of a manifest with one JSON object per line. The text is matched
// literally, so the single space after each colon matters. Lines without a file name or frame
// count are passed over, a missing expect_ok counts as false, and a manifest that cannot be opened
// gives an empty list.
std::vector<fixture_stream> bare_fixture_streams(const std::string& dir) {
    static const std::regex file_re("\"file\": \"([^\"]+)\""), frames_re("\"frames\": (\\d+)");
    std::vector<fixture_stream> streams;
    std::ifstream manifest(dir + "/manifest.jsonl");
    for (std::string line; std::getline(manifest, line);) {
        std::smatch file, frames;
        if (line.find("\"container\": \"ac3\"") == std::string::npos) continue;
        if (!std::regex_search(line, file, file_re) || !std::regex_search(line, frames, frames_re))
            continue;
        streams.push_back({dir + "/" + file[1].str(), std::stoi(frames[1].str()),
                           line.find("\"expect_ok\": true") != std::string::npos});
    }
    return streams;
}

// The whole read path of a bare stream: setup once per frame, no skip on a
// clean stream, and every frame decoded where the stream is known good.
TEST(FrameAssembler, EveryFixtureFrameIsSetUpOnce) {
    const std::string dir = OMBREL_SHARED_FIXTURES;
    auto streams = bare_fixture_streams(dir);
    // Only the main manifest decides about skipping; without an edited one its streams are simply
    // not added.
    if (streams.empty()) GTEST_SKIP() << "no fixture manifest in " << dir;
    const auto edited = bare_fixture_streams(dir + "/edited");
    streams.insert(streams.end(), edited.begin(), edited.end());

    for (const auto& s : streams) {
        assembler_run run;
        run.fe->run.input_file = std::fopen(s.path.c_str(), "rb");
        ASSERT_NE(run.fe->run.input_file, nullptr) << s.path;
        EXPECT_EQ(read_input(*run.fe), 0) << s.path;
        std::fclose(run.fe->run.input_file);
        const std::string messages = run.messages();
        EXPECT_EQ(run.out.count(false), static_cast<std::size_t>(s.frames)) << s.path;
        EXPECT_EQ(messages.find("skip"), std::string::npos) << s.path;
        // Streams not marked good may print errors and lose frames, but they still need one setup
        // per frame and no skip.
        if (s.expect_ok) {
            EXPECT_EQ(messages, "") << s.path;
            EXPECT_EQ(run.fe->counters.frames_decoded, s.frames) << s.path;
        }
    }
}

}  // namespace
}  // namespace ombrel
