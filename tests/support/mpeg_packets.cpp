/*
 * Assembles packets as plain byte vectors, from the inside out: a payload is wrapped in a packet
 * header, and the finished packet can then be cut into transport packets. Packets with a length
 * field are first written with zeros in its place, which are filled in once the whole body has
 * been appended. The filler bytes depend only on size and seed, so a test can build the expected
 * payload again by itself.
 */
#include "support/mpeg_packets.h"

#include <algorithm>

namespace ombrel::test {
namespace {

constexpr std::size_t TS_PACKET = 188;

// Must run last, since it measures the finished packet. The length leaves out the first 6 bytes
// and is stored high byte first: a packet of 109 bytes gets 103, written 00 67. Only 16 bits are
// kept, so the packet may have at most 65535 bytes after those six.
void put_length(bytes& packet) {
    const std::size_t length = packet.size() - 6;
    packet[4] = static_cast<std::uint8_t>(length >> 8);
    packet[5] = static_cast<std::uint8_t>(length);
}

}  // namespace

bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

bytes pattern(std::size_t size, std::uint8_t seed) {
    bytes out(size);
    std::uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of a generator modulo 2^32 repeat after short
        // periods.
        out[i] = static_cast<std::uint8_t>(x >> 24);
    }
    static constexpr std::uint8_t start_code[] = {0x00, 0x00, 0x01, 0xB3};
    // Start codes land at 5, 102, 199 and so on, only where all four bytes fit; a pattern shorter
    // than 9 bytes has none.
    for (std::size_t i = 5; i + 4 <= size; i += 97) std::copy_n(start_code, 4, out.begin() + i);
    return out;
}

// The stuffing count sits in the low three bits of the last fixed byte, so it must be 0 to 7: a
// count of 2 gives 0xFA and then two 0xFF bytes.
bytes pack_header_mpeg2(int stuffing) {
    bytes out = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, static_cast<std::uint8_t>(0xF8 | stuffing)};
    out.insert(out.end(), static_cast<std::size_t>(stuffing), 0xFF);
    return out;
}

bytes pack_header_mpeg1() {
    return {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91};
}

bytes program_end_code() {
    return {0x00, 0x00, 0x01, 0xB9};
}

bytes other_stream(std::uint8_t stream_id, std::size_t length) {
    bytes out = {0x00, 0x00, 0x01, stream_id, 0, 0};
    const bytes filler = pattern(length, stream_id);
    out.insert(out.end(), filler.begin(), filler.end());
    put_length(out);
    return out;
}

// The size of header_data goes into a single byte, so it must not exceed 255.
bytes pes_mpeg2(std::uint8_t stream_id, const bytes& header_data, const bytes& body) {
    bytes out = {0x00,      0x00, 0x01,
                 stream_id, 0,    0,
                 0x81,      0x80, static_cast<std::uint8_t>(header_data.size())};
    out.insert(out.end(), header_data.begin(), header_data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_length(out);
    return out;
}

// An MPEG-1 packet has no header length byte; a parser recognises each optional field by its
// leading bits, which is why stuffing, buffer field and stamps must come in this order.
bytes pes_mpeg1(std::uint8_t stream_id, int stuffing, bool buffer_field, mpeg1_stamps stamps,
                const bytes& body) {
    bytes out = {0x00, 0x00, 0x01, stream_id, 0, 0};
    out.insert(out.end(), static_cast<std::size_t>(stuffing), 0xFF);
    if (buffer_field) out.insert(out.end(), {0x60, 0x04});
    switch (stamps) {
        case mpeg1_stamps::none:
            out.push_back(0x0F);
            break;
        case mpeg1_stamps::pts:
            out.insert(out.end(), {0x21, 0x00, 0x03, 0x5F, 0x91});
            break;
        case mpeg1_stamps::pts_dts:
            out.insert(out.end(), {0x31, 0x00, 0x03, 0xA3, 0x11, 0x11, 0x00, 0x03, 0xA3, 0x11});
            break;
    }
    out.insert(out.end(), body.begin(), body.end());
    put_length(out);
    return out;
}

bytes substream(std::uint8_t id, const bytes& payload) {
    bytes out = {id, 0x02, 0x00, 0x01};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bytes ts_packet(int pid, bool unit_start, int adaptation_length, bool payload_present,
                const bytes& payload) {
    // The 13-bit PID is split into five high and eight low bits: PID 0x1E1 with unit_start gives
    // 0x41 0xE1.
    bytes out = {0x47, static_cast<std::uint8_t>((unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F)),
                 static_cast<std::uint8_t>(pid),
                 static_cast<std::uint8_t>((adaptation_length >= 0 ? 0x20 : 0) |
                                           (payload_present ? 0x10 : 0))};
    // A negative length means no field at all, while 0 still writes the length byte, without
    // flags. The field ends at offset 5 + adaptation_length, so a length of 7 puts the payload at
    // offset 12.
    if (adaptation_length >= 0) {
        out.push_back(static_cast<std::uint8_t>(adaptation_length));
        if (adaptation_length > 0) out.push_back(0x00);  // adaptation flags
        while (out.size() < std::min<std::size_t>(5 + adaptation_length, TS_PACKET)) {
            out.push_back(0xFF);
        }
    }
    for (std::size_t i = 0; out.size() < TS_PACKET; ++i) {
        out.push_back(i < payload.size() ? payload[i] : 0xFF);
    }
    return out;
}

bytes packetize(int pid, const bytes& pes) {
    bytes out;
    std::size_t at = 0;
    bool first = true;
    // The test of first makes an empty PES packet still yield one transport packet.
    while (at < pes.size() || first) {
        const std::size_t rest = pes.size() - at;
        bytes packet;
        if (rest >= TS_PACKET - 4) {
            packet =
                ts_packet(pid, first, -1, true, bytes(pes.begin() + at, pes.begin() + at + 184));
            at += 184;
        } else {
            // Pad with the adaptation field so the payload ends with the packet.
            const int adaptation = static_cast<int>(TS_PACKET - 5 - rest);
            // With 100 bytes left the adaptation length is 83, and 4 + 1 + 83 + 100 = 188. With
            // 183 left it is 0, and the length byte alone fills the gap.
            packet = ts_packet(pid, first, adaptation, true, bytes(pes.begin() + at, pes.end()));
            at = pes.size();
        }
        out.insert(out.end(), packet.begin(), packet.end());
        first = false;
    }
    return out;
}

}  // namespace ombrel::test
