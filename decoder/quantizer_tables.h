// Mantissa quantiser levels, in units of 2^-15 (32768 is 1.0), and the
// lookup tables that split grouped codes into their values.
#pragma once

#include <array>

namespace ombrel::quantizer_tables {

// Level k of a symmetric quantiser with an odd number of levels:
// round(32768 * (2k - levels + 1) / levels). The quotient is never halfway
// between two integers, so rounding half away from zero is exact.
constexpr double quantizer_level(int levels, int k) {
    const int twice = 2 * 32768 * (2 * k - levels + 1);
    return twice >= 0 ? (twice + levels) / (2 * levels) : -((levels - twice) / (2 * levels));
}

// Single codes of `bits` bits; the code past the last level reads as 0.
template <int levels, int size>
constexpr std::array<double, size> single_code_table() {
    std::array<double, size> t{};
    for (int k = 0; k < levels; ++k) t[k] = quantizer_level(levels, k);
    return t;
}

// digit: which of the values a grouped code holds (0 first); codes at and
// past levels^count are invalid and give 0.
template <int levels, int count, int size>
constexpr std::array<double, size> grouped_code_table(int digit) {
    int divisor = 1;
    for (int i = digit + 1; i < count; ++i) divisor *= levels;
    int valid = 1;
    for (int i = 0; i < count; ++i) valid *= levels;
    std::array<double, size> t{};
    for (int g = 0; g < valid; ++g) t[g] = quantizer_level(levels, (g / divisor) % levels);
    return t;
}

// 3 levels: three values in a 5-bit code.
inline constexpr auto three_first = grouped_code_table<3, 3, 32>(0);
inline constexpr auto three_second = grouped_code_table<3, 3, 32>(1);
inline constexpr auto three_third = grouped_code_table<3, 3, 32>(2);
// 5 levels: three values in a 7-bit code.
inline constexpr auto five_first = grouped_code_table<5, 3, 128>(0);
inline constexpr auto five_second = grouped_code_table<5, 3, 128>(1);
inline constexpr auto five_third = grouped_code_table<5, 3, 128>(2);
// 11 levels: two values in a 7-bit code.
inline constexpr auto eleven_first = grouped_code_table<11, 2, 128>(0);
inline constexpr auto eleven_second = grouped_code_table<11, 2, 128>(1);
// 7 and 15 levels: one value in 3 or 4 bits.
inline constexpr auto seven_level = single_code_table<7, 8>();
inline constexpr auto fifteen_level = single_code_table<15, 16>();

}  // namespace ombrel::quantizer_tables
