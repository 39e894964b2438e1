// Program stream and bare PES extraction: synthetic streams that reach every
// header form, fed whole, byte by byte and cut in two at every offset.
#include "demux/program_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/demux_harness.h"
#include "support/mpeg_packets.h"

namespace ombrel::test {
namespace {

// One stream and the complete outcome expected for it: the bytes handed on for the selected track,
// the whole message text and the final status. The outcome must not depend on how the stream is
// cut, which lets three tests share the same cases.
struct stream_case {
    const char* name;
    demux_mode mode;
    int track;
    bytes stream;
    bytes payload;
    std::string messages;
    int status;
};

// Header data for packets that should carry some; packets built with {} have none.
const bytes PTS = {0x21, 0x00, 0x03, 0x5F, 0x91};

// Builds a pack header with room for the stuffing, then overwrites the tail, so the count in the
// header always agrees with the bytes. This relies on the stuffing being the last part of the
// header, and on at most seven bytes, the most its three-bit count can express.
bytes pack_with_stuffing(const bytes& stuffing) {
    bytes pack = pack_header_mpeg2(static_cast<int>(stuffing.size()));
    std::copy(stuffing.begin(), stuffing.end(), pack.end() - stuffing.size());
    return pack;
}

std::vector<stream_case> stream_cases() {
    // Lengths and patterns differ, so a packet that is lost, repeated or out of order changes the
    // joined payload.
    const bytes a = pattern(700, 1), b = pattern(300, 2), c = pattern(1200, 3), d = pattern(90, 4);
    // Longer than the 4096-byte chunks, so even the test with the largest chunks has to carry a
    // packet over from one call to the next.
    const bytes other_track = pattern(5000, 9);
    const bytes max_header_data(255, 0xFF);

    // Serves two cases: track 0x80 must give a, b and c, track 0x81 only other_track. The stuffing
    // below holds 00 00 01 B3, which ends the video elementary stream case with PS_FATAL, so a
    // parser that searched the stuffing would fail here.
    const bytes mpeg2 = join({
        pack_header_mpeg2(3),
        pes_mpeg2(0xBD, PTS, substream(0x80, a)),
        pes_mpeg2(0xBD, {}, substream(0x81, other_track)),
        pack_header_mpeg2(0),
        other_stream(0xBB, 12),
        // Pack stuffing is skipped by its count, not searched.
        pack_with_stuffing({0x00, 0x00, 0x01, 0xB3, 0xFF, 0xFF, 0xFF}),
        pes_mpeg2(0xBD, PTS, substream(0x80, b)),
        other_stream(0xBE, 200),
        other_stream(0xE0, 1500),
        other_stream(0xC0, 100),
        // The longest header the parser ever holds: 9 + 255 + 4 bytes.
        pes_mpeg2(0xBD, max_header_data, substream(0x80, c)),
    });

    // Also read once per track. Its stuffing counts go up to 15, the longest run that must pass
    // without a message; 16 is left to the next stream.
    const bytes mpeg1 = join({
        pack_header_mpeg1(),
        pes_mpeg1(0xBD, 0, false, mpeg1_stamps::pts, substream(0x80, a)),
        pes_mpeg1(0xBD, 3, true, mpeg1_stamps::pts_dts, substream(0x80, b)),
        pes_mpeg1(0xBD, 15, true, mpeg1_stamps::none, substream(0x81, other_track)),
        pack_header_mpeg1(),
        other_stream(0xBE, 50),
        pes_mpeg1(0xBD, 7, false, mpeg1_stamps::pts_dts, substream(0x80, c)),
        pes_mpeg1(0xBD, 0, true, mpeg1_stamps::none, substream(0x80, d)),
    });

    // Sixteen stuffing bytes end the stuffing; byte 22 is then read as the
    // buffer-size or time stamp byte whatever follows.
    const bytes stuffing = join({
        pes_mpeg1(0xBD, 16, true, mpeg1_stamps::pts, substream(0x80, a)),
        pes_mpeg1(0xBD, 16, false, mpeg1_stamps::none, substream(0x80, b)),
        pes_mpeg1(0xBD, 2, false, mpeg1_stamps::pts, substream(0x80, d)),
    });

    // Just the pack header prints a message; the stray bytes around it are passed over in silence.
    // The two zeros before the last packet run into its start code as 00 00 00 00 01, so the
    // search must cope with surplus zeros.
    const bytes weird = join({
        {0x12, 0x00, 0x00, 0x02, 0x00, 0x00},  // no start code: searched silently
        pes_mpeg2(0xBD, PTS, substream(0x80, a)),
        {0x00, 0x00, 0x01, 0xBA, 0x00},  // neither MPEG-1 nor MPEG-2
        {0xAB, 0xCD, 0x00, 0x02, 0x01, 0x00, 0xEF},
        pes_mpeg2(0xBD, {}, substream(0x80, b)),
        {0x00, 0x00},
        pes_mpeg2(0xBD, {}, substream(0x80, d)),
    });

    // Declared lengths no longer than the headers pass nothing, and parsing
    // goes on right behind the header.
    const bytes short_lengths = join({
        {0x00, 0x00, 0x01, 0xBD, 0x00, 0x04, 0x81, 0x80, 0x00, 0x80, 0x01, 0x00, 0x01},
        {0x00, 0x00, 0x01, 0xBD, 0x00, 0x07, 0x81, 0x80, 0x00, 0x80, 0x01, 0x00, 0x01},
        {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x0F, 0x81, 0x01, 0x00, 0x01},
        {0x00, 0x00, 0x01, 0xBE, 0x00, 0x00},
        pes_mpeg2(0xBD, {}, substream(0x80, a)),
        {0x00, 0x00, 0x01, 0xBD, 0x00, 0x0A, 0x81, 0x80, 0xC8},
        bytes(201, 0xFF),
        pes_mpeg2(0xBD, PTS, substream(0x80, b)),
    });

    // Here the payload follows the PES header directly, with no substream header between. Stray
    // bytes between packets are skipped without a message, and the two packets declaring lengths 3
    // and 0 add nothing to the payload.
    const bytes pes = join({
        pes_mpeg2(0xBD, PTS, a),
        pes_mpeg2(0xBD, {}, b),
        {0xFF, 0x00, 0x00},
        pes_mpeg2(0xBD, max_header_data, c),
        {0x00, 0x00, 0x01, 0xBD, 0x00, 0x03, 0x81, 0x80, 0x00},
        {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x81, 0x80, 0x00},
        pes_mpeg2(0xBD, PTS, d),
    });

    // Printed once for each packet with sixteen stuffing bytes, hence twice in its case.
    const std::string too_much = "too much stuffing\n";
    // Where a stream stops early, the payload is what came before the stop: a in most such cases,
    // nothing when a pack header opens a bare PES stream. A program end code gives status 1 in
    // program stream mode but PS_FATAL in pes mode.
    return {
        {"mpeg2 program stream", demux_mode::program_stream, 0x80, mpeg2, join({a, b, c}), "", 0},
        {"mpeg2 second track", demux_mode::program_stream, 0x81, mpeg2, other_track, "", 0},
        {"mpeg1 system stream", demux_mode::program_stream, 0x80, mpeg1, join({a, b, c, d}), "", 0},
        {"mpeg1 second track", demux_mode::program_stream, 0x81, mpeg1, other_track, "", 0},
        {"sixteen stuffing bytes", demux_mode::program_stream, 0x80, stuffing, join({a, b, d}),
         too_much + too_much, 0},
        {"weird pack header", demux_mode::program_stream, 0x80, weird, join({a, b, d}),
         "weird pack header\n", 0},
        {"lengths shorter than headers", demux_mode::program_stream, 0x80, short_lengths,
         join({a, b}), "", 0},
        {"program end code", demux_mode::program_stream, 0x80,
         join({pes_mpeg2(0xBD, PTS, substream(0x80, a)), program_end_code(),
               pes_mpeg2(0xBD, PTS, substream(0x80, b))}),
         a, "", 1},
        {"video elementary stream", demux_mode::program_stream, 0x80,
         join({pes_mpeg2(0xBD, PTS, substream(0x80, a)),
               {0x00, 0x00, 0x01, 0xB3, 0x14, 0x00},
               pattern(100, 5)}),
         a, "looks like a video stream, not system stream\n", PS_FATAL},
        {"bare pes", demux_mode::pes, 0, pes, join({a, b, c, d}), "", 0},
        {"pes with an audio stream id", demux_mode::pes, 0,
         join({pes_mpeg2(0xBD, PTS, a), pes_mpeg2(0xC0, PTS, b), pes_mpeg2(0xBD, PTS, c)}), a,
         "bad stream id c0\n", PS_FATAL},
        {"pes with an end code", demux_mode::pes, 0,
         join({pes_mpeg2(0xBD, {}, a), program_end_code(), pes_mpeg2(0xBD, {}, b)}), a,
         "bad stream id b9\n", PS_FATAL},
        {"pes with a pack header",
         demux_mode::pes,
         0,
         join({pack_header_mpeg2(0), pes_mpeg2(0xBD, {}, a)}),
         {},
         "bad stream id ba\n",
         PS_FATAL},
        {"pes with an mpeg1 header", demux_mode::pes, 0,
         join({pes_mpeg2(0xBD, {}, a), pes_mpeg1(0xBD, 0, false, mpeg1_stamps::pts, b)}), a,
         "bad multiplex - not mpeg2\n", PS_FATAL},
    };
}

void expect_run(const stream_case& c, const demux_run& run, const std::string& how) {
    SCOPED_TRACE(std::string(c.name) + ", " + how);
    EXPECT_TRUE(run.ranges_in_input);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.messages, c.messages);
    // Lengths are compared first, as they say more in a failure than the contents would; the
    // comparison after it yields a plain true or false instead of printing thousands of bytes.
    ASSERT_EQ(run.payload.size(), c.payload.size());
    EXPECT_TRUE(run.payload == c.payload);
}

TEST(ProgramStreamDemuxer, ExtractsTheSelectedPayloadFromWholeChunks) {
    for (const stream_case& c : stream_cases()) {
        expect_run(c, feed_in_chunks(make_selection(c.mode, c.track), c.stream, 4096), "4096");
    }
}

TEST(ProgramStreamDemuxer, OneBytePerCallGivesTheSamePayload) {
    for (const stream_case& c : stream_cases()) {
        // No start code or header arrives complete, so the parser has to keep its state across
        // every call.
        expect_run(c, feed_in_chunks(make_selection(c.mode, c.track), c.stream, 1), "1 byte");
    }
}

// Every header, start code and payload boundary ends up cut by the end of a
// call once, so every gathering step runs from the header buffer.
TEST(ProgramStreamDemuxer, StreamCutInTwoAtEveryOffsetGivesTheSamePayload) {
    for (const stream_case& c : stream_cases()) {
        // Both ends are included: a cut at 0 or at the full size leaves one piece empty, which
        // must change nothing.
        for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
            const demux_run run = feed_in_pieces(make_selection(c.mode, c.track), c.stream, {cut});
            // Tested by hand first, so that expect_run is reached just for a failing cut; the
            // break then limits the report to the first one per case.
            if (run.payload != c.payload || run.status != c.status || run.messages != c.messages ||
                !run.ranges_in_input) {
                expect_run(c, run, "cut at " + std::to_string(cut));
                break;
            }
        }
    }
}

// Damaged streams in both modes: whatever the bytes and however they are cut,
// every range handed on lies inside the input of its call (the sanitizer
// build checks the reads).
TEST(ProgramStreamDemuxer, DamagedStreamsStayInsideTheirBuffers) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(1234);
    const std::vector<stream_case> cases = stream_cases();
    for (int round = 0; round < 400; ++round) {
        const stream_case& c = cases[round % cases.size()];
        bytes stream = c.stream;
        const int flips = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < flips; ++i) {
            // Mostly bytes that occur in start codes and packet headers, so the damage often makes
            // or breaks one; the last entry is a random byte.
            const std::uint8_t values[] = {
                0x00, 0x01, 0xFF, 0xBD, 0xBA, 0x80, static_cast<std::uint8_t>(random())};
            stream[random() % stream.size()] = values[random() % std::size(values)];
        }
        // Comes after the flips, whose index needs a stream that is not empty. The new length runs
        // from 0 to the full size.
        stream.resize(random() % (stream.size() + 1));
        std::vector<std::size_t> cuts;
        // Cuts rise in steps of 1 to 300 bytes and stay below the stream's size; an empty stream
        // gets none.
        for (std::size_t at = random() % 300; at < stream.size(); at += 1 + random() % 300) {
            cuts.push_back(at);
        }
        // Chosen by round and not taken from the case, so some program streams are parsed as bare
        // PES. That is why the case's payload, messages and status are not compared here.
        const demux_mode mode = round % 2 ? demux_mode::pes : demux_mode::program_stream;
        const demux_run run = feed_in_pieces(make_selection(mode), stream, cuts);
        ASSERT_TRUE(run.ranges_in_input) << c.name << ", round " << round;
        // Payload is copied out of the input, so more of it than input would mean bytes handed on
        // twice.
        ASSERT_LE(run.payload.size(), stream.size()) << c.name << ", round " << round;
    }
}

}  // namespace
}  // namespace ombrel::test
