#include "output/output.h"
#include "output/sample_conversion.h"

namespace ombrel {
namespace {

// The raw float writer ("float"): per block, 256 floats of the first
// channel then 256 of the second, in the machine's byte order, no header.
class float_output final : public output_instance {
  public:
    int setup(int, int* flags, audio_sample* level, audio_sample* bias) override {
        *flags = LAYOUT_2_0;
        *level = 1.0;
        *bias = 0.0;
        return 0;
    }

    int play(int, const audio_sample* samples) override {
        float rounded[2 * BLOCK_SAMPLES];
        round_to_floats(samples, rounded, 2 * BLOCK_SAMPLES);
        return write_out(rounded, sizeof rounded);
    }
};

// Stateless, so one record created with the program serves every run.
float_output float_instance;

}  // namespace

output_instance* open_float() {
    return &float_instance;
}

}  // namespace ombrel
