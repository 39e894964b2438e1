// Real containers: the payload extracted for each track must be the bare
// stream it was made from, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/demux_harness.h"
#include "support/run_program.h"

namespace ombrel::test {
namespace {

// One row pairs a track inside a container with the bare stream it should yield, so a container
// with two tracks takes two rows that differ in track and source.
struct container_track {
    const char* container;
    demux_mode mode;
    // The pes rows hold 0 here, and demux_options passes no number for them.
    int track;  // sub-stream id or PID
    const char* source;
};

// The containers of the fixture set and the bare stream each track carries.
constexpr container_track TRACKS[] = {
    {"c_vob_3-2lfe.vob", demux_mode::program_stream, 0x80, "l_3-2lfe_48k_448k.ac3"},
    {"c_dvd_2-0.vob", demux_mode::program_stream, 0x80, "l_2-0_48k_192k.ac3"},
    {"c_vob_video_2trk.vob", demux_mode::program_stream, 0x80, "l_3-2lfe_48k_448k.ac3"},
    {"c_vob_video_2trk.vob", demux_mode::program_stream, 0x81, "l_2-0_48k_192k.ac3"},
    {"c_mpeg1_3-0.mpg", demux_mode::program_stream, 0x80, "l_3-0_48k_256k.ac3"},
    {"c_mpeg1custom_2trk.mpg", demux_mode::program_stream, 0x80, "l_2-0_48k_192k.ac3"},
    {"c_mpeg1custom_2trk.mpg", demux_mode::program_stream, 0x81, "l_1-0_48k_64k.ac3"},
    {"c_ts_3-2lfe.ts", demux_mode::transport_stream, 0x100, "l_3-2lfe_48k_448k.ac3"},
    {"c_ts_pid0x45_2-0lfe.ts", demux_mode::transport_stream, 0x45, "l_2-0lfe_32k_128k.ac3"},
    {"c_ts_video_2trk.ts", demux_mode::transport_stream, 0x101, "l_3-2lfe_48k_448k.ac3"},
    {"c_ts_video_2trk.ts", demux_mode::transport_stream, 0x102, "l_2-0_48k_192k.ac3"},
    {"c_pes_3-2lfe.pes", demux_mode::pes, 0, "l_3-2lfe_48k_448k.ac3"},
    {"c_pes_2-0_from_2trk.pes", demux_mode::pes, 0, "l_2-0_48k_192k.ac3"},
    {"eac3/e_ts_3-2lfe.ts", demux_mode::transport_stream, 0x100, "eac3/e_3-2lfe_48k_384k.eac3"},
    {"e_ts_2-0lfe.ts", demux_mode::transport_stream, 0x100, "e_2-0lfe_32k_96k.eac3"},
    {"e_pes_2-0lfe.pes", demux_mode::pes, 0, "e_2-0lfe_32k_96k.eac3"},
};

// Labels a row for failure messages. The largest id in the table, 0x102, makes 12 characters plus
// the terminator, which fits the 16 bytes; snprintf would cut a longer one short.
std::string describe(const container_track& t) {
    char track[16];
    std::snprintf(track, sizeof track, " track 0x%x", t.track);
    return t.container + std::string(track);
}

TEST(ContainerFixtures, EveryTrackYieldsItsBareStream) {
    int checked = 0;
    for (const container_track& t : TRACKS) {
        const auto container = find_fixture(t.container);
        const auto source = find_fixture(t.source);
        // A row whose container or source is not found is passed over without failing; only when
        // no row at all could be checked does the test report itself as skipped.
        if (container.empty() || source.empty()) continue;
        SCOPED_TRACE(describe(t));
        const bytes stream = read_file(container);
        const bytes expected = read_file(source);
        // An empty source would equal an empty payload, and the row would pass without proving
        // anything.
        ASSERT_FALSE(expected.empty());

        std::vector<demux_run> runs;
        if (t.mode == demux_mode::transport_stream) {
            runs.push_back(run_transport_stream(t.track, stream));
        } else {
            // The same bytes go in twice, each time with a fresh selection: in chunks of 4096,
            // then one byte at a time, so that every header and payload is also split across
            // calls.
            runs.push_back(feed_in_chunks(make_selection(t.mode, t.track), stream, 4096));
            runs.push_back(feed_in_chunks(make_selection(t.mode, t.track), stream, 1));
        }
        for (const demux_run& run : runs) {
            EXPECT_GE(run.status, 0);
            EXPECT_EQ(run.messages, "");
            EXPECT_TRUE(run.ranges_in_input);
            // Sizes come first and end the test on a mismatch, which prints two numbers; the
            // contents are then compared as a plain bool so that a failure does not dump the whole
            // stream.
            ASSERT_EQ(run.payload.size(), expected.size());
            EXPECT_TRUE(run.payload == expected);
        }
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no container fixtures found";
    std::printf("checked %d container tracks\n", checked);
}

// Turns a row into command line options. The program stream id is joined to its option, as in
// "-s0x80", while the PID is an argument of its own, as in "-t", "0x100".
std::vector<std::string> demux_options(const container_track& t) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%x", t.track);
    switch (t.mode) {
        case demux_mode::program_stream:
            return {std::string("-s") + number};
        case demux_mode::transport_stream:
            return {"-t", number};
        case demux_mode::pes:
            return {"-T"};
    }
    return {};
}

// Through the whole program: the "wav6" file of every track is the one its
// bare stream gives, and neither run drops a frame.
TEST(ContainerFixtures, EveryTrackDecodesLikeItsBareStream) {
    int checked = 0;
    for (const container_track& t : TRACKS) {
        const auto container = find_fixture(t.container);
        const auto source = find_fixture(t.source);
        if (container.empty() || source.empty()) continue;
        SCOPED_TRACE(describe(t));
        const auto bare = ombrel::testing::run_ombrel({"-o", "wav6", source.string()});
        std::vector<std::string> args = {"-o", "wav6"};
        for (const std::string& option : demux_options(t)) args.push_back(option);
        args.push_back(container.string());
        const auto demuxed = ombrel::testing::run_ombrel(args);

        EXPECT_EQ(bare.exit_status, 0);
        EXPECT_EQ(demuxed.exit_status, 0);
        // The exit status alone is not enough, since a run can report damaged frames on stderr and
        // still exit with 0.
        for (const auto* run : {&bare, &demuxed}) {
            EXPECT_EQ(run->err.find("error\n"), std::string::npos) << run->err;
            EXPECT_EQ(run->err.find("skip\n"), std::string::npos) << run->err;
        }
        // One 256-sample block of 16-bit samples at least beyond the header.
        EXPECT_GT(bare.out.size(), 44u + 512u);
        // The whole output is compared, WAV header included.
        EXPECT_TRUE(demuxed.out == bare.out)
            << "sizes " << demuxed.out.size() << " and " << bare.out.size();
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no container fixtures found";
    std::printf("decoded %d container tracks\n", checked);
}

// Keeps the table above in step with the fixture set.
TEST(ContainerFixtures, TableCoversEveryContainerOfTheManifest) {
    std::ifstream manifest(std::string(OMBREL_SHARED_FIXTURES) + "/manifest.jsonl");
    if (!manifest) GTEST_SKIP() << "shared fixtures not available";
    std::set<std::string> known;
    // Only names starting with "c_" take part, here and in the manifest loop, and the set folds
    // two-track containers into one: 13 such rows give 10 names.
    for (const container_track& t : TRACKS)
        if (std::string(t.container).rfind("c_", 0) == 0) known.insert(t.container);
    const std::string key = "\"file\": \"";
    int containers = 0;
    for (std::string line; std::getline(manifest, line);) {
        const auto at = line.find(key);
        if (at == std::string::npos) continue;
        const auto from = at + key.size();
        // For a line starting {"file": "c_dvd_2-0.vob", the key is found at 1 and is 9 long, so
        // the name starts at 10 and runs 13 characters to the closing quote at 23.
        const std::string name = line.substr(from, line.find('"', from) - from);
        if (name.rfind("c_", 0) != 0) continue;
        ++containers;
        EXPECT_TRUE(known.count(name)) << name << " is not in the track table";
    }
    // The loop finds manifest names that the table lacks; equal counts also catch table names that
    // the manifest lacks. This relies on the manifest listing each container once.
    EXPECT_EQ(containers, static_cast<int>(known.size()));
}

}  // namespace
}  // namespace ombrel::test
