// Output module interface: every destination of decoded audio is an
// output_instance created by its registry entry's open.
#pragma once

#include <ombrel/decoder.h>

#include <cstdio>

namespace ombrel {

class output_instance {
public:
    virtual ~output_instance() = default;
    // Negotiates one frame: stores the wanted flags, level and bias. 0 accepts.
    virtual int setup(int sample_rate, int* flags, audio_sample* level, audio_sample* bias) = 0;
    // Takes one decoded block (the decoder's sample buffer). 0 on success.
    virtual int play(int flags, const audio_sample* samples) = 0;
    // Finishes the output after the last frame. Modules with nothing to
    // finish keep this empty default.
    virtual void close() {}

    // Where the module writes; standard output unless a test redirects it.
    void set_stream(std::FILE* stream) { out_ = stream; }

protected:
    std::FILE* out_ = stdout;
};

struct output_entry {
    const char* name;
    output_instance* (*open)();
};

// The registry: eleven rows in fixed order, then a row of nulls.
const output_entry* output_modules();

// The modules' open operations; null when the instance cannot be created.
output_instance* open_wav();
output_instance* open_wavdolby();
output_instance* open_wav6();
output_instance* open_aif();
output_instance* open_aifdolby();
output_instance* open_peak();
output_instance* open_peakdolby();
output_instance* open_null();
output_instance* open_null4();
output_instance* open_null6();
output_instance* open_float();

}  // namespace ombrel
