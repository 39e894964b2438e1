// Inverse MDCT of long (512-point) and short (2 x 256-point) blocks, with
// windowing and overlap-add against the channel's delay block, written once
// over the register type (see imdct.cpp and transform_avx2.cpp).
//
// Both sizes leave the delay in one format, entry n = -y[256 + n] of the
// block just transformed (no bias), so a channel may switch block length
// freely. Each post-rotation step yields four output samples by using the
// symmetries of the window and of the delayed half.
//
// The loops work on pairs of values that the scalar formulas give side by
// side (see simd.h): lane 0 and lane 1 of each half are the two formulas of
// that pair. Long blocks run one per lane (two or four at a time) or alone;
// short blocks one per register half, where a four-lane register carries two
// and each half runs exactly the operations of the two-lane code. Internal
// linkage throughout, as in fft_kernels.h.
#pragma once

#include "decoder/fft_order.h"
#include "decoder/simd.h"
#include "decoder/transform.h"

namespace ombrel {
namespace {

using namespace simd;

// Memory access per half: half h reads or writes at offset `at` of arrays[h].
template <typename V>
[[gnu::always_inline]] inline V load_halves(audio_sample* const* arrays, int at) {
    if constexpr (halves<V> == 1)
        return load(arrays[0] + at);
    else
        return join<V>(load(arrays[0] + at), load(arrays[1] + at));
}
template <typename V>
[[gnu::always_inline]] inline void store_halves(audio_sample* const* arrays, int at, V v) {
    if constexpr (halves<V> == 1) {
        store(arrays[0] + at, v);
    } else {
        store(arrays[0] + at, low_part(v));
        store(arrays[1] + at, high_part(v));
    }
}
// {arrays[h][i], arrays[h][j]} in half h.
template <typename V>
[[gnu::always_inline]] inline V pick_halves(audio_sample* const* arrays, int i, int j) {
    if constexpr (halves<V> == 1)
        return pair(arrays[0][i], arrays[0][j]);
    else
        return V{arrays[0][i], arrays[0][j], arrays[1][i], arrays[1][j]};
}
// Two doubles of a table, in every half.
template <typename V>
[[gnu::always_inline]] inline V table_pair(const audio_sample* p) {
    if constexpr (halves<V> == 1)
        return load(p);
    else
        return join<V>(load(p), load(p));
}
template <typename V>
[[gnu::always_inline]] inline V table_pair(const complex_value* p) {
    return table_pair<V>(&p->re);
}

// The blocks of one call, one per register half: their arrays, and the
// register of their biases (each in both lanes of its half).
template <typename V>
struct halves_of {
    audio_sample* data[halves<V>];
    audio_sample* delay[halves<V>];
    V bias;
    [[gnu::always_inline]] explicit halves_of(const transform_job* jobs) {
        for (int h = 0; h < halves<V>; ++h) {
            data[h] = jobs[h].data;
            delay[h] = jobs[h].delay;
        }
        if constexpr (halves<V> == 1)
            bias = splat<V>(jobs[0].bias);
        else
            bias = join<V>(splat(jobs[0].bias), splat(jobs[1].bias));
    }
};

// {c a + s b, c b - s a}: the rotation of the pair {a, b} by the table entry
// {c, s}.
inline v2d rotate(v2d ab, v2d cs) {
    return low_twice(cs) * ab + negate_high(high_twice(cs) * swap(ab));
}

// The long transform of one block.
template <auto Fft>
[[gnu::always_inline]] inline void long_single(const transform_job* job) {
    audio_sample* const data = job->data;
    audio_sample* const delay = job->delay;
    const audio_sample* w = kbd_window;
    complex_value z[128];

    // Pre-rotation into FFT order. Coefficients e, e + 1 and 254 - e,
    // 255 - e (e even) make the pairs {e, 255 - e} and {254 - e, e + 1} of
    // two positions, so each pair of loads serves both.
    for (int j = 0; j < 64; ++j) {
        const int e = 2 * j;
        const v2d x = load(data + e), y = load(data + 254 - e);
        const int i = fft_position[j], k = fft_position[127 - j];
        store(&z[i].re,
              rotate(__builtin_shufflevector(x, y, 0, 3), load(&pre_rotation_long[i].re)));
        store(&z[k].re,
              rotate(__builtin_shufflevector(y, x, 0, 3), load(&pre_rotation_long[k].re)));
    }

    Fft(z);

    const v2d b = splat(job->bias);
    for (int i = 0; i < 64; ++i) {
        const v2d cs = load(&post_rotation_long[i].re);
        const v2d sc = swap(cs);
        const v2d p = load(&z[i].re), q = load(&z[127 - i].re);
        const v2d re = low_halves(p, q), im = high_halves(p, q);
        // {u, v} = {c p.re + s p.im, s q.re + c q.im}
        const v2d uv = cs * re + sc * im;
        const v2d d = load(delay + 2 * i);
        const v2d wf = load(w + 2 * i);              // w[2i], w[2i + 1]
        const v2d wr = swap(load(w + 254 - 2 * i));  // w[255 - 2i], w[254 - 2i]
        // data[2i], data[2i + 1]
        store(data + 2 * i, (wr * d - negate_high(wf * uv)) + b);
        // data[255 - 2i], data[254 - 2i]
        store(data + 254 - 2 * i, swap((wf * d + negate_high(wr * uv)) + b));
        // delay[2i], delay[2i + 1] = {s p.re - c p.im, c q.re - s q.im}
        store(delay + 2 * i, sc * re - cs * im);
    }
}

// The short transform of one block per register half. The two 64-point
// transforms of a block run side by side: lane 0 of its half holds the even
// coefficients' transform, lane 1 the odd ones'.
template <typename V, auto Fft>
[[gnu::always_inline]] inline void short_by_halves(const transform_job* jobs) {
    const halves_of<V> blocks(jobs);
    audio_sample* const* data = blocks.data;
    audio_sample* const* delay = blocks.delay;
    const V bv = blocks.bias;
    const audio_sample* w = kbd_window;
    complex_lanes<V> z[64];

    for (int i = 0; i < 64; ++i) {
        const int e = fft_input_order[i];
        const double c = pre_rotation_short[i].re;
        const double s = pre_rotation_short[i].im;
        const V a = pick_halves<V>(data, e, e + 1);
        const V b = pick_halves<V>(data, 254 - e, 255 - e);
        z[i] = {c * a + s * b, c * b - s * a};
    }

    Fft(z);

    // The first transform and the old delay make all 256 outputs; the second
    // transform only becomes the new delay.
    for (int i = 0; i < 32; ++i) {
        const V cs = table_pair<V>(post_rotation_short + i);
        const V c = low_twice(cs), s = high_twice(cs);
        const int m = 63 - i;
        // {ai.re, am.re}, {ai.im, am.im} of the first transform, the same of
        // the second
        const V a_re = low_halves(z[i].re, z[m].re), a_im = low_halves(z[i].im, z[m].im);
        const V b_re = high_halves(z[i].re, z[m].re), b_im = high_halves(z[i].im, z[m].im);
        // {u0, u1} = {c ai.re + s ai.im, c am.re - s am.im}
        const V u01 = c * a_re + negate_high(s * a_im);
        // {u2, u3} = {s ai.re - c ai.im, s am.re + c am.im}
        const V u23 = s * a_re + negate_low(c * a_im);
        const V d01 = load_halves<V>(delay, 2 * i);              // d0, d1
        const V d23 = swap(load_halves<V>(delay, 126 - 2 * i));  // d2, d3
        const V wf = table_pair<V>(w + 2 * i);                   // w[2i], w[2i + 1]
        const V wr = swap(table_pair<V>(w + 254 - 2 * i));       // w[255 - 2i], w[254 - 2i]
        const V wf2 = table_pair<V>(w + 128 + 2 * i);            // w[128 + 2i], w[129 + 2i]
        const V wr2 = swap(table_pair<V>(w + 126 - 2 * i));      // w[127 - 2i], w[126 - 2i]

        // data[2i], data[2i + 1] and data[255 - 2i], data[254 - 2i]
        store_halves(data, 2 * i, (wr * d01 - wf * u01) + bv);
        store_halves(data, 254 - 2 * i, swap((wf * d01 + wr * u01) + bv));
        // data[128 + 2i], data[129 + 2i] and data[127 - 2i], data[126 - 2i]
        store_halves(data, 128 + 2 * i, (wf2 * u23 + wr2 * d23) + bv);
        store_halves(data, 126 - 2 * i, swap((wf2 * d23 - wr2 * u23) + bv));
        // delay[2i], delay[2i + 1] = {s bi.re - c bi.im, s bm.re + c bm.im}
        store_halves(delay, 2 * i, s * b_re + negate_low(c * b_im));
        // delay[127 - 2i], delay[126 - 2i] = {c bi.re + s bi.im, c bm.re - s bm.im}
        store_halves(delay, 126 - 2 * i, swap(c * b_re + negate_high(s * b_im)));
    }
}

// Long blocks, one per lane; each lane computes exactly what the long
// transform of one block computes. Blocks 2h and 2h + 1 meet in half h when
// the results are spread back to their blocks.
template <typename V, auto Fft>
[[gnu::always_inline]] inline void long_by_lanes(const transform_job* jobs) {
    constexpr int H = halves<V>;
    constexpr int L = 2 * H;
    audio_sample* even_data[H];
    audio_sample* odd_data[H];
    audio_sample* even_delay[H];
    audio_sample* odd_delay[H];
    audio_sample biases[L];
    for (int l = 0; l < L; ++l) biases[l] = jobs[l].bias;
    for (int h = 0; h < H; ++h) {
        even_data[h] = jobs[2 * h].data;
        odd_data[h] = jobs[2 * h + 1].data;
        even_delay[h] = jobs[2 * h].delay;
        odd_delay[h] = jobs[2 * h + 1].delay;
    }
    const audio_sample* w = kbd_window;
    complex_lanes<V> z[128];

    // Pre-rotation into FFT order, every lane's coefficient e in one register
    // and its 255 - e in another. Loading e, e + 1 and 254 - e, 255 - e (e
    // even) of every block and transposing them gives both for positions e
    // and 254 - e, with half the loads of picking lane by lane.
    const auto rotate_into = [&z](int i, V a, V b) {
        const double c = pre_rotation_long[i].re;
        const double s = pre_rotation_long[i].im;
        z[i] = {c * a + s * b, c * b - s * a};
    };
    for (int j = 0; j < 64; ++j) {
        const int e = 2 * j;
        const V x_even = load_halves<V>(even_data, e), x_odd = load_halves<V>(odd_data, e);
        const V y_even = load_halves<V>(even_data, 254 - e),
                y_odd = load_halves<V>(odd_data, 254 - e);
        const V a_e = low_halves(x_even, x_odd), b_far = high_halves(x_even, x_odd);
        const V a_far = low_halves(y_even, y_odd), b_e = high_halves(y_even, y_odd);
        rotate_into(fft_position[j], a_e, b_e);
        rotate_into(fft_position[127 - j], a_far, b_far);
    }

    Fft(z);

    V bias;
    std::memcpy(&bias, biases, sizeof bias);
    for (int i = 0; i < 64; ++i) {
        const double c = post_rotation_long[i].re;
        const double s = post_rotation_long[i].im;
        const complex_lanes<V> p = z[i];
        const complex_lanes<V> q = z[127 - i];
        // Every block's delay entries 2i and 2i + 1, lane by lane.
        const V delay_0 = load_halves<V>(even_delay, 2 * i);
        const V delay_1 = load_halves<V>(odd_delay, 2 * i);
        const V d0 = low_halves(delay_0, delay_1), d1 = high_halves(delay_0, delay_1);
        const double w0 = w[2 * i], w1 = w[2 * i + 1], w254 = w[254 - 2 * i], w255 = w[255 - 2 * i];

        const V u = c * p.re + s * p.im;
        const V v = s * q.re + c * q.im;
        const V out_0 = w255 * d0 - w0 * u + bias;    // data[2i]
        const V out_255 = w0 * d0 + w255 * u + bias;  // data[255 - 2i]
        const V new_0 = s * p.re - c * p.im;          // delay[2i]
        const V out_1 = w254 * d1 + w1 * v + bias;    // data[2i + 1]
        const V out_254 = w1 * d1 - w254 * v + bias;  // data[254 - 2i]
        const V new_1 = c * q.re - s * q.im;          // delay[2i + 1]

        store_halves(even_data, 2 * i, low_halves(out_0, out_1));
        store_halves(odd_data, 2 * i, high_halves(out_0, out_1));
        store_halves(even_data, 254 - 2 * i, low_halves(out_254, out_255));
        store_halves(odd_data, 254 - 2 * i, high_halves(out_254, out_255));
        store_halves(even_delay, 2 * i, low_halves(new_0, new_1));
        store_halves(odd_delay, 2 * i, high_halves(new_0, new_1));
    }
}

}  // namespace
}  // namespace ombrel
