// The mixing rules: one row per (delivered layout, stream layout) pair. A row
// says what gain each stream channel gets, how each delivered channel is
// formed from the stream's channels, and how the level is adjusted. The gains
// (mix_gains), the block mix (mix_channels), its inverse on the overlap
// blocks (restore_delay_layout) and the mask of channels that the mix sums
// are all read from the row, so a new layout is one new row.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

#include "decoder/decoder.h"
#include "decoder/mixing.h"
#include "decoder/tables.h"

namespace ombrel {

// Stream layouts a rule can start from: the coding modes 0..7.
inline constexpr int STREAM_LAYOUTS = 8;

// Names of the stream's channels in block order, as the formulas use them.
inline constexpr std::array<std::array<std::string_view, MIX_CHANNELS>, STREAM_LAYOUTS>
    stream_channel_names = {{
        {"Ch1", "Ch2"},
        {"C"},
        {"L", "R"},
        {"L", "C", "R"},
        {"L", "R", "S"},
        {"L", "C", "R", "S"},
        {"L", "R", "LS", "RS"},
        {"L", "C", "R", "LS", "RS"},
    }};

// The gain of one stream channel, from the level g, h = g * root_half, the
// centre mix level c and the surround mix level s.
enum class mix_gain : std::uint8_t {
    unset,  // not written: the stream has no such channel
    zero,
    g,
    half_g,   // 0.5 * g
    h,        // g * root_half
    c_g,      // c * g
    two_c_h,  // 2 * c * h
    s_g,      // s * g
    s_h,      // s * h
};

// One term of a delivered channel: the stream channels in `channels`, added
// together lowest first when there are several.
struct mix_term {
    std::uint8_t channels = 0;
    bool negative = false;  // subtracted from what comes before
    bool optional = false;  // left out (and not read) when the surround level is 0
};

// A delivered channel. One term is a plain copy of that stream channel's
// block (nothing at all when it is already in place); several terms are a
// sum, taken left to right, to which the mix adds the bias once.
struct mix_output {
    std::array<mix_term, MIX_CHANNELS> terms{};
    int count = 0;

    constexpr bool is_sum() const { return count > 1; }
    // The stream channel whose place this channel takes: its overlap goes
    // back there when the stream layout is restored.
    constexpr int source() const { return std::countr_zero(unsigned{terms[0].channels}); }
};

// Level factor under FLAG_ADJUST_LEVEL from the centre and surround levels.
using mix_level_rule = audio_sample (*)(audio_sample c, audio_sample s);

struct mix_rule {
    int delivered = 0;  // layout code 0..10
    int stream = 0;     // coding mode 0..7
    std::array<mix_gain, MIX_CHANNELS> gains{};
    std::array<mix_output, MIX_CHANNELS> outputs{};  // channel_count[delivered] of them
    mix_level_rule level = nullptr;                  // none: the level stays as it is
    // Stream channels the mix adds to others. The block output transforms
    // them without the bias, since the mix adds it once to each sum; every
    // other channel carries the bias from its transform.
    int summed = 0;
    bool has_optional = false;  // some term depends on the surround level
};

namespace mix_rule_parsing {

// Not constexpr: reaching it while a row is built stops the compilation.
void malformed_mix_rule(const char* why);

constexpr bool is_separator(char c) {
    return c == '+' || c == '-' || c == '(' || c == ')' || c == '[' || c == ']' || c == ' ';
}

constexpr int channel_index(std::string_view name, int stream) {
    for (int i = 0; i < MIX_CHANNELS; ++i)
        if (!name.empty() && stream_channel_names[stream][i] == name) return i;
    malformed_mix_rule("unknown channel name");
    return 0;
}

// One delivered channel: terms joined by + or -; a term is a channel name,
// a group "(LS+RS)" summed before it joins, or either in [ ] when it is left
// out at surround level 0.
constexpr mix_output parse_output(std::string_view text, int stream) {
    mix_output out;
    std::size_t at = 0;
    auto peek = [&] { return at < text.size() ? text[at] : '\0'; };
    auto expect = [&](char c) {
        if (peek() != c) malformed_mix_rule("unbalanced ( ) or [ ]");
        ++at;
    };
    auto name = [&] {
        const std::size_t from = at;
        while (at < text.size() && !is_separator(text[at])) ++at;
        return channel_index(text.substr(from, at - from), stream);
    };
    bool negative = false;
    for (;;) {
        mix_term term;
        term.negative = negative;
        term.optional = peek() == '[';
        if (term.optional) ++at;
        const bool group = peek() == '(';
        if (group) ++at;
        int last = -1;
        for (;;) {
            const int ch = name();
            if (ch <= last) malformed_mix_rule("a group names its channels in block order");
            last = ch;
            term.channels |= 1u << ch;
            if (!group || peek() != '+') break;
            ++at;
        }
        if (group) expect(')');
        if (term.optional) expect(']');
        if (out.count == MIX_CHANNELS) malformed_mix_rule("too many terms");
        out.terms[out.count++] = term;
        if (at == text.size()) break;
        if (peek() != '+' && peek() != '-') malformed_mix_rule("terms are joined by + or -");
        negative = peek() == '-';
        ++at;
    }
    const mix_term& first = out.terms[0];
    if (first.negative || first.optional) malformed_mix_rule("a channel starts with a plain term");
    if (!out.is_sum() && std::popcount(unsigned{first.channels}) != 1)
        malformed_mix_rule("a copy names one channel");
    return out;
}

}  // namespace mix_rule_parsing

// Builds a row from `formulas`: one formula per delivered channel, separated
// by spaces, over the stream channel names above.
constexpr mix_rule mix_row(int delivered, int stream, std::array<mix_gain, MIX_CHANNELS> gains,
                           std::string_view formulas, mix_level_rule level) {
    using mix_rule_parsing::malformed_mix_rule;
    mix_rule rule;
    rule.delivered = delivered;
    rule.stream = stream;
    rule.gains = gains;
    rule.level = level;

    int count = 0;
    std::size_t at = 0;
    while (at < formulas.size()) {
        std::size_t end = formulas.find(' ', at);
        if (end == std::string_view::npos) end = formulas.size();
        if (count == MIX_CHANNELS) malformed_mix_rule("too many delivered channels");
        rule.outputs[count++] =
            mix_rule_parsing::parse_output(formulas.substr(at, end - at), stream);
        at = end + 1;
    }
    if (count != channel_count[delivered]) malformed_mix_rule("one formula per delivered channel");

    // Sums run first, in one pass that reads every value of a sample position
    // before writing it; copies follow in channel order and must read blocks
    // that nothing before them has written.
    unsigned written = 0;
    for (int j = 0; j < count; ++j) {
        const mix_output& out = rule.outputs[j];
        for (int t = 0; t < out.count; ++t) {
            if (out.is_sum()) rule.summed |= out.terms[t].channels;
            rule.has_optional |= out.terms[t].optional;
        }
        if (out.is_sum()) written |= 1u << j;
    }
    for (int j = 0; j < count; ++j) {
        const mix_output& out = rule.outputs[j];
        if (out.is_sum() || out.source() == j) continue;
        if (written & (1u << out.source())) malformed_mix_rule("a copy reads a written block");
        written |= 1u << j;
    }
    // Folds are undone on the overlap by moving each delivered channel back to
    // its source, last channel first, so the sources must come in order.
    if (count < channel_count[stream])
        for (int j = 0; j < count; ++j)
            if (rule.outputs[j].source() < j ||
                (j > 0 && rule.outputs[j].source() <= rule.outputs[j - 1].source()))
                malformed_mix_rule("a fold keeps its channels in stream order");
    return rule;
}

// The stream layout delivered as it is: every channel keeps its block.
constexpr mix_rule same_layout_row(int stream) {
    mix_rule rule;
    rule.delivered = stream;
    rule.stream = stream;
    rule.gains.fill(mix_gain::g);
    for (int j = 0; j < channel_count[stream]; ++j) {
        rule.outputs[j].terms[0].channels = static_cast<std::uint8_t>(1u << j);
        rule.outputs[j].count = 1;
    }
    return rule;
}

inline constexpr audio_sample root_two = 2 * root_half;  // nearest double to sqrt(2), exactly
// 1 / (1 + k * root_half) for k = 1, 2, 3: the headroom of surround-compatible
// stereo with one, two or three channels folded into each side.
inline constexpr audio_sample surround_headroom_1 = 1 / (1 + 1 * root_half);
inline constexpr audio_sample surround_headroom_2 = 1 / (1 + 2 * root_half);
inline constexpr audio_sample surround_headroom_3 = 1 / (1 + 3 * root_half);
// root_two - 1: the centre level above which L + cC outweighs the two
// surrounds folded into one.
inline constexpr audio_sample centre_threshold = root_two - 1;

inline constexpr auto mix_rules = [] {
    using enum mix_gain;
    return std::array{
        same_layout_row(LAYOUT_DUAL),
        same_layout_row(LAYOUT_1_0),
        same_layout_row(LAYOUT_2_0),
        same_layout_row(LAYOUT_3_0),
        same_layout_row(LAYOUT_2_1),
        same_layout_row(LAYOUT_3_1),
        same_layout_row(LAYOUT_2_2),
        same_layout_row(LAYOUT_3_2),

        mix_row(LAYOUT_1_0, LAYOUT_DUAL, {half_g, half_g}, "Ch1+Ch2", nullptr),
        mix_row(LAYOUT_1_0, LAYOUT_2_0, {h, h}, "L+R", [](auto, auto) { return root_half; }),
        mix_row(LAYOUT_1_0, LAYOUT_3_0, {h, two_c_h, h}, "L+C+R",
                [](auto c, auto) { return root_half / (1 + c); }),
        mix_row(LAYOUT_1_0, LAYOUT_2_1, {h, h, s_h}, "L+R+[S]",
                [](auto, auto s) { return root_two / (2 + s); }),
        mix_row(LAYOUT_1_0, LAYOUT_3_1, {h, two_c_h, h, s_h}, "L+C+R+[S]",
                [](auto c, auto s) { return root_half / (1 + c + 0.5 * s); }),
        mix_row(LAYOUT_1_0, LAYOUT_2_2, {h, h, s_h, s_h}, "L+R+[LS]+[RS]",
                [](auto, auto s) { return root_half / (1 + s); }),
        mix_row(LAYOUT_1_0, LAYOUT_3_2, {h, two_c_h, h, s_h, s_h}, "L+C+R+[LS]+[RS]",
                [](auto c, auto s) { return root_half / (1 + c + s); }),

        // 3/0 keeps gains for channels it lacks: they multiply nothing.
        mix_row(LAYOUT_2_0, LAYOUT_3_0, {g, c_g, g, g, g}, "L+C R+C",
                [](auto c, auto) { return 1 / (1 + c); }),
        mix_row(LAYOUT_2_0, LAYOUT_2_1, {g, g, s_h}, "L+[S] R+[S]",
                [](auto, auto s) { return 1 / (1 + root_half * s); }),
        mix_row(LAYOUT_2_0, LAYOUT_3_1, {g, c_g, g, s_h}, "L+C+[S] R+C+[S]",
                [](auto c, auto s) { return 1 / (1 + c + root_half * s); }),
        mix_row(LAYOUT_2_0, LAYOUT_2_2, {g, g, s_g, s_g}, "L+[LS] R+[RS]",
                [](auto, auto s) { return 1 / (1 + s); }),
        mix_row(LAYOUT_2_0, LAYOUT_3_2, {g, c_g, g, s_g, s_g}, "L+C+[LS] R+C+[RS]",
                [](auto c, auto s) { return 1 / (1 + c + s); }),

        mix_row(LAYOUT_3_0, LAYOUT_3_1, {g, g, g, s_h}, "L+[S] C R+[S]",
                [](auto, auto s) { return 1 / (1 + root_half * s); }),
        mix_row(LAYOUT_3_0, LAYOUT_3_2, {g, g, g, s_g, s_g}, "L+[LS] C R+[RS]",
                [](auto, auto s) { return 1 / (1 + s); }),

        mix_row(LAYOUT_2_1, LAYOUT_3_1, {g, c_g, g, g, g}, "L+C R+C S",
                [](auto c, auto) { return 1 / (1 + c); }),
        mix_row(LAYOUT_2_1, LAYOUT_2_2, {g, g, h, h}, "L R LS+RS",
                [](auto, auto) { return root_half; }),
        // Whichever is louder: L + cC, or the two surrounds in S.
        mix_row(LAYOUT_2_1, LAYOUT_3_2, {g, c_g, g, h, h}, "L+C R+C LS+RS",
                [](auto c, auto) { return c < centre_threshold ? root_half : 1 / (1 + c); }),
        mix_row(LAYOUT_3_1, LAYOUT_3_2, {g, g, g, h, h}, "L C R LS+RS",
                [](auto, auto) { return root_half; }),

        mix_row(LAYOUT_2_2, LAYOUT_2_1, {g, g, h}, "L R S S", nullptr),
        mix_row(LAYOUT_2_2, LAYOUT_3_1, {g, c_g, g, h}, "L+C R+C S S",
                [](auto c, auto) { return 1 / (1 + c); }),
        mix_row(LAYOUT_2_2, LAYOUT_3_2, {g, c_g, g, g, g}, "L+C R+C LS RS",
                [](auto c, auto) { return 1 / (1 + c); }),
        mix_row(LAYOUT_3_2, LAYOUT_3_1, {g, g, g, h}, "L C R S S", nullptr),

        mix_row(LAYOUT_FIRST, LAYOUT_DUAL, {g, zero}, "Ch1", nullptr),
        mix_row(LAYOUT_SECOND, LAYOUT_DUAL, {zero, g}, "Ch2", nullptr),

        // The centre's root_half on each side is undone by the level.
        mix_row(LAYOUT_SURROUND, LAYOUT_1_0, {h}, "C C", [](auto, auto) { return root_two; }),
        // Already surround encoded.
        mix_row(LAYOUT_SURROUND, LAYOUT_2_0, {g, g, g, g, g}, "L R", nullptr),
        mix_row(LAYOUT_SURROUND, LAYOUT_3_0, {g, h, g, g, g}, "L+C R+C",
                [](auto, auto) { return surround_headroom_1; }),
        mix_row(LAYOUT_SURROUND, LAYOUT_2_1, {g, g, h}, "L-S R+S",
                [](auto, auto) { return surround_headroom_1; }),
        mix_row(LAYOUT_SURROUND, LAYOUT_3_1, {g, h, g, h}, "L+C-S R+C+S",
                [](auto, auto) { return surround_headroom_2; }),
        mix_row(LAYOUT_SURROUND, LAYOUT_2_2, {g, g, h, h}, "L-(LS+RS) R+(LS+RS)",
                [](auto, auto) { return surround_headroom_2; }),
        mix_row(LAYOUT_SURROUND, LAYOUT_3_2, {g, h, g, h, h}, "L+C-(LS+RS) R+C+(LS+RS)",
                [](auto, auto) { return surround_headroom_3; }),
    };
}();

// Row number by delivered layout and stream layout, -1 where there is none.
inline constexpr auto mix_rule_index = [] {
    std::array<std::array<std::int8_t, STREAM_LAYOUTS>, LAYOUT_SURROUND + 1> index{};
    for (auto& row : index) row.fill(-1);
    for (std::size_t i = 0; i < mix_rules.size(); ++i) {
        std::int8_t& at = index[mix_rules[i].delivered][mix_rules[i].stream];
        if (at >= 0) mix_rule_parsing::malformed_mix_rule("two rows for one pair");
        at = static_cast<std::int8_t>(i);
    }
    return index;
}();

// The row for the layout of `flags` delivered from coding mode `acmod`, or -1.
constexpr int find_mix_rule(int flags, int acmod) {
    const int delivered = flags & LAYOUT_MASK;
    if (delivered > LAYOUT_SURROUND || acmod < 0 || acmod >= STREAM_LAYOUTS) return -1;
    return mix_rule_index[delivered][acmod];
}

}  // namespace ombrel
