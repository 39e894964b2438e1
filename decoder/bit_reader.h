// MSB-first bit reader over one frame: a cached 32-bit big-endian word, an
// inline fast path and an out-of-line refill. The refill is the only place
// that touches memory, and it never reads outside [frame_start, frame_end):
// bits past the end of the frame read as zeros.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"

namespace ombrel {

// Loads the word at word_ptr (zero-padded at the frame's end) and advances.
std::uint32_t bits_load_word(decoder_state* state);
std::uint32_t bits_refill(decoder_state* state, unsigned n);
std::int32_t bits_refill_signed(decoder_state* state, unsigned n);

// Words are aligned relative to the frame's first byte, so the word holding
// the first bit never reaches before the frame.
inline void bits_attach(decoder_state* state, const std::uint8_t* p) {
    const unsigned r = static_cast<unsigned>(p - state->frame_start) & 3u;
    state->word_ptr = p - r;
    state->current_word = bits_load_word(state);
    state->bits_left = 32 - 8 * r;
}

// n is 1..32.
inline std::uint32_t bits_read(decoder_state* state, unsigned n) {
    if (n < state->bits_left) {
        const std::uint32_t r = (state->current_word << (32 - state->bits_left)) >> (32 - n);
        state->bits_left -= n;
        return r;
    }
    return bits_refill(state, n);
}

inline std::int32_t bits_read_signed(decoder_state* state, unsigned n) {
    if (n < state->bits_left) {
        const std::int32_t r =
            static_cast<std::int32_t>(state->current_word << (32 - state->bits_left)) >> (32 - n);
        state->bits_left -= n;
        return r;
    }
    return bits_refill_signed(state, n);
}

inline void bits_skip(decoder_state* state, unsigned n) { (void)bits_read(state, n); }

}  // namespace ombrel
