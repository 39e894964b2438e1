// Fuzzes the PES parser in program stream and bare PES mode over random
// chunk splits, and the transport stream loop over an in-memory file. The
// first byte picks the mode and the track, the second seeds the chunk sizes.
#include <csignal>
#include <cstdint>
#include <cstdio>

#include "demux/program_stream.h"
#include "demux/transport_stream.h"

using namespace ombrel;

namespace {

std::size_t payload_bytes;

void count_payload(void*, const std::uint8_t* start, const std::uint8_t* end) {
    // Read every byte handed over, so ranges outside the input are caught.
    for (const std::uint8_t* p = start; p < end; ++p) payload_bytes += *p & 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    const int mode = data[0] % 3;
    program_stream_demuxer demux;
    demux.sink = count_payload;
    demux.messages = quiet;
    demux.opt_track = 0x80 + ((data[0] >> 2) & 7);
    const std::uint8_t* p = data + 2;
    const std::uint8_t* end = data + size;

    if (mode == 2) {
        demux.opt_pid = 0x10 + ((data[0] >> 2) & 0x3F);
        std::FILE* in = fmemopen(const_cast<std::uint8_t*>(p), end - p, "rb");
        if (!in) return 0;
        static std::uint8_t input_buffer[4096];
        static const volatile std::sig_atomic_t not_interrupted = 0;
        transport_stream_input ts{in, input_buffer, &not_interrupted, &demux, quiet};
        ts_process_input(&ts);
        std::fclose(in);
        return 0;
    }
    demux.opt_pes_only = mode == 1;
    unsigned seed = data[1] | 1u;
    while (p < end) {
        seed = seed * 1103515245u + 12345u;
        std::size_t chunk = 1 + (seed >> 16) % 600;
        if (chunk > std::size_t(end - p)) chunk = end - p;
        if (ps_feed(&demux, p, p + chunk, 0) != 0) break;
        p += chunk;
    }
    return 0;
}
