// Helpers for driving the demultiplexers in tests: a sink that collects the
// payload and checks that every range lies inside the input of the current
// call, a capture of the message stream, and the read loops of the program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "demux/program_stream.h"

namespace ombrel::test {

using bytes = std::vector<std::uint8_t>;

// Everything a run of a demultiplexer produced.
struct demux_run {
    int status = 0;        // last ps_feed / ts_process_input result
    bytes payload;         // concatenated sink ranges
    std::string messages;  // text written to the messages stream
    int sink_calls = 0;
    int empty_ranges = 0;
    bool ranges_in_input = true;  // every range lay inside the caller's input
};

// Collects what a FILE* receives (open_memstream underneath).
class message_capture {
  public:
    message_capture();
    ~message_capture();
    message_capture(const message_capture&) = delete;
    message_capture& operator=(const message_capture&) = delete;
    std::FILE* stream() { return file_; }
    std::string text();

  private:
    std::FILE* file_ = nullptr;
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

enum class demux_mode { program_stream, pes, transport_stream };

// The stream selection for the given mode; `selector` is the sub-stream id
// (program stream) or the PID (transport stream).
stream_selection make_selection(demux_mode mode, int selector = 0x80);

// The program-stream read loop: `chunk` bytes per ps_feed call, each chunk
// copied into a buffer of exactly its size, stopping on a non-zero result or
// after a short chunk.
demux_run feed_in_chunks(const stream_selection& selection, std::span<const std::uint8_t> stream,
                         std::size_t chunk);

// Feeds the stream in pieces cut at the given offsets (ascending), ignoring
// results except that a non-zero one stops the run.
demux_run feed_in_pieces(const stream_selection& selection, std::span<const std::uint8_t> stream,
                         const std::vector<std::size_t>& cuts);

// Runs ts_process_input over the stream written to a temporary file.
demux_run run_transport_stream(int pid, std::span<const std::uint8_t> stream,
                               bool interrupted = false);

bytes read_file(const std::filesystem::path& path);

// Finds a fixture in tests/data, then in the shared fixtures; empty if absent.
std::filesystem::path find_fixture(const std::string& name);

}  // namespace ombrel::test
