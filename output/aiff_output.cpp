// The AIFF writers ("aif", "aifdolby"): two channels of 16-bit big-endian PCM.
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <new>

#include "output/byte_order.h"
#include "output/pcm_file_output.h"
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

class aiff_output final : public pcm_file_output {
  public:
    using pcm_file_output::pcm_file_output;
    int play(int flags, const audio_sample* samples) override;

  private:
    int fill_header(header_bytes& h, const std::uint64_t* data_bytes) const override;
    std::uint64_t largest_described() const override {
        return std::numeric_limits<std::uint32_t>::max() - FORM_OVERHEAD;
    }
    // AIFF has no form with wider sizes.
    bool describes_any_size() const override { return false; }
    const char* format_name() const override { return "AIFF"; }
};

int aiff_output::fill_header(header_bytes& h, const std::uint64_t* data_bytes) const {
    static_assert(HEADER_BYTES <= MAX_HEADER_BYTES);
    std::uint32_t form = FORM_PLACEHOLDER;
    std::uint32_t frames = FRAMES_PLACEHOLDER;
    std::uint32_t ssnd = SSND_PLACEHOLDER;
    // Too large for the fields: keep the placeholders, which agree with each
    // other, rather than wrap to a short file.
    if (data_bytes && *data_bytes <= largest_described()) {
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
    store_be16(&h[30], static_cast<std::uint32_t>(sample_rate()) & 0xFFFF);
    for (int i = 32; i < 38; ++i) h[i] = 0;
    store_tag(&h[38], "SSND");
    store_be32(&h[42], ssnd);
    store_be32(&h[46], 0);
    store_be32(&h[50], 0);
    return HEADER_BYTES;
}

int aiff_output::play(int, const audio_sample* samples) {
    // The requested layouts never carry LFE, so every block has two channels.
    std::int16_t frames[2 * BLOCK_SAMPLES];
    pack_stereo_frames(samples, frames);
    if constexpr (std::endian::native == std::endian::little) swap_sample_bytes(frames, 2);
    return write_samples(frames, 2 * BLOCK_SAMPLES);
}

output_instance* open_with(int wanted_flags) {
    return new (std::nothrow) aiff_output(wanted_flags);
}

}  // namespace

output_instance* open_aif() {
    return open_with(LAYOUT_2_0);
}
output_instance* open_aifdolby() {
    return open_with(LAYOUT_SURROUND);
}

}  // namespace ombrel
