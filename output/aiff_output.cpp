#include "output/aiff_output.h"

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <new>

#include "output/byte_order.h"
#include "output/sample_conversion.h"

namespace ombrel {
namespace {

constexpr int HEADER_BYTES = 54;

// Bytes of the header that follow the FORM size field, samples excluded.
constexpr std::uint32_t FORM_OVERHEAD = 46;
// The SSND chunk's offset and block-size words precede the samples.
constexpr std::uint32_t SSND_OVERHEAD = 8;

// Placeholders: the sizes of a file of 0xFFFFFFD0 sample bytes, the largest
// whose FORM size still fits 32 bits.
constexpr std::uint32_t FORM_PLACEHOLDER = 0xFFFFFFFE;
constexpr std::uint32_t FRAMES_PLACEHOLDER = 0x3FFFFFF4;
constexpr std::uint32_t SSND_PLACEHOLDER = 0xFFFFFFD8;

using header_bytes = std::array<std::uint8_t, HEADER_BYTES>;

void store_tag(std::uint8_t* p, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(tag[i]);
}

// data_bytes is nullptr for the placeholders.
void fill_header(header_bytes& h, int rate, const std::uint64_t* data_bytes) {
    std::uint32_t form = FORM_PLACEHOLDER;
    std::uint32_t frames = FRAMES_PLACEHOLDER;
    std::uint32_t ssnd = SSND_PLACEHOLDER;
    // Too large for the fields: keep the placeholders, which agree with each
    // other, rather than wrap to a short file.
    if (data_bytes && *data_bytes + FORM_OVERHEAD <= std::numeric_limits<std::uint32_t>::max()) {
        const auto bytes = static_cast<std::uint32_t>(*data_bytes);
        form = bytes + FORM_OVERHEAD;
        frames = bytes / 4;
        ssnd = bytes + SSND_OVERHEAD;
    }

    store_tag(&h[0], "FORM");
    store_be32(&h[4], form);
    store_tag(&h[8], "AIFF");
    store_tag(&h[12], "COMM");
    store_be32(&h[16], 18);
    store_be16(&h[20], 2);
    store_be32(&h[22], frames);
    store_be16(&h[26], 16);
    // 80-bit extended rate: exponent fixed at 2^15 (biased 0x400E) and the
    // rate in the top 16 bits of the significand, so its value is the rate
    // itself; below 32768 Hz the number is simply unnormalised.
    h[28] = 0x40;
    h[29] = 0x0E;
    store_be16(&h[30], static_cast<std::uint32_t>(rate) & 0xFFFF);
    for (int i = 32; i < 38; ++i) h[i] = 0;
    store_tag(&h[38], "SSND");
    store_be32(&h[42], ssnd);
    store_be32(&h[46], 0);
    store_be32(&h[50], 0);
}

output_instance* open_with(int wanted_flags) {
    return new (std::nothrow) aiff_output(wanted_flags);
}

}  // namespace

int aiff_output::setup(int rate, int* flags, audio_sample* level, audio_sample* bias) {
    // A file has one rate: once the header is out, other rates are refused.
    if (!header_pending && rate != sample_rate) return 1;
    sample_rate = rate;
    *flags = wanted_flags;
    *level = 1.0;
    *bias = 384.0;
    return 0;
}

int aiff_output::play(int, const audio_sample* samples) {
    // The requested layouts never carry LFE, so every block has two channels.
    float rounded[2 * BLOCK_SAMPLES];
    for (int i = 0; i < 2 * BLOCK_SAMPLES; ++i) rounded[i] = static_cast<float>(samples[i]);

    if (header_pending) {
        header_pending = 0;
        header_bytes h{};
        fill_header(h, sample_rate, nullptr);
        std::fwrite(h.data(), 1, h.size(), out_);
    }

    std::int16_t frames[2 * BLOCK_SAMPLES];
    pack_stereo_frames(rounded, frames);
    if constexpr (std::endian::native == std::endian::little) swap_sample_bytes(frames, 2);
    std::fwrite(frames, sizeof(std::int16_t), 2 * BLOCK_SAMPLES, out_);
    data_bytes += 2 * BLOCK_SAMPLES * sizeof(std::int16_t);
    return 0;
}

void aiff_output::close() {
    // Without a single block nothing was written and the rate is unknown;
    // the stream stays empty instead of getting a header with rate 0.
    if (header_pending) return;
    // A pipe or terminal cannot seek: its placeholders stay.
    if (std::fseek(out_, 0, SEEK_SET) != 0) return;
    header_bytes h{};
    fill_header(h, sample_rate, &data_bytes);
    std::fwrite(h.data(), 1, h.size(), out_);
    std::fflush(out_);
}

output_instance* open_aif() {
    return open_with(LAYOUT_2_0);
}
output_instance* open_aifdolby() {
    return open_with(LAYOUT_SURROUND);
}

}  // namespace ombrel
