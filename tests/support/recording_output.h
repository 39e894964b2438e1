// An output module that records every call the front end makes to it, and
// can be told to refuse setup or fail a play, for tests of frame assembly.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder/decoder_state.h"
#include "output/output.h"

namespace ombrel::testing {

struct output_call {
    bool is_play = false;
    int sample_rate = 0;          // setup: the frame's rate
    int flags = 0;                // setup: flags on entry; play: flags given
    std::uint64_t samples = 0;    // play: hash of the six current blocks
    audio_sample base_level = 0;  // play: the decoder's level for the frame
    int dynrng_enabled = -1;      // play: whether compression is applied
    bool operator==(const output_call&) const = default;
};

class recording_output final : public output_instance {
  public:
    // What setup asks for.
    int wanted_flags = LAYOUT_2_0;
    audio_sample level = 1.0;
    audio_sample bias = 384.0;
    int setup_result = 0;
    int fail_play_at = -1;  // block number (0..5) whose play fails; -1 never

    const decoder_state* decoder = nullptr;  // inspected at each play
    std::vector<output_call> calls;

    int setup(int sample_rate, int* flags, audio_sample* l, audio_sample* b) override {
        calls.push_back({false, sample_rate, *flags});
        *flags = wanted_flags;
        *l = level;
        *b = bias;
        block_ = 0;
        return setup_result;
    }

    int play(int flags, const audio_sample* samples) override {
        output_call call;
        call.is_play = true;
        call.flags = flags;
        call.samples = hash(samples, 6 * 256);
        if (decoder) {
            call.base_level = decoder->base_level;
            call.dynrng_enabled = decoder->dynrng_enabled;
        }
        calls.push_back(call);
        return block_++ == fail_play_at;
    }

    std::size_t count(bool plays) const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c.is_play == plays;
        return n;
    }

  private:
    static std::uint64_t hash(const audio_sample* s, std::size_t n) {
        std::uint64_t h = 1469598103934665603ull;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t bits;
            std::memcpy(&bits, &s[i], sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
        return h;
    }
    int block_ = 0;
};

}  // namespace ombrel::testing
