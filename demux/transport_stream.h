// Transport stream read loop: finds 188-byte packets of one PID and hands
// their payload to the PES parser.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "demux/program_stream.h"

namespace ombrel {

struct transport_stream_input {
    std::FILE* input_file;
    std::uint8_t* input_buffer;  // shared with the front end
    std::size_t input_size;      // bytes per read; more than one packet
    const volatile std::sig_atomic_t* interrupted;
    program_stream_demuxer* pes;  // its selection's opt_pid selects the packets
    std::FILE* messages = stderr;
    int quiet = 0;                     // count bad sync bytes without a line each
    std::uint64_t bad_sync_bytes = 0;  // out: bytes passed while looking for sync
    // Once this is non-zero the loop ends after the chunk in hand: the
    // consumer can take nothing more.
    const int* stopped = nullptr;
    int read_error = 0;  // out: the system's error number of a failed read
};

// Reads the whole input. Returns 0, or PS_FATAL when the PES parser met a
// fatal error.
int ts_process_input(transport_stream_input* ts);

}  // namespace ombrel
