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

}  // namespace ombrel
