// Random but valid E-AC-3 programmes: an independent substream and one to
// eight dependent substreams with random channel maps, each part also kept
// as a stream of its own, for the proof by parts (every location of the
// whole programme against FFmpeg's decode of the part that carries it).
#pragma once

#include <cstdint>
#include <vector>

#include "support/eac3_random.h"

namespace ombrel::test {

struct eac3_random_programme {
    // The programme: each independent frame followed by its dependent frames.
    std::vector<std::uint8_t> bytes;
    // parts[0] the independent substream, parts[d + 1] dependent d, each
    // drawn as a stream of its own (its bytes and FFmpeg copy decode alone).
    std::vector<eac3_random_stream> parts;
    // The dependents' channel maps; -1 where a dependent sends none.
    std::vector<int> chanmaps;
    // The locations (LOCATION_*) of each part's channels in coding order:
    // the full-bandwidth channels, then the LFE.
    std::vector<std::vector<int>> locations;
};

// options applies to every part; the programme draws the layouts and the
// rate (48, 44.1 or 32 kHz) itself and sends no dither and no spectral
// extension noise, so that every part decodes to float precision (but for
// the bins FFmpeg fills with noise under the hybrid transform: ffmpeg_noise).
eac3_random_programme make_random_eac3_programme(std::uint32_t seed,
                                                 const eac3_random_options& options = {});

// The locations of a channel map, most significant bit first, pairs as two.
std::vector<int> chanmap_locations(int chanmap);

// The locations of a coding mode's channels (and the LFE) in coding order.
std::vector<int> coding_mode_locations(int acmod, int lfeon);

}  // namespace ombrel::test
