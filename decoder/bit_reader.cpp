#include "decoder/bit_reader.h"

#include <cstring>

namespace ombrel {

std::uint32_t bits_load_word(decoder_state* state) {
    const std::uint8_t* p = state->word_ptr;
    const std::ptrdiff_t avail = state->frame_end - p;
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

std::uint32_t bits_tail_word(const std::uint8_t* p, const std::uint8_t* end) {
    std::uint32_t w = 0;
    for (std::ptrdiff_t i = 0; i < end - p; ++i) w |= std::uint32_t{p[i]} << (24 - 8 * i);
    return w;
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
