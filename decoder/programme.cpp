// Programme frames: an independent frame and its dependent frames decoded
// side by side, their channels gathered by location.
#include <algorithm>
#include <array>
#include <cstdint>

#include "decoder/decoder_state.h"
#include "decoder/frame_sync.h"
#include "decoder/tables.h"

namespace ombrel {
namespace {

constexpr std::uint8_t NO_LOCATION = 0xFF;

// The locations of each channel-map bit, first (most significant) bit
// first; pairs carry two channels.
constexpr std::array<std::array<std::uint8_t, 2>, 16> chanmap_locations = {{
    {LOCATION_L, NO_LOCATION},
    {LOCATION_C, NO_LOCATION},
    {LOCATION_R, NO_LOCATION},
    {LOCATION_LS, NO_LOCATION},
    {LOCATION_RS, NO_LOCATION},
    {LOCATION_LC, LOCATION_RC},
    {LOCATION_LRS, LOCATION_RRS},
    {LOCATION_CS, NO_LOCATION},
    {LOCATION_TS, NO_LOCATION},
    {LOCATION_LSD, LOCATION_RSD},
    {LOCATION_LW, LOCATION_RW},
    {LOCATION_VHL, LOCATION_VHR},
    {LOCATION_VHC, NO_LOCATION},
    {LOCATION_LTS, LOCATION_RTS},
    {LOCATION_LFE2, NO_LOCATION},
    {LOCATION_LFE, NO_LOCATION},
}};

// Where the channels of one started record go: each coded channel (the
// full-bandwidth ones in coding order, then the LFE) to its location, and
// from the record's delivered block. Returns 1 when its channel map names
// more or fewer channels than the frame codes.
int place_channels(const decoder_state* record,
                   std::array<const audio_sample*, PROGRAMME_LOCATIONS>* at) {
    const int nfchans = channel_count[record->acmod];
    const int coded = nfchans + record->lfeon;
    std::array<std::uint8_t, 2 * chanmap_locations.size()> location{};
    int n = 0;
    if (record->chanmap) {
        for (std::size_t bit = 0; bit < chanmap_locations.size(); ++bit) {
            if (!((record->chanmap >> (15 - bit)) & 1)) continue;
            for (const std::uint8_t l : chanmap_locations[bit])
                if (l != NO_LOCATION) location[n++] = l;
        }
        if (n != coded) return 1;
    } else {
        for (int ch = 0; ch < nfchans; ++ch)
            location[n++] = LAYOUT_LOCATIONS[record->acmod].location[ch];
        if (record->lfeon) location[n++] = LOCATION_LFE;
    }
    // The delivered blocks: the LFE first, then the layout's channels.
    const int lfe_blocks = (record->output_flags & FLAG_LFE) ? 1 : 0;
    for (int ch = 0; ch < nfchans; ++ch)
        (*at)[location[ch]] = record->samples + (lfe_blocks + ch) * BLOCK_SAMPLES;
    if (record->lfeon) (*at)[location[nfchans]] = record->samples;
    return 0;
}

// The flags a substream is decoded with: its own layout, LFE included.
int own_layout(const std::uint8_t* frame, int requested) {
    const sync_info info = read_sync_info(frame);
    return info.layout | FLAG_LFE | (requested & FLAG_ADJUST_LEVEL);
}

}  // namespace

int decoder_start_programme(decoder_state* state, const std::uint8_t* buf, int length, int* flags,
                            audio_sample* level, audio_sample bias) {
    if (!state) return 1;
    programme_state& p = *state->programme;
    p.dependent_count = 0;
    state->block_count = 0;
    if (length < MIN_EAC3_FRAME_BYTES || !starts_with_sync_word(buf)) return 1;
    const sync_info first = read_sync_info(buf);
    if (first.kind == frame_kind::none || first.frame_bytes > length) return 1;
    const bool wanted = (*flags & FLAG_PROGRAMME) && first.frame_bytes < length;
    if (!wanted) return decoder_start_frame(state, buf, flags, level, bias);

    // The dependent frames: whole, and no more than a programme holds.
    std::array<const std::uint8_t*, MAX_DEPENDENT_FRAMES> dependent{};
    int count = 0;
    for (int at = first.frame_bytes; at < length;) {
        if (count == MAX_DEPENDENT_FRAMES || length - at < MIN_EAC3_FRAME_BYTES ||
            !starts_with_sync_word(buf + at))
            return 1;
        const sync_info info = read_sync_info(buf + at);
        if (info.kind != frame_kind::eac3 || info.strmtyp != STREAM_DEPENDENT ||
            info.frame_bytes > length - at || info.sample_rate != first.sample_rate ||
            info.blocks != first.blocks)
            return 1;
        dependent[count++] = buf + at;
        at += info.frame_bytes;
    }

    int own = own_layout(buf, *flags);
    if (decoder_start_frame(state, buf, &own, level, bias)) return 1;
    std::array<const audio_sample*, PROGRAMME_LOCATIONS> at{};
    bool placed = place_channels(state, &at) == 0;
    for (int d = 0; d < count && placed; ++d) {
        decoder_state* record = p.dependents[d];
        int dependent_flags = own_layout(dependent[d], 0);
        audio_sample dependent_level = *level;
        placed = start_substream_frame(record, dependent[d], &dependent_flags, &dependent_level,
                                       bias) == 0 &&
                 place_channels(record, &at) == 0;
    }
    if (!placed) {
        state->block_count = 0;
        return 1;
    }

    p.dependent_count = static_cast<std::uint8_t>(count);
    p.channels = 0;
    int locations = 0;
    for (int l = 0; l < PROGRAMME_LOCATIONS; ++l) {
        if (!at[l]) continue;
        p.source[p.channels++] = at[l];
        locations |= 1 << (PROGRAMME_LOCATION_SHIFT + l);
    }
    *flags = FLAG_PROGRAMME | locations | state->output_flags;
    return 0;
}

int decoder_next_block(decoder_state* state) {
    if (!state || next_substream_block(state)) return 1;
    programme_state& p = *state->programme;
    if (!p.dependent_count) return 0;
    for (int d = 0; d < p.dependent_count; ++d) {
        if (next_substream_block(p.dependents[d])) {
            state->block_index = state->block_count;
            return 1;
        }
    }
    for (int c = 0; c < p.channels; ++c)
        std::copy(p.source[c], p.source[c] + BLOCK_SAMPLES, p.samples + c * BLOCK_SAMPLES);
    return 0;
}

}  // namespace ombrel
