// --conceal: keeps the output's timeline whole. Frames that fail, frames at
// another rate than the output's and a frame cut short at the end become
// silence of their duration; frames in a layout the output refuses are moved
// into the output's layout.
#include <algorithm>
#include <array>

#include "frontend/front_end.h"

namespace ombrel {
namespace {

// Speaker positions as bits of one mask, the same for every layout: a
// location's bit.
struct block_speakers {
    int count = 0;
    std::array<unsigned, MAX_PROGRAMME_CHANNELS> speaker{};
};

unsigned programme_locations(int flags) {
    return (flags & FLAG_PROGRAMME) ? static_cast<unsigned>(flags) >> PROGRAMME_LOCATION_SHIFT : 0;
}

// Blocks in sample-buffer order: a programme's locations lowest first,
// otherwise the LFE first when the flags carry it.
block_speakers speakers_of(int flags) {
    block_speakers s;
    if (const unsigned locations = programme_locations(flags)) {
        for (int l = 0; l < PROGRAMME_LOCATIONS; ++l)
            if ((locations >> l) & 1) s.speaker[s.count++] = 1u << l;
        return s;
    }
    const int layout = flags & LAYOUT_MASK;
    if (layout > LAYOUT_SURROUND) return s;
    if (flags & FLAG_LFE) s.speaker[s.count++] = 1u << LOCATION_LFE;
    const layout_locations& blocks = LAYOUT_LOCATIONS[layout];
    for (int i = 0; i < blocks.count; ++i) s.speaker[s.count++] = 1u << blocks.location[i];
    return s;
}

unsigned speaker_mask(int flags) {
    unsigned mask = 0;
    const block_speakers s = speakers_of(flags);
    for (int i = 0; i < s.count; ++i) mask |= s.speaker[i];
    return mask;
}

// The layout the decoder is to mix a frame into for the output's layout:
// that layout itself, or for a programme's channel set the fullest coding
// mode (with the LFE) all of whose speakers it has; -1 if none.
int mixable_layout(int output_flags) {
    if (!programme_locations(output_flags)) return output_flags;
    const unsigned mask = speaker_mask(output_flags);
    const int lfe = (mask >> LOCATION_LFE) & 1 ? FLAG_LFE : 0;
    for (int layout = LAYOUT_3_2; layout >= LAYOUT_1_0; --layout)
        if ((speaker_mask(layout) & ~mask) == 0) return layout | lfe;
    return -1;
}

std::uint64_t ticks_per_sample(int sample_rate) {
    return sample_rate > 0 ? TIMELINE_TICKS_PER_SECOND / static_cast<std::uint64_t>(sample_rate)
                           : 0;
}

// Places the blocks of `flags` into the output's layout in conceal_buffer.
const audio_sample* move_into_output_layout(front_end& fe, int flags, const audio_sample* samples,
                                            audio_sample bias) {
    const block_speakers from = speakers_of(flags);
    const block_speakers to = speakers_of(fe.run.timeline.flags);
    for (int j = 0; j < to.count; ++j) {
        audio_sample* const block = fe.conceal_buffer + j * BLOCK_SAMPLES;
        const auto* found =
            std::find(from.speaker.begin(), from.speaker.begin() + from.count, to.speaker[j]);
        if (found == from.speaker.begin() + from.count) {
            std::fill(block, block + BLOCK_SAMPLES, bias);
        } else {
            const audio_sample* source = samples + (found - from.speaker.begin()) * BLOCK_SAMPLES;
            std::copy(source, source + BLOCK_SAMPLES, block);
        }
    }
    return fe.conceal_buffer;
}

// Writes whole blocks of the owed silence; at the end of the input the last
// part goes out too when it is at least half a block.
int play_owed_silence(front_end& fe, bool at_end) {
    timeline_state& t = fe.run.timeline;
    if (t.flags < 0) return OUTPUT_OK;
    const std::uint64_t block_ticks = BLOCK_SAMPLES * ticks_per_sample(t.sample_rate);
    if (block_ticks == 0) return OUTPUT_OK;
    const int blocks = speakers_of(t.flags).count;
    std::fill(fe.conceal_buffer, fe.conceal_buffer + blocks * BLOCK_SAMPLES, t.bias);
    while (t.owed_ticks >= block_ticks || (at_end && 2 * t.owed_ticks >= block_ticks)) {
        const int result = fe.run.output->play(t.flags, fe.conceal_buffer);
        if (result == OUTPUT_FAILED) return result;
        t.owed_ticks -= std::min(t.owed_ticks, block_ticks);
    }
    if (at_end) t.owed_ticks = 0;
    return OUTPUT_OK;
}

// The duration of `blocks` blocks of the frame in hand.
void owe_blocks(front_end& fe, int blocks) {
    if (blocks > 0)
        fe.run.timeline.owed_ticks += static_cast<std::uint64_t>(blocks) * BLOCK_SAMPLES *
                                      ticks_per_sample(fe.run.stream_sample_rate);
}

}  // namespace

int settle_output_layout(front_end& fe, const std::uint8_t* frame, int* play_flags,
                         audio_sample wanted_level, audio_sample bias) {
    run_state& run = fe.run;
    run.timeline.frame_blocks = decoder_block_count(run.decoder);
    if (run.timeline.flags < 0 || run.output->takes_layout(*play_flags)) return 0;
    // Every channel has a place: they are moved there block by block.
    if ((speaker_mask(*play_flags) & ~speaker_mask(run.timeline.flags)) == 0) return 0;
    // Otherwise the decoder mixes the (independent) frame into the output's
    // layout, or into the part of a programme's set that it can mix into.
    const int layout = mixable_layout(run.timeline.flags);
    if (layout < 0) return 1;
    int flags = layout | (fe.settings.opt_no_adjust ? 0 : FLAG_ADJUST_LEVEL);
    audio_sample level = wanted_level;
    if (decoder_start_frame(run.decoder, frame, &flags, &level, bias)) return 1;
    run.stream_flags = flags;
    *play_flags = flags;
    return 0;
}

int play_in_timeline(front_end& fe, int flags, const audio_sample* samples, audio_sample bias) {
    run_state& run = fe.run;
    timeline_state& t = run.timeline;
    if (t.flags < 0) {
        // The output's first block sets its layout and rate; silence owed
        // from frames before it goes first.
        t.flags = flags & ~FLAG_ADJUST_LEVEL;
        t.sample_rate = run.stream_sample_rate;
        t.bias = bias;
        if (play_owed_silence(fe, false) == OUTPUT_FAILED) return OUTPUT_FAILED;
    }
    if (!run.output->takes_layout(flags)) {
        samples = move_into_output_layout(fe, flags, samples, bias);
        flags = t.flags;
    }
    const int result = run.output->play(flags, samples);
    if (result == OUTPUT_OK) ++t.blocks_played;
    return result;
}

int conceal_failed_frame(front_end& fe) {
    timeline_state& t = fe.run.timeline;
    owe_blocks(fe, t.frame_blocks - t.blocks_played);
    return play_owed_silence(fe, false);
}

int finish_timeline(front_end& fe) {
    const run_state& run = fe.run;
    // A header passed and the frame's bytes ran out.
    if (run.assembly_target != HEADER_BYTES &&
        decoder_frame_role(fe.assembly_buffer) == FRAME_DECODED)
        owe_blocks(fe, run.timeline.frame_blocks);
    return play_owed_silence(fe, true);
}

}  // namespace ombrel
