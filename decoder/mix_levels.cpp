// Choice of the delivered layout and level, and the per-channel gains that
// fold the downmix coefficients into the dequantisation.
#include <array>
#include <cstdint>

#include "decoder/mix_rules.h"
#include "decoder/mixing.h"

namespace ombrel {
namespace {

// Delivered layout by requested layout (row) and stream coding mode (column).
constexpr std::array<std::array<std::int8_t, STREAM_LAYOUTS>, LAYOUT_SURROUND + 1>
    delivered_layout = {{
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
        {LAYOUT_DUAL, LAYOUT_SURROUND, LAYOUT_2_0, LAYOUT_SURROUND, LAYOUT_SURROUND,
         LAYOUT_SURROUND, LAYOUT_SURROUND, LAYOUT_SURROUND},
    }};

// Every layout the choice can deliver, surround-compatible stereo in place of
// stereo included, has its mixing rule.
static_assert([] {
    // Runs at compile time over every request and coding mode, so a table entry without a mixing
    // rule stops the build; choose_output_mode relies on this when it indexes mix_rules without
    // testing for -1.
    for (int requested = 0; requested <= LAYOUT_SURROUND; ++requested)
        for (int acmod = 0; acmod < STREAM_LAYOUTS; ++acmod) {
            const int chosen = delivered_layout[requested][acmod];
            if (find_mix_rule(chosen, acmod) < 0) return false;
            // choose_output_mode can turn stereo into surround-compatible stereo after the table
            // lookup, so that second layout needs a rule as well.
            if (chosen == LAYOUT_2_0 && find_mix_rule(LAYOUT_SURROUND, acmod) < 0) return false;
        }
    return true;
}());

}  // namespace

// Looks the layout up by request and coding mode, then scales *level in place by the factor of the
// rule for that pair. The scaling multiplies, so a second call on the same variable compounds it.
int choose_output_mode(int stream_layout, int flags, audio_sample* level, audio_sample clev,
                       audio_sample slev) {
    const int requested = flags & LAYOUT_MASK;
    // Larger codes would index past the last table row; *level is still untouched here.
    if (requested > LAYOUT_SURROUND) return -1;
    // Surround-encoded 2/0 is code 10, and 10 & 7 = 2 selects the plain 2/0 column.
    const int acmod = stream_layout & 7;
    int chosen = delivered_layout[requested][acmod];

    // Stereo from a surround-encoded 2/0 stream, or from 3/0 with the centre
    // at -3 dB, is delivered as surround-compatible stereo.
    if (chosen == LAYOUT_2_0 &&
        (stream_layout == LAYOUT_SURROUND || (stream_layout == LAYOUT_3_0 && clev == root_half)))
        chosen = LAYOUT_SURROUND;

    // Rows without a factor leave the level bit for bit as it was.
    if (flags & FLAG_ADJUST_LEVEL) {
        // Looked up after the surround substitution, so the factor belongs to the layout really
        // delivered. For 3/2 to stereo with clev = slev = 0.5 it is 1 / (1 + 0.5 + 0.5) = 0.5.
        const mix_rule& rule = mix_rules[find_mix_rule(chosen, acmod)];
        if (rule.level) *level *= rule.level(clev, slev);
    }
    return chosen;
}

// Turns the rule's symbolic gains into numbers. The rule's own level factor is not applied here,
// so `level` must already include it.
int mix_gains(audio_sample* coeff, int acmod, int flags, audio_sample level, audio_sample clev,
              audio_sample slev) {
    const int row = find_mix_rule(flags, acmod);
    // Leaves coeff unwritten.
    if (row < 0) return -1;
    const mix_rule& rule = mix_rules[row];

    const audio_sample g = level;
    const audio_sample h = g * root_half;
    const audio_sample c = clev;
    const audio_sample s = slev;
    // Some rows give gains for channels the stream lacks, so coeff needs room for all MIX_CHANNELS
    // entries whatever the coding mode.
    for (int ch = 0; ch < MIX_CHANNELS; ++ch) {
        switch (rule.gains[ch]) {
            case mix_gain::unset:
                // The caller's old value stays in coeff[ch].
                break;
            case mix_gain::zero:
                coeff[ch] = 0;
                break;
            case mix_gain::g:
                coeff[ch] = g;
                break;
            case mix_gain::half_g:
                // Two halves add up to g, so the dual-to-mono row needs no level factor.
                coeff[ch] = 0.5 * g;
                break;
            case mix_gain::h:
                coeff[ch] = h;
                break;
            case mix_gain::c_g:
                coeff[ch] = c * g;
                break;
            case mix_gain::two_c_h:
                // The centre counts once for each stereo side folded to mono; at c = 0.5 it weighs
                // the same as left and right.
                coeff[ch] = 2 * c * h;
                break;
            case mix_gain::s_g:
                coeff[ch] = s * g;
                break;
            case mix_gain::s_h:
                coeff[ch] = s * h;
                break;
        }
    }
    // For 3/0 to stereo, "L+C R+C" gives mask 7; a row of plain copies gives 0, which is distinct
    // from the failure value -1.
    return rule.summed;
}

}  // namespace ombrel
