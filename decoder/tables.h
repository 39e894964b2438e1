// Constant tables shared by several stages of the decoder.
#pragma once

#include <array>
#include <cstdint>

namespace ombrel {

// Full-bandwidth channels per layout code 0..10.
inline constexpr std::array<std::uint8_t, 11> channel_count = {2, 1, 2, 3, 3, 4, 4, 5, 1, 1, 2};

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

}  // namespace ombrel
