#include "decoder/exponents.h"

#include <array>
#include <cstdint>

#include "decoder/bit_reader.h"

namespace ombrel {
namespace {

// One 7-bit group code carries three exponent differences, each -2..+2, as
// base-5 digits. Codes 125..127 are invalid: their entries are 25, so the
// first exponent reached through them is out of range whatever it started at.
using delta_table = std::array<std::int8_t, 128>;

constexpr delta_table make_deltas(int divisor) {
    delta_table t{};
    for (int g = 0; g < 128; ++g)
        t[g] = static_cast<std::int8_t>(g < 125 ? (g / divisor) % 5 - 2 : 25);
    return t;
}

constexpr delta_table first_delta = make_deltas(25);
constexpr delta_table second_delta = make_deltas(5);
constexpr delta_table third_delta = make_deltas(1);

// Applies one difference and writes the exponent `copies` times. Values below
// 0 wrap to large unsigned ones, so a single comparison rejects both ends.
template <int copies>
inline bool step(unsigned& e, int delta, std::uint8_t*& out) {
    e = static_cast<std::uint8_t>(e + delta);
    if (e > 24) return false;
    const auto v = static_cast<std::uint8_t>(e);
    if constexpr (copies >= 1) out[0] = v;
    if constexpr (copies >= 2) out[1] = v;
    if constexpr (copies >= 4) {
        out[2] = v;
        out[3] = v;
    }
    out += copies;
    return true;
}

// The reader lives in a local cursor for the length of the loop; it is handed
// back also when a group fails, as the reads so far consumed their bits.
template <int copies>
int decode_groups(decoder_state* state, int groups, unsigned e, std::uint8_t* out) {
    bit_cursor bits = bits_take(state);
    int failed = 0;
    for (int i = 0; i < groups && !failed; ++i) {
        const unsigned g = bits_read(bits, 7);
        failed = !step<copies>(e, first_delta[g], out) || !step<copies>(e, second_delta[g], out) ||
                 !step<copies>(e, third_delta[g], out);
    }
    bits_give(state, bits);
    return failed;
}

}  // namespace

int decode_exponents(decoder_state* state, int strategy, int groups, std::uint8_t absexp,
                     std::uint8_t* out) {
    switch (strategy) {
        case 1:
            return decode_groups<1>(state, groups, absexp, out);
        case 2:
            return decode_groups<2>(state, groups, absexp, out);
        default:
            return decode_groups<4>(state, groups, absexp, out);
    }
}

}  // namespace ombrel
