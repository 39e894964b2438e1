// The null modules: they negotiate a layout, so the decoder does all its
// work, and then discard the audio.
#include "output/output.h"

namespace ombrel {
namespace {

class null_output final : public output_instance {
  public:
    int wanted_flags = LAYOUT_2_0;

    int setup(int, int* flags, audio_sample* level, audio_sample* bias) override {
        *flags = wanted_flags;
        *level = 1.0;
        *bias = 384.0;
        return 0;
    }
    int play(int, const audio_sample*) override { return 0; }
};

// One record serves all three modules: a run opens only one of them.
null_output null_instance;

output_instance* open_with(int flags) {
    null_instance.wanted_flags = flags;
    return &null_instance;
}

}  // namespace

output_instance* open_null() {
    return open_with(LAYOUT_2_0);
}
output_instance* open_null4() {
    return open_with(LAYOUT_2_2);
}
output_instance* open_null6() {
    return open_with(LAYOUT_3_2 | FLAG_LFE);
}

}  // namespace ombrel
