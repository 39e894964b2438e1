// The AIFF writers ("aif", "aifdolby"): two channels of 16-bit big-endian PCM.
#pragma once

#include <cstdint>

#include "output/output.h"

namespace ombrel {

class aiff_output final : public output_instance {
  public:
    explicit aiff_output(int wanted_flags) : wanted_flags(wanted_flags) {}

    int setup(int rate, int* flags, audio_sample* level, audio_sample* bias) override;
    int play(int flags, const audio_sample* samples) override;
    void close() override;

    int sample_rate = 0;
    int header_pending = 1;
    int wanted_flags;
    // Sample bytes handed to the stream; 64 bits so that long decodes
    // cannot overflow it.
    std::uint64_t data_bytes = 0;
};

}  // namespace ombrel
