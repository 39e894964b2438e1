#include "demux/program_stream.h"

#include <cassert>
#include <cstddef>
#include <cstring>

namespace ombrel {
namespace {

constexpr std::uint8_t PROGRAM_END_CODE = 0xB9;
constexpr std::uint8_t PACK_START_CODE = 0xBA;
constexpr std::uint8_t PRIVATE_STREAM_1 = 0xBD;
constexpr std::uint8_t LAST_NON_SYSTEM_CODE = 0xB8;

// An MPEG-1 PES header may hold at most sixteen stuffing bytes (bytes 6 to 21).
constexpr int MPEG1_STUFFING_LIMIT = 23;

// Bytes of PTS (2) or PTS and DTS (3) after the MPEG-1 time stamp flag byte,
// indexed by its top four bits.
constexpr int mpeg1_timestamp_length[16] = {0, 0, 4, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

enum class packet_result {
    done,       // packet dealt with, parsing goes on at start
    resync,     // no start code at p in place: search on from p + 1
    suspended,  // input used up, progress saved in the record
    end_code,
    fatal,
};

// Access to the first bytes of the packet under examination, which are either
// still in the caller's input or, when an earlier call ended inside the
// header, in ps_header_buffer. Only header bytes are ever copied, and the
// buffer is filled no further than the current step asks for, so `start`
// always lies just behind the bytes gathered so far.
struct packet_reader {
    program_stream_demuxer* demux;
    const std::uint8_t* start;
    const std::uint8_t* end;
    const std::uint8_t* p = nullptr;
    std::ptrdiff_t have = 0;
    std::ptrdiff_t resumed_with = 0;  // header bytes kept from earlier calls
    bool buffered = false;

    void begin_in_place() {
        p = start;
        have = end - start;
        resumed_with = 0;
        buffered = false;
    }

    void begin_buffered() {
        p = demux->ps_header_buffer;
        have = demux->ps_count;
        resumed_with = have;
        buffered = true;
    }

    // Makes the packet's first n bytes available at p (n never exceeds the
    // header buffer). Returns false when the input ran out first; the bytes
    // are then kept in the header buffer for the next call.
    bool gather(std::ptrdiff_t n) {
        if (!buffered) {
            if (have >= n) {
                start = p + n;
                return true;
            }
            if (have > 0) std::memcpy(demux->ps_header_buffer, p, static_cast<std::size_t>(have));
            suspend(have);
            return false;
        }
        if (have >= n) return true;
        std::ptrdiff_t take = n - have;
        if (end - start < take) take = end - start;
        if (take > 0) {
            std::memcpy(demux->ps_header_buffer + have, start, static_cast<std::size_t>(take));
            start += take;
            have += take;
        }
        if (have < n) {
            suspend(have);
            return false;
        }
        return true;
    }

    void suspend(std::ptrdiff_t count) {
        demux->ps_state = PS_GATHER_HEADER;
        demux->ps_count = static_cast<int>(count);
    }

    int length_field() const { return (p[4] << 8) | p[5]; }

    void pass(const std::uint8_t* from, const std::uint8_t* to) const {
        demux->sink(demux->sink_context, from, to);
    }
};

void message(const program_stream_demuxer* demux, const char* text) {
    std::fputs(text, demux->messages);
}

// Skips `count` bytes of input behind the header, across calls if need be.
packet_result skip_bytes(packet_reader& r, std::ptrdiff_t count) {
    assert(count >= 0);
    const std::ptrdiff_t left = r.end - r.start;
    if (left >= count) {
        r.start += count;
        return packet_result::done;
    }
    r.demux->ps_state = PS_SKIP;
    r.demux->ps_count = static_cast<int>(count - left);
    return packet_result::suspended;
}

// Passes `count` payload bytes behind the header. A count of zero or less
// (a declared length shorter than the header) passes nothing.
packet_result pass_payload(packet_reader& r, std::ptrdiff_t count) {
    const std::ptrdiff_t left = r.end - r.start;
    if (count > left) {
        r.pass(r.start, r.end);
        r.demux->ps_state = PS_PASS_PAYLOAD;
        r.demux->ps_count = static_cast<int>(count - left);
        return packet_result::suspended;
    }
    if (count > 0) {
        r.pass(r.start, r.start + count);
        r.start += count;
    }
    return packet_result::done;
}

packet_result parse_pack_header(packet_reader& r) {
    if (!r.gather(5)) return packet_result::suspended;
    const std::uint8_t b = r.p[4];
    if ((b & 0xC0) == 0x40) {
        // MPEG-2: the low three bits of byte 13 count the stuffing bytes.
        if (!r.gather(14) || !r.gather(14 + (r.p[13] & 7))) return packet_result::suspended;
    } else if ((b & 0xF0) == 0x20) {
        if (!r.gather(12)) return packet_result::suspended;
    } else {
        message(r.demux, "weird pack header\n");
    }
    return packet_result::done;
}

packet_result skip_other_stream(packet_reader& r) {
    if (!r.gather(6)) return packet_result::suspended;
    return skip_bytes(r, r.length_field());
}

// Private stream 1 of a program stream: finds the end of the MPEG-2 or MPEG-1
// PES header, then either skips the packet or passes the payload behind the
// four-byte sub-stream header.
packet_result parse_private_stream(packet_reader& r) {
    if (!r.gather(7)) return packet_result::suspended;
    std::ptrdiff_t k;  // one more than the index of the byte under test
    if ((r.p[6] & 0xC0) == 0x80) {
        if (!r.gather(9)) return packet_result::suspended;
        k = 9 + r.p[8] + 1;
        if (!r.gather(k)) return packet_result::suspended;
    } else {
        k = 7;
        while (r.p[k - 1] == 0xFF) {
            ++k;
            if (!r.gather(k)) return packet_result::suspended;
            if (k == MPEG1_STUFFING_LIMIT) {
                // A header resumed from the buffer with byte 22 already in
                // it has had its warning printed by an earlier call.
                if (r.resumed_with < MPEG1_STUFFING_LIMIT) message(r.demux, "too much stuffing\n");
                break;
            }
        }
        if ((r.p[k - 1] & 0xC0) == 0x40) {  // buffer size field
            k += 2;
            if (!r.gather(k)) return packet_result::suspended;
        }
        k += mpeg1_timestamp_length[r.p[k - 1] >> 4] + 1;
        if (!r.gather(k)) return packet_result::suspended;
    }

    const int length = r.length_field();
    if (r.p[k - 1] != r.demux->selection->opt_track) {
        const std::ptrdiff_t rest = length + 6 - k;
        return rest > 0 ? skip_bytes(r, rest) : packet_result::done;
    }
    // Sub-stream id, frame count and first-access-unit pointer.
    k += 3;
    if (!r.gather(k)) return packet_result::suspended;
    return pass_payload(r, length + 6 - k);
}

// A packet of a bare PES stream or of a transport-stream unit.
packet_result parse_pes_packet(packet_reader& r) {
    const std::uint8_t stream_id = r.p[3];
    if (stream_id != PRIVATE_STREAM_1) {
        std::fprintf(r.demux->messages, "bad stream id %x\n", stream_id);
        return packet_result::fatal;
    }
    if (!r.gather(9)) return packet_result::suspended;
    if ((r.p[6] & 0xC0) != 0x80) {
        message(r.demux, "bad multiplex - not mpeg2\n");
        return packet_result::fatal;
    }
    const std::ptrdiff_t k = 9 + r.p[8];
    if (!r.gather(k)) return packet_result::suspended;
    return pass_payload(r, r.length_field() + 6 - k);
}

packet_result parse_packet(packet_reader& r, bool pes_mode, bool ts_mode) {
    for (;;) {
        if (!r.gather(4)) return packet_result::suspended;
        if (r.p[0] == 0 && r.p[1] == 0 && r.p[2] == 1) break;
        if (ts_mode) {
            // A unit that does not begin with a start code is ignored.
            r.demux->ps_state = PS_SKIP;
            return packet_result::suspended;
        }
        if (!r.buffered) return packet_result::resync;
        // The buffered bytes are no start code: drop one and take the next
        // input byte in its place.
        std::memmove(r.demux->ps_header_buffer, r.demux->ps_header_buffer + 1, 3);
        r.have = 3;
    }

    if (pes_mode) return parse_pes_packet(r);

    const std::uint8_t stream_id = r.p[3];
    if (stream_id == PROGRAM_END_CODE) return packet_result::end_code;
    if (stream_id == PACK_START_CODE) return parse_pack_header(r);
    if (stream_id == PRIVATE_STREAM_1) return parse_private_stream(r);
    if (stream_id <= LAST_NON_SYSTEM_CODE) {
        message(r.demux, "looks like a video stream, not system stream\n");
        return packet_result::fatal;
    }
    return skip_other_stream(r);
}

// Lowers a count that a transport-stream unit only ever decreases; it stops
// at zero so that a long unit cannot overflow it.
void consume(program_stream_demuxer* demux, std::ptrdiff_t length) {
    demux->ps_count = demux->ps_count > length ? demux->ps_count - static_cast<int>(length) : 0;
}

}  // namespace

int ps_feed(program_stream_demuxer* demux, const std::uint8_t* start, const std::uint8_t* end,
            int unit_start) {
    const bool ts_mode = demux->selection->opt_pid != 0;
    const bool pes_mode = ts_mode || demux->selection->opt_pes_only != 0;
    assert(demux->ps_count >= 0);
    packet_reader r{demux, start, end};
    bool resume_buffered = false;

    if ((unit_start & 1) == 0) {
        const std::ptrdiff_t length = end - start;
        switch (demux->ps_state) {
            case PS_PASS_PAYLOAD:
                if (ts_mode) {
                    // The rest of the unit is payload, whatever the packet length said.
                    r.pass(start, end);
                    consume(demux, length);
                    return 0;
                }
                if (demux->ps_count > length) {
                    r.pass(start, end);
                    demux->ps_count -= static_cast<int>(length);
                    return 0;
                }
                r.pass(start, start + demux->ps_count);
                r.start += demux->ps_count;
                break;
            case PS_SKIP:
                if (ts_mode) {
                    consume(demux, length);
                    return 0;
                }
                if (demux->ps_count > length) {
                    demux->ps_count -= static_cast<int>(length);
                    return 0;
                }
                r.start += demux->ps_count;
                break;
            default:  // PS_GATHER_HEADER
                if (demux->ps_count > 0) {
                    resume_buffered = true;
                } else if (ts_mode) {
                    demux->ps_state = PS_SKIP;
                    return 0;
                }
                break;
        }
    }

    for (;;) {
        if (resume_buffered) {
            r.begin_buffered();
            resume_buffered = false;
        } else {
            r.begin_in_place();
        }
        switch (parse_packet(r, pes_mode, ts_mode)) {
            case packet_result::done:
                // A transport-stream unit carries a single PES packet; what
                // follows its end is ignored until the next unit start.
                if (ts_mode) {
                    demux->ps_state = PS_SKIP;
                    return 0;
                }
                break;
            case packet_result::resync:
                r.start = r.p + 1;
                break;
            case packet_result::suspended:
                return 0;
            case packet_result::end_code:
                return 1;
            case packet_result::fatal:
                return PS_FATAL;
        }
    }
}

}  // namespace ombrel
