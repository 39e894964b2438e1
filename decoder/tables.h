// Constant tables shared by several stages of the decoder.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "decoder/decoder.h"

namespace ombrel {

// Full-bandwidth channels per layout code 0..10.
inline constexpr std::array<std::uint8_t, LAYOUT_SURROUND + 1> channel_count = [] {
    std::array<std::uint8_t, LAYOUT_SURROUND + 1> n{};
    for (std::size_t layout = 0; layout < n.size(); ++layout)
        n[layout] = LAYOUT_LOCATIONS[layout].count;
    return n;
}();

// Rematrixing bands of 2/0: the first starts at bin 13, each ends where the
// next begins (exclusive ends).
inline constexpr int rematrix_start = 13;
inline constexpr std::array<int, 4> rematrix_band_end = {25, 37, 61, 253};

// The nearest double to the square root of one half: the -3 dB mix level.
inline constexpr double root_half = 0.7071067811865476;

// scale_table[i] = 2^-(15 + i), exact powers of two.
inline constexpr std::array<double, 25> scale_table = [] {
    std::array<double, 25> t{};
    double v = 1.0 / 32768.0;
    for (auto& e : t) {
        e = v;
        v *= 0.5;
    }
    return t;
}();

// The biased exponent in the bits of scale_table[0] (whose sign and fraction
// bits are clear); scale_table[i]'s is i less, so that the factors can be
// built from exponents by integer arithmetic.
inline constexpr int scale_table_exponent = 1023 - 15;
static_assert([] {
    for (std::size_t i = 0; i < scale_table.size(); ++i)
        if (std::bit_cast<std::uint64_t>(scale_table[i]) !=
            static_cast<std::uint64_t>(scale_table_exponent - static_cast<int>(i)) << 52)
            return false;
    return true;
}());

}  // namespace ombrel
