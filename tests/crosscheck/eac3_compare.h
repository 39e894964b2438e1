// What the E-AC-3 comparisons with FFmpeg share: a stream in a file of its
// own for FFmpeg to read, and the comparison of one channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ffmpeg_reference.h"
#include "support/eac3_random.h"
#include "support/library_decode.h"

namespace ombrel::test {

// A temporary file holding bytes, removed with the object.
class temp_file {
  public:
    explicit temp_file(const std::vector<std::uint8_t>& bytes);
    ~temp_file();
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Compares our decode of one channel of stream s with FFmpeg's, to FFmpeg's
// float precision scaled by the stream's largest compression gain and the
// block's peak; the first block whose channels use different transform
// sizes is left out of the full-bandwidth channels (FFmpeg rearranges its
// overlap there). channel_bit names the channel (bit i channel i, 32 the
// LFE): the frames where s.ffmpeg_noise has it, and the block after each,
// are left out, and blocks where it is extended have a wider bound, as
// s.spx_gain says. Returns what differs first, or an empty string.
std::string compare_channel(const eac3_random_stream& s, const std::string& name,
                            const std::vector<double>& ours, const std::vector<float>& theirs,
                            unsigned channel_bit = 0);

// The noise bit of a channel: full-bandwidth channel i in coding order, or
// the LFE.
unsigned ffmpeg_noise_bit(bool lfe, int fbw_channel);

// How many frames of s compare_channel leaves out for noise_bit.
int noisy_frames(const eac3_random_stream& s, unsigned noise_bit);

// For a channel that compare_channel finds differing, decoded by both
// decoders on past the stream's end (so that its last overlap is in both):
// whether the difference over the whole decode is at most `ratio` of our
// channel in energy, as it is when every transform coefficient differs from
// ours by at most that share of itself (the lapped transform keeps
// energy). A channel with blocks that compare_channel leaves out cannot be
// judged so. Returns what fails, or an empty string.
std::string compare_channel_energy(const eac3_random_stream& s, const std::string& name,
                                   const std::vector<double>& ours,
                                   const std::vector<float>& theirs, unsigned noise_bit,
                                   double ratio);

// The bound compare_channel_energy holds a channel to where FFmpeg's output
// differs from ours on the quantiser levels alone: the largest ratio of
// FFmpeg's exact levels to ours (the tables' values in units of 2^-15), its
// 15-level value's own offset from the exact one (about 3e-6) and float
// rounding.
extern const double level_bound;

// Both decoders' decode of a stream (the library's of s.bytes, FFmpeg's of
// `copy`) with a silent frame after it, which delivers the last frame's
// overlap.
std::pair<library_decode_result, ffmpeg_decode_result> decode_past_end(
    const eac3_random_stream& s, const std::vector<std::uint8_t>& copy);

// Our and FFmpeg's samples of one channel; null where a decode lacks it.
std::pair<std::vector<double>*, const std::vector<float>*> channel_of(
    library_decode_result& ours, const ffmpeg_decode_result& theirs, const std::string& name);

}  // namespace ombrel::test
