// The frame-level side information of E-AC-3 frames: bit stream information
// and the audio frame fields before block 0.
#pragma once

#include "decoder/decoder_state.h"
#include "decoder/frame_sync.h"

namespace ombrel {

// The centre and surround mix levels the stream asks for, for a plain
// (Lo/Ro) downmix and for a surround-compatible (Lt/Rt) one, and its layout
// (LAYOUT_SURROUND for a surround-encoded 2/0 stream).
struct eac3_mix_levels {
    audio_sample loro_clev;
    audio_sample loro_slev;
    audio_sample ltrt_clev;
    audio_sample ltrt_slev;
    int layout;
};

// Reads everything from bsid up to block 0 of an independent substream
// frame into state->eac3_frame and the coupling and allocation state the
// frame starts with. The reader must be attached to the frame. Returns 1
// when the frame uses a coding tool this decoder lacks (the hybrid
// transform here; enhanced coupling beyond amplitudes and half-turn phases
// fails later, in its block) or its fields run out.
int read_eac3_frame_info(decoder_state* state, const sync_info& info, eac3_mix_levels* levels);

}  // namespace ombrel
