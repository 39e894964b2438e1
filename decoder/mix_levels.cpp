// Choice of the delivered layout and level, and the per-channel gains that
// fold the downmix coefficients into the dequantisation.
#include <array>
#include <cstdint>

#include "decoder/mixing.h"

namespace ombrel {
namespace {

constexpr audio_sample root_half = 0.7071067811865476;  // nearest double to sqrt(1/2)
constexpr audio_sample root_two = 1.4142135623730951;   // nearest double to sqrt(2)
// 1.4142135623730951 - 1: the centre level above which L + cC outweighs the
// two surrounds folded into one (a different double from the factor below).
constexpr audio_sample surround_threshold = 0.41421356237309515;
// 1 / (1 + k / sqrt 2) for k = 1, 2, 3: the headroom of surround-compatible
// stereo with one, two or three channels folded into each side.
constexpr audio_sample surround_factor_1 = 0.585786437626905;
constexpr audio_sample surround_factor_2 = 0.4142135623730951;
constexpr audio_sample surround_factor_3 = 0.3203772410170407;

// Delivered layout by requested layout (row) and stream coding mode (column).
constexpr std::array<std::array<std::int8_t, 8>, 11> delivered_layout = {{
    {LAYOUT_DUAL, LAYOUT_SURROUND, LAYOUT_2_0, LAYOUT_2_0, LAYOUT_2_0, LAYOUT_2_0, LAYOUT_2_0,
     LAYOUT_2_0},
    {LAYOUT_1_0, LAYOUT_1_0, LAYOUT_1_0, LAYOUT_1_0, LAYOUT_1_0, LAYOUT_1_0, LAYOUT_1_0,
     LAYOUT_1_0},
    {LAYOUT_DUAL, LAYOUT_SURROUND, LAYOUT_2_0, LAYOUT_2_0, LAYOUT_2_0, LAYOUT_2_0, LAYOUT_2_0,
     LAYOUT_2_0},
    {LAYOUT_DUAL, LAYOUT_SURROUND, LAYOUT_2_0, LAYOUT_3_0, LAYOUT_2_0, LAYOUT_3_0, LAYOUT_2_0,
     LAYOUT_3_0},
    {LAYOUT_DUAL, LAYOUT_SURROUND, LAYOUT_2_0, LAYOUT_2_0, LAYOUT_2_1, LAYOUT_2_1, LAYOUT_2_1,
     LAYOUT_2_1},
    {LAYOUT_DUAL, LAYOUT_SURROUND, LAYOUT_2_0, LAYOUT_2_0, LAYOUT_2_1, LAYOUT_3_1, LAYOUT_2_1,
     LAYOUT_3_1},
    {LAYOUT_DUAL, LAYOUT_SURROUND, LAYOUT_2_0, LAYOUT_3_0, LAYOUT_2_2, LAYOUT_2_2, LAYOUT_2_2,
     LAYOUT_2_2},
    {LAYOUT_DUAL, LAYOUT_SURROUND, LAYOUT_2_0, LAYOUT_3_0, LAYOUT_2_2, LAYOUT_3_2, LAYOUT_2_2,
     LAYOUT_3_2},
    {LAYOUT_FIRST, LAYOUT_1_0, LAYOUT_1_0, LAYOUT_1_0, LAYOUT_1_0, LAYOUT_1_0, LAYOUT_1_0,
     LAYOUT_1_0},
    {LAYOUT_SECOND, LAYOUT_1_0, LAYOUT_1_0, LAYOUT_1_0, LAYOUT_1_0, LAYOUT_1_0, LAYOUT_1_0,
     LAYOUT_1_0},
    {LAYOUT_DUAL, LAYOUT_SURROUND, LAYOUT_2_0, LAYOUT_SURROUND, LAYOUT_SURROUND, LAYOUT_SURROUND,
     LAYOUT_SURROUND, LAYOUT_SURROUND},
}};

constexpr int pair(int chosen, int acmod) {
    return chosen * 8 + acmod;
}

// Reciprocal of the largest sum of gains (in units of the level) that the
// mix puts into one output channel; 1 where the level needs no change.
audio_sample level_factor(int chosen, int acmod, audio_sample c, audio_sample s) {
    switch (pair(chosen, acmod)) {
        case pair(LAYOUT_1_0, LAYOUT_2_0):
            return root_half;
        case pair(LAYOUT_1_0, LAYOUT_3_0):
            return root_half / (1 + c);
        case pair(LAYOUT_1_0, LAYOUT_2_1):
            return root_two / (2 + s);
        case pair(LAYOUT_1_0, LAYOUT_3_1):
            return root_half / (1 + c + 0.5 * s);
        case pair(LAYOUT_1_0, LAYOUT_2_2):
            return root_half / (1 + s);
        case pair(LAYOUT_1_0, LAYOUT_3_2):
            return root_half / (1 + c + s);
        case pair(LAYOUT_2_0, LAYOUT_3_0):
            return 1 / (1 + c);
        case pair(LAYOUT_2_0, LAYOUT_2_1):
            return 1 / (1 + root_half * s);
        case pair(LAYOUT_2_0, LAYOUT_3_1):
            return 1 / (1 + c + root_half * s);
        case pair(LAYOUT_2_0, LAYOUT_2_2):
            return 1 / (1 + s);
        case pair(LAYOUT_2_0, LAYOUT_3_2):
            return 1 / (1 + c + s);
        case pair(LAYOUT_3_0, LAYOUT_3_1):
            return 1 / (1 + root_half * s);
        case pair(LAYOUT_3_0, LAYOUT_3_2):
            return 1 / (1 + s);
        case pair(LAYOUT_2_1, LAYOUT_3_1):
            return 1 / (1 + c);
        case pair(LAYOUT_2_1, LAYOUT_2_2):
            return root_half;
        case pair(LAYOUT_2_1, LAYOUT_3_2):
            // Whichever is louder: L + cC, or the two surrounds in S.
            return c < surround_threshold ? root_half : 1 / (1 + c);
        case pair(LAYOUT_3_1, LAYOUT_3_2):
            return root_half;
        case pair(LAYOUT_2_2, LAYOUT_3_1):
            return 1 / (1 + c);
        case pair(LAYOUT_2_2, LAYOUT_3_2):
            return 1 / (1 + c);
        case pair(LAYOUT_SURROUND, LAYOUT_1_0):
            return root_two;
        case pair(LAYOUT_SURROUND, LAYOUT_3_0):
        case pair(LAYOUT_SURROUND, LAYOUT_2_1):
            return surround_factor_1;
        case pair(LAYOUT_SURROUND, LAYOUT_3_1):
        case pair(LAYOUT_SURROUND, LAYOUT_2_2):
            return surround_factor_2;
        case pair(LAYOUT_SURROUND, LAYOUT_3_2):
            return surround_factor_3;
        default:
            return 1;
    }
}

}  // namespace

int choose_output_mode(int stream_layout, int flags, audio_sample* level, audio_sample clev,
                       audio_sample slev) {
    const int requested = flags & LAYOUT_MASK;
    if (requested > LAYOUT_SURROUND) return -1;
    const int acmod = stream_layout & 7;
    int chosen = delivered_layout[requested][acmod];

    // Stereo from a surround-encoded 2/0 stream, or from 3/0 with the centre
    // at -3 dB, is delivered as surround-compatible stereo.
    if (chosen == LAYOUT_2_0 &&
        (stream_layout == LAYOUT_SURROUND || (stream_layout == LAYOUT_3_0 && clev == root_half)))
        chosen = LAYOUT_SURROUND;

    // A factor of exactly 1 leaves the level bit for bit as it was.
    if (flags & FLAG_ADJUST_LEVEL) *level *= level_factor(chosen, acmod, clev, slev);
    return chosen;
}

int mix_gains(audio_sample* coeff, int acmod, int flags, audio_sample level, audio_sample clev,
              audio_sample slev) {
    const int chosen = flags & LAYOUT_MASK;
    const int which = pair(chosen, acmod);
    if (which > pair(LAYOUT_SURROUND, LAYOUT_3_2)) return -1;

    const audio_sample g = level;
    const audio_sample h = g * root_half;
    const audio_sample c = clev;
    const audio_sample s = slev;
    auto set = [coeff](audio_sample a, audio_sample b, audio_sample x, audio_sample y,
                       audio_sample z) {
        coeff[0] = a;
        coeff[1] = b;
        coeff[2] = x;
        coeff[3] = y;
        coeff[4] = z;
    };

    if (chosen == acmod || which == pair(LAYOUT_SURROUND, LAYOUT_2_0)) {
        set(g, g, g, g, g);
        return 0;
    }

    switch (which) {
        case pair(LAYOUT_1_0, LAYOUT_DUAL):
            coeff[0] = 0.5 * g;
            coeff[1] = 0.5 * g;
            return 3;
        case pair(LAYOUT_1_0, LAYOUT_2_0):
            coeff[0] = h;
            coeff[1] = h;
            return 3;
        case pair(LAYOUT_1_0, LAYOUT_3_0):
            coeff[0] = h;
            coeff[1] = 2 * c * h;
            coeff[2] = h;
            return 7;
        case pair(LAYOUT_1_0, LAYOUT_2_1):
            coeff[0] = h;
            coeff[1] = h;
            coeff[2] = s * h;
            return 7;
        case pair(LAYOUT_1_0, LAYOUT_3_1):
            coeff[0] = h;
            coeff[1] = 2 * c * h;
            coeff[2] = h;
            coeff[3] = s * h;
            return 15;
        case pair(LAYOUT_1_0, LAYOUT_2_2):
            coeff[0] = h;
            coeff[1] = h;
            coeff[2] = s * h;
            coeff[3] = s * h;
            return 15;
        case pair(LAYOUT_1_0, LAYOUT_3_2):
            set(h, 2 * c * h, h, s * h, s * h);
            return 31;
        case pair(LAYOUT_2_0, LAYOUT_3_0):
            set(g, c * g, g, g, g);
            return 7;
        case pair(LAYOUT_2_0, LAYOUT_2_1):
            coeff[0] = g;
            coeff[1] = g;
            coeff[2] = s * h;
            return 7;
        case pair(LAYOUT_2_0, LAYOUT_3_1):
            coeff[0] = g;
            coeff[1] = c * g;
            coeff[2] = g;
            coeff[3] = s * h;
            return 15;
        case pair(LAYOUT_2_0, LAYOUT_2_2):
            coeff[0] = g;
            coeff[1] = g;
            coeff[2] = s * g;
            coeff[3] = s * g;
            return 15;
        case pair(LAYOUT_2_0, LAYOUT_3_2):
            set(g, c * g, g, s * g, s * g);
            return 31;
        case pair(LAYOUT_3_0, LAYOUT_3_1):
            coeff[0] = g;
            coeff[1] = g;
            coeff[2] = g;
            coeff[3] = s * h;
            return 13;
        case pair(LAYOUT_3_0, LAYOUT_3_2):
            set(g, g, g, s * g, s * g);
            return 29;
        case pair(LAYOUT_2_1, LAYOUT_3_1):
            set(g, c * g, g, g, g);
            return 7;
        case pair(LAYOUT_2_1, LAYOUT_2_2):
            coeff[0] = g;
            coeff[1] = g;
            coeff[2] = h;
            coeff[3] = h;
            return 12;
        case pair(LAYOUT_2_1, LAYOUT_3_2):
            set(g, c * g, g, h, h);
            return 31;
        case pair(LAYOUT_3_1, LAYOUT_3_2):
            set(g, g, g, h, h);
            return 24;
        case pair(LAYOUT_2_2, LAYOUT_2_1):
            coeff[0] = g;
            coeff[1] = g;
            coeff[2] = h;
            return 0;
        case pair(LAYOUT_2_2, LAYOUT_3_1):
            coeff[0] = g;
            coeff[1] = c * g;
            coeff[2] = g;
            coeff[3] = h;
            return 7;
        case pair(LAYOUT_2_2, LAYOUT_3_2):
            set(g, c * g, g, g, g);
            return 7;
        case pair(LAYOUT_3_2, LAYOUT_3_1):
            coeff[0] = g;
            coeff[1] = g;
            coeff[2] = g;
            coeff[3] = h;
            return 0;
        case pair(LAYOUT_FIRST, LAYOUT_DUAL):
            coeff[0] = g;
            coeff[1] = 0;
            return 0;
        case pair(LAYOUT_SECOND, LAYOUT_DUAL):
            coeff[0] = 0;
            coeff[1] = g;
            return 0;
        case pair(LAYOUT_SURROUND, LAYOUT_1_0):
            coeff[0] = h;
            return 0;
        case pair(LAYOUT_SURROUND, LAYOUT_3_0):
            set(g, h, g, g, g);
            return 7;
        case pair(LAYOUT_SURROUND, LAYOUT_2_1):
            coeff[0] = g;
            coeff[1] = g;
            coeff[2] = h;
            return 7;
        case pair(LAYOUT_SURROUND, LAYOUT_3_1):
            coeff[0] = g;
            coeff[1] = h;
            coeff[2] = g;
            coeff[3] = h;
            return 15;
        case pair(LAYOUT_SURROUND, LAYOUT_2_2):
            coeff[0] = g;
            coeff[1] = g;
            coeff[2] = h;
            coeff[3] = h;
            return 15;
        case pair(LAYOUT_SURROUND, LAYOUT_3_2):
            set(g, h, g, h, h);
            return 31;
        default:
            return -1;
    }
}

}  // namespace ombrel
