// The WAV writers ("wav", "wavdolby", "wav6"): RIFF WAVE, 16-bit PCM.
#pragma once

#include <cstdint>

#include "output/output.h"

namespace ombrel {

class wav_output final : public output_instance {
  public:
    // wanted_flags: the layout to request, or -1 to keep the stream's own.
    explicit wav_output(int wanted_flags) : wanted_flags(wanted_flags) {}

    int setup(int rate, int* flags, audio_sample* level, audio_sample* bias) override;
    int play(int flags, const audio_sample* samples) override;
    void close() override;

    int sample_rate = 0;
    int header_pending = 1;
    int wanted_flags;
    // 0 until the first block fixes the layout.
    int channel_mask = 0;
    // Sample bytes handed to the stream. 64 bits: a six-channel decode
    // passes 4 GiB after about two hours.
    std::uint64_t data_bytes = 0;
};

}  // namespace ombrel
