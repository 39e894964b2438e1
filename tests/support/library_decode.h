// Decodes a bare A/52 stream through the public decoder calls into double
// samples, so that tests can compare whole decodes without any output module
// or 16-bit conversion in the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ombrel::test {

struct library_decode_result {
    // Delivered flags of the first decoded frame: the stream's own layout,
    // with FLAG_LFE when it carries an LFE channel.
    int flags = -1;
    int sample_rate = 0;
    // samples[channel][n], channels in sample-buffer order: LFE first when
    // present, then the full-bandwidth channels in layout order.
    std::vector<std::vector<double>> samples;
    int frames = 0;                 // frames found by the header test, to decode
    int passed_frames = 0;          // frames of other substreams, passed over
    int failed_frames = 0;          // frames that failed to start or in a block, or changed layout
    std::size_t skipped_bytes = 0;  // bytes passed over while searching for a header
};

// Every frame is requested in its own layout with FLAG_LFE, level 1.0, bias
// 0.0, no level adjustment and the stream's dynamic range words (or, with
// dynamic_range false, with compression switched off). As in the
// program, the blocks of a failed frame decoded before the failure are kept
// and the rest of that frame is dropped; a frame whose delivered layout
// differs from the first one is counted as failed and not kept at all,
// except that stereo and surround-compatible stereo count as the same.
library_decode_result library_decode(const std::vector<std::uint8_t>& stream,
                                     bool dynamic_range = true);
// The same with FLAG_PROGRAMME: each independent frame together with the
// dependent frames that follow it, delivered as the programme's full
// channel set (samples in location order; flags with the location bits).
library_decode_result library_decode_programme(const std::vector<std::uint8_t>& stream,
                                               bool dynamic_range = true);
library_decode_result library_decode_file(const std::string& path, bool dynamic_range = true);

// Channel names in sample-buffer order for delivered flags ("LFE", "L", "C",
// "R", "S", "LS", "RS", "Ch1", "Ch2", "Lt", "Rt").
std::vector<std::string> library_channel_names(int flags);

}  // namespace ombrel::test
