// Common ground of the 16-bit PCM file writers (WAV, AIFF): one sample rate
// per file, a header with placeholder sizes written before the first block,
// and the real sizes written over it at close where the stream allows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "output/output.h"

namespace ombrel {

class pcm_file_output : public output_instance {
  public:
    // wanted_flags: the layout setup requests, or -1 to keep the stream's own.
    explicit pcm_file_output(int wanted_flags) : wanted_flags_(wanted_flags) {}

    int setup(int rate, int* flags, audio_sample* level, audio_sample* bias) final;
    int close() final;

  protected:
    // Room for the longest header a writer fills.
    static constexpr std::size_t MAX_HEADER_BYTES = 68;
    using header_bytes = std::array<std::uint8_t, MAX_HEADER_BYTES>;

    bool header_written() const { return !header_pending_; }
    int sample_rate() const { return sample_rate_; }

    // Hands count samples, already in the file's byte order, to the stream,
    // after the placeholder header if they are the first: OUTPUT_OK or
    // OUTPUT_FAILED.
    int write_samples(const std::int16_t* samples, int count);

  private:
    // Fills the header for data_bytes sample bytes, or with the placeholders
    // when it is nullptr, and returns its length.
    virtual int fill_header(header_bytes& h, const std::uint64_t* data_bytes) const = 0;

    int sample_rate_ = 0;
    bool header_pending_ = true;
    // Whether the header can be written again at close: known once the
    // first one is out.
    bool patchable_ = false;
    int wanted_flags_;
    // Sample bytes handed to the stream. 64 bits: a six-channel decode
    // passes 4 GiB after about two hours.
    std::uint64_t data_bytes_ = 0;
};

}  // namespace ombrel
