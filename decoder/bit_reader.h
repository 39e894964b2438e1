// MSB-first bit reader over one frame: a cached 32-bit big-endian word, an
// inline fast path and an out-of-line refill. The refill is the only place
// that touches memory, and it never reads outside [frame_start, frame_end):
// bits past the end of the frame read as zeros.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
    assert(n >= 1 && n <= 32);
    assert(state->bits_left >= 1 && state->bits_left <= 32);
    if (n < state->bits_left) {
        const std::uint32_t r = (state->current_word << (32 - state->bits_left)) >> (32 - n);
        state->bits_left -= n;
        return r;
    }
    return bits_refill(state, n);
}

inline std::int32_t bits_read_signed(decoder_state* state, unsigned n) {
    assert(n >= 1 && n <= 32);
    assert(state->bits_left >= 1 && state->bits_left <= 32);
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

// A reader by bit position for the hot loops (the mantissas), kept in locals
// so that it stays in registers across the loop's stores. Each read loads the
// eight bytes around the position, so no read waits on a refill branch; only
// the last seven bytes of the frame take an out-of-line load, which fills in
// zeros past the end. bits_take and bits_give convert exactly from and to the
// state's word, bits-left and pointer form: reads through the cursor deliver
// the bits bits_read would, and leave the state as bits_read would.
struct bit_cursor {
    const std::uint8_t* start;  // the frame's first byte
    std::ptrdiff_t length;      // bytes in the frame
    std::ptrdiff_t pos;         // the next bit, counted from the frame's first bit
    std::ptrdiff_t fast_limit;  // below this position eight whole bytes follow
};

// The state's position as a bit count from the frame's first bit, and back.
inline std::ptrdiff_t bits_position(const decoder_state* state) {
    return 8 * std::ptrdiff_t{state->word_offset} + 32 - state->bits_left;
}
void bits_set_position(decoder_state* state, std::ptrdiff_t pos);

inline bit_cursor bits_take(const decoder_state* state) {
    const std::ptrdiff_t length = state->frame_end - state->frame_start;
    return {state->frame_start, length, bits_position(state), 8 * (length - 7)};
}
inline void bits_give(decoder_state* state, const bit_cursor& c) {
    bits_set_position(state, c.pos);
}

// The 64 bits from byte `byte` on, zeros past the frame's end.
std::uint64_t bits_peek_tail(const std::uint8_t* start, std::ptrdiff_t length, std::ptrdiff_t byte);

// The next 57 bits or more, left-aligned.
inline std::uint64_t bits_peek(const bit_cursor& c) {
    const std::ptrdiff_t byte = c.pos >> 3;
    std::uint64_t w;
    if (c.pos < c.fast_limit) {  // byte + 8 <= length
        std::memcpy(&w, c.start + byte, sizeof w);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    } else {
        w = bits_peek_tail(c.start, c.length, byte);
    }
    return w << (c.pos & 7);
}

// n is 1..32.
inline std::uint32_t bits_read(bit_cursor& c, unsigned n) {
    assert(n >= 1 && n <= 32);
    const auto v = static_cast<std::uint32_t>(bits_peek(c) >> (64 - n));
    c.pos += n;
    return v;
}

inline std::int32_t bits_read_signed(bit_cursor& c, unsigned n) {
    assert(n >= 1 && n <= 32);
    const auto v = static_cast<std::int32_t>(static_cast<std::int64_t>(bits_peek(c)) >> (64 - n));
    c.pos += n;
    return v;
}

}  // namespace ombrel
