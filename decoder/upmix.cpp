// Puts overlap blocks that were mixed into the delivered layout back into the
// stream layout, so that every channel can be transformed by itself again.
// Each delivered channel's overlap returns to the block of the stream channel
// it came from; channels that were folded into others start from silence,
// their share of the overlap staying where the mix put it.
#include <algorithm>

#include "decoder/mixing.h"

namespace ombrel {
namespace {

constexpr int pair(int chosen, int acmod) {
    return chosen * 8 + acmod;
}

}  // namespace

void restore_delay_layout(audio_sample* delay, int acmod, int flags) {
    auto block = [delay](int i) { return delay + i * BLOCK_SAMPLES; };
    auto zero = [&](int i) { std::fill(block(i), block(i) + BLOCK_SAMPLES, 0.0); };
    // Copies block `from` over block `to`.
    auto move = [&](int to, int from) {
        std::copy(block(from), block(from) + BLOCK_SAMPLES, block(to));
    };

    switch (pair(flags & LAYOUT_MASK, acmod)) {
        case pair(LAYOUT_1_0, LAYOUT_DUAL):
        case pair(LAYOUT_1_0, LAYOUT_2_0):
            zero(1);
            break;
        case pair(LAYOUT_1_0, LAYOUT_3_0):
        case pair(LAYOUT_1_0, LAYOUT_2_1):
            zero(2);
            zero(1);
            break;
        case pair(LAYOUT_1_0, LAYOUT_3_1):
        case pair(LAYOUT_1_0, LAYOUT_2_2):
            zero(3);
            zero(2);
            zero(1);
            break;
        case pair(LAYOUT_1_0, LAYOUT_3_2):
            zero(4);
            zero(3);
            zero(2);
            zero(1);
            break;

        case pair(LAYOUT_2_0, LAYOUT_3_0):
        case pair(LAYOUT_SURROUND, LAYOUT_3_0):
            move(2, 1);
            zero(1);
            break;
        case pair(LAYOUT_2_0, LAYOUT_2_1):
        case pair(LAYOUT_SURROUND, LAYOUT_2_1):
            zero(2);
            break;
        case pair(LAYOUT_2_0, LAYOUT_3_1):
        case pair(LAYOUT_SURROUND, LAYOUT_3_1):
            zero(3);
            move(2, 1);
            zero(1);
            break;
        case pair(LAYOUT_2_0, LAYOUT_2_2):
        case pair(LAYOUT_SURROUND, LAYOUT_2_2):
            zero(3);
            zero(2);
            break;
        case pair(LAYOUT_2_0, LAYOUT_3_2):
        case pair(LAYOUT_SURROUND, LAYOUT_3_2):
            zero(4);
            zero(3);
            move(2, 1);
            zero(1);
            break;

        case pair(LAYOUT_3_0, LAYOUT_3_1):
            zero(3);
            break;
        case pair(LAYOUT_3_0, LAYOUT_3_2):
            zero(4);
            zero(3);
            break;

        case pair(LAYOUT_2_1, LAYOUT_3_1):
            move(3, 2);
            move(2, 1);
            zero(1);
            break;
        case pair(LAYOUT_2_1, LAYOUT_2_2):
            zero(3);
            break;  // combined surround stays in LS
        case pair(LAYOUT_2_1, LAYOUT_3_2):
            zero(4);
            move(3, 2);
            move(2, 1);
            zero(1);
            break;
        case pair(LAYOUT_3_1, LAYOUT_3_2):
            zero(4);
            break;  // combined surround stays in LS
        case pair(LAYOUT_2_2, LAYOUT_3_2):
            move(4, 3);
            move(3, 2);
            move(2, 1);
            zero(1);
            break;

        case pair(LAYOUT_SECOND, LAYOUT_DUAL):
            move(1, 0);
            break;

        default:  // the stream layout is already in place
            break;
    }
}

}  // namespace ombrel
