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

// Three quarters of a register read as a signed 16-bit value: -24576..24575.
constexpr int dither_value(unsigned r) {
    return (3 * static_cast<std::int16_t>(r)) >> 2;
}

constexpr unsigned dither_step(unsigned r) {
    return static_cast<std::uint16_t>((r << 8) ^ dither_table[r >> 8]);
}

// The register steps through all 65535 non-zero values in one cycle (its
// feedback is a primitive polynomial, and eight steps at a time still visit
// them all, 65535 being odd). dither_cycle holds them in stepping order from
// 1, followed by the first dither_cycle_margin of them again, so that a call
// reads one entry per value straight on without wrapping; dither_cycle_values
// holds the dither value of each entry. The hot loops take a pointer to the
// current register's value entry and draw *++p per value. Both are constant
// data, computed by the compiler, so threads share them without any care.
inline constexpr int dither_period = 65535;
inline constexpr int dither_cycle_margin = 5 * 256 + 8;  // the most values one call draws
inline constexpr int dither_cycle_length = dither_period + dither_cycle_margin;
extern const std::array<std::uint16_t, dither_cycle_length> dither_cycle;
extern const std::array<std::int16_t, dither_cycle_length> dither_cycle_values;

// The state keeps the register as its place in dither_cycle; a zeroed
// record stands at the register's start value 1. dither_take returns the
// value entry of that place, dither_give moves the place to the last value
// drawn.
const std::int16_t* dither_take(decoder_state* state);
void dither_give(decoder_state* state, const std::int16_t* p);

inline unsigned dither_register(const decoder_state* state) {
    return dither_cycle[state->dither_position];
}

}  // namespace ombrel
