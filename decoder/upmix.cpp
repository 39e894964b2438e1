// Puts overlap blocks that were mixed into the delivered layout back into the
// stream layout, so that every channel can be transformed by itself again.
// Each delivered channel's overlap returns to the block of the stream channel
// it came from; channels that were folded into others start from silence,
// their share of the overlap staying where the mix put it.
#include <algorithm>

#include "decoder/mix_rules.h"
#include "decoder/mixing.h"
#include "decoder/tables.h"

namespace ombrel {

void restore_delay_layout(audio_sample* delay, int acmod, int flags) {
    const int row = find_mix_rule(flags, acmod);
    if (row < 0) return;
    const mix_rule& rule = mix_rules[row];
    const int delivered = channel_count[rule.delivered];
    // Only a fold leaves the overlap in another layout.
    if (delivered >= channel_count[acmod]) return;

    auto block = [delay](int i) { return delay + i * BLOCK_SAMPLES; };
    // Last channel first: each source lies at or after its channel's block.
    unsigned sources = 0;
    for (int j = delivered - 1; j >= 0; --j) {
        const int source = rule.outputs[j].source();
        sources |= 1u << source;
        if (source != j) std::copy(block(j), block(j) + BLOCK_SAMPLES, block(source));
    }
    for (int ch = 0; ch < MIX_CHANNELS; ++ch)
        if ((rule.summed & ~sources) & (1u << ch))
            std::fill(block(ch), block(ch) + BLOCK_SAMPLES, 0.0);
}

}  // namespace ombrel
