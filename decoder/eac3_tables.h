// Constant tables of the enhanced (E-AC-3) bit stream syntax.
#pragma once

#include <array>
#include <cstdint>

namespace ombrel {

// Audio blocks per frame by numblkscod.
inline constexpr std::array<std::uint8_t, 4> eac3_blocks_by_code = {1, 2, 3, 6};

// Block exponent strategies of the six blocks of a frame by the 5-bit frame
// strategy code: 0 reuse, 1 D15, 2 D25, 3 D45.
inline constexpr std::uint8_t frame_exponent_strategy[32][6] = {
    {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 3}, {1, 0, 0, 0, 2, 0}, {1, 0, 0, 0, 3, 3},
    {2, 0, 0, 2, 0, 0}, {2, 0, 0, 2, 0, 3}, {2, 0, 0, 3, 2, 0}, {2, 0, 0, 3, 3, 3},
    {2, 0, 1, 0, 0, 0}, {2, 0, 2, 0, 0, 3}, {2, 0, 2, 0, 2, 0}, {2, 0, 2, 0, 3, 3},
    {2, 0, 3, 2, 0, 0}, {2, 0, 3, 2, 0, 3}, {2, 0, 3, 3, 2, 0}, {2, 0, 3, 3, 3, 3},
    {3, 1, 0, 0, 0, 0}, {3, 1, 0, 0, 0, 3}, {3, 2, 0, 0, 2, 0}, {3, 2, 0, 0, 3, 3},
    {3, 2, 0, 2, 0, 0}, {3, 2, 0, 2, 0, 3}, {3, 2, 0, 3, 2, 0}, {3, 2, 0, 3, 3, 3},
    {3, 3, 1, 0, 0, 0}, {3, 3, 2, 0, 0, 3}, {3, 3, 2, 0, 2, 0}, {3, 3, 2, 0, 3, 3},
    {3, 3, 3, 2, 0, 0}, {3, 3, 3, 2, 0, 3}, {3, 3, 3, 3, 2, 0}, {3, 3, 3, 3, 3, 3}};

// Coupling band structure used when a block does not send one: 1 merges a
// sub-band into the band before it; indexed by sub-band 0..17.
inline constexpr std::array<std::uint8_t, 18> default_coupling_band_structure = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1};

// Enhanced coupling sub-bands: sub-band s holds bins
// enhanced_coupling_subband_start[s] .. [s + 1] - 1 (6 bins below 37, then 12).
inline constexpr std::array<std::uint8_t, 23> enhanced_coupling_subband_start = {
    13,  19,  25,  31,  37,  49,  61,  73,  85,  97,  109, 121,
    133, 145, 157, 169, 181, 193, 205, 217, 229, 241, 253};

// First enhanced coupling sub-band by ecplbegf, and the distance from
// ecplendf to the sub-band the range ends before.
constexpr int enhanced_coupling_begin_subband(int ecplbegf) {
    return ecplbegf < 3 ? 2 * ecplbegf : ecplbegf < 13 ? ecplbegf + 2 : 2 * ecplbegf - 10;
}
inline constexpr int enhanced_coupling_end_offset = 7;
// A band structure the block sends merges no sub-band below this one.
inline constexpr int enhanced_coupling_first_mergeable = 9;

// Enhanced coupling band structure used when a block does not send one:
// 1 merges a sub-band into the band before it; indexed by sub-band 0..21.
inline constexpr std::array<std::uint8_t, 22> default_enhanced_coupling_band_structure = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1};

// Enhanced coupling amplitude by its 5-bit code: mantissa / 32 / 2^exponent,
// in 1.5 dB steps from 1 down; code 31 is silence (mantissa 0).
inline constexpr std::array<std::uint8_t, 32> enhanced_coupling_amplitude_exponent = {
    0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 0};
inline constexpr std::array<std::uint8_t, 32> enhanced_coupling_amplitude_mantissa = {
    32, 27, 23, 19, 16, 27, 23, 19, 16, 27, 23, 19, 16, 27, 23, 19,
    16, 27, 23, 19, 16, 27, 23, 19, 16, 27, 23, 19, 16, 27, 23, 0};

}  // namespace ombrel
