// Pseudo-random dither for bins that carry no mantissa: a 16-bit
// linear-feedback register (feedback 0xA011) advanced eight bits per value.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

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
inline int dither_value(unsigned r) {
    return (3 * static_cast<std::int16_t>(r)) >> 2;
}

inline unsigned dither_step(unsigned r) {
    return static_cast<std::uint16_t>((r << 8) ^ dither_table[r >> 8]);
}

// Advances the register and returns its dither value.
inline int next_dither(decoder_state* state) {
    const unsigned next = dither_step(state->lfsr);
    state->lfsr = static_cast<std::uint16_t>(next);
    return dither_value(next);
}

// The register is linear over GF(2): the register k steps on from r is that of
// its high byte alone XOR that of its low byte alone. These tables give both
// halves for k = 1 to 4, so that four values come from one register with
// independent lookups instead of a chain of four.
struct dither_jump {
    std::uint16_t from_high[256];
    std::uint16_t from_low[256];
};
inline constexpr int dither_batch = 4;
inline constexpr std::array<dither_jump, dither_batch> dither_jumps = [] {
    std::array<dither_jump, dither_batch> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned high = i << 8, low = i;
        for (int k = 0; k < dither_batch; ++k) {
            high = static_cast<std::uint16_t>((high << 8) ^ dither_table[high >> 8]);
            low = static_cast<std::uint16_t>((low << 8) ^ dither_table[low >> 8]);
            t[k].from_high[i] = static_cast<std::uint16_t>(high);
            t[k].from_low[i] = static_cast<std::uint16_t>(low);
        }
    }
    return t;
}();

// The next n dither values, as next_dither would draw them one by one, and
// the register advanced past them.
inline void fill_dither(decoder_state* state, double* values, int n) {
    unsigned r = state->lfsr;
    int i = 0;
    for (; i + dither_batch <= n; i += dither_batch) {
        const unsigned high = r >> 8, low = r & 0xFF;
        const unsigned r1 = dither_jumps[0].from_high[high] ^ dither_jumps[0].from_low[low];
        const unsigned r2 = dither_jumps[1].from_high[high] ^ dither_jumps[1].from_low[low];
        const unsigned r3 = dither_jumps[2].from_high[high] ^ dither_jumps[2].from_low[low];
        const unsigned r4 = dither_jumps[3].from_high[high] ^ dither_jumps[3].from_low[low];
        // dither_value of the four, side by side: the low 16 bits sign-extended,
        // three times that, shifted right by 2, converted.
        using v4i = std::int32_t __attribute__((vector_size(16)));
        using v4d = double __attribute__((vector_size(32)));
        const v4i registers = {static_cast<std::int32_t>(r1), static_cast<std::int32_t>(r2),
                               static_cast<std::int32_t>(r3), static_cast<std::int32_t>(r4)};
        const v4i s = (registers << 16) >> 16;
        const v4d d = __builtin_convertvector((s + s + s) >> 2, v4d);
        std::memcpy(values + i, &d, sizeof d);
        r = r4;
    }
    for (; i < n; ++i) {
        r = dither_step(r);
        values[i] = dither_value(r);
    }
    state->lfsr = static_cast<std::uint16_t>(r);
}

}  // namespace ombrel
