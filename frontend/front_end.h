// The console program's state and its steps: command line, read loops,
// frame assembly and the frame-rate report. One front_end lives from start-up
// to exit; main owns it, and tests build their own.
#pragma once

#include <ombrel/decoder.h>
#include <sys/time.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "demux/program_stream.h"
#include "output/output.h"

namespace ombrel {

inline constexpr std::size_t INPUT_CHUNK = 4096;
inline constexpr int HEADER_BYTES = 7;

// Settings, filled by parse_command_line and read-only afterwards. The
// stream selection is shared with the demultiplexer, which reads it in place.
struct front_end_settings : stream_selection {
    int opt_no_accel = 0;
    int opt_no_drc = 0;
    int opt_no_adjust = 0;
    float opt_gain = 1.0f;
    output_instance* (*opt_output_open)() = nullptr;
    int opt_quiet = 0;           // --quiet
    int opt_dual_mono = 0;       // LAYOUT_FIRST or LAYOUT_SECOND for a 1+1 stream
    double opt_drc_scale = 1.0;  // share of the stream's compression, in decibels
    int opt_info = 0;            // --info
    int opt_crc = 0;             // --crc: a frame whose CRC fails is a failed frame
    int opt_conceal = 0;         // --conceal
};

// --conceal: the layout and rate of the first block the output took, and
// the silence still owed to it, so that frames it cannot take keep their
// place in time.
struct timeline_state {
    // Layout of the output (with FLAG_LFE, or a programme's locations); -1
    // before its first block.
    int flags = -1;
    int sample_rate = 0;
    audio_sample bias = 0.0;  // the output's silence
    // Silence not yet written, in ticks of 1 / TIMELINE_TICKS_PER_SECOND s.
    std::uint64_t owed_ticks = 0;
    int frame_blocks = 6;   // blocks of the frame under way (or of the last one started)
    int blocks_played = 0;  // of them, blocks that reached the output
};

// One tick divides a sample period at every A/52 rate (48, 44.1 and 32 kHz
// and their halves and quarters), so durations add up exactly.
inline constexpr std::uint64_t TIMELINE_TICKS_PER_SECOND = 14'112'000;

// What a run opens and the progress it keeps between calls.
struct run_state {
    std::FILE* input_file = nullptr;
    output_instance* output = nullptr;
    decoder_state* decoder = nullptr;
    std::FILE* messages = stderr;  // every message of the front end goes here
    program_stream_demuxer demux;

    // Frame assembly: the frame under assembly always starts at byte 0 of
    // assembly_buffer.
    int assembly_fill = 0;
    int assembly_target = HEADER_BYTES;  // 7 while looking for a header
    int stream_flags = 0;
    int stream_sample_rate = 0;
    timeline_state timeline;

    // Programme frames, for an output that takes them: the independent frame
    // waits in held_frames, with the dependent frames that follow it, until
    // a frame that is not one of them (or a byte to skip, or the end of the
    // input) shows that they are complete. held_bytes is 0 when none waits.
    int held_bytes = 0;
    int held_dependents = 0;
    int held_flags = 0;
    int held_sample_rate = 0;

    // The system's error numbers of a write the output could not complete
    // and of a read of the input that failed (not its end); either ends the
    // run with exit status 1. 0 while neither happened.
    int write_error = 0;
    int read_error = 0;

    char info_line[512] = {};  // --info: the last line printed
};

// The report's counters and clock readings.
struct report_counters {
    int frames_decoded = 0;
    int frames_at_last_report = 0;
    timeval start_time = {};
    timeval last_report_time = {};
    // For the closing line of --quiet, which replaces a line per event.
    std::uint64_t bytes_skipped = 0;
    int frames_failed = 0;
};

struct front_end {
    front_end_settings settings;
    run_state run;
    report_counters counters;

    // Fixed buffers; the decoder reads the frame in place from an aligned one.
    alignas(16) std::uint8_t assembly_buffer[MAX_FRAME_BYTES] = {};
    alignas(16) std::uint8_t input_buffer[INPUT_CHUNK] = {};
    // --dual-mono: the LFE block, if any, and the programme twice.
    alignas(16) audio_sample programme_buffer[3 * BLOCK_SAMPLES] = {};
    // --conceal: a block of silence, or a block moved into the output's layout.
    alignas(16) audio_sample conceal_buffer[MAX_PROGRAMME_CHANNELS * BLOCK_SAMPLES] = {};
    // A programme frame: an independent frame and its dependent frames.
    alignas(16) std::uint8_t held_frames[(1 + MAX_DEPENDENT_FRAMES) * MAX_FRAME_BYTES] = {};
};

// Set by on_interrupt; the read loops stop after the chunk in hand.
extern volatile std::sig_atomic_t interrupted;
void on_interrupt(int signal_number);

// Writes the usage text and the module list.
void print_usage(const front_end& fe, const char* program_name);
// Writes the long options (after the usage text, for --help).
void print_long_usage(const front_end& fe);

// Whether the command line asks for --quiet; parses it without a word, so
// that the banner can be left out before the real parse.
bool quiet_requested(int argc, char** argv);

// Fills the settings and input_file. Returns only on success; on any error it
// prints the message and ends the process with status 1.
void parse_command_line(front_end& fe, int argc, char** argv);

// Consumes [start, end) of an A/52 byte stream; frames may span calls.
void feed_frames(front_end& fe, const std::uint8_t* start, const std::uint8_t* end);

// --conceal. After the decoder settled the frame's layout (*play_flags) and
// before its first block: when the output does not take that layout and
// some of its channels have no place in the output's, asks the decoder to
// mix `frame` (the independent frame) into the output's own layout, or for
// a programme's set into the fullest coding mode it holds. wanted_level is
// the level before the decoder adjusted it. Returns non-zero when the frame
// fails to start again.
int settle_output_layout(front_end& fe, const std::uint8_t* frame, int* play_flags,
                         audio_sample wanted_level, audio_sample bias);
// Plays one block, moved into the output's layout when the output does not
// take its own (its channels in their places, silence in the others), after
// any silence owed from before the output's first block. Returns what play
// returned.
int play_in_timeline(front_end& fe, int flags, const audio_sample* samples, audio_sample bias);
// The rest of a failed frame (all of it when no block was played) becomes
// silence at the output's rate. Returns OUTPUT_FAILED when the output failed.
int conceal_failed_frame(front_end& fe);
// At the end of the input: a frame cut short is completed with silence, and
// the owed silence is written to the nearest block. Returns OUTPUT_FAILED
// when the output failed.
int finish_timeline(front_end& fe);

// At the end of the input: decodes the programme frame still waiting.
void finish_frames(front_end& fe);

// Points the program stream demuxer at the stream selection and the assembler.
void connect_demuxer(front_end& fe);

// Runs the read loop the settings select. Returns 0 at the end of the input,
// after an interrupt or when a read or the output failed (write_error,
// read_error), PS_FATAL when the demuxer met a fatal stream error.
int read_input(front_end& fe);

// Prints the line describing the frame just started when it differs from
// the last one printed.
void report_stream_info(front_end& fe);

// Counts a decoded frame (final 0) or prints the summary (final 1).
void report_frame_rate(front_end& fe, int final);
// The same with the clock reading supplied by the caller.
void report_frame_rate_at(front_end& fe, int final, const timeval& now);

}  // namespace ombrel
