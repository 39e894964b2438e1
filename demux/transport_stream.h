// Transport stream read loop: finds 188-byte packets of one PID and hands
// their payload to the PES parser.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "demux/program_stream.h"

namespace ombrel {

struct transport_stream_input {
    std::FILE* input_file;
    std::uint8_t* input_buffer;  // 4096 bytes, shared with the front end
    const volatile std::sig_atomic_t* interrupted;
    program_stream_demuxer* pes;  // opt_pid selects the packets
    std::FILE* messages = stderr;
};

// Reads the whole input. Returns 0, or PS_FATAL when the PES parser met a
// fatal error.
int ts_process_input(transport_stream_input* ts);

}  // namespace ombrel
