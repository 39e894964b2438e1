// Fuzzes the PES parser over random chunk splits in its three modes
// (program stream, bare PES, and transport-stream units with their unit
// start bits), and the transport stream read loop over an in-memory file.
// Every payload range handed on must lie inside the input of the call that
// handed it on, and every byte of it is read.
//
// Byte 0: bits 0-1 the mode (0 program stream, 1 bare PES, 2 PES units with
// a unit start bit per chunk, 3 transport stream loop), bits 2-4 the track
// 0x80..0x87; in mode 3 bits 2-7 the PID 0x10..0x4F. Byte 1 seeds the chunk
// sizes and unit start bits.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "demux/program_stream.h"
#include "demux/transport_stream.h"

using namespace ombrel;

namespace {

const std::uint8_t* call_start;
const std::uint8_t* call_end;
std::size_t payload_bits;

void check_payload(void*, const std::uint8_t* start, const std::uint8_t* end) {
    if (start > end || start < call_start || end > call_end) std::abort();
    for (const std::uint8_t* p = start; p < end; ++p) payload_bits += *p & 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    const int mode = data[0] & 3;
    stream_selection selection;
    program_stream_demuxer demux;
    demux.selection = &selection;
    demux.sink = check_payload;
    demux.messages = quiet;
    const std::uint8_t* p = data + 2;
    const std::uint8_t* const end = data + size;

    if (mode == 3) {
        selection.opt_pid = 0x10 + (data[0] >> 2);
        if (p == end) return 0;
        std::FILE* in = fmemopen(const_cast<std::uint8_t*>(p), end - p, "rb");
        if (!in) return 0;
        static std::uint8_t input_buffer[4096];
        static const volatile std::sig_atomic_t not_interrupted = 0;
        call_start = input_buffer;
        call_end = input_buffer + sizeof input_buffer;
        transport_stream_input ts{in,     input_buffer, sizeof input_buffer, &not_interrupted,
                                  &demux, quiet};
        ts_process_input(&ts);
        std::fclose(in);
        return 0;
    }

    selection.opt_track = 0x80 + ((data[0] >> 2) & 7);
    selection.opt_pes_only = mode == 1;
    if (mode == 2) selection.opt_pid = 0x45;
    unsigned seed = data[1] | 1u;
    while (p < end) {
        seed = seed * 1103515245u + 12345u;
        // Mostly short pieces, so that headers straddle calls often. A
        // transport packet's payload may be empty, so units may be too.
        const unsigned r = seed >> 16;
        std::size_t chunk = (r & 0x8000) ? 1 + r % 600 : (mode == 2 ? 0 : 1) + r % 13;
        if (chunk > std::size_t(end - p)) chunk = end - p;
        // Each piece in a block of its own size, so that a read past the
        // piece is caught even where the input goes on.
        std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[chunk]);
        std::memcpy(piece.get(), p, chunk);
        call_start = piece.get();
        call_end = piece.get() + chunk;
        // A transport-stream unit starts where the seed says so, and always
        // at the first piece.
        const int unit_start = (mode == 2) ? (p == data + 2 || (r & 0x3000) == 0) : 0;
        const int status = ps_feed(&demux, call_start, call_end, unit_start);
        if (status == PS_FATAL || (mode != 2 && status != 0)) break;
        p += chunk;
    }
    return 0;
}
