#include "output/sample_conversion.h"

#include <array>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombrel {
namespace {

// Which block feeds each slot of a WAV frame. WAV files order speakers
// front left, front right, front centre, LFE, back; the decoder delivers
// LFE first and then L, C, R, surrounds, so the centre and LFE move.
struct slot_order {
    std::uint8_t count;
    std::array<std::uint8_t, 6> block;
};

constexpr std::array<slot_order, 27> SLOT_ORDERS = {{
    {2, {0, 1}},              // 0 1+1
    {1, {0}},                 // 1 mono
    {2, {0, 1}},              // 2 stereo
    {3, {0, 2, 1}},           // 3 L C R -> L R C
    {3, {0, 1, 2}},           // 4 L R S
    {4, {0, 2, 1, 3}},        // 5 L C R S -> L R C S
    {4, {0, 1, 2, 3}},        // 6 L R LS RS
    {5, {0, 2, 1, 3, 4}},     // 7 L C R LS RS -> L R C LS RS
    {1, {0}},                 // 8 first channel
    {1, {0}},                 // 9 second channel
    {2, {0, 1}},              // 10 surround-compatible stereo
    {0, {}},                  // 11 unused code
    {0, {}},                  // 12 unused code
    {0, {}},                  // 13 unused code
    {0, {}},                  // 14 unused code
    {0, {}},                  // 15 unused code
    {3, {1, 2, 0}},           // 16 1+1 + LFE
    {2, {1, 0}},              // 17 mono + LFE
    {3, {1, 2, 0}},           // 18 stereo + LFE
    {4, {1, 3, 2, 0}},        // 19 3/0 + LFE
    {4, {1, 2, 0, 3}},        // 20 2/1 + LFE
    {5, {1, 3, 2, 0, 4}},     // 21 3/1 + LFE
    {5, {1, 2, 0, 3, 4}},     // 22 2/2 + LFE
    {6, {1, 3, 2, 0, 4, 5}},  // 23 3/2 + LFE
    {2, {1, 0}},              // 24 first channel + LFE
    {2, {1, 0}},              // 25 second channel + LFE
    {3, {1, 2, 0}},           // 26 surround-compatible + LFE
}};

// The channel count is a template argument so that the inner loop is
// unrolled and the per-sample work has no branches.
template <int C>
void interleave_plain(const audio_sample* in, std::int16_t* out,
                      const std::array<std::uint8_t, 6>& block) {
    for (int s = 0; s < C; ++s) {
        const audio_sample* channel = in + block[s] * BLOCK_SAMPLES;
        for (int k = 0; k < BLOCK_SAMPLES; ++k) out[k * C + s] = convert_sample(channel[k]);
    }
}

#if defined(__SSE2__)

// Eight samples of one channel at a time. cvtpd2ps rounds to nearest as the
// plain conversion does, and the signed pack saturates the differences at
// both ends, as convert_sample clamps. Only a negative float's pattern, a
// large negative integer, could overflow the subtraction: it is made 0
// first, which gives -32768 as any pattern below 256.0 does.
constexpr int LANES = 8;

[[gnu::always_inline]] inline __m128i biased_differences(__m128 v) {
    const __m128i bits = _mm_castps_si128(v);
    const __m128i non_negative = _mm_andnot_si128(_mm_srai_epi32(bits, 31), bits);
    return _mm_sub_epi32(non_negative, _mm_set1_epi32(BIASED_ZERO_BITS));
}

[[gnu::always_inline]] inline __m128 round_four(const audio_sample* p) {
    return _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(p)), _mm_cvtpd_ps(_mm_loadu_pd(p + 2)));
}

[[gnu::always_inline]] inline __m128i convert_eight(const audio_sample* p) {
    return _mm_packs_epi32(biased_differences(round_four(p)),
                           biased_differences(round_four(p + 4)));
}

[[gnu::always_inline]] inline void store(std::int16_t* out, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}

// Three vectors of four 32-bit units (p, q, r) to the twelve units
// p0 q0 r0 p1 | q1 r1 p2 q2 | r2 p3 q3 r3.
[[gnu::always_inline]] inline void store_three_way(std::int16_t* out, __m128i p, __m128i q,
                                                   __m128i r) {
    const auto f = [](__m128i x) { return _mm_castsi128_ps(x); };
    const __m128 pr = _mm_shuffle_ps(f(p), f(r), _MM_SHUFFLE(1, 0, 1, 0));  // p0 p1 r0 r1
    const __m128 first = _mm_shuffle_ps(f(_mm_unpacklo_epi32(p, q)), pr, _MM_SHUFFLE(1, 2, 1, 0));
    const __m128 second = _mm_shuffle_ps(f(_mm_unpacklo_epi32(q, r)), f(_mm_unpackhi_epi32(p, q)),
                                         _MM_SHUFFLE(1, 0, 3, 2));
    const __m128 third = _mm_shuffle_ps(f(_mm_unpackhi_epi32(r, p)), f(_mm_unpackhi_epi32(q, r)),
                                        _MM_SHUFFLE(3, 2, 3, 0));
    store(out, _mm_castps_si128(first));
    store(out + 8, _mm_castps_si128(second));
    store(out + 16, _mm_castps_si128(third));
}

// Four channels' eight samples as eight 64-bit frames, two per register.
[[gnu::always_inline]] inline void four_channel_frames(__m128i a, __m128i b, __m128i c, __m128i d,
                                                       __m128i (&f)[4]) {
    const __m128i lo_ab = _mm_unpacklo_epi16(a, b);
    const __m128i hi_ab = _mm_unpackhi_epi16(a, b);
    const __m128i lo_cd = _mm_unpacklo_epi16(c, d);
    const __m128i hi_cd = _mm_unpackhi_epi16(c, d);
    f[0] = _mm_unpacklo_epi32(lo_ab, lo_cd);
    f[1] = _mm_unpackhi_epi32(lo_ab, lo_cd);
    f[2] = _mm_unpacklo_epi32(hi_ab, hi_cd);
    f[3] = _mm_unpackhi_epi32(hi_ab, hi_cd);
}

// The 64-bit frame j (0 to 7) of four_channel_frames at out.
[[gnu::always_inline]] inline void store_frame(std::int16_t* out, const __m128i (&f)[4], int j) {
    const __m128i pair = f[j >> 1];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     (j & 1) ? _mm_unpackhi_epi64(pair, pair) : pair);
}

// Frames J of four_channel_frames, each followed by lane J of fifth.
template <int... J>
[[gnu::always_inline]] inline void store_five_channel_frames(std::int16_t* out,
                                                             const __m128i (&f)[4], __m128i fifth,
                                                             std::integer_sequence<int, J...>) {
    ((store_frame(out + 5 * J, f, J),
      out[5 * J + 4] = static_cast<std::int16_t>(_mm_extract_epi16(fifth, J))),
     ...);
}

// Frames are built in registers, LANES at a time. Three channels go out as
// four-value frames whose last value the next frame overwrites (the very
// last frame of the block is written short); five as a four-value frame and
// the fifth value after it.
template <int C>
void interleave(const audio_sample* in, std::int16_t* out,
                const std::array<std::uint8_t, 6>& block) {
    const audio_sample* ch[C];
#pragma GCC unroll 6
    for (int s = 0; s < C; ++s) ch[s] = in + block[s] * BLOCK_SAMPLES;
    for (int k = 0; k < BLOCK_SAMPLES; k += LANES, out += C * LANES) {
        __m128i v[C];
#pragma GCC unroll 6
        for (int s = 0; s < C; ++s) v[s] = convert_eight(ch[s] + k);
        if constexpr (C == 1) {
            store(out, v[0]);
        } else if constexpr (C == 2) {
            store(out, _mm_unpacklo_epi16(v[0], v[1]));
            store(out + 8, _mm_unpackhi_epi16(v[0], v[1]));
        } else if constexpr (C == 3) {
            __m128i f[4];
            four_channel_frames(v[0], v[1], v[2], v[2], f);
            for (int j = 0; j < LANES - 1; ++j) store_frame(out + 3 * j, f, j);
            if (k + LANES < BLOCK_SAMPLES) {
                store_frame(out + 3 * (LANES - 1), f, LANES - 1);
            } else {
                for (int s = 0; s < C; ++s)
                    out[3 * (LANES - 1) + s] =
                        static_cast<std::int16_t>(_mm_extract_epi16(v[s], 7));
            }
        } else if constexpr (C == 4) {
            __m128i f[4];
            four_channel_frames(v[0], v[1], v[2], v[3], f);
            for (int i = 0; i < 4; ++i) store(out + 8 * i, f[i]);
        } else if constexpr (C == 5) {
            __m128i f[4];
            four_channel_frames(v[0], v[1], v[2], v[3], f);
            store_five_channel_frames(out, f, v[4], std::make_integer_sequence<int, LANES>{});
        } else {
            // Pairs of channels as 32-bit units, then three of those per frame.
            store_three_way(out, _mm_unpacklo_epi16(v[0], v[1]), _mm_unpacklo_epi16(v[2], v[3]),
                            _mm_unpacklo_epi16(v[4], v[5]));
            store_three_way(out + 24, _mm_unpackhi_epi16(v[0], v[1]),
                            _mm_unpackhi_epi16(v[2], v[3]), _mm_unpackhi_epi16(v[4], v[5]));
        }
    }
}

#else

template <int C>
void interleave(const audio_sample* in, std::int16_t* out,
                const std::array<std::uint8_t, 6>& block) {
    interleave_plain<C>(in, out, block);
}

#endif

using interleaver = void (*)(const audio_sample*, std::int16_t*,
                             const std::array<std::uint8_t, 6>&);

void pack_with(const audio_sample* in, std::int16_t* out, int flags,
               const interleaver (&by_count)[7]) {
    if (flags < 0 || flags >= static_cast<int>(SLOT_ORDERS.size())) return;
    const slot_order& order = SLOT_ORDERS[flags];
    if (order.count > 0) by_count[order.count](in, out, order.block);
}

// By channel count, 1 to 6.
constexpr interleaver FAST[7] = {nullptr,       interleave<1>, interleave<2>, interleave<3>,
                                 interleave<4>, interleave<5>, interleave<6>};
constexpr interleaver PLAIN[7] = {nullptr,
                                  interleave_plain<1>,
                                  interleave_plain<2>,
                                  interleave_plain<3>,
                                  interleave_plain<4>,
                                  interleave_plain<5>,
                                  interleave_plain<6>};

}  // namespace

int wav_channel_count(int flags) {
    if (flags < 0 || flags >= static_cast<int>(SLOT_ORDERS.size())) return 0;
    return SLOT_ORDERS[flags].count;
}

void pack_wav_frames(const audio_sample* in, std::int16_t* out, int flags) {
    pack_with(in, out, flags, FAST);
}

void pack_wav_frames_plain(const audio_sample* in, std::int16_t* out, int flags) {
    pack_with(in, out, flags, PLAIN);
}

void pack_stereo_frames(const audio_sample* in, std::int16_t* out) {
    interleave<2>(in, out, SLOT_ORDERS[LAYOUT_2_0].block);
}

void pack_programme_frames(const audio_sample* in, std::int16_t* out, int channels) {
    for (int ch = 0; ch < channels; ++ch)
        for (int k = 0; k < BLOCK_SAMPLES; ++k)
            out[k * channels + ch] = convert_sample(in[ch * BLOCK_SAMPLES + k]);
}

void swap_sample_bytes(std::int16_t* samples, int channels) {
    const int n = channels * BLOCK_SAMPLES;
    for (int i = 0; i < n; ++i) {
        const auto u = static_cast<std::uint16_t>(samples[i]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>((u << 8) | (u >> 8)));
    }
}

}  // namespace ombrel
