/*
 * Writes one channel's hybrid-transform mantissas in stream order: the gain mode, then all gain
 * words, then the codes of each bin. The writer and the random generator share gained(), so they
 * agree on which bins take an entry from log_gains. Codes are checked as they are written, so a
 * throw can leave part of the data in the output. Random data follows the same ranges and can be
 * passed straight to the writer.
 */
#include "support/eac3_hybrid_writer.h"

#include <stdexcept>

#include "decoder/hybrid_transform_tables.h"

namespace ombrel::test {
namespace {

namespace h = hybrid_transform_tables;

[[noreturn]] void reject(const std::string& what) {
    throw std::invalid_argument("eac3 writer: hybrid transform " + what);
}

// Highest hebap with gain words, plus one.
int end_gain_hebap(int gaqmod) {
    return gaqmod < 2 ? 12 : 17;
}

// Mode 0 gains nothing, mode 1 covers hebap 8 to 11, and modes 2 and 3 cover 8 to 16.
bool gained(int gaqmod, int hebap) {
    return gaqmod > 0 && hebap >= 8 && hebap < end_gain_hebap(gaqmod);
}

// Reading past the end gives 0, which also fills the last group of three in mode 3.
int log_gain_of(const eac3_hybrid_mantissas& m, std::size_t n) {
    return n < m.log_gains.size() ? m.log_gains[n] : 0;
}

// The caller sets the lower limit because small codes must leave out the most negative value: 5
// bits allow -15 to 15 for a small code but -16 to 15 for a large one.
void put_code(bit_writer& out, int code, int bits, int lowest, const char* what) {
    const int highest = (1 << (bits - 1)) - 1;
    if (code < lowest || code > highest) reject(std::string(what) + " code out of range");
    out.put_signed(code, bits);
}

}  // namespace

void write_hybrid_mantissas(bit_writer& out, const eac3_hybrid_mantissas& m,
                            const std::int8_t* hebap, int from, int to) {
    if (m.gaqmod < 0 || m.gaqmod > 3) reject("gain mode out of range");
    if (m.bins.size() > static_cast<std::size_t>(to - from)) reject("has more bins than codes");
    out.put(static_cast<std::uint32_t>(m.gaqmod), 2);
    std::size_t sections = 0;
    for (int k = from; k < to; ++k) sections += gained(m.gaqmod, hebap[k]);
    if (m.log_gains.size() > sections) reject("has more gains than gain-coded bins");
    for (std::size_t n = 0; n < sections; ++n) {
        const int g = log_gain_of(m, n);
        // In modes 1 and 2 the log gain, when not 0, equals the mode number.
        const bool valid = m.gaqmod == 3 ? g >= 0 && g <= 2 : g == 0 || g == m.gaqmod;
        if (!valid) reject("gain does not exist in its mode");
    }
    if (m.gaqmod == 1 || m.gaqmod == 2) {
        for (std::size_t n = 0; n < sections; ++n) out.put(log_gain_of(m, n) != 0, 1);
    } else if (m.gaqmod == 3) {
        // Three gains share one base-3 word: 2, 1, 0 become 18 + 3 + 0 = 21, and the largest, 26,
        // still fits 5 bits.
        for (std::size_t n = 0; n < sections; n += 3)
            out.put(static_cast<std::uint32_t>(9 * log_gain_of(m, n) + 3 * log_gain_of(m, n + 1) +
                                               log_gain_of(m, n + 2)),
                    5);
    }

    std::size_t next_gain = 0;
    const eac3_hybrid_bin zero{};
    for (int k = from; k < to; ++k) {
        const std::size_t i = static_cast<std::size_t>(k - from);
        const eac3_hybrid_bin& b = i < m.bins.size() ? m.bins[i] : zero;
        const int c = hebap[k];
        if (c < 0 || c > 19) reject("hebap out of range");
        const int bits = h::bits_per_hebap[c];
        // A bin with hebap 0 sends nothing but still takes up its place in m.bins.
        if (c == 0) continue;
        // One vector index stands for all six blocks.
        if (c < 8) {
            if (b.code[0] < 0 || b.code[0] >= (1 << bits)) reject("vector index out of range");
            out.put(static_cast<std::uint32_t>(b.code[0]), bits);
            continue;
        }
        // next_gain moves only on gained bins, keeping it in step with the gain words above.
        const int log_gain = gained(m.gaqmod, c) ? log_gain_of(m, next_gain++) : 0;
        const int small_bits = bits - log_gain;
        for (int blk = 0; blk < 6; ++blk) {
            if (log_gain && ((b.large >> blk) & 1u)) {
                const int large_bits = log_gain == 1 ? bits - 1 : bits;
                // With 5 bits and log gain 2, small codes have 3 bits; a large one is sent as the
                // escape -4 and then 5 bits. At log gain 1 the escape is -8 in 4 bits and the
                // large code has 4 bits too.
                out.put_signed(-(1 << (small_bits - 1)), small_bits);
                put_code(out, b.code[blk], large_bits, -(1 << (large_bits - 1)), "large");
            } else {
                // The most negative code is the escape, or unused at gain 1.
                put_code(out, b.code[blk], small_bits, 1 - (1 << (small_bits - 1)), "small");
            }
        }
    }
}

eac3_hybrid_mantissas random_hybrid_mantissas(std::mt19937& rng, const std::int8_t* hebap, int from,
                                              int to, std::map<std::string, int>& counts) {
    auto range = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    eac3_hybrid_mantissas m;
    m.gaqmod = range(0, 3);
    ++counts["aht_gaqmod" + std::to_string(m.gaqmod)];
    for (int k = from; k < to; ++k) {
        eac3_hybrid_bin b;
        const int c = hebap[k];
        ++counts["aht_hebap" + std::to_string(c)];
        const int bits = h::bits_per_hebap[c];
        if (c > 0 && c < 8) {
            b.code[0] = range(c == 4 ? 1 : 0, (1 << bits) - 1);
        } else if (c >= 8) {
            int log_gain = 0;
            if (gained(m.gaqmod, c)) {
                // The product yields 0 or 1 in mode 1 and 0 or 2 in mode 2.
                log_gain = m.gaqmod == 3 ? range(0, 2) : range(0, 1) * m.gaqmod;
                m.log_gains.push_back(log_gain);
                ++counts["aht_gain" + std::to_string(1 << log_gain)];
            }
            const int small_bits = bits - log_gain;
            for (int blk = 0; blk < 6; ++blk) {
                // About one code in three of a bin with gain above 1 is large.
                if (log_gain && range(0, 2) == 0) {
                    const int large_bits = log_gain == 1 ? bits - 1 : bits;
                    b.large |= 1u << blk;
                    b.code[blk] = range(-(1 << (large_bits - 1)), (1 << (large_bits - 1)) - 1);
                    ++counts["aht_large_mantissas"];
                } else {
                    b.code[blk] = range(1 - (1 << (small_bits - 1)), (1 << (small_bits - 1)) - 1);
                }
            }
        }
        // Every bin gets an entry, even at hebap 0, because the writer finds bins by k - from.
        m.bins.push_back(b);
    }
    return m;
}

// Works in place, so each call lowers the indices once more; a throw leaves the earlier bins
// already shifted.
void shift_hebap4_rows(eac3_hybrid_mantissas& m, const std::int8_t* hebap, int from, int to) {
    for (int k = from; k < to && static_cast<std::size_t>(k - from) < m.bins.size(); ++k) {
        if (hebap[k] != 4) continue;
        int& index = m.bins[static_cast<std::size_t>(k - from)].code[0];
        if (index == 0) reject("hebap-4 row 0 has no equivalent in FFmpeg's codebook");
        --index;
    }
}

}  // namespace ombrel::test
