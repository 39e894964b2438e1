#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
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

std::vector<std::uint8_t> demo_stream() {
    const std::string bytes = testing::read_file(OMBREL_TEST_DATA "/demo_3-2lfe.ac3");
    return {bytes.begin(), bytes.end()};
}

// One front end wired to a recording module and a real decoder.
struct assembler_run {
    std::unique_ptr<front_end> fe = std::make_unique<front_end>();
    recording_output out;

    assembler_run() {
        fe->messages = std::tmpfile();
        fe->decoder = decoder_create(1);
        fe->output = &out;
        out.decoder = fe->decoder;
    }
    ~assembler_run() {
        decoder_destroy(fe->decoder);
        std::fclose(fe->messages);
        // The first counted frame installs the interrupt handler.
        std::signal(SIGINT, SIG_DFL);
    }

    // Feeds the bytes in pieces of the given sizes, the rest in one piece.
    void feed(const std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& pieces = {}) {
        std::size_t at = 0;
        for (std::size_t n : pieces) {
            n = std::min(n, bytes.size() - at);
            feed_frames(*fe, bytes.data() + at, bytes.data() + at + n);
            at += n;
        }
        feed_frames(*fe, bytes.data() + at, bytes.data() + bytes.size());
    }

    std::string messages() const {
        const auto bytes = testing::read_all(fe->messages);
        return {bytes.begin(), bytes.end()};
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
        random_pieces.push_back(std::uniform_int_distribution<std::size_t>(0, 5000)(rng));
        total += random_pieces.back();
    }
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
        EXPECT_EQ(split.fe->frames_decoded, whole.fe->frames_decoded);
    }
}

TEST(FrameAssembler, EachGarbageByteIsOneSkip) {
    const auto stream = demo_stream();
    assembler_run clean;
    clean.feed(stream);

    for (int n : {1, 6, 7, 333}) {
        std::vector<std::uint8_t> dirty;
        for (int i = 0; i < n; ++i) dirty.push_back(static_cast<std::uint8_t>(i * 37 % 11));
        dirty.insert(dirty.end(), stream.begin(), stream.end());
        assembler_run run;
        run.feed(dirty, {static_cast<std::size_t>(n) / 2});
        EXPECT_EQ(run.messages(), repeated("skip\n", n) + clean.messages()) << n;
        EXPECT_EQ(run.out.calls, clean.out.calls) << n;
    }
}

TEST(FrameAssembler, StageAfterChunkEnds) {
    const auto stream = demo_stream();
    struct stage_case {
        std::size_t fed;
        int fill, target;
    };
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
        feed_frames(*run.fe, stream.data(), stream.data() + c.fed);
        EXPECT_EQ(run.fe->assembly_fill, c.fill) << c.fed;
        EXPECT_EQ(run.fe->assembly_target, c.target) << c.fed;
        EXPECT_EQ(run.out.count(false), c.fed / demo_frame_bytes) << c.fed;
    }
}

TEST(FrameAssembler, RefusedSetupIsOneErrorPerFrame) {
    assembler_run run;
    run.out.setup_result = 1;
    run.feed(demo_stream());
    EXPECT_EQ(run.messages(), repeated("error\n", demo_frames));
    EXPECT_EQ(run.out.count(false), static_cast<std::size_t>(demo_frames));
    EXPECT_EQ(run.out.count(true), 0u);
    EXPECT_EQ(run.fe->frames_decoded, 0);
    EXPECT_EQ(run.out.calls[0].sample_rate, 48000);
    EXPECT_EQ(run.out.calls[0].flags, LAYOUT_3_2 | FLAG_LFE);
}

}  // namespace
}  // namespace ombrel
