#include "decoder/dither.h"

#include <cstddef>

namespace ombrel {

std::uint16_t dither_cycle[dither_period + dither_cycle_margin];
std::int16_t dither_cycle_values[dither_period + dither_cycle_margin];

void dither_cycle_init() {
    if (dither_cycle[0] == 1) return;
    unsigned r = 1;
    for (int i = 0; i < dither_period + dither_cycle_margin; ++i) {
        dither_cycle[i] = static_cast<std::uint16_t>(r);
        dither_cycle_values[i] = static_cast<std::int16_t>(dither_value(r));
        r = dither_step(r);
    }
}

const std::int16_t* dither_take(decoder_state* state) {
    dither_cycle_init();  // for records not made by decoder_create
    return dither_cycle_values + state->dither_position;
}

void dither_give(decoder_state* state, const std::int16_t* p) {
    std::ptrdiff_t position = p - dither_cycle_values;
    if (position >= dither_period) position -= dither_period;
    state->dither_position = static_cast<std::uint16_t>(position);
}

}  // namespace ombrel
