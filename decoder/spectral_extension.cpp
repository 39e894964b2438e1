/*
 * Decodes the spectral extension side information and rebuilds a channel's upper bins from it. The
 * strategy reader fixes the copy region, the extended range and the band sizes in state->spx; the
 * coordinate reader walks those bands to store two gains per channel and band; the synthesis
 * applies them. Each step relies on the one before. What a block does not resend stays in
 * state->spx, so calls must follow block order.
 */
#include "decoder/spectral_extension.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decoder/bit_reader.h"
#include "decoder/dither.h"
#include "decoder/eac3_tables.h"

namespace ombrel {
int read_spx_strategy(decoder_state* state, int nfchans) {
    spx_params& x = state->spx;
    // Each frame starts from the default structure, also when its first
    // block does not use the extension.
    if (state->block_index == 0)
        std::memcpy(x.structure, default_spx_band_structure.data(), sizeof x.structure);
    if (!bits_read(state, 1)) {  // spxinu
        x.in_use = 0;
        x.channels = 0;
        // Sets the flag of five channels, so that when the extension is switched on again each
        // channel's coordinates are read without a spxcoe bit and stale gains are not reused.
        x.first_coords = 0x1F;
        return 0;
    }
    x.in_use = 1;
    // Mono sends no per-channel bits: its single channel is implied.
    if (state->acmod == LAYOUT_1_0) {
        x.channels = 1;
    } else {
        x.channels = 0;
        for (int ch = 0; ch < nfchans; ++ch) x.channels |= bits_read(state, 1) << ch;
    }
    const int spxstrtf = static_cast<int>(bits_read(state, 2));
    const int spxbegf = static_cast<int>(bits_read(state, 3));
    const int spxendf = static_cast<int>(bits_read(state, 3));
    const int first = spx_begin_subband(spxbegf);
    const int last = spx_end_subband(spxendf);
    if (bits_read(state, 1))  // spxbndstrce
        for (int s = first + 1; s < last; ++s)
            x.structure[s] = static_cast<std::uint8_t>(bits_read(state, 1));

    x.copy_start = static_cast<std::uint8_t>(spx_subband_bin(spxstrtf));
    x.begin = static_cast<std::uint8_t>(spx_subband_bin(first));
    x.end = static_cast<std::uint8_t>(spx_subband_bin(last));
    // extend_spectrum needs at least one source bin below begin. On this return nbands and
    // band_size still describe an earlier strategy.
    if (x.copy_start >= x.begin || first >= last) return 1;
    int n = 0;
    for (int s = first; s < last; ++s) {
        // A set flag merges the subband into the band before it; the first subband opens a band
        // whatever its flag. Four subbands with flags 0, 1, 0 after the first give sizes 12, 24,
        // 12.
        if (s > first && x.structure[s])
            x.band_size[n - 1] = static_cast<std::uint8_t>(x.band_size[n - 1] + 12);
        else
            x.band_size[n++] = 12;
    }
    x.nbands = static_cast<std::uint8_t>(n);
    return 0;
}

spx_band_gain spx_gain(unsigned mstrspxco, unsigned spxcoexp, unsigned spxcomant, unsigned spxblnd,
                       int centre, int end) {
    // A 2-bit mantissa read as coupling coordinates read their 4-bit one
    // (exponent 15 without the implied leading bit), with a factor of 32.
    const double mantissa = spxcoexp == 15 ? spxcomant / 4.0 : (spxcomant + 4) / 8.0;
    // Codes mstrspxco 0, spxcoexp 2, spxcomant 1 give mantissa 5/8 and coordinate 32 * 0.625 / 4 =
    // 5.
    const double coordinate =
        32.0 * std::ldexp(mantissa, -static_cast<int>(spxcoexp + 3 * mstrspxco));
    // The noise share grows with frequency and shrinks with spxblnd; the clamp keeps both square
    // roots real. The squared gains add up to the squared coordinate. With centre / end = 0.5 and
    // spxblnd 8, nratio is 0.25, so a coordinate of 5 splits into about 4.33 signal and 2.5 noise.
    const double nratio = std::clamp(static_cast<double>(centre) / end - spxblnd / 32.0, 0.0, 1.0);
    return {coordinate * std::sqrt(1.0 - nratio), coordinate * std::sqrt(nratio)};
}

void read_spx_coordinates(decoder_state* state, int nfchans) {
    spx_params& x = state->spx;
    for (int ch = 0; ch < nfchans; ++ch) {
        const unsigned bit = 1u << ch;
        if (!(x.channels & bit)) {
            // A channel that leaves the extension must send full coordinates when it returns.
            x.first_coords |= bit;
            continue;
        }
        const bool first = x.first_coords & bit;
        x.first_coords &= ~bit;
        if (!first && !bits_read(state, 1)) continue;  // spxcoe 0: keep them
        const unsigned spxblnd = bits_read(state, 5);
        const unsigned mstrspxco = bits_read(state, 2);
        int bin = x.begin;
        for (int b = 0; b < x.nbands; ++b) {
            const unsigned spxcoexp = bits_read(state, 4);
            const unsigned spxcomant = bits_read(state, 2);
            const spx_band_gain g =
                spx_gain(mstrspxco, spxcoexp, spxcomant, spxblnd, bin + x.band_size[b] / 2, x.end);
            x.signal_gain[ch][b] = g.signal;
            x.noise_gain[ch][b] = g.noise;
            bin += x.band_size[b];
        }
    }
}

void extend_spectrum(decoder_state* state, audio_sample* tc, int ch) {
    const spx_params& x = state->spx;
    const int nbands = x.nbands;
    audio_sample rms[MAX_SPX_BANDS];
    bool edge[MAX_SPX_BANDS];
    int from = x.copy_start;
    int to = x.begin;
    for (int b = 0; b < nbands; ++b) {
        const int size = x.band_size[b];
        // The first band and every band that starts the copy region again
        // meet a discontinuity at their lower edge.
        edge[b] = b == 0 || from + size > x.begin;
        // With a 36-bin region and bands of 24, 24 and 12, the second would run past the end and
        // restarts, while the third fits exactly and continues. Sources stay below begin, so
        // copied bins are never copied again.
        if (from + size > x.begin) from = x.copy_start;
        audio_sample energy = 0.0;
        for (int i = 0; i < size; ++i) {
            if (from == x.begin) from = x.copy_start;  // a band wider than the region
            const audio_sample v = tc[from++];
            tc[to++] = v;
            energy += v * v;
        }
        // Measured before the notch, so the attenuation does not lower the noise level.
        rms[b] = std::sqrt(energy / size);
    }

    const int code = state->eac3_frame.spxattencod[ch];
    // A negative code means no notch for this channel.
    if (code >= 0) {
        const double* gain = spx_attenuation[code];
        int bin = x.begin;
        for (int b = 0; b < nbands; ++b) {
            if (edge[b]) {
                // The notch spans five bins centred on the band's first. At the first band it also
                // changes two bins below begin, which belong to the copy region, so all copying
                // must be finished by now.
                tc[bin - 2] *= gain[0];
                tc[bin - 1] *= gain[1];
                tc[bin] *= gain[2];
                tc[bin + 1] *= gain[1];
                tc[bin + 2] *= gain[0];
            }
            bin += x.band_size[b];
        }
    }

    // Uniform noise of unit variance from the register read as a signed
    // 16-bit fraction.
    constexpr audio_sample noise_unit = 1.7320508075688772 / 32768.0;
    // Points at the last value used; the loop increments before reading.
    const std::uint16_t* r = dither_cycle.data() + state->dither_position;
    int bin = x.begin;
    for (int b = 0; b < nbands; ++b) {
        const audio_sample signal = x.signal_gain[ch][b];
        const audio_sample noise = x.noise_gain[ch][b] * rms[b] * noise_unit;
        for (const int stop = bin + x.band_size[b]; bin < stop; ++bin)
            tc[bin] = tc[bin] * signal + static_cast<std::int16_t>(*++r) * noise;
    }
    // The loop reads on past dither_period without wrapping, so the table must repeat its start
    // there; the position is folded back once, here.
    int position = static_cast<int>(r - dither_cycle.data());
    if (position >= dither_period) position -= dither_period;
    state->dither_position = static_cast<std::uint16_t>(position);
}

}  // namespace ombrel
