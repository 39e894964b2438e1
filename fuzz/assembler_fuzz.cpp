// Fuzzes the frame assembler as the front end runs it: the input is cut into
// chunks of random size and fed to feed_frames, which drives one long-lived
// decoder and one of the output modules (writing to /dev/null). The first
// byte picks the module and the options, the second seeds the chunk sizes.
#include <cstdint>
#include <cstdio>

#include "frontend/front_end.h"
#include "output/output.h"

using namespace ombrel;

namespace {

constexpr int module_count = 11;

front_end& shared_front_end() {
    static front_end* fe = [] {
        auto* f = new front_end;
        f->messages = std::fopen("/dev/null", "w");
        f->decoder = decoder_create(1);
        return f;
    }();
    return *fe;
}

output_instance* module(int index) {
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
    return all[index];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    front_end& fe = shared_front_end();
    fe.output = module(data[0] % module_count);
    if (!fe.output) return 0;
    fe.opt_no_drc = (data[0] >> 4) & 1;
    fe.opt_no_adjust = (data[0] >> 5) & 1;
    fe.opt_gain = (data[0] >> 6) ? 0.5f * (data[0] >> 6) : 1.0f;
    unsigned seed = data[1] | 1u;
    const std::uint8_t* p = data + 2;
    const std::uint8_t* end = data + size;
    while (p < end) {
        seed = seed * 1103515245u + 12345u;
        std::size_t chunk = 1 + (seed >> 16) % 5000;
        if (chunk > std::size_t(end - p)) chunk = end - p;
        feed_frames(fe, p, p + chunk);
        p += chunk;
    }
    return 0;
}
