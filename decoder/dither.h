// Pseudo-random dither for bins that carry no mantissa: a 16-bit
// linear-feedback register (feedback 0xA011) advanced eight bits per value.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/decoder_state.h"

namespace ombrel {

// The register after eight single-bit steps from i << 8, so that one value
// costs one lookup: the low byte shifts up, the high byte's feedback is
// looked up.
inline constexpr std::array<std::uint16_t, 256> dither_table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i << 8;
        for (int step = 0; step < 8; ++step) r = (r & 0x8000u) ? (r << 1) ^ 0xA011u : r << 1;
        t[i] = static_cast<std::uint16_t>(r & 0xFFFFu);
    }
    return t;
}();

// Advances the register and returns three quarters of it as a signed
// 16-bit value: -24576..24575.
inline int next_dither(decoder_state* state) {
    const unsigned r = state->lfsr;
    const auto next = static_cast<std::uint16_t>((r << 8) ^ dither_table[r >> 8]);
    state->lfsr = next;
    return (3 * static_cast<std::int16_t>(next)) >> 2;
}

}  // namespace ombrel
