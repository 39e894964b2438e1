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

inline void bits_skip(decoder_state* state, unsigned n) {
    (void)bits_read(state, n);
}

// The reader's fields copied into a local record for the length of a hot loop
// (the mantissas), so that they stay in registers across the loop's stores
// instead of going back to the decoder state after every field. Its reads
// deliver exactly the bits bits_read would; the refill is inline too, with
// only the frame's last, partial word loaded out of line.
struct bit_cursor {
    const std::uint8_t* word_ptr;
    const std::uint8_t* frame_end;
    std::uint32_t current_word;
    std::uint32_t bits_left;
};

inline bit_cursor bits_take(const decoder_state* state) {
    return {state->word_ptr, state->frame_end, state->current_word, state->bits_left};
}

inline void bits_give(decoder_state* state, const bit_cursor& c) {
    state->word_ptr = c.word_ptr;
    state->current_word = c.current_word;
    state->bits_left = c.bits_left;
}

// The big-endian word of the up to three bytes at [p, end), zeros behind.
std::uint32_t bits_tail_word(const std::uint8_t* p, const std::uint8_t* end);

inline std::uint32_t bits_load_word(bit_cursor& c) {
    if (c.frame_end - c.word_ptr >= 4) {
        const std::uint8_t* p = c.word_ptr;
        c.word_ptr = p + 4;
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
               (std::uint32_t{p[2]} << 8) | p[3];
    }
    const std::uint32_t w = bits_tail_word(c.word_ptr, c.frame_end);
    if (c.word_ptr < c.frame_end) c.word_ptr = c.frame_end;
    return w;
}

inline std::uint32_t bits_read(bit_cursor& c, unsigned n) {
    if (n < c.bits_left) {
        const std::uint32_t r = (c.current_word << (32 - c.bits_left)) >> (32 - n);
        c.bits_left -= n;
        return r;
    }
    const unsigned old = c.bits_left;
    const std::uint32_t rest =
        old == 32 ? c.current_word : c.current_word & ((std::uint32_t{1} << old) - 1);
    const unsigned k = n - old;
    c.current_word = bits_load_word(c);
    c.bits_left = 32 - k;
    if (k == 0) return rest;
    return (rest << k) | (c.current_word >> (32 - k));
}

inline std::int32_t bits_read_signed(bit_cursor& c, unsigned n) {
    if (n < c.bits_left) {
        const std::int32_t r =
            static_cast<std::int32_t>(c.current_word << (32 - c.bits_left)) >> (32 - n);
        c.bits_left -= n;
        return r;
    }
    const unsigned old = c.bits_left;
    const std::int32_t rest = static_cast<std::int32_t>(c.current_word << (32 - old)) >> (32 - old);
    const unsigned k = n - old;
    c.current_word = bits_load_word(c);
    c.bits_left = 32 - k;
    if (k == 0) return rest;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(rest) << k) |
           static_cast<std::int32_t>(c.current_word >> (32 - k));
}

}  // namespace ombrel
