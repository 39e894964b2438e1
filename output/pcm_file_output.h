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
    static constexpr std::size_t MAX_HEADER_BYTES = 104;
    using header_bytes = std::array<std::uint8_t, MAX_HEADER_BYTES>;

    bool header_written() const { return !header_pending_; }
    bool keeps_stream_layout() const { return wanted_flags_ < 0; }
    int sample_rate() const { return sample_rate_; }

    // Hands count samples, already in the file's byte order, to the stream,
    // after the placeholder header if they are the first: OUTPUT_OK or
    // OUTPUT_FAILED.
    int write_samples(const std::int16_t* samples, int count);

  private:
    // Fills the header for data_bytes sample bytes, or with the placeholders
    // when it is nullptr, and returns its length. A final header may be
    // longer than the first; the samples then move to make room.
    virtual int fill_header(header_bytes& h, const std::uint64_t* data_bytes) const = 0;
    // The most sample bytes the first header's form can describe.
    virtual std::uint64_t largest_described() const = 0;
    // Whether the final header can describe any size (where it can be
    // written at all).
    virtual bool describes_any_size() const = 0;
    // The format's name, for the warning of a file its header cannot describe.
    virtual const char* format_name() const = 0;

    int make_room(std::uint64_t shift);
    void warn_past_limit() const;

    int sample_rate_ = 0;
    bool header_pending_ = true;
    // Whether the header can be written again at close: known once the
    // first one is out.
    bool patchable_ = false;
    int wanted_flags_;
    int header_length_ = 0;
    // Sample bytes handed to the stream. 64 bits: a six-channel decode
    // passes 4 GiB after about two hours.
    std::uint64_t data_bytes_ = 0;
    // Past this many sample bytes the file says less than it holds, and
    // the user is told once.
    std::uint64_t warn_beyond_ = 0;
};

}  // namespace ombrel
