// The block mix: sums, moves and copies that turn the stream's channel
// blocks into the delivered layout's blocks in place. All gains were already
// applied to the coefficients; only the bias is added here, once per sum.
// Each row of the mixing rules is compiled into a mixer of its own, so the
// sample loop holds only that row's additions.
#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "decoder/mix_rules.h"
#include "decoder/mixing.h"

namespace ombrel {
namespace {

// Sum of a term's channels, lowest first.
template <unsigned Channels>
inline audio_sample term_value(const audio_sample* v) {
    constexpr int last = std::bit_width(Channels) - 1;
    constexpr unsigned rest = Channels & ~(1u << last);
    if constexpr (rest == 0)
        return v[last];
    else
        return term_value<rest>(v) + v[last];
}

// Adds terms T onwards of delivered channel J of row R to `sum`, left to right.
template <int R, int J, bool Quiet, int T = 1>
inline audio_sample add_terms(audio_sample sum, const audio_sample* v) {
    constexpr mix_output out = mix_rules[R].outputs[J];
    if constexpr (T == out.count) {
        return sum;
    } else {
        constexpr mix_term term = out.terms[T];
        if constexpr (Quiet && term.optional) {
            return add_terms<R, J, Quiet, T + 1>(sum, v);
        } else {
            const audio_sample x = term_value<term.channels>(v);
            return add_terms<R, J, Quiet, T + 1>(term.negative ? sum - x : sum + x, v);
        }
    }
}

// Stream channels that the sums of row R read.
template <int R, bool Quiet>
constexpr unsigned channels_read() {
    unsigned read = 0;
    for (const mix_output& out : mix_rules[R].outputs)
        if (out.is_sum())
            for (int t = 0; t < out.count; ++t)
                if (!(Quiet && out.terms[t].optional)) read |= out.terms[t].channels;
    return read;
}

// Delivered channel J of row R at one sample position, when it is a sum.
template <int R, int J, bool Quiet>
inline void sum_value(audio_sample* sums, const audio_sample* v, audio_sample bias) {
    constexpr mix_output out = mix_rules[R].outputs[J];
    if constexpr (out.is_sum())
        sums[J] = add_terms<R, J, Quiet>(term_value<out.terms[0].channels>(v), v) + bias;
}

// Delivered channel J of row R, when it is a copy of another block.
template <int R, int J>
inline void copy_into_place(audio_sample* blocks) {
    constexpr mix_output out = mix_rules[R].outputs[J];
    if constexpr (out.count == 1 && out.source() != J) {
        const audio_sample* from = blocks + out.source() * BLOCK_SAMPLES;
        std::copy(from, from + BLOCK_SAMPLES, blocks + J * BLOCK_SAMPLES);
    }
}

template <int R, bool Quiet>
void mix_row_blocks(audio_sample* blocks, audio_sample bias) {
    constexpr const mix_rule& rule = mix_rules[R];
    constexpr unsigned read = channels_read<R, Quiet>();
    constexpr auto channels = std::make_integer_sequence<int, MIX_CHANNELS>{};
    if constexpr (read != 0) {
        for (int k = 0; k < BLOCK_SAMPLES; ++k) {
            // Every value of position k is read before any is written.
            audio_sample v[MIX_CHANNELS];
            audio_sample sums[MIX_CHANNELS];
            [&]<int... C>(std::integer_sequence<int, C...>) {
                ((read & (1u << C) ? void(v[C] = blocks[C * BLOCK_SAMPLES + k]) : void()), ...);
                (sum_value<R, C, Quiet>(sums, v, bias), ...);
                ((rule.outputs[C].is_sum() ? void(blocks[C * BLOCK_SAMPLES + k] = sums[C])
                                           : void()),
                 ...);
            }
            (channels);
        }
    }
    // Then the copies, in channel order.
    [&]<int... J>(std::integer_sequence<int, J...>) {
        (copy_into_place<R, J>(blocks), ...);
    }
    (channels);
}

using row_mixer = void (*)(audio_sample* blocks, audio_sample bias, bool quiet);

template <int R>
void mix_row_channels(audio_sample* blocks, audio_sample bias, bool quiet) {
    if constexpr (mix_rules[R].has_optional) {
        if (quiet) return mix_row_blocks<R, true>(blocks, bias);
    }
    mix_row_blocks<R, false>(blocks, bias);
}

constexpr auto row_mixers = []<std::size_t... R>(std::index_sequence<R...>) {
    return std::array<row_mixer, sizeof...(R)>{&mix_row_channels<int{R}>...};
}
(std::make_index_sequence<mix_rules.size()>{});

}  // namespace

void mix_channels(audio_sample* blocks, int acmod, int flags, audio_sample bias,
                  audio_sample /*clev*/, audio_sample slev) {
    const int row = find_mix_rule(flags, acmod);
    if (row < 0) return;
    // With no surround in the mix the surround blocks are not read at all:
    // their contents need not even be numbers.
    row_mixers[row](blocks, bias, slev == 0.0);
}

}  // namespace ombrel
