// The current frame's header fields for callers that describe the stream.
#include "decoder/decoder_state.h"
#include "decoder/frame_sync.h"

namespace ombrel {

// Parses the header again from frame_start, so the buffer given to start_substream_frame must
// still hold that frame. Both failure returns come before the first write and leave info
// untouched.
int decoder_frame_info(const decoder_state* state, frame_info* info) {
    if (!state || !state->frame_start) return 1;
    const sync_info sync = read_sync_info(state->frame_start);
    if (sync.kind == frame_kind::none) return 1;
    info->acmod = sync.acmod;
    info->lfeon = sync.lfeon;
    info->sample_rate = sync.sample_rate;
    info->bit_rate = sync.bit_rate;
    info->bsid = sync.bsid;
    info->cmixlev = sync.cmixlev;
    info->surmixlev = sync.surmixlev;
    info->dsurmod = sync.dsurmod;
    // Beyond what read_sync_info parses; start_substream_frame presets both to -1, which stays
    // where the frame carries none.
    for (int p = 0; p < 2; ++p) {
        info->dialnorm[p] = state->dialnorm[p];
        info->langcod[p] = state->langcod[p];
    }
    info->blocks = sync.blocks;
    const bool eac3 = sync.kind == frame_kind::eac3;
    // An AC-3 frame reports the no_eac3_metadata values, whatever eac3_meta holds.
    const eac3_metadata& m = eac3 ? state->eac3_meta : no_eac3_metadata;
    info->strmtyp = eac3 ? sync.strmtyp : -1;
    info->substreamid = eac3 ? sync.substreamid : -1;
    // For E-AC-3 the sync header yields only -1 here; an AC-3 frame keeps the value copied above.
    if (eac3) info->dsurmod = m.dsurmod;
    info->dmixmod = m.dmixmod;
    info->ltrtcmixlev = m.ltrtcmixlev;
    info->lorocmixlev = m.lorocmixlev;
    info->ltrtsurmixlev = m.ltrtsurmixlev;
    info->lorosurmixlev = m.lorosurmixlev;
    info->lfemixlevcod = m.lfemixlevcod;
    return 0;
}

}  // namespace ombrel
