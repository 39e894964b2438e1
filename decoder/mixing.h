// Channel mixing: choice of the delivered layout and level, per-channel
// gains, the block mix itself and its inverse on the overlap blocks.
#pragma once

#include "decoder/decoder.h"

namespace ombrel {

// Full-bandwidth channels a mix can take in; the LFE is never mixed.
inline constexpr int MIX_CHANNELS = MAX_OUTPUT_CHANNELS - 1;

// Delivered layout (0..10, without FLAG_LFE) for a stream layout (0..7, or 10
// for surround-encoded 2/0) and the requested flags; -1 when none. With
// FLAG_ADJUST_LEVEL in the request, scales *level to suit the mix.
int choose_output_mode(int stream_layout, int flags, audio_sample* level, audio_sample clev,
                       audio_sample slev);

// Per-channel gains (MIX_CHANNELS of them) for the chosen flags. Returns the
// mask of input channels that mix_channels adds to others, or -1 for a pair
// without a mix: those channels are to be transformed without the bias,
// since the mix adds it once to each sum.
int mix_gains(audio_sample* coeff, int acmod, int flags, audio_sample level, audio_sample clev,
              audio_sample slev);

// Mixes the stream's channel blocks (from `blocks` on) into the chosen
// layout in place, adding `bias` to every sample it forms by addition.
void mix_channels(audio_sample* blocks, int acmod, int flags, audio_sample bias, audio_sample clev,
                  audio_sample slev);

// Brings overlap blocks that hold the chosen layout back to the stream layout.
void restore_delay_layout(audio_sample* delay, int acmod, int flags);

}  // namespace ombrel
