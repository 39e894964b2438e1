// Frame assembly: gathers whole A/52 frames from pieces split anywhere and
// drives the decoder and the output module once per frame.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "frontend/front_end.h"

namespace ombrel {
namespace {

// A share of the compression gain in decibels is that power of the gain.
audio_sample scaled_compression(audio_sample gain, void* scale) {
    return std::pow(gain, *static_cast<const double*>(scale));
}

// Copies the block of one programme (behind the LFE block, if any) twice.
const audio_sample* programme_on_both_channels(front_end& fe, const audio_sample* samples) {
    const int lfe_blocks = (fe.run.stream_flags & FLAG_LFE) ? 1 : 0;
    const audio_sample* const programme = samples + lfe_blocks * BLOCK_SAMPLES;
    audio_sample* out = std::copy(samples, programme + BLOCK_SAMPLES, fe.programme_buffer);
    std::copy(programme, programme + BLOCK_SAMPLES, out);
    return fe.programme_buffer;
}

// Whether a frame's CRC fails: each frame of a programme frame has its own.
bool crc_fails(const std::uint8_t* frames, int length) {
    int flags, rate, bit_rate;
    for (int at = 0; at < length;) {
        const int frame = decoder_check_header(frames + at, &flags, &rate, &bit_rate);
        if (frame == 0 || decoder_check_crc(frames + at, frame)) return true;
        at += frame;
    }
    return false;
}

// Decodes the whole frame of `length` bytes at `frames` (with its dependent
// frames for a programme). Returns 0 when all its blocks reached the
// output, OUTPUT_FAILED when the output's stream failed, another non-zero
// value when the frame failed; blocks already played stay played.
int decode_frame(front_end& fe, const std::uint8_t* frames, int length) {
    const front_end_settings& opt = fe.settings;
    run_state& run = fe.run;
    run.timeline.blocks_played = 0;
    if (opt.opt_crc && crc_fails(frames, length)) return 1;
    // --conceal: the output keeps the rate of its first block, even where it
    // would take another; a frame at another rate becomes silence.
    if (opt.opt_conceal && run.timeline.flags >= 0 &&
        run.stream_sample_rate != run.timeline.sample_rate)
        return 1;
    audio_sample level = 1.0;
    audio_sample bias = 0.0;
    bool one_programme = opt.opt_dual_mono && (run.stream_flags & LAYOUT_MASK) == LAYOUT_DUAL;
    if (run.output->setup(run.stream_sample_rate, &run.stream_flags, &level, &bias)) return 1;
    // The decoder delivers the one programme, which then takes the place of
    // both; every module sees the layout it would see for the 1+1 stream.
    if (one_programme) run.stream_flags = (run.stream_flags & ~LAYOUT_MASK) | opt.opt_dual_mono;
    if (!opt.opt_no_adjust) run.stream_flags |= FLAG_ADJUST_LEVEL;
    level *= opt.opt_gain;
    const audio_sample wanted_level = level;
    // --dual-mono keeps one channel of the independent substream.
    if (one_programme) run.stream_flags &= ~FLAG_PROGRAMME;
    if (decoder_start_programme(run.decoder, frames, length, &run.stream_flags, &level, bias))
        return 1;
    int play_flags =
        one_programme ? (run.stream_flags & ~LAYOUT_MASK) | LAYOUT_DUAL : run.stream_flags;
    if (opt.opt_conceal) {
        const int settled = play_flags;
        if (settle_output_layout(fe, frames, &play_flags, wanted_level, bias)) return 1;
        if (play_flags != settled) one_programme = false;
    }
    if (opt.opt_info) report_stream_info(fe);
    // The decoder restores the stream's own compression at every frame.
    if (opt.opt_no_drc || opt.opt_drc_scale == 0.0)
        decoder_set_drc(run.decoder, nullptr, nullptr);
    else if (opt.opt_drc_scale != 1.0)
        decoder_set_drc(run.decoder, scaled_compression, &fe.settings.opt_drc_scale);
    const int blocks = decoder_block_count(run.decoder);
    for (int block = 0; block < blocks; ++block) {
        if (decoder_next_block(run.decoder)) return 1;
        const audio_sample* samples = decoder_sample_buffer(run.decoder);
        if (one_programme) samples = programme_on_both_channels(fe, samples);
        const int result = opt.opt_conceal ? play_in_timeline(fe, play_flags, samples, bias)
                                           : run.output->play(play_flags, samples);
        if (result) return result;
    }
    return 0;
}

// Decodes a complete frame and reports how it went; false when the output
// failed and the run is over.
bool decode_and_report(front_end& fe, const std::uint8_t* frames, int length) {
    run_state& run = fe.run;
    const int failed = decode_frame(fe, frames, length);
    if (failed == OUTPUT_FAILED) {
        run.write_error = run.output->error_number();
        return false;
    }
    if (failed) {
        ++fe.counters.frames_failed;
        if (!fe.settings.opt_quiet) std::fputs("error\n", run.messages);
        if (fe.settings.opt_conceal && conceal_failed_frame(fe) == OUTPUT_FAILED) {
            run.write_error = run.output->error_number();
            return false;
        }
    } else {
        report_frame_rate(fe, 0);
    }
    return true;
}

// Decodes the programme frame that waits, if any, with the header values
// of its independent frame.
bool decode_held(front_end& fe) {
    run_state& run = fe.run;
    if (!run.held_bytes) return true;
    const int length = run.held_bytes;
    run.held_bytes = 0;
    const int flags = run.stream_flags, rate = run.stream_sample_rate;
    run.stream_flags = run.held_flags;
    run.stream_sample_rate = run.held_sample_rate;
    const bool going_on = decode_and_report(fe, fe.held_frames, length);
    run.stream_flags = flags;
    run.stream_sample_rate = rate;
    return going_on;
}

// A complete frame of `length` bytes in assembly_buffer, for an output that
// takes programme frames: an independent frame waits for its dependent
// frames. False when the output failed.
bool gather_programme(front_end& fe, int length) {
    run_state& run = fe.run;
    const int role = decoder_frame_role(fe.assembly_buffer);
    if (role == FRAME_DEPENDENT) {
        // One with no independent frame before it, or past the most a
        // programme holds, belongs to no programme frame.
        if (run.held_bytes && run.held_dependents < MAX_DEPENDENT_FRAMES) {
            std::memcpy(fe.held_frames + run.held_bytes, fe.assembly_buffer, length);
            run.held_bytes += length;
            ++run.held_dependents;
        }
        return true;
    }
    if (!decode_held(fe)) return false;
    if (role == FRAME_DECODED) {
        std::memcpy(fe.held_frames, fe.assembly_buffer, length);
        run.held_bytes = length;
        run.held_dependents = 0;
        run.held_flags = run.stream_flags;
        run.held_sample_rate = run.stream_sample_rate;
    }
    return true;
}

void payload_to_assembler(void* context, const std::uint8_t* start, const std::uint8_t* end) {
    feed_frames(*static_cast<front_end*>(context), start, end);
}

}  // namespace

void feed_frames(front_end& fe, const std::uint8_t* start, const std::uint8_t* end) {
    run_state& run = fe.run;
    // After a failed write nothing more can reach the output.
    if (run.write_error) return;
    while (start < end) {
        const int take = static_cast<int>(
            std::min<std::ptrdiff_t>(end - start, run.assembly_target - run.assembly_fill));
        std::memcpy(fe.assembly_buffer + run.assembly_fill, start, take);
        start += take;
        run.assembly_fill += take;
        if (run.assembly_fill < run.assembly_target) return;

        if (run.assembly_target == HEADER_BYTES) {
            int bit_rate;
            const int length = decoder_check_header(fe.assembly_buffer, &run.stream_flags,
                                                    &run.stream_sample_rate, &bit_rate);
            if (length) {
                run.assembly_target = length;
            } else {
                // A frame that waits is complete: dependent frames follow
                // their independent frame directly.
                if (!decode_held(fe)) return;
                // Slide the window by one byte; the next input byte completes
                // the next candidate header.
                ++fe.counters.bytes_skipped;
                if (!fe.settings.opt_quiet) std::fputs("skip\n", run.messages);
                std::memmove(fe.assembly_buffer, fe.assembly_buffer + 1, HEADER_BYTES - 1);
                run.assembly_fill = HEADER_BYTES - 1;
            }
            continue;
        }

        // The search resumes after the frame whether it decoded or not.
        // Frames of other substreams are whole frames, passed over silently.
        const int length = run.assembly_target;
        run.assembly_fill = 0;
        run.assembly_target = HEADER_BYTES;
        if (run.output->takes_programmes()) {
            if (!gather_programme(fe, length)) return;
            continue;
        }
        if (decoder_frame_role(fe.assembly_buffer) != FRAME_DECODED) continue;
        if (!decode_and_report(fe, fe.assembly_buffer, length)) return;
    }
}

void finish_frames(front_end& fe) {
    if (!fe.run.write_error) decode_held(fe);
}

void connect_demuxer(front_end& fe) {
    fe.run.demux.selection = &fe.settings;
    fe.run.demux.sink = payload_to_assembler;
    fe.run.demux.sink_context = &fe;
    fe.run.demux.messages = fe.run.messages;
}

}  // namespace ombrel
