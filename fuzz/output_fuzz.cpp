// Fuzzes every output module through a whole life: open, a sequence of
// setup and play calls with arbitrary rates, flags words and sample values
// (NaN, infinities, huge, tiny and negative values), then close. The module
// writes to a memory stream that is either seekable (a file) or not (a
// pipe); a finished WAV or AIFF file must describe exactly the bytes that
// follow its header.
//
// Input: byte 0 picks the module, byte 1 bit 0 makes the stream a pipe.
// Then records: rate selector, setup flags, play flags, pattern length n,
// n pattern bytes. Bit 7 of the play flags byte plays the flags that setup
// stored instead. Bit 7 of the rate selector reads the pattern as raw
// doubles (n of them, 8 bytes each) instead of one value code per byte.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "fuzz/fuzz_support.h"

using namespace ombrel;

namespace {

constexpr int MAX_RECORDS = 48;

// Values a decoder can deliver from a damaged stream, and values around
// the limits of the 16-bit conversion (384 +- 128).
const audio_sample special_values[] = {
    std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::denorm_min(),
    -0.0,
    0.0,
    1e300,
    -1e300,
    3.5e38,  // rounds to infinity as a float
    -3.5e38,
    255.99999,
    256.0,
    383.99997,
    384.0,
    384.00003,
    511.99998,
    512.0,
    -1.0,
    1.0,
    65536.0,
    -65536.0,
};
constexpr int special_count = sizeof special_values / sizeof special_values[0];

const int rates[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025};

audio_sample value_of(std::uint8_t code, audio_sample bias) {
    if (code < special_count) return special_values[code];
    // Ordinary samples around the bias, a little beyond full scale.
    return bias + (code - 140) / 100.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    fuzz::memory_sink sink((data[1] & 1) == 0);
    fuzz::fresh_module module(data[0], sink.stream());
    output_instance* out = module.get();
    if (!out) return 0;

    static audio_sample samples[12 * 256];
    std::size_t pos = 2;
    for (int record = 0; record < MAX_RECORDS && pos + 4 <= size; ++record) {
        const std::uint8_t rate_selector = data[pos];
        int flags = data[pos + 1];
        const std::uint8_t play_flags = data[pos + 2];
        const std::size_t n = data[pos + 3];
        pos += 4;

        audio_sample level = 1.0, bias = 0.0;
        if (out->setup(rates[rate_selector & 7], &flags, &level, &bias)) continue;
        if ((play_flags & 0x80) == 0) flags = play_flags;

        if (rate_selector & 0x80) {
            const std::size_t count = std::min(n, (size - pos) / sizeof(audio_sample));
            for (std::size_t i = 0; i < 3072; ++i) {
                if (count == 0) {
                    samples[i] = bias;
                } else {
                    std::memcpy(&samples[i], data + pos + (i % count) * sizeof(audio_sample),
                                sizeof(audio_sample));
                }
            }
            pos += count * sizeof(audio_sample);
        } else {
            const std::size_t count = std::min(n, size - pos);
            for (std::size_t i = 0; i < 3072; ++i)
                samples[i] = count ? value_of(data[pos + i % count], bias) : bias;
            pos += count;
        }
        out->play(flags, samples);
    }
    out->close();
    fuzz::check_finished_file(module, sink);
    return 0;
}
