#include "decoder/exponents.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "decoder/bit_reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// What one group code does to a value held in the low three bytes of a word:
// `offsets` holds the three exponents' distances from the value before the
// group, plus 64, one per byte; `advance` the last distance in each byte, so
// that adding it moves the value on to the next group's start. Codes
// 125..127 are 25 away throughout, out of range whatever the start.
struct group_step {
    std::uint32_t offsets, advance;
};

constexpr auto group_steps = [] {
    std::array<group_step, 128> t{};
    for (int g = 0; g < 128; ++g) {
        int c[3] = {25, 25, 25};
        if (g < 125) {
            c[0] = first_delta[g];
            c[1] = c[0] + second_delta[g];
            c[2] = c[1] + third_delta[g];
        }
        t[g].offsets =
            static_cast<std::uint32_t>((64 + c[0]) | (64 + c[1]) << 8 | (64 + c[2]) << 16);
        t[g].advance = static_cast<std::uint32_t>(c[2]) * 0x010101u;
    }
    return t;
}();

constexpr std::size_t max_exponents = 256;

// All groups at once, the value in every byte of a word, eight 7-bit codes
// per 64-bit read. Each exponent is first written 64 too high: it is valid
// (0..24) when its byte is 64..88, which leaves no carry between bytes (a
// start is at most 30, a distance at most 25 up or 6 down). Returns false
// without touching the state or `out` when any exponent is out of range.
template <int copies>
bool decode_groups_at_once(decoder_state* state, int groups, unsigned absexp, std::uint8_t* out) {
    const int n = 3 * groups;
    if (n * copies > static_cast<int>(max_exponents)) return false;
    bit_cursor bits = bits_take(state);
    alignas(16) std::uint8_t raw[max_exponents + 16];
    std::uint32_t value = absexp * 0x010101u, high = 0, low = ~0u;
    std::uint8_t* o = raw;
    auto group = [&](unsigned g) {
        const group_step& s = group_steps[g];
        const std::uint32_t v = s.offsets + value;
        value += s.advance;
        high |= v + 0x272727u;  // bit 7 of a byte set: above 24
        low &= v;               // bit 6 of a byte clear: below 0
        const std::uint32_t e = v - 0x404040u;
        std::memcpy(o, &e, sizeof e);
        o += 3;
    };
    int i = 0;
    for (; i + 8 <= groups; i += 8) {
        const std::uint64_t w = bits_peek(bits);
        bits.pos += 56;
        for (int j = 0; j < 8; ++j) group(static_cast<unsigned>(w >> (57 - 7 * j)) & 127);
    }
    for (; i < groups; ++i) group(bits_read(bits, 7));
    if ((high & 0x808080u) | (~low & 0x404040u)) return false;
    bits_give(state, bits);

    if constexpr (copies == 1) {
        std::memcpy(out, raw, static_cast<std::size_t>(n));
    } else {
        alignas(16) std::uint8_t spread[max_exponents + 64];
#if defined(__SSE2__)
        for (int k = 0; k < n; k += 16) {
            const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(raw + k));
            const __m128i lo = _mm_unpacklo_epi8(x, x), hi = _mm_unpackhi_epi8(x, x);
            auto* to = reinterpret_cast<__m128i*>(spread + copies * k);
            if constexpr (copies == 2) {
                _mm_store_si128(to, lo);
                _mm_store_si128(to + 1, hi);
            } else {
                _mm_store_si128(to, _mm_unpacklo_epi16(lo, lo));
                _mm_store_si128(to + 1, _mm_unpackhi_epi16(lo, lo));
                _mm_store_si128(to + 2, _mm_unpacklo_epi16(hi, hi));
                _mm_store_si128(to + 3, _mm_unpackhi_epi16(hi, hi));
            }
        }
#else
        for (int k = 0; k < n; ++k) std::memset(spread + copies * k, raw[k], copies);
#endif
        std::memcpy(out, spread, static_cast<std::size_t>(n * copies));
    }
    return true;
}

template <int copies>
int decode_groups_fast(decoder_state* state, int groups, unsigned absexp, std::uint8_t* out) {
    if constexpr (std::endian::native == std::endian::little)
        if (decode_groups_at_once<copies>(state, groups, absexp, out)) return 0;
    // Out of range somewhere: again group by group, to stop where it fails.
    return decode_groups<copies>(state, groups, absexp, out);
}

// Calls f with the number of bins each exponent covers under a strategy.
template <typename F>
int with_copies(int strategy, F f) {
    switch (strategy) {
        case 1:
            return f(std::integral_constant<int, 1>{});
        case 2:
            return f(std::integral_constant<int, 2>{});
        default:
            return f(std::integral_constant<int, 4>{});
    }
}

}  // namespace

int decode_exponents(decoder_state* state, int strategy, int groups, std::uint8_t absexp,
                     std::uint8_t* out) {
    return with_copies(strategy, [&](auto copies) {
        return decode_groups_fast<copies>(state, groups, absexp, out);
    });
}

int decode_exponents_plain(decoder_state* state, int strategy, int groups, std::uint8_t absexp,
                           std::uint8_t* out) {
    return with_copies(
        strategy, [&](auto copies) { return decode_groups<copies>(state, groups, absexp, out); });
}

}  // namespace ombrel
