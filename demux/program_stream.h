// Extraction of A/52 payload from MPEG program streams, bare PES streams and
// (fed by the transport stream loop) transport-stream PES packets.
#pragma once

#include <cstdint>
#include <cstdio>

namespace ombrel {

enum : int { PS_GATHER_HEADER = 0, PS_PASS_PAYLOAD = 1, PS_SKIP = 2 };

// ps_feed / ts_process_input result for a fatal stream error. The message has
// been printed; the caller ends the process with status 1 without closing
// the output.
inline constexpr int PS_FATAL = -1;

// Receives payload bytes [start, end), always a range of the caller's input.
using payload_sink = void (*)(void* context, const std::uint8_t* start, const std::uint8_t* end);

// The stream the command line selected. Its owner keeps it alive while the
// demultiplexer runs.
struct stream_selection {
    int opt_track = 0;     // 0x80..0x87 in program stream mode
    int opt_pid = 0;       // non-zero: fed by the transport stream loop
    int opt_pes_only = 0;  // bare PES stream
};

struct program_stream_demuxer {
    const stream_selection* selection = nullptr;
    payload_sink sink = nullptr;
    void* sink_context = nullptr;
    std::FILE* messages = stderr;

    // Progress kept between calls.
    int ps_state = PS_SKIP;
    int ps_count = 0;
    std::uint8_t ps_header_buffer[268] = {};
};

// Consumes [start, end). Returns 0 for more input, 1 at a program end code
// (program stream mode), or PS_FATAL.
int ps_feed(program_stream_demuxer* demux, const std::uint8_t* start, const std::uint8_t* end,
            int unit_start);

}  // namespace ombrel
