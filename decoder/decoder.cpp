// Decoder lifecycle and the per-block entry point.
#include <cstdlib>
#include <cstring>
#include <new>

#include "decoder/bit_allocation.h"
#include "decoder/bit_reader.h"
#include "decoder/decoder_state.h"
#include "decoder/dither.h"
#include "decoder/mantissas.h"
#include "decoder/transform.h"

namespace ombrel {

namespace {

// Every set gives the same bits; the mask only rules out the faster ones.
// Silent overlap holds any layout.
void set_up_record(decoder_state* state, audio_sample* samples, unsigned accel) {
    state->samples = samples;
    state->transforms = choose_transforms(accel);
    state->shuffled_codes = (accel & 1) && shuffled_codes_supported();
    state->wide_mantissa_steps = (accel & 1) && wide_mantissa_steps_supported();
    state->delay_downmixed = 1;
}

// Everything a programme frame needs, in one zero-filled block: the system
// hands a block of this size over as untouched pages, which take no memory
// until a programme frame uses them.
struct programme_storage {
    programme_state programme;  // first: the block is freed through it
    decoder_state dependents[MAX_DEPENDENT_FRAMES];
    audio_sample dependent_samples[MAX_DEPENDENT_FRAMES][SAMPLE_STORE_SAMPLES];
    audio_sample samples[MAX_PROGRAMME_CHANNELS * BLOCK_SAMPLES];
};

}  // namespace

decoder_state* decoder_create(unsigned accel) {
    // Zero-filled so that side information a stream reuses before ever
    // sending it reads as zeros rather than garbage.
    auto* state = static_cast<decoder_state*>(std::calloc(1, sizeof(decoder_state)));
    auto* samples =
        static_cast<audio_sample*>(std::calloc(SAMPLE_STORE_SAMPLES, sizeof(audio_sample)));
    auto* storage = static_cast<programme_storage*>(std::calloc(1, sizeof(programme_storage)));
    if (!state || !samples || !storage) {
        std::free(state);
        std::free(samples);
        std::free(storage);
        return nullptr;
    }
    set_up_record(state, samples, accel);
    programme_state& programme = storage->programme;
    programme.samples = storage->samples;
    for (int d = 0; d < MAX_DEPENDENT_FRAMES; ++d) {
        programme.dependents[d] = &storage->dependents[d];
        set_up_record(&storage->dependents[d], storage->dependent_samples[d], accel);
    }
    state->programme = &programme;
    return state;
}

// What a frame starts afresh, besides the fields its header sets. Everything
// else in the record carries over from the frame before: the overlap halves
// and whether they hold the delivered layout (delay_downmixed), the dither
// register, and the side information a block may reuse (exponents,
// bit-allocation parameters and pointers, coupling and rematrixing state),
// which a conforming stream sends anew in its first block.
void reset_frame_state(decoder_state* state, int blocks, audio_sample level, audio_sample bias) {
    state->block_index = 0;
    state->block_count = static_cast<std::uint8_t>(blocks);
    // The stream's own compression applies until the caller says otherwise.
    state->dynrng_callback = nullptr;
    state->dynrng_enabled = 1;
    state->base_level = 2.0 * level;
    state->block_level = state->base_level;
    state->bias = bias;
    // No delta bit allocation until a block sends one; the LFE never has one.
    state->cpl_alloc.deltbae = 2;
    for (auto& a : state->fbw_alloc) a.deltbae = 2;
    state->lfe_alloc.deltbae = 2;
    state->spx.in_use = 0;
    state->spx.channels = 0;
    state->spx.first_coords = 0x1F;
}

namespace {

void set_drc(decoder_state* state, dynrng_function callback, void* data) {
    if (!callback) {
        state->dynrng_enabled = 0;
        return;
    }
    state->dynrng_callback = callback;
    state->dynrng_data = data;
    state->dynrng_enabled = 1;
}

}  // namespace

void decoder_set_drc(decoder_state* state, dynrng_function callback, void* data) {
    if (!state) return;
    set_drc(state, callback, data);
    for (int d = 0; d < state->programme->dependent_count; ++d)
        set_drc(state->programme->dependents[d], callback, data);
}

int decoder_block_count(const decoder_state* state) {
    return state ? state->block_count : 0;
}

int read_block_side_info(decoder_state* state, block_flags* flags) {
    const int failed = state->eac3 ? read_eac3_block_side_info(state, flags)
                                   : read_audio_block_side_info(state, flags);
    state->block_index = failed ? state->block_count : state->block_index + 1;
    return failed;
}

int next_substream_block(decoder_state* state) {
    if (state->block_index >= state->block_count) return 1;
    block_flags flags;
    if (read_block_side_info(state, &flags)) return 1;
    output_audio_block(state, flags);
    // An E-AC-3 frame ends with at least auxdatae, encinfo and the CRC word;
    // blocks that reach into them ran past the frame. A reserved code in the
    // mantissas fails the block too.
    if (state->eac3 && (state->eac3_frame.block_failed ||
                        bits_position(state) > 8 * (state->frame_end - state->frame_start) - 18)) {
        state->block_index = state->block_count;
        return 1;
    }
    return 0;
}

audio_sample* decoder_sample_buffer(decoder_state* state) {
    if (!state) return nullptr;
    return state->programme->dependent_count ? state->programme->samples : state->samples;
}

void decoder_destroy(decoder_state* state) {
    if (!state) return;
    std::free(state->programme);  // the programme storage block
    std::free(state->samples);
    std::free(state);
}

}  // namespace ombrel
