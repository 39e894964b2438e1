// Fuzzes every output module's setup and play with arbitrary flags words,
// sample rates and sample values (NaN, infinities, huge values included),
// writing to /dev/null.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "output/output.h"

using namespace ombrel;

namespace {

constexpr int module_count = 11;

output_instance** instances() {
    static output_instance* all[module_count] = {};
    static bool opened = false;
    if (!opened) {
        opened = true;
        std::FILE* sink = std::fopen("/dev/null", "wb");
        const output_entry* e = output_modules();
        for (int i = 0; i < module_count && e[i].name; ++i) {
            all[i] = e[i].open();
            if (all[i]) all[i]->set_stream(sink);
        }
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    output_instance* module = instances()[data[0] % module_count];
    if (!module) return 0;
    static const int rates[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025};
    int flags = data[1];
    audio_sample level = 1.0, bias = 0.0;
    if (module->setup(rates[data[2] & 7], &flags, &level, &bias)) return 0;
    // The flags played may differ from the ones set up: the decoder can
    // deliver another layout than requested.
    flags = data[3] & 63;
    static audio_sample samples[3072];
    const std::size_t n = (size - 4) / sizeof(audio_sample);
    for (std::size_t i = 0; i < 3072; ++i) {
        if (i < n) {
            std::memcpy(&samples[i], data + 4 + i * sizeof(audio_sample), sizeof(audio_sample));
        } else {
            samples[i] = bias;
        }
    }
    module->play(flags, samples);
    return 0;
}
