// Frame assembly: gathers whole A/52 frames from pieces split anywhere and
// drives the decoder and the output module once per frame.
#include <algorithm>
#include <cstring>

#include "frontend/front_end.h"

namespace ombrel {
namespace {

// Decodes the whole frame in assembly_buffer. Returns 0 when all six blocks
// reached the output; blocks already played stay played on failure.
int decode_frame(front_end& fe) {
    audio_sample level = 1.0;
    audio_sample bias = 0.0;
    if (fe.output->setup(fe.stream_sample_rate, &fe.stream_flags, &level, &bias)) return 1;
    if (!fe.opt_no_adjust) fe.stream_flags |= FLAG_ADJUST_LEVEL;
    level *= fe.opt_gain;
    if (decoder_start_frame(fe.decoder, fe.assembly_buffer, &fe.stream_flags, &level, bias))
        return 1;
    // The decoder restores the stream's own compression at every frame.
    if (fe.opt_no_drc) decoder_set_drc(fe.decoder, nullptr, nullptr);
    for (int block = 0; block < 6; ++block) {
        if (decoder_next_block(fe.decoder)) return 1;
        if (fe.output->play(fe.stream_flags, decoder_sample_buffer(fe.decoder))) return 1;
    }
    return 0;
}

void payload_to_assembler(void* context, const std::uint8_t* start, const std::uint8_t* end) {
    feed_frames(*static_cast<front_end*>(context), start, end);
}

}  // namespace

void feed_frames(front_end& fe, const std::uint8_t* start, const std::uint8_t* end) {
    while (start < end) {
        const int take = static_cast<int>(
            std::min<std::ptrdiff_t>(end - start, fe.assembly_target - fe.assembly_fill));
        std::memcpy(fe.assembly_buffer + fe.assembly_fill, start, take);
        start += take;
        fe.assembly_fill += take;
        if (fe.assembly_fill < fe.assembly_target) return;

        if (fe.assembly_target == HEADER_BYTES) {
            int bit_rate;
            const int length = decoder_check_header(fe.assembly_buffer, &fe.stream_flags,
                                                    &fe.stream_sample_rate, &bit_rate);
            if (length) {
                fe.assembly_target = length;
            } else {
                // Slide the window by one byte; the next input byte completes
                // the next candidate header.
                std::fputs("skip\n", fe.messages);
                std::memmove(fe.assembly_buffer, fe.assembly_buffer + 1, HEADER_BYTES - 1);
                fe.assembly_fill = HEADER_BYTES - 1;
            }
            continue;
        }

        // The search resumes after the frame whether it decoded or not.
        const int failed = decode_frame(fe);
        fe.assembly_fill = 0;
        fe.assembly_target = HEADER_BYTES;
        if (failed)
            std::fputs("error\n", fe.messages);
        else
            report_frame_rate(fe, 0);
    }
}

void connect_demuxer(front_end& fe) {
    fe.demux.opt_track = fe.opt_track;
    fe.demux.opt_pid = fe.opt_pid;
    fe.demux.opt_pes_only = fe.opt_pes_only;
    fe.demux.sink = payload_to_assembler;
    fe.demux.sink_context = &fe;
    fe.demux.messages = fe.messages;
}

}  // namespace ombrel
