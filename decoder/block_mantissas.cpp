// One block's mantissas in passes over all of its bins at once, none of
// which branches on the bit-allocation codes, whose mix on real content no
// predictor learns:
//   1. list the bins of each grouped quantiser and of the ungrouped codes
//      (sixteen codes compared at a time, each list packed from a table);
//   2. the bits each bin takes: an ungrouped code its own, a grouped bin
//      that starts a group the group's, every other bin none;
//   3. each bin's bit position, by running sum, as a byte and a bit in it;
//   4. the ungrouped values, from their list;
//   5. per grouped quantiser, each group's code read once and its values
//      handed to the group's bins, wherever in the block they are;
//   6. per channel, the scaling by gain and exponent, with dither where a
//      bin carries no mantissa; the coupling channel is spread to its
//      channels instead.
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "decoder/bit_reader.h"
#include "decoder/dither.h"
#include "decoder/mantissas.h"
#include "decoder/quantizer_tables.h"
#include "decoder/tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombrel {
namespace {

namespace q = quantizer_tables;

// Every quantiser level is a whole number of 2^-15 units within 16 bits, so
// values are carried as such until they are scaled.
//
// The values of each grouped quantiser (3, 5, 11 levels) by group code, all
// of a group's in one word, 16 bits per place from the low end, so that one
// load gives them all.
constexpr int GROUP_CODES = 128;
constexpr auto group_values = [] {
    std::array<std::array<std::uint64_t, GROUP_CODES>, 3> t{};
    const auto put = [&](int g, int place, const auto& levels) {
        for (std::size_t i = 0; i < levels.size(); ++i)
            t[g][i] |=
                std::uint64_t{static_cast<std::uint16_t>(static_cast<std::int16_t>(levels[i]))}
                << (16 * place);
    };
    put(0, 0, q::three_first);
    put(0, 1, q::three_second);
    put(0, 2, q::three_third);
    put(1, 0, q::five_first);
    put(1, 1, q::five_second);
    put(1, 2, q::five_third);
    put(2, 0, q::eleven_first);
    put(2, 1, q::eleven_second);
    return t;
}();
// The 16-bit value of place k in such a word.
inline std::int16_t place_value(std::uint64_t word, int k) {
    return static_cast<std::int16_t>(word >> (16 * k));
}

// The ungrouped codes by code (every positive code has a row, though none
// passes 19, so that a read needs no bound on it): codes
// 3 and 4 look their values up by the top four bits of the next 64, the 3-bit
// codes ignoring the fourth, which belongs to the next field; the others are
// two's-complement fractions of their width, kept by a mask and scaled up to
// 16 bits by an arithmetic shift of 48. Each code has a row of levels and a
// mask, one of which is all zeros, so that the sum of both is the value.
constexpr int UNGROUPED_CODES = 128;
constexpr auto single_levels = [] {
    std::array<std::array<std::int16_t, 16>, UNGROUPED_CODES> t{};
    for (int k = 0; k < 16; ++k) {
        t[3][k] = static_cast<std::int16_t>(q::seven_level[k >> 1]);
        t[4][k] = static_cast<std::int16_t>(q::fifteen_level[k]);
    }
    return t;
}();
constexpr auto fraction_masks = [] {
    std::array<std::uint64_t, UNGROUPED_CODES> t{};
    for (int c = 1; c < UNGROUPED_CODES; ++c)
        if (c != 3 && c != 4) t[c] = c < 64 ? ~std::uint64_t{0} << (64 - c) : ~std::uint64_t{0};
    return t;
}();

// The grouped quantisers, codes -1, -2 and -3: values per group and bits
// per group code.
struct grouped_quantizer {
    int size;
    int bits;
};
constexpr grouped_quantizer grouped[3] = {{3, 5}, {3, 7}, {2, 7}};

// Bin lists: one per grouped quantiser, then the ungrouped codes, then the
// bins without a mantissa.
constexpr int LISTS = 5;
constexpr int UNGROUPED = 3, EMPTY = 4;

// The block's runs of bins (a channel's, the coupling channel's, the LFE's)
// start at multiples of sixteen among the block's bins, so that no chunk of
// sixteen codes spans two runs; the gaps hold a code that no list takes and
// that takes no bits.
constexpr int CHUNK = 16;
constexpr std::int8_t GAP_CODE = -4;
constexpr int MAX_RUNS = MAX_OUTPUT_CHANNELS + 1;
constexpr int BLOCK_BINS = MAX_RUNS * BLOCK_SAMPLES + CHUNK;
constexpr int CHUNKS = BLOCK_BINS / CHUNK;
// A bin no run reads, where the values of a group the block's end cuts
// short go.
constexpr int SPARE_BIN = BLOCK_BINS;
constexpr int LIST_ROOM = BLOCK_BINS + CHUNK;

// It shares the first-level cache with the block's samples; of the lists'
// rooms only the parts a block fills are ever touched.
struct block_scratch {
    std::int8_t codes[BLOCK_BINS];
    // The bits each bin takes; then, once the positions are known, the bit
    // within its byte that each bin's field starts at.
    std::uint8_t bits[BLOCK_BINS];
    std::uint16_t byte_at[BLOCK_BINS];  // and the byte, from the first mantissa's
    std::int16_t value[BLOCK_BINS + 1];
    // The lists, each in a room of its own that holds every bin of the block
    // and a whole packed chunk past its last one (and so the two spare bins
    // of a cut group).
    std::uint16_t entries[LISTS][LIST_ROOM];
    std::uint16_t* list[LISTS];
    // Entries of the empty-bin list before each run's first chunk and
    // before the block's end, by chunk (the other chunks' are not kept).
    int empty_before[CHUNKS + 1];
};

// For every 8-bit mask, the positions of its set bits packed from the low
// byte up, and how many there are.
constexpr auto packed_positions = [] {
    std::array<std::uint64_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        int n = 0;
        for (unsigned b = 0; b < 8; ++b)
            if ((m >> b) & 1) t[m] |= std::uint64_t{b} << (8 * n++);
    }
    return t;
}();
constexpr auto set_bits = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) t[m] = static_cast<std::uint8_t>(std::popcount(m));
    return t;
}();

// Steps 1 to 5 are built twice (see lay_out_and_read): their functions are
// always inlined, so that each build holds its own copy of them.
#define OMBREL_STEP [[gnu::always_inline]] inline

// Appends the bins whose bits are set in m (8 bits) to a list ending at
// `end`, of eight bins from the first: `base` holds that bin in every lane.
// The wide build counts them with its own instruction.
#if defined(__SSE2__)
template <bool wide>
OMBREL_STEP void append(std::uint16_t*& end, unsigned m, __m128i base) {
    const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(packed_positions[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(end),
                     _mm_add_epi16(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), base));
    if constexpr (wide)
        end += __builtin_popcount(m);
    else
        end += set_bits[m];
}
#else
template <bool>
OMBREL_STEP void append(std::uint16_t*& end, unsigned m, int base) {
    const std::uint64_t packed = packed_positions[m];
    for (int i = 0; i < 8; ++i)
        end[i] = static_cast<std::uint16_t>(base + ((packed >> (8 * i)) & 0xFF));
    end += set_bits[m];
}
#endif

// Which of sixteen codes from p on belong to each list, one bit per code,
// and the bits of those codes as ungrouped codes take them: a positive code
// its own, any other none. The codes are read once: stores through the
// lists could otherwise reach them.
OMBREL_STEP void sort_chunk(const std::int8_t* p, unsigned (&members)[LISTS], std::uint8_t* bits) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i zero = _mm_setzero_si128();
    const auto equal = [&](int c) {
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)))));
    };
    const __m128i positive = _mm_cmpgt_epi8(v, zero);
    for (int l = 0; l < UNGROUPED; ++l) members[l] = equal(-1 - l);
    members[UNGROUPED] = static_cast<unsigned>(_mm_movemask_epi8(positive));
    members[EMPTY] = equal(0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bits), _mm_and_si128(v, positive));
#else
    std::int8_t c[CHUNK];
    std::memcpy(c, p, CHUNK);
    for (unsigned& m : members) m = 0;
    for (int i = 0; i < CHUNK; ++i) {
        const int l = c[i] > 0     ? UNGROUPED
                      : c[i] == 0  ? EMPTY
                      : c[i] >= -3 ? -1 - c[i]
                                   : LISTS;  // a gap
        if (l < LISTS) members[l] |= 1u << i;
        bits[i] = static_cast<std::uint8_t>(c[i] & -(c[i] > 0));
    }
#endif
}

// Bit positions by running sum of the bits each bin takes: bin j's is
// `first` plus the sum over the bins before j (bins is a whole number of
// chunks), and goes to byte_at[j] (its byte) and bits[j] (its bit in the
// byte), which the reads take as they are; returns `first` plus the sum over
// all. Sixteen at a time: in each eight, the sums of the bins before each,
// moved along the eight's bytes (a bin takes at most 19 bits, so no such sum
// passes 255); then, widened to 16 bits, the total so far and, for the
// second eight, the first's sum.
OMBREL_STEP int running_sum(std::uint8_t* bits, int bins, std::uint16_t* byte_at, int first) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i total = _mm_set1_epi16(static_cast<short>(first));
    for (int j = 0; j < bins; j += CHUNK) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + j));
        __m128i before = _mm_slli_epi64(x, 8);
        before = _mm_add_epi8(before, _mm_slli_epi64(before, 8));
        before = _mm_add_epi8(before, _mm_slli_epi64(before, 16));
        before = _mm_add_epi8(before, _mm_slli_epi64(before, 32));
        // The eights' sums, each in every lane.
        const __m128i sums = _mm_sad_epu8(x, zero);
        const __m128i low_sum = _mm_shufflelo_epi16(sums, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128i high_sum = _mm_shufflehi_epi16(sums, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(before, zero), total);
        total = _mm_add_epi16(total, _mm_unpacklo_epi64(low_sum, low_sum));
        const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(before, zero), total);
        total = _mm_add_epi16(total, _mm_unpackhi_epi64(high_sum, high_sum));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(byte_at + j), _mm_srli_epi16(low, 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(byte_at + j + 8), _mm_srli_epi16(high, 3));
        const __m128i seven = _mm_set1_epi16(7);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bits + j),
                         _mm_packus_epi16(_mm_and_si128(low, seven), _mm_and_si128(high, seven)));
    }
    return _mm_cvtsi128_si32(total) & 0xFFFF;
#else
    int sum = first;
    for (int j = 0; j < bins; ++j) {
        const int taken = bits[j];
        byte_at[j] = static_cast<std::uint16_t>(sum >> 3);
        bits[j] = static_cast<std::uint8_t>(sum & 7);
        sum += taken;
    }
    return sum;
#endif
}

// A run of bins of one envelope, start..end-1, and where its values go
// (out is null for the coupling channel, which spread_coupling places).
struct segment {
    const channel_envelope* envelope;
    int start;
    int end;
    int first;  // where bin `start` stands among the block's bins
    audio_sample* out;
    audio_sample gain;
    bool dither;
};

// The 64 bits from bit `bit` of byte `byte` on, counted from bit origin (a
// whole byte), for positions at least eight bytes before the frame's end
// (`near_end` false) or anywhere (`near_end` true).
template <bool near_end>
OMBREL_STEP std::uint64_t peek_at(bit_cursor bits, std::ptrdiff_t origin, std::size_t byte,
                                  unsigned bit) {
    if constexpr (near_end) {
        bits.pos = origin + 8 * static_cast<std::ptrdiff_t>(byte) + bit;
        return bits_peek(bits);
    }
    std::uint64_t w;
    std::memcpy(&w, bits.start + (origin >> 3) + byte, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w << bit;
}

// Steps 1 to 3 over the block's runs: the lists (their lengths into count)
// and the bit positions, from `first` on; returns the bits the block's
// fields take.
template <bool wide>
OMBREL_STEP int lay_out(const segment* runs, int run_count, int bins, int first, block_scratch& s,
                        int* count) {
    // 1. The lists, and the bits of the ungrouped codes (the others' are 0
    // for now). The lists' ends stay in locals, so that no append waits on a
    // store. The entries of the empty-bin list before a chunk are wanted at
    // the runs' first chunks and the block's end only.
    std::uint16_t* end[LISTS];
    for (int l = 0; l < LISTS; ++l) end[l] = s.list[l] = s.entries[l];
#if defined(__SSE2__)
    __m128i base = _mm_setzero_si128();  // the chunk's first bin in every lane
    const __m128i eight = _mm_set1_epi16(8), sixteen = _mm_set1_epi16(CHUNK);
#else
    int base = 0;
#endif
    for (int r = 0; r < run_count; ++r) {
        const int first = runs[r].first;
        const int last = r + 1 < run_count ? runs[r + 1].first : bins;
        s.empty_before[first / CHUNK] = static_cast<int>(end[EMPTY] - s.list[EMPTY]);
        const std::int8_t* codes = s.codes + first;
        std::uint8_t* chunk_bits = s.bits + first;
        for (const std::int8_t* const stop = s.codes + last; codes < stop;
             codes += CHUNK, chunk_bits += CHUNK) {
            unsigned members[LISTS];
            sort_chunk(codes, members, chunk_bits);
#if defined(__SSE2__)
            const __m128i high = _mm_add_epi16(base, eight);
            for (int l = 0; l < LISTS; ++l) {
                append<wide>(end[l], members[l] & 0xFF, base);
                append<wide>(end[l], members[l] >> 8, high);
            }
            base = _mm_add_epi16(base, sixteen);
#else
            for (int l = 0; l < LISTS; ++l) {
                append<wide>(end[l], members[l] & 0xFF, base);
                append<wide>(end[l], members[l] >> 8, base + 8);
            }
            base += CHUNK;
#endif
        }
    }
    s.empty_before[bins / CHUNK] = static_cast<int>(end[EMPTY] - s.list[EMPTY]);
    for (int l = 0; l < LISTS; ++l) count[l] = static_cast<int>(end[l] - s.list[l]);

    // 2. The bits of the bins that start a group, two groups a turn.
    for (int g = 0; g < 3; ++g) {
        const std::uint16_t* list = s.list[g];
        const int size = grouped[g].size, n = count[g];
        const auto group_bits = static_cast<std::uint8_t>(grouped[g].bits);
        int i = 0;
        for (; i + size < n; i += 2 * size) {
            s.bits[list[i]] = group_bits;
            s.bits[list[i + size]] = group_bits;
        }
        if (i < n) s.bits[list[i]] = group_bits;
    }

    // 3. Positions. No code takes more than 19 bits (the hybrid transform's
    // codes, which an envelope may still hold), so the sums fit 16 bits.
    return running_sum(s.bits, bins, s.byte_at, first) - first;
}

// Step 5 for grouped quantiser g: each group's code read once and its values
// handed to the group's bins, whose list entries one load takes; a group the
// block's end cuts short leaves its missing values in SPARE_BIN.
template <int g, bool near_end>
OMBREL_STEP void read_groups(bit_cursor bits, std::ptrdiff_t origin, const int* count,
                             block_scratch& s) {
    constexpr grouped_quantizer q = grouped[g];
    std::uint16_t* list = s.list[g];
    const int n = count[g];
    list[n] = list[n + 1] = SPARE_BIN;
    for (int i = 0; i < n; i += q.size) {
        std::uint16_t bin[4];
        std::memcpy(bin, list + i, sizeof bin);
        const auto code = static_cast<int>(
            peek_at<near_end>(bits, origin, s.byte_at[bin[0]], s.bits[bin[0]]) >> (64 - q.bits));
        const std::uint64_t values = group_values[g][code];
        s.value[bin[0]] = place_value(values, 0);
        s.value[bin[1]] = place_value(values, 1);
        if constexpr (q.size == 3) s.value[bin[2]] = place_value(values, 2);
    }
}

// Steps 4 and 5: the unscaled values of the block's bins, in units of 2^-15,
// into s.value (bins without a mantissa get some value, to be replaced), for
// fields whose positions count from bit `origin`.
template <bool near_end>
OMBREL_STEP void read_values(bit_cursor bits, std::ptrdiff_t origin, const int* count,
                             block_scratch& s) {
    // 4. Ungrouped values, by level or fraction (single_levels): 3 and 4 look
    // theirs up, the others (above 4, and 1 and 2, which no allocation makes)
    // are fractions.
    const std::uint16_t* singles = s.list[UNGROUPED];
    for (int i = 0; i < count[UNGROUPED]; ++i) {
        const int j = singles[i];
        const int c = s.codes[j];  // positive, as the list holds
        const std::uint64_t w = peek_at<near_end>(bits, origin, s.byte_at[j], s.bits[j]);
        const auto fraction =
            static_cast<std::int32_t>(static_cast<std::int64_t>(w & fraction_masks[c]) >> 48);
        s.value[j] = static_cast<std::int16_t>(single_levels[c][w >> 60] + fraction);
    }

    // 5. Groups.
    read_groups<0, near_end>(bits, origin, count, s);
    read_groups<1, near_end>(bits, origin, count, s);
    read_groups<2, near_end>(bits, origin, count, s);
}

// Steps 1 to 5 for the block's runs, reading from `bits`; returns the
// position after the block's fields.
template <bool wide>
OMBREL_STEP std::ptrdiff_t lay_out_and_read(const segment* runs, int run_count, int bins,
                                            const bit_cursor& bits, block_scratch& s) {
    int count[LISTS] = {};
    // Positions count from the first mantissa's byte.
    const int first = static_cast<int>(bits.pos & 7);
    const std::ptrdiff_t origin = bits.pos - first;
    const std::ptrdiff_t end = bits.pos + lay_out<wide>(runs, run_count, bins, first, s, count);
    // Every read takes the eight bytes from its position on.
    if (end < bits.fast_limit)
        read_values<false>(bits, origin, count, s);
    else
        read_values<true>(bits, origin, count, s);
    return end;
}

// The two builds: the baseline, and one for processors with AVX2 and the
// bit-manipulation instructions, whose three-operand forms, counts and
// shifts take fewer instructions. Both do the same integer work, so their
// results are the same; no floating-point operation is among it.
std::ptrdiff_t baseline_steps(const segment* runs, int run_count, int bins, const bit_cursor& bits,
                              block_scratch& s) {
    return lay_out_and_read<false>(runs, run_count, bins, bits, s);
}
#if defined(__x86_64__) && defined(__SSE2__)
__attribute__((target("avx2,bmi,bmi2,popcnt"))) std::ptrdiff_t wide_steps(const segment* runs,
                                                                          int run_count, int bins,
                                                                          const bit_cursor& bits,
                                                                          block_scratch& s) {
    return lay_out_and_read<true>(runs, run_count, bins, bits, s);
}
#else
constexpr auto wide_steps = baseline_steps;
#endif
#undef OMBREL_STEP

#if defined(__SSE2__)
// Four values from v on, as two pairs.
inline void four_values(const std::int16_t* v, __m128d& low, __m128d& high) {
    std::int64_t four;
    std::memcpy(&four, v, sizeof four);
    const __m128i narrow = _mm_cvtsi64_si128(four);
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(narrow, narrow), 16);
    low = _mm_cvtepi32_pd(wide);
    high = _mm_cvtepi32_pd(_mm_unpackhi_epi64(wide, wide));
}

// scale_table at four exponents from e on, as two pairs, built as bits: the
// top half of each double holds its biased exponent, the bottom half is 0.
inline void four_scales(const std::uint8_t* e, __m128d& low, __m128d& high) {
    std::int32_t four;
    std::memcpy(&four, e, sizeof four);
    const __m128i zero = _mm_setzero_si128();
    const __m128i exps = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
    const __m128i tops =
        _mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(scale_table_exponent), exps), 20);
    low = _mm_castsi128_pd(_mm_unpacklo_epi32(zero, tops));
    high = _mm_castsi128_pd(_mm_unpackhi_epi32(zero, tops));
}
#endif

// Scales a channel's values by gain and exponent. Its bins without a
// mantissa take the next dither values (dithered, placed among the values
// first) or are set to +0 afterwards, as a plain 0.0.
void scale_channel(const segment& run, block_scratch& s, const std::int16_t*& dither) {
    const std::int16_t* value = s.value + run.first;
    const std::uint16_t* empty = s.list[EMPTY];
    const int from = s.empty_before[run.first / CHUNK];
    const int to = s.empty_before[(run.first + run.end + CHUNK - 1) / CHUNK];
    if (run.dither) {
        // Unrolled, the loop's count and test are shared by four stores.
#pragma GCC unroll 4
        for (int i = from; i < to; ++i) s.value[empty[i]] = dither[1 + i - from];
        dither += to - from;
    }
    const std::uint8_t* exp = run.envelope->exp;
    // In locals: the stores through `out` could otherwise reach `run`.
    audio_sample* const out = run.out;
    const int end = run.end;
    const audio_sample gain = run.gain;
    audio_sample factor[25];
    for (int e = 0; e < 25; ++e) factor[e] = gain * scale_table[e];
    int k = 0;
#if defined(__SSE2__)
    // Four bins at a time: the products are those of the plain loop.
    const auto factors = [&](int i) {
        return _mm_loadh_pd(_mm_load_sd(&factor[exp[i]]), &factor[exp[i + 1]]);
    };
    // Unrolled twice, so that eight bins share the loop's count and test.
#pragma GCC unroll 2
    for (; k + 4 <= end; k += 4) {
        __m128d v0, v1;
        four_values(value + k, v0, v1);
        _mm_storeu_pd(out + k, _mm_mul_pd(v0, factors(k)));
        _mm_storeu_pd(out + k + 2, _mm_mul_pd(v1, factors(k + 2)));
    }
#endif
    for (; k < end; ++k) out[k] = value[k] * factor[exp[k]];
    // Undithered, they are +0 whatever the values there.
    if (!run.dither)
        for (int i = from; i < to; ++i) out[empty[i] - run.first] = 0.0;
}

// Coupling bands: at least six bins each.
constexpr int MAX_BANDS = BLOCK_SAMPLES / 6 + 1;

// The coupling channel's scaled values (by bin) and where they go: the
// coupled channels' blocks and their gains by band.
struct spread_args {
    const double* scaled;
    int start;
    const int* band_end;
    int bands;
    const audio_sample (*gain)[MAX_BANDS];
    audio_sample* const* out;
};

// Each band's values times each of the n coupled channels' gains for it,
// the n channels at once, so that a value is loaded once for all of them.
template <int n>
void spread_bands(const spread_args& a) {
    audio_sample* out[n];
    for (int c = 0; c < n; ++c) out[c] = a.out[c];
    const double* const scaled = a.scaled;
    for (int b = 0, k = a.start; b < a.bands; ++b) {
        const int stop = a.band_end[b];
#if defined(__SSE2__)
        __m128d g[n];
        for (int c = 0; c < n; ++c) g[c] = _mm_set1_pd(a.gain[c][b]);
        for (; k + 2 <= stop; k += 2) {
            const __m128d x = _mm_loadu_pd(scaled + k);
            for (int c = 0; c < n; ++c) _mm_storeu_pd(out[c] + k, _mm_mul_pd(x, g[c]));
        }
#endif
        for (; k < stop; ++k)
            for (int c = 0; c < n; ++c) out[c][k] = scaled[k] * a.gain[c][b];
    }
}

// By how many channels are coupled (one to five).
constexpr void (*spread_for[MAX_OUTPUT_CHANNELS])(const spread_args&) = {
    nullptr, spread_bands<1>, spread_bands<2>, spread_bands<3>, spread_bands<4>, spread_bands<5>};

// The coupling channel's values, each at its exponent, then per coupled
// channel times its band's coordinate and the channel's gain. Bins without
// a mantissa are then set apart: a dither value per dithered channel, drawn
// bin by bin and channel by channel within a bin, or +0.
void spread_coupling(const decoder_state* state, const segment& run, const block_scratch& s,
                     const block_targets& to, const std::int16_t*& dither) {
    const channel_envelope& env = state->cpl_envelope;
    const int start = state->cpl_start;
    const int end = state->cpl_end;
    const int nfchans = channel_count[state->acmod];
    const std::int16_t* value = s.value + run.first - start;  // by bin

    double scaled[BLOCK_SAMPLES];
    int k = start;
#if defined(__SSE2__)
    for (; k + 4 <= end; k += 4) {
        __m128d v0, v1, s0, s1;
        four_values(value + k, v0, v1);
        four_scales(env.exp + k, s0, s1);
        _mm_storeu_pd(scaled + k, _mm_mul_pd(v0, s0));
        _mm_storeu_pd(scaled + k + 2, _mm_mul_pd(v1, s1));
    }
#endif
    for (; k < end; ++k) scaled[k] = value[k] * scale_table[env.exp[k]];
    // The bands' ends and each bin's band.
    int band_end[MAX_BANDS];
    std::uint8_t band_of[BLOCK_SAMPLES];
    int bands = 0;
    {
        unsigned structure = state->cplbndstrc;
        int narrow = state->cpl_narrow;
        for (int bin = start; bin < end; ++bands) {
            band_end[bands] = coupling_band_end(bin, &structure, &narrow);
            for (; bin < band_end[bands]; ++bin) band_of[bin] = static_cast<std::uint8_t>(bands);
        }
    }
    // The run's bins without a mantissa, as bins.
    const std::uint16_t* empty = s.list[EMPTY];
    const int from = s.empty_before[run.first / CHUNK];
    const int zeros = s.empty_before[(run.first + run.end - start + CHUNK - 1) / CHUNK] - from;
    const int shift = run.first - start;

    // The coupled channels' blocks and band gains, in channel order; the
    // dithered ones' gains also per band side by side (a spare lane after an
    // odd count).
    constexpr int LANES = MAX_OUTPUT_CHANNELS;
    audio_sample* coupled_out[LANES];
    audio_sample coupled_gain[LANES][MAX_BANDS];
    int coupled = 0;
    alignas(16) audio_sample dither_gain[MAX_BANDS][LANES];
    audio_sample* dither_out[LANES];
    int dithered = 0;
    audio_sample* undithered_out[LANES];
    int undithered = 0;
    for (int ch = 0; ch < nfchans; ++ch) {
        if (!((state->chincpl >> ch) & 1)) continue;
        audio_sample* const gain = coupled_gain[coupled];
        for (int b = 0; b < bands; ++b) gain[b] = to.gains[ch] * state->cplco[ch][b];
        coupled_out[coupled++] = to.channel0 + BLOCK_SAMPLES * ch;
        if (to.dithflags[ch]) {
            for (int b = 0; b < bands; ++b) dither_gain[b][dithered] = gain[b];
            dither_out[dithered++] = to.channel0 + BLOCK_SAMPLES * ch;
        } else {
            undithered_out[undithered++] = to.channel0 + BLOCK_SAMPLES * ch;
        }
    }
    if (coupled) spread_for[coupled]({scaled, start, band_end, bands, coupled_gain, coupled_out});
    for (int c = 0; c < undithered; ++c)
        for (int i = 0; i < zeros; ++i) undithered_out[c][empty[from + i] - shift] = 0.0;
    if (dithered & 1)
        for (int b = 0; b < bands; ++b) dither_gain[b][dithered] = 0.0;

    // Bin by bin, the dithered channels' values lie side by side.
    const std::int16_t* d = dither + 1;
    for (int i = 0; i < zeros; ++i, d += dithered) {
        const int k = empty[from + i] - shift;
        const audio_sample* const g = dither_gain[band_of[k]];
        const audio_sample scale = scale_table[env.exp[k]];
        int c = 0;
#if defined(__SSE2__)
        // Two channels at a time; converted whole, the values wait on no
        // earlier conversion.
        const __m128d sc = _mm_set1_pd(scale);
        for (; c + 2 <= dithered; c += 2) {
            std::int32_t two;
            std::memcpy(&two, d + c, sizeof two);
            const __m128i narrow = _mm_cvtsi32_si128(two);
            const __m128d v =
                _mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(narrow, narrow), 16));
            const __m128d r = _mm_mul_pd(_mm_mul_pd(_mm_load_pd(g + c), sc), v);
            _mm_storel_pd(dither_out[c] + k, r);
            _mm_storeh_pd(dither_out[c + 1] + k, r);
        }
#endif
        for (; c < dithered; ++c) dither_out[c][k] = g[c] * scale * d[c];
    }
    dither += zeros * dithered;
}

// Of bins 1..n-1, one whole chunk in every SAMPLED_CHUNKS: how many hold
// another code than the bin before (*changes) and how many were looked at
// (*bins). The rest is left out: this only estimates the share.
constexpr int SAMPLED_CHUNKS = 4;
void count_code_changes(const std::int8_t* codes, int n, int* changes, int* bins) {
#if defined(__SSE2__)
    for (int k = 1; k + CHUNK <= n; k += SAMPLED_CHUNKS * CHUNK) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + k));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + k - 1));
        const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before)));
        *changes += CHUNK - set_bits[same & 0xFF] - set_bits[same >> 8];
        *bins += CHUNK;
    }
#else
    for (int k = 1; k < n; ++k) *changes += codes[k] != codes[k - 1];
    *bins += n > 0 ? n - 1 : 0;
#endif
}

// The plain path mispredicts about once per change of code; below three
// changes in ten sampled bins it is as fast as the fast path or faster
// (measured on the blocks of the bundled demo stream, which sample at two
// to three in ten, against three to five in ten on streams encoded from
// varied signals).
constexpr int PLAIN_CHANGES = 3, PLAIN_BINS = 10;

}  // namespace

void dequantize_block(decoder_state* state, const block_targets& to) {
    const int nfchans = channel_count[state->acmod];
    int bins = 0, changes = 0;
    const auto count = [&](const channel_envelope& envelope, int start, int end) {
        count_code_changes(envelope.bap + start, end - start, &changes, &bins);
    };
    bool coupling_counted = false;
    for (int ch = 0; ch < nfchans; ++ch) {
        count(state->fbw_envelope[ch], 0, state->endmant[ch]);
        if ((state->chincpl >> ch) & 1 && !coupling_counted) {
            coupling_counted = true;
            count(state->cpl_envelope, state->cpl_start, state->cpl_end);
        }
    }
    if (PLAIN_BINS * changes < PLAIN_CHANGES * bins)
        dequantize_block_plain(state, to);
    else
        dequantize_block_fast(state, to);
}

namespace {
using steps_function = std::ptrdiff_t (*)(const segment*, int, int, const bit_cursor&,
                                          block_scratch&);

void dequantize_fast(decoder_state* state, const block_targets& to, steps_function steps) {
    const int nfchans = channel_count[state->acmod];

    // The block's runs of bins in bitstream order, their codes gathered.
    block_scratch scratch;
    segment segments[MAX_RUNS];
    int segment_count = 0;
    int bins = 0;
    const auto add = [&](const channel_envelope* envelope, int start, int end, audio_sample* out,
                         audio_sample gain, bool dither) {
        assert(start <= end && end <= BLOCK_SAMPLES);
        const int n = end - start;
        const int padded = (n + CHUNK - 1) / CHUNK * CHUNK;
        std::memcpy(scratch.codes + bins, envelope->bap + start, n);
        std::memset(scratch.codes + bins + n, GAP_CODE, padded - n);
        segments[segment_count++] = {envelope, start, end, bins, out, gain, dither};
        bins += padded;
    };
    bool coupling_added = false;
    for (int ch = 0; ch < nfchans; ++ch) {
        add(&state->fbw_envelope[ch], 0, state->endmant[ch], to.channel0 + BLOCK_SAMPLES * ch,
            to.gains[ch], to.dithflags[ch] != 0);
        if ((state->chincpl >> ch) & 1 && !coupling_added) {
            coupling_added = true;
            add(&state->cpl_envelope, state->cpl_start, state->cpl_end, nullptr, 0.0, false);
        }
    }
    if (state->lfeon) add(&state->lfe_envelope, 0, 7, to.lfe_out, to.lfe_gain, false);

    bit_cursor bits = bits_take(state);
    bits.pos = steps(segments, segment_count, bins, bits, scratch);

    const std::int16_t* d = dither_take(state);
    for (int i = 0; i < segment_count; ++i) {
        const segment& run = segments[i];
        if (run.out)
            scale_channel(run, scratch, d);
        else
            spread_coupling(state, run, scratch, to, d);
    }
    bits_give(state, bits);
    dither_give(state, d);
}

}  // namespace

bool wide_mantissa_steps_supported() {
#if defined(__x86_64__) && defined(__SSE2__)
    __builtin_cpu_init();  // in case this runs before the library's own constructors
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

void dequantize_block_fast(decoder_state* state, const block_targets& to) {
    dequantize_fast(state, to, state->wide_mantissa_steps ? wide_steps : baseline_steps);
}

void dequantize_block_fast_baseline(decoder_state* state, const block_targets& to) {
    dequantize_fast(state, to, baseline_steps);
}

}  // namespace ombrel
