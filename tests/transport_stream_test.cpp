// Transport stream read loop and the PES parsing of its units.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "demux/program_stream.h"
#include "support/demux_harness.h"
#include "support/mpeg_packets.h"

namespace ombrel::test {
namespace {

constexpr int PID = 0x100;
const bytes PTS = {0x21, 0x00, 0x03, 0x5F, 0x91};

// The PES payload carried by the first `packets` transport packets of
// packetize(pid, pes) for a PES packet with a 14-byte header.
bytes payload_of_first_packets(const bytes& pes, std::size_t packets) {
    return bytes(pes.begin() + 14, pes.begin() + std::min(pes.size(), packets * 184));
}

TEST(TransportStreamDemuxer, PacketsStraddlingEveryReadBoundaryArePassedWhole) {
    // About 200 KB: with 4096-byte reads and 188-byte packets every residue
    // of the read boundary inside a packet occurs.
    bytes stream, wanted, second;
    for (std::uint8_t i = 0; i < 70; ++i) {
        const bytes a = pattern(1500 + 37 * i, i);
        const bytes b = pattern(400 + 11 * i, static_cast<std::uint8_t>(i + 100));
        const bytes audio = packetize(PID, pes_mpeg2(0xBD, PTS, a));
        const bytes other = packetize(0x101, pes_mpeg2(0xBD, PTS, b));
        const bytes null = ts_packet(0x1FFF, false, -1, true, pattern(184, i));
        stream.insert(stream.end(), other.begin(), other.end());
        stream.insert(stream.end(), audio.begin(), audio.end());
        stream.insert(stream.end(), null.begin(), null.end());
        wanted.insert(wanted.end(), a.begin(), a.end());
        second.insert(second.end(), b.begin(), b.end());
    }
    ASSERT_GT(stream.size(), 188u * 1024u);

    for (const auto& [pid, expected] : {std::pair{PID, wanted}, std::pair{0x101, second}}) {
        const demux_run run = run_transport_stream(pid, stream);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.ranges_in_input);
        EXPECT_EQ(run.messages, "");
        ASSERT_EQ(run.payload.size(), expected.size()) << "pid " << pid;
        EXPECT_TRUE(run.payload == expected) << "pid " << pid;
    }
}

struct ts_case {
    const char* name;
    bytes stream;
    bytes payload;
    std::string messages;
    int status;
};

std::vector<ts_case> ts_cases() {
    const bytes a = pattern(700, 1), b = pattern(300, 2), c = pattern(450, 3);
    const bytes pes_a = pes_mpeg2(0xBD, PTS, a);
    const bytes pes_b = pes_mpeg2(0xBD, PTS, b);
    const bytes ts_a = packetize(PID, pes_a), ts_b = packetize(PID, pes_b);

    // Bytes behind the end of a PES packet that starts and ends in the unit's
    // first transport packet are ignored; a continuation packet, though, is
    // payload to its end whatever the PES length said.
    const bytes junk = pattern(30, 8);
    const bytes d = pattern(120, 4);
    const bytes short_unit = ts_packet(PID, true, -1, true, join({pes_mpeg2(0xBD, PTS, d), junk}));
    bytes tail_junk = ts_a;
    const std::size_t last = tail_junk.size() - 188;
    const bytes rest(pes_a.begin() + 184 * (last / 188), pes_a.end());
    const bytes junk_packet = ts_packet(PID, false, -1, true, join({rest, junk}));
    std::copy(junk_packet.begin(), junk_packet.end(), tail_junk.begin() + last);
    const bytes junk_passed(junk.begin(), junk.begin() + (188 - 4 - rest.size()));

    // A's last packet lost: B's unit start begins anew.
    const bytes cut_a(ts_a.begin(), ts_a.end() - 188);

    bytes unbounded = pes_mpeg2(0xBD, PTS, c);
    unbounded[4] = unbounded[5] = 0;

    bytes long_header = pes_mpeg2(0xBD, bytes(255, 0xFF), c);

    return {
        {"three stray bytes", join({{0x12, 0x34, 0x56}, ts_a, ts_b}), join({a, b}),
         "bad sync byte\nbad sync byte\nbad sync byte\n", 0},
        {"bytes behind the pes end", join({short_unit, ts_a}), join({d, a}), "", 0},
        {"continuation packet passed whole", join({tail_junk, ts_b}), join({a, junk_passed, b}), "",
         0},
        {"unit start before the end", join({cut_a, ts_b}),
         join({payload_of_first_packets(pes_a, cut_a.size() / 188), b}), "", 0},
        {"unit without start code",
         join({ts_packet(PID, true, -1, true, pattern(184, 6)),
               ts_packet(PID, false, -1, true, pattern(184, 7)), ts_a}),
         a, "", 0},
        {"unbounded pes length", join({packetize(PID, unbounded), ts_b}), b, "", 0},
        {"header across packets", join({packetize(PID, long_header), ts_a}), join({c, a}), "", 0},
        {"empty unit start", join({ts_packet(PID, true, 183, true, {}), ts_a}), a, "", 0},
        {"partial last packet", join({ts_a, bytes(ts_b.begin(), ts_b.begin() + 100)}), a, "", 0},
        {"audio stream id", join({ts_a, packetize(PID, pes_mpeg2(0xC0, PTS, c)), ts_b}), a,
         "bad stream id c0\n", PS_FATAL},
        {"mpeg1 pes",
         join({ts_a, packetize(PID, pes_mpeg1(0xBD, 0, false, mpeg1_stamps::pts, c)), ts_b}), a,
         "bad multiplex - not mpeg2\n", PS_FATAL},
        {"empty input", {}, {}, "", 0},
    };
}

TEST(TransportStreamDemuxer, UnitsAndPacketsOfOnePid) {
    for (const ts_case& c : ts_cases()) {
        SCOPED_TRACE(c.name);
        const demux_run run = run_transport_stream(PID, c.stream);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.messages, c.messages);
        EXPECT_TRUE(run.ranges_in_input);
        ASSERT_EQ(run.payload.size(), c.payload.size());
        EXPECT_TRUE(run.payload == c.payload);
    }
}

// A continuation packet in the middle of a PES packet, with an adaptation
// field of every interesting length: the payload behind it is passed (an
// empty range when the field fills the packet), nothing when the field
// claims to reach beyond the packet or the payload bit is clear.
TEST(TransportStreamDemuxer, AdaptationFieldLengths) {
    const bytes pes = pes_mpeg2(0xBD, PTS, pattern(3000, 4));
    const bytes first = ts_packet(PID, true, -1, true, pes);
    const bytes first_payload(pes.begin() + 14, pes.begin() + 184);
    const bytes next(pes.begin() + 184, pes.begin() + 368);
    const bytes tail = ts_packet(PID, false, -1, true, next);

    for (const int length : {-1, 0, 1, 100, 182, 183, 184, 200, 255}) {
        for (const bool payload_bit : {true, false}) {
            SCOPED_TRACE("adaptation length " + std::to_string(length) +
                         (payload_bit ? ", payload" : ", no payload"));
            const bytes probe = ts_packet(PID, false, length, payload_bit, pattern(188, 5));
            const demux_run run = run_transport_stream(PID, join({first, probe, tail}));

            const int offset = length < 0 ? 4 : 5 + length;
            const bool passed = payload_bit && offset <= 188;
            bytes expected = first_payload;
            if (passed) expected.insert(expected.end(), probe.begin() + offset, probe.end());
            expected.insert(expected.end(), next.begin(), next.end());

            EXPECT_EQ(run.sink_calls, passed ? 3 : 2);
            EXPECT_EQ(run.empty_ranges, passed && offset == 188 ? 1 : 0);
            EXPECT_TRUE(run.payload == expected);
        }
    }
}

TEST(TransportStreamDemuxer, InterruptStopsAfterTheFirstRead) {
    bytes stream, first_read;
    for (std::uint8_t i = 0; i < 40; ++i) {
        const bytes a = pattern(150, i);
        const bytes packet = packetize(PID, pes_mpeg2(0xBD, PTS, a));
        ASSERT_EQ(packet.size(), 188u);
        stream.insert(stream.end(), packet.begin(), packet.end());
        // 21 whole packets fit in the first 4096 bytes.
        if (i < 21) first_read.insert(first_read.end(), a.begin(), a.end());
    }
    EXPECT_TRUE(run_transport_stream(PID, stream, true).payload == first_read);
    EXPECT_EQ(run_transport_stream(PID, stream, false).payload.size(), 40u * 150u);
}

TEST(TransportStreamDemuxer, DamagedStreamsStayInsideTheBuffer) {
    std::mt19937 random(99);
    bytes clean;
    for (std::uint8_t i = 0; i < 30; ++i) {
        const bytes packets = packetize(PID, pes_mpeg2(0xBD, PTS, pattern(200 + 50 * i, i)));
        clean.insert(clean.end(), packets.begin(), packets.end());
    }
    for (int round = 0; round < 150; ++round) {
        bytes stream = clean;
        for (int i = 0; i < 1 + static_cast<int>(random() % 20); ++i) {
            const std::size_t at = random() % stream.size();
            // Hit the header bytes of packets and PES packets more often.
            const std::uint8_t values[] = {0x47, 0x00, 0x01,
                                           0xFF, 0x30, 0x20,
                                           0xB7, 0xBD, static_cast<std::uint8_t>(random())};
            stream[at] = values[random() % std::size(values)];
        }
        if (round % 3 == 0) stream.erase(stream.begin() + random() % stream.size());
        const demux_run run = run_transport_stream(PID, stream);
        ASSERT_TRUE(run.ranges_in_input) << "round " << round;
        ASSERT_LE(run.payload.size(), stream.size()) << "round " << round;
    }
}

}  // namespace
}  // namespace ombrel::test
