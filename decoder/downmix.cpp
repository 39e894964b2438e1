// The block mix: sums, moves and copies that turn the stream's channel
// blocks into the delivered layout's blocks in place. All gains were already
// applied to the coefficients; only the bias is added here, once per sum.
#include <algorithm>

#include "decoder/mixing.h"

namespace ombrel {
namespace {

// Runs `mix` for every sample position. Each mix reads all the values of its
// position before writing any, so blocks may be read and written in one pass.
template <typename Mix>
inline void for_each_sample(Mix mix) {
    for (int k = 0; k < BLOCK_SAMPLES; ++k) mix(k);
}

inline void copy_block(audio_sample* to, const audio_sample* from) {
    std::copy(from, from + BLOCK_SAMPLES, to);
}

constexpr int pair(int chosen, int acmod) {
    return chosen * 8 + acmod;
}

}  // namespace

void mix_channels(audio_sample* blocks, int acmod, int flags, audio_sample bias,
                  audio_sample /*clev*/, audio_sample slev) {
    audio_sample* const b0 = blocks;
    audio_sample* const b1 = blocks + BLOCK_SAMPLES;
    audio_sample* const b2 = blocks + 2 * BLOCK_SAMPLES;
    audio_sample* const b3 = blocks + 3 * BLOCK_SAMPLES;
    audio_sample* const b4 = blocks + 4 * BLOCK_SAMPLES;
    const audio_sample b = bias;
    // With no surround in the mix the surround blocks are not read at all:
    // their contents need not even be numbers.
    const bool no_surround = slev == 0.0;

    switch (pair(flags & LAYOUT_MASK, acmod)) {
        case pair(LAYOUT_1_0, LAYOUT_DUAL):
        case pair(LAYOUT_1_0, LAYOUT_2_0):
            for_each_sample([=](int k) { b0[k] = b0[k] + b1[k] + b; });
            break;
        case pair(LAYOUT_1_0, LAYOUT_3_0):
            for_each_sample([=](int k) { b0[k] = b0[k] + b1[k] + b2[k] + b; });
            break;
        case pair(LAYOUT_1_0, LAYOUT_2_1):
            if (no_surround)
                for_each_sample([=](int k) { b0[k] = b0[k] + b1[k] + b; });
            else
                for_each_sample([=](int k) { b0[k] = b0[k] + b1[k] + b2[k] + b; });
            break;
        case pair(LAYOUT_1_0, LAYOUT_3_1):
            if (no_surround)
                for_each_sample([=](int k) { b0[k] = b0[k] + b1[k] + b2[k] + b; });
            else
                for_each_sample([=](int k) { b0[k] = b0[k] + b1[k] + b2[k] + b3[k] + b; });
            break;
        case pair(LAYOUT_1_0, LAYOUT_2_2):
            if (no_surround)
                for_each_sample([=](int k) { b0[k] = b0[k] + b1[k] + b; });
            else
                for_each_sample([=](int k) { b0[k] = b0[k] + b1[k] + b2[k] + b3[k] + b; });
            break;
        case pair(LAYOUT_1_0, LAYOUT_3_2):
            if (no_surround)
                for_each_sample([=](int k) { b0[k] = b0[k] + b1[k] + b2[k] + b; });
            else
                for_each_sample([=](int k) { b0[k] = b0[k] + b1[k] + b2[k] + b3[k] + b4[k] + b; });
            break;

        case pair(LAYOUT_2_0, LAYOUT_3_0):
        case pair(LAYOUT_SURROUND, LAYOUT_3_0):
            for_each_sample([=](int k) {
                const audio_sample l = b0[k], c = b1[k], r = b2[k];
                b0[k] = l + c + b;
                b1[k] = r + c + b;
            });
            break;
        case pair(LAYOUT_2_0, LAYOUT_2_1):
            if (no_surround) {
                for_each_sample([=](int k) {
                    b0[k] = b0[k] + b;
                    b1[k] = b1[k] + b;
                });
            } else {
                for_each_sample([=](int k) {
                    const audio_sample l = b0[k], r = b1[k], s = b2[k];
                    b0[k] = l + s + b;
                    b1[k] = r + s + b;
                });
            }
            break;
        case pair(LAYOUT_2_0, LAYOUT_3_1):
            if (no_surround) {
                for_each_sample([=](int k) {
                    const audio_sample l = b0[k], c = b1[k], r = b2[k];
                    b0[k] = l + c + b;
                    b1[k] = r + c + b;
                });
            } else {
                for_each_sample([=](int k) {
                    const audio_sample l = b0[k], c = b1[k], r = b2[k], s = b3[k];
                    b0[k] = l + c + s + b;
                    b1[k] = r + c + s + b;
                });
            }
            break;
        case pair(LAYOUT_2_0, LAYOUT_2_2):
            if (no_surround) {
                for_each_sample([=](int k) {
                    b0[k] = b0[k] + b;
                    b1[k] = b1[k] + b;
                });
            } else {
                for_each_sample([=](int k) {
                    b0[k] = b0[k] + b2[k] + b;
                    b1[k] = b1[k] + b3[k] + b;
                });
            }
            break;
        case pair(LAYOUT_2_0, LAYOUT_3_2):
            if (no_surround) {
                for_each_sample([=](int k) {
                    const audio_sample l = b0[k], c = b1[k], r = b2[k];
                    b0[k] = l + c + b;
                    b1[k] = r + c + b;
                });
            } else {
                for_each_sample([=](int k) {
                    const audio_sample l = b0[k], c = b1[k], r = b2[k];
                    b0[k] = l + c + b3[k] + b;
                    b1[k] = r + c + b4[k] + b;
                });
            }
            break;

        case pair(LAYOUT_3_0, LAYOUT_3_1):
            if (no_surround) {
                for_each_sample([=](int k) {
                    b0[k] = b0[k] + b;
                    b2[k] = b2[k] + b;
                });
            } else {
                for_each_sample([=](int k) {
                    const audio_sample s = b3[k];
                    b0[k] = b0[k] + s + b;
                    b2[k] = b2[k] + s + b;
                });
            }
            break;
        case pair(LAYOUT_3_0, LAYOUT_3_2):
            if (no_surround) {
                for_each_sample([=](int k) {
                    b0[k] = b0[k] + b;
                    b2[k] = b2[k] + b;
                });
            } else {
                for_each_sample([=](int k) {
                    b0[k] = b0[k] + b3[k] + b;
                    b2[k] = b2[k] + b4[k] + b;
                });
            }
            break;

        case pair(LAYOUT_2_1, LAYOUT_3_1):
        case pair(LAYOUT_2_2, LAYOUT_3_1):
            // S moves from the fourth block to the third; for 2/2 it also
            // stays in the fourth, feeding both surrounds.
            for_each_sample([=](int k) {
                const audio_sample l = b0[k], c = b1[k], r = b2[k];
                b0[k] = l + c + b;
                b1[k] = r + c + b;
            });
            copy_block(b2, b3);
            break;
        case pair(LAYOUT_2_1, LAYOUT_2_2):
            for_each_sample([=](int k) { b2[k] = b2[k] + b3[k] + b; });
            break;
        case pair(LAYOUT_2_1, LAYOUT_3_2):
            for_each_sample([=](int k) {
                const audio_sample l = b0[k], c = b1[k], r = b2[k], ls = b3[k], rs = b4[k];
                b0[k] = l + c + b;
                b1[k] = r + c + b;
                b2[k] = ls + rs + b;
            });
            break;
        case pair(LAYOUT_3_1, LAYOUT_3_2):
            for_each_sample([=](int k) { b3[k] = b3[k] + b4[k] + b; });
            break;

        case pair(LAYOUT_2_2, LAYOUT_2_1):
            copy_block(b3, b2);
            break;
        case pair(LAYOUT_2_2, LAYOUT_3_2):
            for_each_sample([=](int k) {
                const audio_sample l = b0[k], c = b1[k], r = b2[k];
                b0[k] = l + c + b;
                b1[k] = r + c + b;
            });
            copy_block(b2, b3);
            copy_block(b3, b4);
            break;
        case pair(LAYOUT_3_2, LAYOUT_3_1):
            copy_block(b4, b3);
            break;

        case pair(LAYOUT_SECOND, LAYOUT_DUAL):
            copy_block(b0, b1);
            break;
        case pair(LAYOUT_SURROUND, LAYOUT_1_0):
            copy_block(b1, b0);
            break;
        case pair(LAYOUT_SURROUND, LAYOUT_2_1):
            for_each_sample([=](int k) {
                const audio_sample l = b0[k], r = b1[k], s = b2[k];
                b0[k] = l - s + b;
                b1[k] = r + s + b;
            });
            break;
        case pair(LAYOUT_SURROUND, LAYOUT_3_1):
            for_each_sample([=](int k) {
                const audio_sample l = b0[k], c = b1[k], r = b2[k], s = b3[k];
                b0[k] = l + c - s + b;
                b1[k] = r + c + s + b;
            });
            break;
        case pair(LAYOUT_SURROUND, LAYOUT_2_2):
            for_each_sample([=](int k) {
                const audio_sample l = b0[k], r = b1[k], s = b2[k] + b3[k];
                b0[k] = l - s + b;
                b1[k] = r + s + b;
            });
            break;
        case pair(LAYOUT_SURROUND, LAYOUT_3_2):
            for_each_sample([=](int k) {
                const audio_sample l = b0[k], c = b1[k], r = b2[k], s = b3[k] + b4[k];
                b0[k] = l + c - s + b;
                b1[k] = r + c + s + b;
            });
            break;

        default:  // delivered as coded: nothing to mix
            break;
    }
}

}  // namespace ombrel
