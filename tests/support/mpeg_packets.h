// Builders for small synthetic MPEG program streams, PES packets and
// transport-stream packets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ombrel::test {

using bytes = std::vector<std::uint8_t>;

// Concatenation of byte strings.
bytes join(std::initializer_list<bytes> parts);

// Deterministic payload-like bytes with a 00 00 01 B3 start code every 97
// bytes, so that a parser that searches payload for start codes goes wrong.
bytes pattern(std::size_t size, std::uint8_t seed);

bytes pack_header_mpeg2(int stuffing);
bytes pack_header_mpeg1();
bytes program_end_code();

// A packet of any stream id with `length` bytes after its 6-byte header.
bytes other_stream(std::uint8_t stream_id, std::size_t length);

// An MPEG-2 PES packet: `header_data` after the 9-byte header, then `body`.
bytes pes_mpeg2(std::uint8_t stream_id, const bytes& header_data, const bytes& body);

enum class mpeg1_stamps { none, pts, pts_dts };

// An MPEG-1 PES packet with stuffing, an optional buffer size field and time stamps.
bytes pes_mpeg1(std::uint8_t stream_id, int stuffing, bool buffer_field, mpeg1_stamps stamps,
                const bytes& body);

// The body of a private stream 1 packet in a program stream: sub-stream id,
// frame count, first-access-unit pointer, payload.
bytes substream(std::uint8_t id, const bytes& payload);

// One 188-byte transport packet. With `adaptation_length` >= 0 an adaptation
// field of that length comes first; `payload` fills the rest (padded with
// 0xFF when short, cut when long).
bytes ts_packet(int pid, bool unit_start, int adaptation_length, bool payload_present,
                const bytes& payload);

// Splits a PES packet into transport packets of one PID, the first with the
// unit-start bit, the last padded by an adaptation field as muxers do.
bytes packetize(int pid, const bytes& pes);

}  // namespace ombrel::test
