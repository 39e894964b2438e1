// FFmpeg's AC-3 decoder, run as a separate program, as a second opinion on
// whole-stream decodes.
#pragma once

#include <string>
#include <vector>

namespace ombrel::test {

// FFmpeg's float output differs from our double-precision decode by up to
// about 1.5e-5 of full scale, and by proportionally more where the dynamic
// range words raise a block's gain or the block's samples pass full scale
// (random test streams); comparisons scale the bound by the larger of the
// two when it is above 1.
inline constexpr double ffmpeg_precision_bound = 3e-5;

struct ffmpeg_decode_result {
    std::string error;   // empty on success, else what went wrong
    std::string layout;  // FFmpeg's name for the channel layout, e.g. "5.1(side)"
    // Channel names as library_channel_names gives them ("L", "LFE", "Ch1",
    // ...), in FFmpeg's interleaving order, and the samples per channel.
    std::vector<std::string> channels;
    std::vector<std::vector<float>> samples;
};

// True when both ffmpeg and ffprobe are on the PATH.
bool have_ffmpeg();

// Decodes a bare A/52 stream to 32-bit floats at full scale 1.0, in the
// stream's own layout. The channel order is read from ffprobe's layout name
// and FFmpeg's table of layouts. ours_flags is the layout our decoder
// delivered; it tells how FFmpeg's FL and FR are to be named (L/R, Ch1/Ch2
// for 1+1, Lt/Rt for surround-encoded stereo). With dynamic_range false the
// stream's compression words are ignored.
// format names FFmpeg's input format: "ac3" or "eac3".
ffmpeg_decode_result ffmpeg_decode(const std::string& path, int ours_flags,
                                   bool dynamic_range = true, const std::string& format = "ac3");

}  // namespace ombrel::test
