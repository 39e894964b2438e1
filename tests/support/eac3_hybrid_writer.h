// The mantissas of one channel under the adaptive hybrid transform, as the
// E-AC-3 writer takes them, and random ones for the random streams.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/bit_writer.h"

namespace ombrel::test {

struct eac3_hybrid_bin {
    // hebap 1..7: code[0] is the vector index. hebap 8 and up: a code per
    // block, two's complement; in a bin with a gain above 1, block b sends
    // the escape and then code[b] as a large mantissa when bit b of `large`
    // is set.
    std::array<int, 6> code{};
    unsigned large = 0;
};

struct eac3_hybrid_mantissas {
    int gaqmod = 0;
    // log2 gains of the gain-coded bins in bin order (hebap 8..11 under mode
    // 1, 8..16 under modes 2 and 3): 0 or 1 under mode 1, 0 or 2 under mode
    // 2, 0..2 under mode 3. Missing ones are 0.
    std::vector<int> log_gains;
    std::vector<eac3_hybrid_bin> bins;  // from the channel's first bin; missing: zero codes
};

// The gain mode, the gain words and the codes of bins from..to-1, whose
// hebap codes are hebap[k]. Throws std::invalid_argument on a code or gain
// that does not fit.
void write_hybrid_mantissas(bit_writer& out, const eac3_hybrid_mantissas& m,
                            const std::int8_t* hebap, int from, int to);

// Random codes for bins from..to-1: a random gain mode and gains, any vector
// index (hebap 4: from 1 on, see shift_hebap4_rows), small codes and, in
// gained bins, large ones. Counts what it draws in `counts`.
eac3_hybrid_mantissas random_hybrid_mantissas(std::mt19937& rng, const std::int8_t* hebap, int from,
                                              int to, std::map<std::string, int>& counts);

// The same values for FFmpeg, whose hebap-4 codebook row i is row i + 1 of
// the standard's: each hebap-4 index one lower (index 0 has no equivalent).
void shift_hebap4_rows(eac3_hybrid_mantissas& m, const std::int8_t* hebap, int from, int to);

}  // namespace ombrel::test
