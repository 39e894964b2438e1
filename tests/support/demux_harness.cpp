/*
 * Drives the demultiplexers over a byte stream and gathers their output, messages and last status
 * in a demux_run. Both the piecewise ps_feed loop and the ts_process_input run install collect()
 * as the sink, with a sink_state holding the bounds of the current input buffer. The message text
 * is copied into the result only after the last call, while the capture that owns the buffer is
 * still alive.
 */
#include "support/demux_harness.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "demux/transport_stream.h"

namespace ombrel::test {
namespace {

struct sink_state {
    demux_run* run;
    const std::uint8_t* input_begin;
    const std::uint8_t* input_end;
};

// A range outside the input is counted as a call and clears ranges_in_input, but its bytes are
// never read, so a wild pointer shows as a failed check and not as a crash in the insert.
void collect(void* context, const std::uint8_t* start, const std::uint8_t* end) {
    auto* sink = static_cast<sink_state*>(context);
    ++sink->run->sink_calls;
    if (start < sink->input_begin || end > sink->input_end || start > end) {
        sink->run->ranges_in_input = false;
        return;
    }
    if (start == end) ++sink->run->empty_ranges;
    sink->run->payload.insert(sink->run->payload.end(), start, end);
}

}  // namespace

message_capture::message_capture() {
    file_ = open_memstream(&data_, &size_);
}

// The stream must be closed before its buffer is freed, because closing still updates it; the
// buffer belongs to the caller of open_memstream.
message_capture::~message_capture() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(data_);
}

std::string message_capture::text() {
    // open_memstream brings data_ and size_ up to date only on a flush or close.
    std::fflush(file_);
    return std::string(data_, size_);
}

// Sets only the option of the chosen mode and leaves the rest at their defaults; the PES mode
// ignores the selector.
stream_selection make_selection(demux_mode mode, int selector) {
    stream_selection selection;
    switch (mode) {
        case demux_mode::program_stream:
            selection.opt_track = selector;
            break;
        case demux_mode::pes:
            selection.opt_pes_only = 1;
            break;
        case demux_mode::transport_stream:
            selection.opt_pid = selector;
            break;
    }
    return selection;
}

demux_run feed_in_pieces(const stream_selection& selection, std::span<const std::uint8_t> stream,
                         const std::vector<std::size_t>& cuts) {
    demux_run run;
    // One demuxer serves all pieces, so parsing state carries over the cuts.
    program_stream_demuxer demux;
    demux.selection = &selection;
    message_capture messages;
    sink_state sink{&run, nullptr, nullptr};
    demux.sink = collect;
    demux.sink_context = &sink;
    demux.messages = messages.stream();

    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        // n cuts make n + 1 calls, the last running to the stream's end. Cuts must not descend or
        // pass that end, since the unsigned difference below would wrap.
        const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
        // An exactly sized heap copy lets the sanitizer catch reads past the piece.
        const std::size_t n = to - from;
        auto piece = std::make_unique<std::uint8_t[]>(n == 0 ? 1 : n);
        if (n > 0) std::copy(stream.begin() + from, stream.begin() + to, piece.get());
        sink.input_begin = piece.get();
        sink.input_end = piece.get() + n;
        run.status = ps_feed(&demux, piece.get(), piece.get() + n, 0);
        if (run.status != 0) break;
        from = to;
    }
    run.messages = messages.text();
    return run;
}

demux_run feed_in_chunks(const stream_selection& selection, std::span<const std::uint8_t> stream,
                         std::size_t chunk) {
    // With chunk 4, 10 bytes are cut at 4 and 8 into pieces of 4, 4 and 2, and 8 bytes into 4, 4
    // and 0. The chunk must be above zero for the loop to advance.
    std::vector<std::size_t> cuts;
    // A stream that is a whole number of chunks ends with an empty read.
    for (std::size_t at = chunk; at <= stream.size(); at += chunk) cuts.push_back(at);
    return feed_in_pieces(selection, stream, cuts);
}

demux_run run_transport_stream(int pid, std::span<const std::uint8_t> stream, bool interrupted) {
    demux_run run;
    message_capture messages;
    auto buffer = std::make_unique<std::uint8_t[]>(4096);
    // The bounds stay fixed here: every read goes through this one buffer.
    sink_state sink{&run, buffer.get(), buffer.get() + 4096};

    const stream_selection selection = make_selection(demux_mode::transport_stream, pid);
    program_stream_demuxer demux;
    demux.selection = &selection;
    demux.sink = collect;
    demux.sink_context = &sink;
    demux.messages = messages.stream();

    std::FILE* file = std::tmpfile();
    if (!stream.empty()) std::fwrite(stream.data(), 1, stream.size(), file);
    std::rewind(file);
    const volatile std::sig_atomic_t flag = interrupted ? 1 : 0;
    transport_stream_input ts{file, buffer.get(), 4096, &flag, &demux, messages.stream()};
    run.status = ts_process_input(&ts);
    std::fclose(file);
    run.messages = messages.text();
    return run;
}

bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path find_fixture(const std::string& name) {
    for (const std::filesystem::path dir : {OMBREL_TEST_DATA, OMBREL_SHARED_FIXTURES}) {
        if (std::filesystem::exists(dir / name)) return dir / name;
    }
    return {};
}

}  // namespace ombrel::test
