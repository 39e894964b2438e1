// Frame header: bit stream information and level negotiation, up to audio
// block 0.
#include <array>

#include "decoder/bit_reader.h"
#include "decoder/decoder_state.h"
#include "decoder/eac3_frame.h"
#include "decoder/frame_sync.h"
#include "decoder/mixing.h"
#include "decoder/tables.h"

namespace ombrel {
namespace {

// Code 3 is reserved; it reads as the middle level.
constexpr std::array<audio_sample, 4> centre_mix_level = {root_half, 0.5946035575013605, 0.5,
                                                          0.5946035575013605};
constexpr std::array<audio_sample, 4> surround_mix_level = {root_half, 0.5, 0.0, 0.5};

// dialnorm, compr, langcod, mixlevel/roomtyp: present once per programme.
// The dialogue level and the language are kept for decoder_frame_info.
void read_programme_info(decoder_state* state, int programme) {
    state->dialnorm[programme] = static_cast<std::int8_t>(bits_read(state, 5));
    if (bits_read(state, 1)) bits_skip(state, 8);
    state->langcod[programme] =
        static_cast<std::int16_t>(bits_read(state, 1) ? static_cast<int>(bits_read(state, 8)) : -1);
    if (bits_read(state, 1)) bits_skip(state, 7);
}

// The AC-3 bit stream information after the mode bits of the header test.
void read_ac3_bsi(decoder_state* state) {
    read_programme_info(state, 0);
    if (state->acmod == LAYOUT_DUAL) read_programme_info(state, 1);

    bits_skip(state, 2);                            // copyrightb, origbs
    if (bits_read(state, 1)) bits_skip(state, 14);  // timecod1
    if (bits_read(state, 1)) bits_skip(state, 14);  // timecod2
    if (bits_read(state, 1)) {
        const unsigned addbsil = bits_read(state, 6);
        for (unsigned i = 0; i <= addbsil; ++i) bits_skip(state, 8);
    }
}

}  // namespace

int decoder_start_frame(decoder_state* state, const std::uint8_t* buf, int* flags,
                        audio_sample* level, audio_sample bias) {
    if (!state) return 1;
    state->programme->dependent_count = 0;
    state->block_count = 0;  // a frame that fails to start has no blocks
    if (decoder_frame_role(buf) != FRAME_DECODED) return 1;
    return start_substream_frame(state, buf, flags, level, bias);
}

int start_substream_frame(decoder_state* state, const std::uint8_t* buf, int* flags,
                          audio_sample* level, audio_sample bias) {
    // A header that the sync test would reject has no length to bound the
    // reader with, so nothing of it is taken.
    const sync_info info = read_sync_info(buf);
    state->block_count = 0;  // a frame that fails to start has no blocks
    if (info.kind == frame_kind::none) return 1;
    state->frame_start = buf;
    state->frame_end = buf + info.frame_bytes;

    state->fscod = info.fscod;
    state->rate_shift = info.rate_shift;
    state->acmod = info.acmod;
    state->lfeon = info.lfeon;
    state->eac3 = info.kind == frame_kind::eac3;
    // Absent unless read below: only 1+1 has a second programme, and E-AC-3
    // frames carry no language code.
    for (int p = 0; p < 2; ++p) {
        state->dialnorm[p] = -1;
        state->langcod[p] = -1;
    }

    const int requested = *flags;
    int layout;
    if (state->eac3) {
        // The header test read up to bsid, which starts byte 5.
        bits_attach(state, buf + 5);
        eac3_mix_levels levels;
        if (read_eac3_frame_info(state, info, &levels)) return 1;
        layout = levels.layout;
        const bool ltrt = (requested & LAYOUT_MASK) == LAYOUT_SURROUND;
        state->clev = ltrt ? levels.ltrt_clev : levels.loro_clev;
        state->slev = ltrt ? levels.ltrt_slev : levels.loro_slev;
    } else {
        // A surround-encoded 2/0 stream negotiates as surround-compatible
        // stereo but keeps acmod 2 for rematrixing and phase flags.
        layout = info.layout & LAYOUT_MASK;
        state->clev = info.cmixlev < 0 ? 0.0 : centre_mix_level[info.cmixlev];
        state->slev = info.surmixlev < 0 ? 0.0 : surround_mix_level[info.surmixlev];
        bits_attach(state, buf + 6);
        bits_skip(state, info.mode_bits);
        read_ac3_bsi(state);
    }

    const int chosen = choose_output_mode(layout, requested, level, state->clev, state->slev);
    state->output_flags = chosen;
    if (chosen < 0) return 1;
    if (state->lfeon && (requested & FLAG_LFE)) state->output_flags |= FLAG_LFE;
    *flags = state->output_flags;

    reset_frame_state(state, info.blocks, *level, bias);
    return 0;
}

}  // namespace ombrel
