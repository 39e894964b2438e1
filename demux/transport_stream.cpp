#include "demux/transport_stream.h"

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace ombrel {
namespace {

constexpr std::ptrdiff_t PACKET_SIZE = 188;
constexpr std::uint8_t SYNC_BYTE = 0x47;
constexpr std::uint8_t ADAPTATION_FIELD_PRESENT = 0x20;
constexpr std::uint8_t PAYLOAD_PRESENT = 0x10;

}  // namespace

int ts_process_input(transport_stream_input* ts) {
    std::uint8_t* const buffer = ts->input_buffer;
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(ts->input_size);
    program_stream_demuxer* const pes = ts->pes;
    const int selected_pid = pes->selection->opt_pid;
    // Leftover bytes are fewer than a packet, so every read asks for some.
    assert(size > PACKET_SIZE);
    std::ptrdiff_t leftover = 0;

    for (;;) {
        errno = 0;
        const std::size_t got = std::fread(
            buffer + leftover, 1, static_cast<std::size_t>(size - leftover), ts->input_file);
        // A read that failed rather than reached the end keeps its reason.
        if (std::ferror(ts->input_file)) ts->read_error = errno ? errno : EIO;
        const std::uint8_t* const data_end = buffer + leftover + got;
        const std::uint8_t* p = buffer;

        while (data_end - p >= PACKET_SIZE) {
            if (p[0] != SYNC_BYTE) {
                // No sync tracking: look for the next packet one byte further on.
                ++ts->bad_sync_bytes;
                if (!ts->quiet) std::fputs("bad sync byte\n", ts->messages);
                ++p;
                continue;
            }
            const int pid = ((p[1] << 8) + p[2]) & 0x1FFF;
            if (pid == selected_pid) {
                const int payload_offset = (p[3] & ADAPTATION_FIELD_PRESENT) ? 5 + p[4] : 4;
                // An adaptation field reaching beyond the packet leaves no payload.
                if (payload_offset <= PACKET_SIZE && (p[3] & PAYLOAD_PRESENT)) {
                    if (ps_feed(pes, p + payload_offset, p + PACKET_SIZE, (p[1] >> 6) & 1) ==
                        PS_FATAL) {
                        return PS_FATAL;
                    }
                }
            }
            p += PACKET_SIZE;
        }

        // A short read is the end of the input; a partial last packet is dropped.
        if (data_end != buffer + size) return 0;
        leftover = data_end - p;
        std::memmove(buffer, p, static_cast<std::size_t>(leftover));
        if (*ts->interrupted || (ts->stopped && *ts->stopped)) return 0;
    }
}

}  // namespace ombrel
