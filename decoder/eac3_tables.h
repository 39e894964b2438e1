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
// The enhanced coupling sub-band that starts at a bin of the 12-bin grid
// from 37 up (where spectral extension may begin).
constexpr int enhanced_coupling_subband_of_bin(int bin) {
    int s = 0;
    while (enhanced_coupling_subband_start[s] < bin) ++s;
    return s;
}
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

// Spectral extension sub-bands are 12 bins wide from bin 25 on; the codes
// give the first extended sub-band and the one past the last.
constexpr int spx_subband_bin(int subband) {
    return 25 + 12 * subband;
}
constexpr int spx_begin_subband(int spxbegf) {
    return spxbegf < 6 ? spxbegf + 2 : 2 * spxbegf - 3;
}
constexpr int spx_end_subband(int spxendf) {
    return spxendf < 3 ? spxendf + 5 : 2 * spxendf + 3;
}

// Spectral extension band structure used when block 0 sends none: 1 merges
// a sub-band into the band before it; indexed by sub-band 0..16.
inline constexpr std::array<std::uint8_t, 17> default_spx_band_structure = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};

// Spectral extension notch: the gains of the bins at a band edge by
// spxattencod, from the outermost bin (0) in to the edge bin (2).
inline constexpr double spx_attenuation[32][3] = {
    {0.9548416039104165, 0.9117224885582168, 0.8705505632961241},
    {0.9117224885582168, 0.8312378961427878, 0.757858283255199},
    {0.8705505632961241, 0.757858283255199, 0.6597539553864471},
    {0.8312378961427878, 0.690956439983888, 0.5743491774985174},
    {0.7937005259840998, 0.6299605249474366, 0.5},
    {0.757858283255199, 0.5743491774985174, 0.43527528164806206},
    {0.7236346187201891, 0.5236470614103134, 0.37892914162759955},
    {0.690956439983888, 0.4774208019552083, 0.32987697769322355},
    {0.6597539553864471, 0.43527528164806206, 0.2871745887492587},
    {0.6299605249474366, 0.3968502629920499, 0.25},
    {0.6015125180410583, 0.36181730936009454, 0.217637640824031},
    {0.5743491774985174, 0.32987697769322355, 0.18946457081379978},
    {0.548412489847313, 0.30075625902052916, 0.16493848884661177},
    {0.5236470614103134, 0.2742062449236565, 0.1435872943746294},
    {0.5, 0.25, 0.125},
    {0.4774208019552083, 0.2279306221395542, 0.1088188204120155},
    {0.4558612442791084, 0.20780947403569694, 0.09473228540689989},
    {0.43527528164806206, 0.18946457081379978, 0.08246924442330589},
    {0.4156189480713939, 0.17273910999597203, 0.0717936471873147},
    {0.3968502629920499, 0.15749013123685915, 0.0625},
    {0.37892914162759955, 0.1435872943746294, 0.05440941020600775},
    {0.36181730936009454, 0.13091176535257837, 0.04736614270344993},
    {0.345478219991944, 0.11935520048880205, 0.04123462221165296},
    {0.32987697769322355, 0.1088188204120155, 0.03589682359365735},
    {0.3149802624737183, 0.09921256574801246, 0.03125},
    {0.30075625902052916, 0.09045432734002362, 0.027204705103003875},
    {0.2871745887492587, 0.08246924442330589, 0.023683071351724965},
    {0.2742062449236565, 0.07518906475513229, 0.02061731110582648},
    {0.2618235307051567, 0.06855156123091412, 0.017948411796828673},
    {0.25, 0.0625, 0.015625},
    {0.2387104009776041, 0.056982655534888536, 0.013602352551501938},
    {0.2279306221395542, 0.051952368508924235, 0.011841535675862483},
};

}  // namespace ombrel
