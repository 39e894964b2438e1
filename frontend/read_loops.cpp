// The three read loops: transport stream, program stream or bare PES, and
// bare A/52. A chunk shorter than INPUT_CHUNK is the last one.
#include <cerrno>

#include "demux/transport_stream.h"
#include "frontend/front_end.h"

namespace ombrel {
namespace {

// One chunk of the input; a read that fails (rather than reaching the end)
// keeps its reason. Whatever was read before the failure is still passed on.
std::size_t read_chunk(front_end& fe) {
    errno = 0;
    const std::size_t n = std::fread(fe.input_buffer, 1, INPUT_CHUNK, fe.run.input_file);
    if (n < INPUT_CHUNK && std::ferror(fe.run.input_file)) fe.run.read_error = errno ? errno : EIO;
    return n;
}

}  // namespace

int read_input(front_end& fe) {
    connect_demuxer(fe);

    if (fe.settings.opt_pid) {
        transport_stream_input ts{fe.run.input_file, fe.input_buffer, INPUT_CHUNK,
                                  &interrupted,      &fe.run.demux,   fe.run.messages};
        ts.quiet = fe.settings.opt_quiet;
        ts.stopped = &fe.run.write_error;
        const int status = ts_process_input(&ts);
        fe.counters.bytes_skipped += ts.bad_sync_bytes;
        fe.run.read_error = ts.read_error;
        if (status == PS_FATAL) return PS_FATAL;
        finish_frames(fe);
        return 0;
    }

    std::size_t n;
    if (fe.settings.opt_track || fe.settings.opt_pes_only) {
        int status;
        do {
            n = read_chunk(fe);
            status = ps_feed(&fe.run.demux, fe.input_buffer, fe.input_buffer + n, 0);
            if (status == PS_FATAL) return PS_FATAL;
        } while (status == 0 && n == INPUT_CHUNK && !interrupted && !fe.run.write_error);
        finish_frames(fe);
        return 0;
    }

    do {
        n = read_chunk(fe);
        feed_frames(fe, fe.input_buffer, fe.input_buffer + n);
    } while (n == INPUT_CHUNK && !interrupted && !fe.run.write_error);
    finish_frames(fe);
    return 0;
}

}  // namespace ombrel
