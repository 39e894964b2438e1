// Constant tables of the parametric bit allocation. Every level is an
// attenuation: 128 units per exponent step, 0 at full scale, larger values
// quieter (3072 minus the usual power-spectral-density scale).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "decoder/hybrid_transform_tables.h"

namespace ombrel::bit_allocation_tables {

inline constexpr std::array<std::int16_t, 4> slow_gain = {1344, 1240, 1144, 1040};
inline constexpr std::array<std::int16_t, 4> knee_level = {3072, 1280, 768, 256};
inline constexpr std::array<std::int16_t, 8> floor_level = {2320, 2384, 2448, 2512,
                                                            2576, 2704, 2832, 5120};

// Absolute hearing threshold per band, one row per sample-rate code.
inline constexpr std::int32_t hearing_threshold[3][50] = {
    {1840, 1840, 1984, 2048, 2080, 2112, 2128, 2128, 2144, 2144, 2144, 2144, 2144,
     2160, 2160, 2160, 2176, 2176, 2192, 2192, 2208, 2208, 2224, 2224, 2240, 2240,
     2256, 2272, 2288, 2304, 2320, 2320, 2320, 2320, 2304, 2288, 2240, 2160, 2080,
     2016, 1952, 1904, 1888, 1952, 1984, 1984, 1760, 1024, 960,  960},
    {1808, 1808, 1952, 2032, 2080, 2096, 2112, 2128, 2128, 2144, 2144, 2144, 2144,
     2144, 2160, 2160, 2160, 2176, 2176, 2176, 2192, 2192, 2208, 2208, 2224, 2224,
     2240, 2240, 2272, 2288, 2304, 2320, 2320, 2320, 2320, 2304, 2272, 2224, 2160,
     2080, 2016, 1968, 1888, 1904, 1952, 1984, 1920, 1488, 960,  960},
    {1664, 1664, 1872, 1968, 2016, 2064, 2080, 2096, 2112, 2128, 2128, 2128, 2144,
     2144, 2144, 2144, 2144, 2144, 2144, 2144, 2160, 2160, 2160, 2160, 2176, 2176,
     2176, 2192, 2208, 2224, 2240, 2256, 2272, 2288, 2304, 2320, 2320, 2320, 2304,
     2288, 2256, 2224, 2112, 2032, 1936, 1888, 1952, 1984, 1968, 1824},
};

// Correction for adding two levels, by half their difference: the sum lies up
// to 64 units (half a step) below the louder one.
inline constexpr std::array<std::int8_t, 256> log_addition = {
    -64, -63, -62, -61, -60, -59, -58, -57, -56, -55, -54, -53, -52, -52, -51, -50, -49, -48, -47,
    -47, -46, -45, -44, -44, -43, -42, -41, -41, -40, -39, -38, -38, -37, -36, -36, -35, -35, -34,
    -33, -33, -32, -32, -31, -30, -30, -29, -29, -28, -28, -27, -27, -26, -26, -25, -25, -24, -24,
    -23, -23, -22, -22, -21, -21, -21, -20, -20, -19, -19, -19, -18, -18, -18, -17, -17, -17, -16,
    -16, -16, -15, -15, -15, -14, -14, -14, -13, -13, -13, -13, -12, -12, -12, -12, -11, -11, -11,
    -11, -10, -10, -10, -10, -10, -9,  -9,  -9,  -9,  -9,  -8,  -8,  -8,  -8,  -8,  -8,  -7,  -7,
    -7,  -7,  -7,  -7,  -6,  -6,  -6,  -6,  -6,  -6,  -6,  -6,  -5,  -5,  -5,  -5,  -5,  -5,  -5,
    -5,  -4,  -4,  -4,  -4,  -4,  -4,  -4,  -4,  -4,  -4,  -4,  -3,  -3,  -3,  -3,  -3,  -3,  -3,
    -3,  -3,  -3,  -3,  -3,  -3,  -3,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,
    -2,  -2,  -2,  -2,  -2,  -2,  -2,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,
    -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,
    -1,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,
};

// Level of two bins together (or of a band and one more bin).
constexpr int log_add(int v, int w) {
    const int d = w - v;
    const int louder = d >= 0 ? v : w;
    return louder + log_addition[std::min((d >= 0 ? d : -d) >> 1, 255)];
}

// The level of a bin outside the channel. It lies more than 512 units (four
// exponent steps) above every band level and bin level, so log_add with it on
// either side leaves the other level as it is: a band can be summed over all
// its bins with those outside the channel in the sum.
inline constexpr int quiet_level = 3072 + 512;

// log_add through one table indexed by the signed difference w - v itself. A
// band level never falls below the level of 24 full-scale bins, nor rises
// above quiet_level, and a bin's level lies in 0..3072 or is quiet_level,
// which bounds the difference.
inline constexpr int lowest_difference = -quiet_level;
inline constexpr int highest_difference = quiet_level + 512;

// What log_add adds to v, by w - v: the correction, and w - v itself where w
// is the louder, so that a step of a band's sum is a subtraction, a load and
// an addition.
inline constexpr auto log_addition_by_difference = [] {
    std::array<std::int16_t, highest_difference - lowest_difference + 1> t{};
    for (int d = lowest_difference; d <= highest_difference; ++d)
        t[d - lowest_difference] = static_cast<std::int16_t>(
            std::min(d, 0) + log_addition[std::min((d >= 0 ? d : -d) >> 1, 255)]);
    return t;
}();

// Levels as 64-bit values, so that the difference indexes the table from its
// centre without a sign extension on the chain.
inline std::int64_t log_add_by_difference(std::int64_t v, std::int64_t w) {
    const std::int16_t* centre = log_addition_by_difference.data() - lowest_difference;
    return v + centre[w - v];
}

// Exclusive end bin of bands 20..49; bands below 20 are one bin each.
inline constexpr int first_banded = 20;
inline constexpr std::array<std::uint8_t, 30> band_end = {
    21, 22, 23, 24, 25, 26, 27, 28,  31,  34,  37,  40,  43,  46,  49,
    55, 61, 67, 73, 79, 85, 97, 109, 121, 133, 157, 181, 205, 229, 253};

// The band that holds a bin.
constexpr int band_of_bin(int bin) {
    int band = bin < first_banded ? bin : first_banded;
    while (band >= first_banded && band_end[band - first_banded] <= bin) ++band;
    return band;
}

// The band of each bin; bins 253..255, which no channel reaches, count to
// the last band.
inline constexpr auto band_by_bin = [] {
    std::array<std::uint8_t, 256> t{};
    for (int k = 0; k < 256; ++k) t[k] = static_cast<std::uint8_t>(band_of_bin(std::min(k, 252)));
    return t;
}();

// hearing_threshold by band as a stream at a reduced rate reads it (band
// b >> rate_shift), for each sample-rate code and rate shift 0..3; rows run
// on to a multiple of eight bands.
inline constexpr auto hearing_threshold_by_band = [] {
    std::array<std::array<std::array<std::int16_t, 56>, 4>, 3> t{};
    for (int f = 0; f < 3; ++f)
        for (int r = 0; r < 4; ++r)
            for (int b = 0; b < 50; ++b)
                t[f][r][b] = static_cast<std::int16_t>(hearing_threshold[f][b >> r]);
    return t;
}();

// Stored bit-allocation code per allocation address 0..54 (addresses of 55 and
// more use the 16-bit quantiser).
inline constexpr std::array<std::int8_t, 55> code_by_address = {
    0,  -1, -1, -1, -1, -1, -2, -2, 3,  3,  3,  -3, -3, 4,  4,  5,  5,  5,  5,
    6,  6,  6,  6,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10,
    10, 11, 11, 11, 11, 12, 12, 12, 12, 14, 14, 14, 14, 14, 14, 14, 14};

// The code table is indexed by minus the address, 4 * exp + s - floorstep,
// with s >= 0 the mask's height above floor and SNR offset in steps of 32.
// The lowest index comes from exponent 0, s 0 and the largest floorstep. The
// highest is bounded by the quietest mask a stream can ask for: the leaks
// never fall below the loudest band level there is (24 full-scale bins) plus
// the smallest fast gain, the knee term of a quiet band lowers the excitation
// by up to 704, and a delta of +4 with the smallest SNR offset lowers it
// further. That reaches past +160, so the table covers the bound itself.
inline constexpr int lowest_code_index = -160;

constexpr int highest_possible_code_index() {
    int loudest_band = 0;
    for (int i = 1; i < 24; ++i) loudest_band = log_add(loudest_band, 0);
    const int lowest_excitation = loudest_band + 128 - ((3072 - knee_level[3]) >> 2);
    int highest = 0;
    for (int f : floor_level) {
        const int lowest_x = lowest_excitation - 128 * 4 - (f + 960);
        highest = std::max(highest, 4 * 24 + ((-lowest_x) >> 5) - (f >> 5));
    }
    return highest;
}

inline constexpr int highest_code_index = highest_possible_code_index();

constexpr int loudest_band_level() {
    int v = 0;
    for (int i = 1; i < 24; ++i) v = log_add(v, 0);
    return v;
}
static_assert(quiet_level - loudest_band_level() <= highest_difference);
static_assert(quiet_level - 3072 >= 512 && log_add(3072, quiet_level) == 3072);

inline constexpr auto code_by_index = [] {
    std::array<std::int8_t, highest_code_index - lowest_code_index + 1> t{};
    for (int i = lowest_code_index; i <= highest_code_index; ++i) {
        const int address = -i;
        t[i - lowest_code_index] = address <= 0 ? 0 : address >= 55 ? 16 : code_by_address[address];
    }
    return t;
}();

// The same for the high-efficiency allocation of the adaptive hybrid
// transform: the hebap of each index.
inline constexpr auto hebap_by_index = [] {
    std::array<std::int8_t, highest_code_index - lowest_code_index + 1> t{};
    for (int i = lowest_code_index; i <= highest_code_index; ++i) {
        const int address = std::clamp(-i, 0, 63);
        t[i - lowest_code_index] =
            static_cast<std::int8_t>(hybrid_transform_tables::hebap_by_address[address]);
    }
    return t;
}();

}  // namespace ombrel::bit_allocation_tables
