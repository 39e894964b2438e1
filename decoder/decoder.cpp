// Decoder lifecycle and the per-block entry point.
#include <cstdlib>
#include <cstring>
#include <new>

#include "decoder/decoder_state.h"
#include "decoder/dither.h"
#include "decoder/transform.h"

namespace ombrel {

decoder_state* decoder_create(unsigned accel) {
    // Zero-filled so that side information a stream reuses before ever
    // sending it reads as zeros rather than garbage.
    auto* state = static_cast<decoder_state*>(std::calloc(1, sizeof(decoder_state)));
    if (!state) return nullptr;
    auto* samples =
        static_cast<audio_sample*>(std::calloc(SAMPLE_STORE_SAMPLES, sizeof(audio_sample)));
    if (!samples) {
        std::free(state);
        return nullptr;
    }
    state->samples = samples;
    state->delay_downmixed = 1;
    state->lfsr = 1;
    transform_init(accel);
    dither_cycle_init();
    return state;
}

void decoder_set_drc(decoder_state* state, dynrng_function callback, void* data) {
    if (!callback) {
        state->dynrng_enabled = 0;
        return;
    }
    state->dynrng_callback = callback;
    state->dynrng_data = data;
    state->dynrng_enabled = 1;
}

int decoder_next_block(decoder_state* state) {
    block_flags flags;
    if (read_audio_block_side_info(state, &flags)) return 1;
    output_audio_block(state, flags);
    return 0;
}

audio_sample* decoder_sample_buffer(decoder_state* state) {
    return state->samples;
}

void decoder_destroy(decoder_state* state) {
    std::free(state->samples);
    std::free(state);
}

}  // namespace ombrel
