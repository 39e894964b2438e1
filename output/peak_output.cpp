#include <cmath>
#include <new>

#include "output/output.h"

namespace ombrel {
namespace {

// The peak meters ("peak", "peakdolby"): no audio, one report line at close.
class peak_output final : public output_instance {
  public:
    explicit peak_output(int wanted_flags) : wanted_flags(wanted_flags) {}

    int setup(int, int* flags, audio_sample* level, audio_sample* bias) override {
        *flags = wanted_flags;
        *level = 1.0;
        *bias = 0.0;  // full scale at +-1, unconverted
        return 0;
    }

    int play(int, const audio_sample* samples) override {
        float p = peak;
        for (int i = 0; i < 2 * 256; ++i) {
            // Compared as floats, so values that round alike count as equal;
            // a NaN compares false and never becomes the peak.
            const float a = static_cast<float>(std::fabs(samples[i]));
            p = (a > p) ? a : p;
        }
        peak = p;
        return 0;
    }

    int close() override {
        // 6 dB per doubling (6 x log2), not 20 x log10. Silence gives -inf.
        const double db = 6.0 * std::log(static_cast<double>(peak)) / std::log(2.0);
        errno = 0;
        if (std::fprintf(out_, "peak level = %.4f (%+.2f dB)\n", static_cast<double>(peak), db) < 0)
            return failed();
        return flush();
    }

    int wanted_flags;
    float peak = 0.0f;
};

output_instance* open_with(int wanted_flags) {
    return new (std::nothrow) peak_output(wanted_flags);
}

}  // namespace

output_instance* open_peak() {
    return open_with(LAYOUT_2_0);
}
output_instance* open_peakdolby() {
    return open_with(LAYOUT_SURROUND);
}

}  // namespace ombrel
