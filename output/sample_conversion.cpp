#include "output/sample_conversion.h"

#include <array>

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
void interleave(const float* in, std::int16_t* out, const std::array<std::uint8_t, 6>& block) {
    for (int s = 0; s < C; ++s) {
        const float* channel = in + block[s] * BLOCK_SAMPLES;
        for (int k = 0; k < BLOCK_SAMPLES; ++k) out[k * C + s] = convert_sample(channel[k]);
    }
}

}  // namespace

int wav_channel_count(int flags) {
    if (flags < 0 || flags >= static_cast<int>(SLOT_ORDERS.size())) return 0;
    return SLOT_ORDERS[flags].count;
}

void pack_wav_frames(const float* in, std::int16_t* out, int flags) {
    if (flags < 0 || flags >= static_cast<int>(SLOT_ORDERS.size())) return;
    const slot_order& order = SLOT_ORDERS[flags];
    switch (order.count) {
        case 1:
            interleave<1>(in, out, order.block);
            break;
        case 2:
            interleave<2>(in, out, order.block);
            break;
        case 3:
            interleave<3>(in, out, order.block);
            break;
        case 4:
            interleave<4>(in, out, order.block);
            break;
        case 5:
            interleave<5>(in, out, order.block);
            break;
        case 6:
            interleave<6>(in, out, order.block);
            break;
        default:
            break;
    }
}

void pack_stereo_frames(const float* in, std::int16_t* out) {
    for (int k = 0; k < BLOCK_SAMPLES; ++k) {
        out[2 * k] = convert_sample(in[k]);
        out[2 * k + 1] = convert_sample(in[BLOCK_SAMPLES + k]);
    }
}

void swap_sample_bytes(std::int16_t* samples, int channels) {
    const int n = channels * BLOCK_SAMPLES;
    for (int i = 0; i < n; ++i) {
        const auto u = static_cast<std::uint16_t>(samples[i]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>((u << 8) | (u >> 8)));
    }
}

}  // namespace ombrel
