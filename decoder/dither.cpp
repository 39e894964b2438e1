/*
 * Tabulates the dither sequence at compile time and lends each decoder a pointer into it, storing
 * back only the place reached.
 */
#include "decoder/dither.h"

#include <cstddef>

namespace ombrel {

namespace {

// f of every register along the cycle from 1.
template <typename T, typename F>
constexpr std::array<T, dither_cycle_length> along_cycle(F f) {
    std::array<T, dither_cycle_length> t{};
    unsigned r = 1;
    for (T& entry : t) {
        // Stored before stepping: register 1 gives dither value 0, then 256 gives 192.
        entry = static_cast<T>(f(r));
        r = dither_step(r);
    }
    return t;
}

}  // namespace

constexpr std::array<std::uint16_t, dither_cycle_length> dither_cycle =
    along_cycle<std::uint16_t>([](unsigned r) { return r; });
constexpr std::array<std::int16_t, dither_cycle_length> dither_cycle_values =
    along_cycle<std::int16_t>(dither_value);

const std::int16_t* dither_take(decoder_state* state) {
    return dither_cycle_values.data() + state->dither_position;
}

void dither_give(decoder_state* state, const std::int16_t* p) {
    std::ptrdiff_t position = p - dither_cycle_values.data();
    // Index 65535 repeats entry 0, so 65540 becomes 5; the result stays below 65535 and fits the
    // 16-bit field.
    if (position >= dither_period) position -= dither_period;
    state->dither_position = static_cast<std::uint16_t>(position);
}

}  // namespace ombrel
