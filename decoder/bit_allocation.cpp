#include "decoder/bit_allocation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "decoder/bit_allocation_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OMBREL_SHUFFLED_CODES 1
#include <tmmintrin.h>
#endif

namespace ombrel {
namespace {

namespace t = bit_allocation_tables;

constexpr int bands = 50;
constexpr int lanes = 8;
constexpr int padded_bands = 56;  // a whole number of lanes

// Above the one-bin bands the bands come in four runs of equal width.
struct band_run {
    int first_band, count, width;
};
constexpr band_run runs[] = {{28, 7, 3}, {35, 6, 6}, {41, 4, 12}, {45, 5, 24}};

constexpr int first_bin_of_band(int band) {
    return band <= t::first_banded ? band : t::band_end[band - 1 - t::first_banded];
}

constexpr bool runs_tile_the_bands() {
    int band = runs[0].first_band;
    for (const band_run& r : runs) {
        if (r.first_band != band) return false;
        for (int n = 0; n < r.count; ++n, ++band)
            if (first_bin_of_band(band + 1) - first_bin_of_band(band) != r.width) return false;
    }
    for (int b = 0; b < runs[0].first_band; ++b)
        if (first_bin_of_band(b + 1) - first_bin_of_band(b) != 1) return false;
    return band == bands;
}
static_assert(runs_tile_the_bands());

// Zeros in a local array: one vector store per 16 bytes, written out (the
// compiler makes a loop of them, or a plain clearing, a string instruction
// that costs more here).
template <typename T, std::size_t n>
inline void clear(T (&a)[n]) {
    static_assert(sizeof a % 16 == 0);
#if defined(__SSE2__)
    [&]<std::size_t... i>(std::index_sequence<i...>) {
        (_mm_store_si128(reinterpret_cast<__m128i*>(a) + i, _mm_setzero_si128()), ...);
    }
    (std::make_index_sequence<sizeof a / 16>{});
#else
    std::fill(std::begin(a), std::end(a), T{});
#endif
}

// psd[k] = 128 * exp[k] for start <= k < stop and quiet_level elsewhere, in
// whole groups of eight bins over from..to-1.
inline void bin_levels(const std::uint8_t* exp, int start, int stop, int from, int to,
                       std::int16_t* psd) {
    from &= -lanes;
#if defined(__SSE2__)
    const __m128i quiet = _mm_set1_epi16(t::quiet_level);
    const __m128i after_start = _mm_set1_epi16(static_cast<short>(start - 1));
    const __m128i before_stop = _mm_set1_epi16(static_cast<short>(stop));
    __m128i bin = _mm_add_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7),
                                _mm_set1_epi16(static_cast<short>(from)));
    for (int k = from; k < to; k += lanes) {
        std::int64_t eight;
        std::memcpy(&eight, exp + k, sizeof eight);
        const __m128i e =
            _mm_slli_epi16(_mm_unpacklo_epi8(_mm_cvtsi64_si128(eight), _mm_setzero_si128()), 7);
        __m128i v = e;
        if (k < start || k + lanes > stop) {  // the channel begins or ends in these eight
            const __m128i in =
                _mm_and_si128(_mm_cmpgt_epi16(bin, after_start), _mm_cmplt_epi16(bin, before_stop));
            v = _mm_or_si128(_mm_and_si128(in, e), _mm_andnot_si128(in, quiet));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(psd + k), v);
        bin = _mm_add_epi16(bin, _mm_set1_epi16(lanes));
    }
#else
    for (int k = from; k < (to + lanes - 1) / lanes * lanes; ++k)
        psd[k] = static_cast<std::int16_t>(k >= start && k < stop ? 128 * exp[k] : t::quiet_level);
#endif
}

// Levels of `count` bands of `width` bins each from their bins' levels. The
// sums are independent chains, formed side by side, each in its bin order.
template <int width, int count>
inline void band_levels(const std::int16_t* psd, std::int16_t* level) {
    std::int64_t sum[count];
    for (int n = 0; n < count; ++n) sum[n] = psd[n * width];
    for (int i = 1; i < width; ++i)
        for (int n = 0; n < count; ++n)
            sum[n] = t::log_add_by_difference(sum[n], psd[n * width + i]);
    for (int n = 0; n < count; ++n) level[n] = static_cast<std::int16_t>(sum[n]);
}

// The same for `count` bands of `width` bins and `count2` narrower bands of
// `width2` bins side by side, so that the short chains run while the long
// ones wait on their loads.
template <int width, int count, int width2, int count2>
inline void band_levels(const std::int16_t* psd, std::int16_t* level, const std::int16_t* psd2,
                        std::int16_t* level2) {
    static_assert(width2 <= width);
    std::int64_t sum[count], sum2[count2];
    for (int n = 0; n < count; ++n) sum[n] = psd[n * width];
    for (int n = 0; n < count2; ++n) sum2[n] = psd2[n * width2];
    for (int i = 1; i < width; ++i) {
        for (int n = 0; n < count; ++n)
            sum[n] = t::log_add_by_difference(sum[n], psd[n * width + i]);
        if (i < width2)
            for (int n = 0; n < count2; ++n)
                sum2[n] = t::log_add_by_difference(sum2[n], psd2[n * width2 + i]);
    }
    for (int n = 0; n < count; ++n) level[n] = static_cast<std::int16_t>(sum[n]);
    for (int n = 0; n < count2; ++n) level2[n] = static_cast<std::int16_t>(sum2[n]);
}

// The bands first..last of the two widest runs when they take the whole of
// the second widest: its four chains beside those of the widest.
inline bool widest_levels(const std::int16_t* psd, std::int16_t* level, int first, int last) {
    constexpr band_run wide = runs[3], narrow = runs[2];
    if (first > narrow.first_band || last < wide.first_band) return false;
    static_assert(narrow.count == 4 && wide.count == 5);
    const std::int16_t* p = psd + first_bin_of_band(wide.first_band);
    const std::int16_t* p2 = psd + first_bin_of_band(narrow.first_band);
    std::int16_t* l = level + wide.first_band;
    std::int16_t* l2 = level + narrow.first_band;
    int n = last - wide.first_band + 1;
    if (n == 5) {
        band_levels<wide.width, 1>(p + 4 * wide.width, l + 4);
        n = 4;
    }
    switch (n) {
        case 1:
            band_levels<wide.width, 1, narrow.width, 4>(p, l, p2, l2);
            break;
        case 2:
            band_levels<wide.width, 2, narrow.width, 4>(p, l, p2, l2);
            break;
        case 3:
            band_levels<wide.width, 3, narrow.width, 4>(p, l, p2, l2);
            break;
        default:
            band_levels<wide.width, 4, narrow.width, 4>(p, l, p2, l2);
            break;
    }
    return true;
}

// Levels of the bands first..last of one run, four chains at a time.
template <int run>
inline void run_levels(const std::int16_t* psd, std::int16_t* level, int first, int last) {
    constexpr band_run r = runs[run];
    int b = std::max(first, r.first_band);
    const int to = std::min(last, r.first_band + r.count - 1);
    auto at = [&](int band) { return psd + first_bin_of_band(band); };
    for (; b + 3 <= to; b += 4) band_levels<r.width, 4>(at(b), level + b);
    switch (to - b) {
        case 2:
            band_levels<r.width, 3>(at(b), level + b);
            break;
        case 1:
            band_levels<r.width, 2>(at(b), level + b);
            break;
        case 0:
            band_levels<r.width, 1>(at(b), level + b);
            break;
        default:
            break;
    }
}

// Low-frequency compensation: a steep rise to the next bin (its exponent two
// less) sets it; a falling next bin lets it decay.
inline int update_lowcomp(int lowcomp, int level, const std::uint8_t* exp, int b) {
    const int here = exp[b], next = exp[b + 1];
    const int decayed = lowcomp != 0 && next > here ? lowcomp - 64 : lowcomp;
    return next == here - 2 ? level : decayed;
}

// The leaks: from band `first` on, each is the lower of the previous one plus
// its decay and the band's level plus its gain, starting from fastleak and
// slowleak; or, when head_end >= 0, with bands up to head_end = first
// following their own level (excitation level + fgain + lowcomp) and the
// leaks starting from the last of them.
struct leak_terms {
    int fgain, sgain, fdecay, sdecay, fastleak, slowleak;
    int first, head_end;
};

// What turns a band's excitation into its mask, and the mask into the
// code-table position of a bin of exponent 0 in the band.
struct mask_terms {
    int knee, offset, code_base;
    const std::int16_t* threshold;
    const std::int8_t* delta;  // padded_bands values
};

// base[b] for the bands up to `last` from their levels. A leak is, as a
// running minimum, the least of level + gain - j * decay over the bands j so
// far, plus b * decay: with SSE2 it runs over eight bands at a time.
inline void band_bases(const leak_terms& k, const mask_terms& m, const std::int16_t* level,
                       const std::int16_t* lowcomp, int last, std::int16_t* base) {
#if defined(__SSE2__)
    const __m128i none = _mm_set1_epi16(0x7FFF);
    const __m128i zero = _mm_setzero_si128();
    const __m128i fgain = _mm_set1_epi16(static_cast<short>(k.fgain));
    const __m128i sgain = _mm_set1_epi16(static_cast<short>(k.sgain));
    const __m128i fdecay = _mm_set1_epi16(static_cast<short>(k.fdecay));
    const __m128i sdecay = _mm_set1_epi16(static_cast<short>(k.sdecay));
    const __m128i before_first = _mm_set1_epi16(static_cast<short>(k.first - 1));
    const __m128i after_head = _mm_set1_epi16(static_cast<short>(k.head_end + 1));
    const __m128i knee = _mm_set1_epi16(static_cast<short>(m.knee));
    const __m128i offset = _mm_set1_epi16(static_cast<short>(m.offset));
    const __m128i code_base = _mm_set1_epi16(static_cast<short>(m.code_base));
    // Each lane takes the least of itself and the lanes below it.
    auto running_min = [none](__m128i h) {
        h = _mm_min_epi16(h, _mm_or_si128(_mm_slli_si128(h, 2), _mm_srli_si128(none, 14)));
        h = _mm_min_epi16(h, _mm_or_si128(_mm_slli_si128(h, 4), _mm_srli_si128(none, 12)));
        return _mm_min_epi16(h, _mm_or_si128(_mm_slli_si128(h, 8), _mm_srli_si128(none, 8)));
    };
    auto top_lane = [](__m128i h) {
        const __m128i t = _mm_shufflehi_epi16(h, 0xFF);
        return _mm_unpackhi_epi64(t, t);
    };
    auto load = [](const std::int16_t* p) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    };
    // The leaks before `first`, less (first - 1) decays; none before a head.
    const bool carried = k.head_end < 0;
    __m128i fast =
        carried ? _mm_set1_epi16(static_cast<short>(k.fastleak - (k.first - 1) * k.fdecay)) : none;
    __m128i slow =
        carried ? _mm_set1_epi16(static_cast<short>(k.slowleak - (k.first - 1) * k.sdecay)) : none;
    const int from = (carried ? k.first : 0) & -lanes;
    __m128i band = _mm_add_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7),
                                 _mm_set1_epi16(static_cast<short>(from)));
    for (int n = from; n <= last; n += lanes) {
        const __m128i v = load(level + n);
        const __m128i live = _mm_cmpgt_epi16(band, before_first);
        const __m128i framp = _mm_mullo_epi16(band, fdecay);
        const __m128i sramp = _mm_mullo_epi16(band, sdecay);
        const __m128i f = _mm_sub_epi16(_mm_add_epi16(v, fgain), framp);
        const __m128i s = _mm_sub_epi16(_mm_add_epi16(v, sgain), sramp);
        fast = _mm_min_epi16(
            fast, running_min(_mm_or_si128(_mm_and_si128(live, f), _mm_andnot_si128(live, none))));
        slow = _mm_min_epi16(
            slow, running_min(_mm_or_si128(_mm_and_si128(live, s), _mm_andnot_si128(live, none))));
        const __m128i c = load(lowcomp + n);
        const __m128i leaky =
            _mm_min_epi16(_mm_add_epi16(_mm_add_epi16(fast, framp), c), _mm_add_epi16(slow, sramp));
        fast = top_lane(fast);
        slow = top_lane(slow);
        const __m128i head = _mm_cmplt_epi16(band, after_head);
        const __m128i own = _mm_add_epi16(_mm_add_epi16(v, fgain), c);
        __m128i x = _mm_or_si128(_mm_and_si128(head, own), _mm_andnot_si128(head, leaky));

        // The mask: the knee, the hearing threshold, the deltas (their bytes
        // in the high halves, shifted down to 128 * delta) and the offsets.
        x = _mm_sub_epi16(x, _mm_srai_epi16(_mm_max_epi16(_mm_sub_epi16(v, knee), zero), 2));
        x = _mm_min_epi16(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.threshold + n)));
        const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m.delta + n));
        x = _mm_sub_epi16(x, _mm_add_epi16(_mm_srai_epi16(_mm_unpacklo_epi8(zero, d), 1), offset));
        _mm_store_si128(
            reinterpret_cast<__m128i*>(base + n),
            _mm_add_epi16(code_base,
                          _mm_srai_epi16(_mm_max_epi16(_mm_sub_epi16(zero, x), zero), 5)));
        band = _mm_add_epi16(band, _mm_set1_epi16(lanes));
    }
#else
    auto code_base_of = [&m](int level, int excitation, int b) {
        int x = excitation - (std::max(level - m.knee, 0) >> 2);
        x = std::min<int>(x, m.threshold[b]);
        x -= 128 * m.delta[b] + m.offset;
        return m.code_base + (std::max(-x, 0) >> 5);
    };
    int fastleak = k.fastleak, slowleak = k.slowleak;
    for (int b = k.head_end < 0 ? k.first : 0; b <= last; ++b) {
        const int f = level[b] + k.fgain, s = level[b] + k.sgain;
        int excitation;
        if (b <= k.head_end) {
            fastleak = f;
            slowleak = s;
            excitation = f + lowcomp[b];
        } else {
            fastleak = std::min(fastleak + k.fdecay, f);
            slowleak = std::min(slowleak + k.sdecay, s);
            excitation = std::min(fastleak + lowcomp[b], slowleak);
        }
        base[b] = static_cast<std::int16_t>(code_base_of(level[b], excitation, b));
    }
#endif
}

// Codes of n bins, bin i's mask being base(i), eight to a store where the
// byte order allows it. Positions are unsigned 64-bit values (a mask is never
// below 0), so that none is sign-extended.
template <int n, int done = 0, typename Base>
inline void packed_codes(const std::int8_t* code, Base base, const std::uint8_t* exp,
                         std::int8_t* bap) {
    constexpr int m = std::min(8, n - done);
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t packed = 0;
        for (int i = done; i < done + m; ++i)
            packed |=
                std::uint64_t{static_cast<std::uint8_t>(code[base(i) + 4 * std::size_t{exp[i]}])}
                << (8 * (i - done));
        std::memcpy(bap + done, &packed, m);
    } else {
        for (int i = done; i < done + m; ++i) bap[i] = code[base(i) + 4 * std::size_t{exp[i]}];
    }
    if constexpr (done + m < n) packed_codes<n, done + m>(code, base, exp, bap);
}

// Codes of the bins start..stop-1 in the bands first..last of one run.
template <int run>
inline void run_codes(const std::int8_t* code, const std::int16_t* base, const std::uint8_t* exp,
                      std::int8_t* bap, int start, int stop, int first, int last) {
    constexpr band_run r = runs[run];
    const int to = std::min(last, r.first_band + r.count - 1);
    for (int b = std::max(first, r.first_band); b <= to; ++b) {
        const int from = first_bin_of_band(b);
        if (from >= start && from + r.width <= stop) {
            const auto mask = static_cast<std::size_t>(base[b]);
            packed_codes<r.width>(
                code, [mask](int) { return mask; }, exp + from, bap + from);
        } else {
            for (int k = std::max(start, from); k < std::min(stop, from + r.width); ++k)
                bap[k] = code[base[b] + 4 * exp[k]];
        }
    }
}

#if OMBREL_SHUFFLED_CODES
// Sixteen bins take their band's value from sixteen consecutive bands: the
// first band of each chunk of sixteen bins, and each bin's band less it.
struct chunk_bands {
    std::array<std::uint8_t, 16> first;
    alignas(16) std::array<std::uint8_t, 256> offset;
};
constexpr chunk_bands chunk_band_map = [] {
    chunk_bands m{};
    for (int k = 0; k < 256; ++k) {
        if (k % 16 == 0) m.first[k / 16] = t::band_by_bin[k];
        m.offset[k] = static_cast<std::uint8_t>(t::band_by_bin[k] - m.first[k / 16]);
        if (m.offset[k] >= 16) throw "a chunk reaches over more than sixteen bands";
    }
    return m;
}();

// Both code tables by address 0..63 (index minus the address), for shuffles.
struct codes_by_address {
    alignas(16) std::array<std::int8_t, 64> bap, hebap;
};
constexpr codes_by_address shuffle_codes = [] {
    static_assert(-t::lowest_code_index >= 63 &&
                  -t::lowest_code_index <= t::highest_code_index - t::lowest_code_index);
    codes_by_address c{};
    for (int a = 0; a < 64; ++a) {
        c.bap[a] = t::code_by_index[-t::lowest_code_index - a];
        c.hebap[a] = t::hebap_by_index[-t::lowest_code_index - a];
    }
    return c;
}();

// The codes of bins start..stop-1 from the bands' masks by byte shuffles,
// sixteen bins at a time. A bin's code depends only on its table address
// 160 - base - 4 * exp held to 0..63, so each band's 160 - base is held to
// 0..159 first (the address of a bin of exponent 0..24 stays 0 or 63 beyond)
// and the bins' addresses are formed with saturating bytes. The code table
// by address is taken as four tables of sixteen.
__attribute__((target("ssse3"))) void shuffled_codes(const std::int8_t* by_address,
                                                     const std::int16_t* base, int first_band,
                                                     int last_band, const std::uint8_t* exp,
                                                     int start, int stop, std::int8_t* bap) {
    constexpr int highest_address = std::tuple_size_v<decltype(codes_by_address::bap)> - 1;
    alignas(16) std::uint8_t band_address[64 + 16] = {};
    const __m128i zero = _mm_setzero_si128();
    for (int n = first_band & -lanes; n <= last_band; n += lanes) {
        __m128i v = _mm_sub_epi16(_mm_set1_epi16(-t::lowest_code_index),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(base + n)));
        v = _mm_min_epi16(_mm_max_epi16(v, zero), _mm_set1_epi16(-t::lowest_code_index - 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(band_address + n), _mm_packus_epi16(v, v));
    }
    const __m128i quarter[4] = {_mm_load_si128(reinterpret_cast<const __m128i*>(by_address)),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(by_address + 16)),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(by_address + 32)),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(by_address + 48))};
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i in_quarter = _mm_set1_epi8(0x70);  // 0..15 keep bit 7 clear, above set it
    for (int c = start >> 4; c <= (stop - 1) >> 4; ++c) {
        const int k = 16 * c;
        __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(exp + k));
        e = _mm_add_epi8(e, e);
        e = _mm_add_epi8(e, e);
        const __m128i own = _mm_shuffle_epi8(
            _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(band_address + chunk_band_map.first[c])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(chunk_band_map.offset.data() + k)));
        const __m128i a = _mm_min_epu8(_mm_subs_epu8(own, e), _mm_set1_epi8(highest_address));
        __m128i r = _mm_shuffle_epi8(quarter[0], _mm_adds_epu8(a, in_quarter));
        for (int q = 1; q < 4; ++q)
            r = _mm_or_si128(
                r, _mm_shuffle_epi8(
                       quarter[q],
                       _mm_adds_epu8(_mm_sub_epi8(a, _mm_set1_epi8(static_cast<char>(16 * q))),
                                     in_quarter)));
        auto* out = reinterpret_cast<__m128i*>(bap + k);
        if (k < start || k + 16 > stop) {  // the channel begins or ends in these sixteen
            const __m128i in = _mm_and_si128(
                _mm_cmpgt_epi8(lane, _mm_set1_epi8(static_cast<char>(std::max(start - k, 0) - 1))),
                _mm_cmplt_epi8(lane, _mm_set1_epi8(static_cast<char>(std::min(stop - k, 16)))));
            r = _mm_or_si128(_mm_and_si128(in, r), _mm_andnot_si128(in, _mm_loadu_si128(out)));
        }
        _mm_storeu_si128(out, r);
    }
}
#endif

}  // namespace

bool shuffled_codes_supported() {
#if OMBREL_SHUFFLED_CODES
    __builtin_cpu_init();  // in case this runs before the library's own constructors
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

void compute_bap(const decoder_state* state, const alloc_params* alloc, int bndstart, int start,
                 int end, int fastleak, int slowleak, channel_envelope* envelope,
                 bool high_efficiency) {
    const unsigned codes = state->bit_alloc_codes;
    const int sdcycod = (codes >> 9) & 3;
    const int fdcycod = (codes >> 7) & 3;
    const int sgaincod = (codes >> 5) & 3;
    const int dbpbcod = (codes >> 3) & 3;
    const int floorcod = codes & 7;
    const int rate_shift = state->rate_shift;
    // Both come from a header the sync test accepted.
    assert(state->fscod < std::size(t::hearing_threshold));
    assert(rate_shift <= 3);
    assert(start <= end && end <= BLOCK_SAMPLES && start < BLOCK_SAMPLES);

    const int fsnroffst = alloc->fsnroffst_fgaincod >> 3;
    const int floorlevel = t::floor_level[floorcod];
    const std::uint8_t* exp = envelope->exp;

    // At least bin `start` gets a code, also when the channel is empty.
    const int stop = std::max(end, start + 1);
    const int first_band = start == 0 ? 0 : bndstart;
    const int last_band = t::band_by_bin[stop - 1];

    // Band levels. The bins outside the channel are quiet, so that every band
    // is summed over all its bins; the widest bands, the longest chains, go
    // first.
    alignas(16) std::int16_t psd[256];
    bin_levels(exp, start, stop, first_bin_of_band(first_band), first_bin_of_band(last_band + 1),
               psd);
    alignas(16) std::int16_t level[padded_bands];
    clear(level);
    // Bands of one bin take the bin's level (in whole groups of eight, the
    // wider bands' lanes set below).
    const int one_bin_end = std::min(first_bin_of_band(last_band + 1), runs[0].first_band + 4);
    for (int b = start & -lanes; b < one_bin_end; b += lanes)
        std::memcpy(level + b, psd + b, lanes * sizeof *psd);
    if (!widest_levels(psd, level, first_band, last_band)) {
        run_levels<3>(psd, level, first_band, last_band);
        run_levels<2>(psd, level, first_band, last_band);
    }
    run_levels<1>(psd, level, first_band, last_band);
    run_levels<0>(psd, level, first_band, last_band);

    // The low-frequency compensation of bins 0..21 in a channel from bin 0.
    alignas(16) std::int16_t lowcomp[padded_bands];
    clear(lowcomp);
    leak_terms k{128 * ((alloc->fsnroffst_fgaincod & 7) + 1),
                 t::slow_gain[sgaincod],
                 (63 + 20 * fdcycod) >> rate_shift,
                 (15 + 2 * sdcycod) >> rate_shift,
                 fastleak,
                 slowleak,
                 first_band,
                 -1};
    if (start == 0) {
        // Each bin below 20 but the last looks at the next one; what is left
        // fades out over bins 20 and 21.
        const int looking = std::min(end - 1, t::first_banded);
        int c = 0, b = 0;
        for (; b < std::min(looking, 7); ++b) lowcomp[b] = c = update_lowcomp(c, 384, exp, b);
        for (; b < looking; ++b) lowcomp[b] = c = update_lowcomp(c, 320, exp, b);
        for (; b < std::min(stop, t::first_banded); ++b) lowcomp[b] = c;
        for (; b < std::min(stop, t::first_banded + 2); ++b) lowcomp[b] = c = std::max(c - 128, 0);
        // Bins 0 to 2, and on up to 6 while the exponents keep rising (the
        // spectrum falling), follow their own level alone.
        k.head_end = 2;
        while (k.head_end < 6 && exp[k.head_end + 1] > exp[k.head_end]) ++k.head_end;
        k.first = k.head_end;
    }

    alignas(16) std::int8_t delta[64];
    clear(delta);
    if (alloc->deltbae != 2) std::memcpy(delta, alloc->deltba, sizeof alloc->deltba);
    alignas(16) std::int16_t base[padded_bands];
    band_bases(k,
               {t::knee_level[dbpbcod], floorlevel - 64 * state->csnroffst - 4 * fsnroffst + 960,
                -(floorlevel >> 5) - t::lowest_code_index,
                t::hearing_threshold_by_band[state->fscod][rate_shift].data(), delta},
               level, lowcomp, last_band, base);

    // bap, or the hybrid transform's hebap, by table index.
    const std::int8_t* code = high_efficiency ? t::hebap_by_index.data() : t::code_by_index.data();
    std::int8_t* bap = envelope->bap;
#if OMBREL_SHUFFLED_CODES
    if (state->shuffled_codes) {
        shuffled_codes(high_efficiency ? shuffle_codes.hebap.data() : shuffle_codes.bap.data(),
                       base, first_band, last_band, exp, start, stop, bap);
        return;
    }
#endif
    if (start == 0 && stop >= runs[0].first_band) {
        packed_codes<runs[0].first_band>(
            code, [masks = +base](int b) { return static_cast<std::size_t>(masks[b]); }, exp, bap);
    } else {
        for (int b = start; b < std::min(stop, runs[0].first_band); ++b)
            bap[b] = code[base[b] + 4 * exp[b]];
    }
    run_codes<0>(code, base, exp, bap, start, stop, first_band, last_band);
    run_codes<1>(code, base, exp, bap, start, stop, first_band, last_band);
    run_codes<2>(code, base, exp, bap, start, stop, first_band, last_band);
    run_codes<3>(code, base, exp, bap, start, stop, first_band, last_band);
}

}  // namespace ombrel
