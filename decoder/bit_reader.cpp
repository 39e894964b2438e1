#include "decoder/bit_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ombrel {

std::uint32_t bits_load_word(decoder_state* state) {
    const std::uint8_t* p = state->word_ptr;
    const std::ptrdiff_t avail = state->frame_end - p;
    // Words sit at multiples of 4 from the frame's first byte; past the end,
    // the zero word sits at the first such place behind the last byte.
    state->word_offset =
        static_cast<std::int32_t>((p - state->frame_start + 3) & ~std::ptrdiff_t{3});
    std::uint32_t w = 0;
    if (avail >= 4) {
        std::uint8_t b[4];
        std::memcpy(b, p, 4);
        w = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
            b[3];
        state->word_ptr = p + 4;
    } else {
        // Last partial word: real bytes first, zeros behind; stay at the end.
        for (std::ptrdiff_t i = 0; i < avail; ++i) w |= std::uint32_t{p[i]} << (24 - 8 * i);
        if (avail > 0) state->word_ptr = state->frame_end;
    }
    return w;
}

namespace {

// The word the reader loads at byte offset `at` of a frame of `length` bytes:
// four bytes, the last ones zero-padded, or zero past the end.
std::uint32_t word_at(const std::uint8_t* start, std::ptrdiff_t length, std::ptrdiff_t at) {
    if (at + 4 <= length) {
        std::uint32_t w;
        std::memcpy(&w, start + at, sizeof w);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
        return w;
    }
    std::uint32_t w = 0;
    for (std::ptrdiff_t i = 0; i < 4 && at + i < length; ++i)
        w |= std::uint32_t{start[at + i]} << (24 - 8 * i);
    return w;
}

}  // namespace

std::uint64_t bits_peek_tail(const std::uint8_t* start, std::ptrdiff_t length,
                             std::ptrdiff_t byte) {
    std::uint64_t w = 0;
    for (std::ptrdiff_t i = 0; i < 8; ++i) {
        w <<= 8;
        if (byte + i < length) w |= start[byte + i];
    }
    return w;
}

void bits_set_position(decoder_state* state, std::ptrdiff_t pos) {
    const std::ptrdiff_t length = state->frame_end - state->frame_start;
    const std::ptrdiff_t base = (pos >> 5) * 4;
    state->bits_left = 32 - static_cast<std::uint32_t>(pos & 31);
    state->current_word = word_at(state->frame_start, length, base);
    state->word_ptr = state->frame_start + std::min(base + 4, length);
    // Every zero word past the end stands where the reader's own loads put it.
    state->word_offset =
        static_cast<std::int32_t>(std::min(base, (length + 3) & ~std::ptrdiff_t{3}));
}

std::uint32_t bits_refill(decoder_state* state, unsigned n) {
    const unsigned old = state->bits_left;
    const std::uint32_t rest =
        old == 32 ? state->current_word : state->current_word & ((std::uint32_t{1} << old) - 1);
    const unsigned k = n - old;
    state->current_word = bits_load_word(state);
    state->bits_left = 32 - k;
    if (k == 0) return rest;
    return (rest << k) | (state->current_word >> (32 - k));
}

std::int32_t bits_refill_signed(decoder_state* state, unsigned n) {
    const unsigned old = state->bits_left;
    const std::int32_t rest =
        static_cast<std::int32_t>(state->current_word << (32 - old)) >> (32 - old);
    const unsigned k = n - old;
    state->current_word = bits_load_word(state);
    state->bits_left = 32 - k;
    if (k == 0) return rest;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(rest) << k) |
           static_cast<std::int32_t>(state->current_word >> (32 - k));
}

}  // namespace ombrel
