#include "output/wav_output.h"

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <new>

#include "output/byte_order.h"
#include "output/sample_conversion.h"

namespace ombrel {
namespace {

constexpr int BASIC_HEADER_BYTES = 44;
constexpr int EXTENSIBLE_HEADER_BYTES = 68;

// Sizes written with the first block. They describe the largest file that
// 32-bit fields allow, so a stream that can never be patched (a pipe) still
// claims to run to its end.
constexpr std::uint32_t BASIC_RIFF_PLACEHOLDER = 0xFFFFFFFC;
constexpr std::uint32_t BASIC_DATA_PLACEHOLDER = 0xFFFFFFD8;
constexpr std::uint32_t EXTENSIBLE_RIFF_PLACEHOLDER = 0xFFFFFFF0;
constexpr std::uint32_t EXTENSIBLE_DATA_PLACEHOLDER = 0xFFFFFFB4;

// Speaker mask per layout code; FLAG_LFE adds the low-frequency bit 0x8.
constexpr std::array<int, 11> LAYOUT_SPEAKERS = {
    0x3, 0x4, 0x3, 0x7, 0x103, 0x107, 0x33, 0x37, 0x4, 0x4, 0x3,
};
constexpr int LFE_SPEAKER = 0x8;

// Integer PCM sub-format of the extensible header.
constexpr std::array<std::uint8_t, 16> PCM_SUBFORMAT = {
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71,
};

using header_bytes = std::array<std::uint8_t, EXTENSIBLE_HEADER_BYTES>;

bool uses_basic_header(int mask) {
    return mask == 0x3 || mask == 0x4;
}

int speaker_mask(int flags) {
    return LAYOUT_SPEAKERS[flags & LAYOUT_MASK] | ((flags & FLAG_LFE) ? LFE_SPEAKER : 0);
}

void store_tag(std::uint8_t* p, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(tag[i]);
}

// Fills the header for the layout `mask` (its bit count is the channel
// count) and returns its length. data_bytes is nullptr for the placeholders.
int fill_header(header_bytes& h, int mask, int rate, const std::uint64_t* data_bytes) {
    const bool basic = uses_basic_header(mask);
    const int length = basic ? BASIC_HEADER_BYTES : EXTENSIBLE_HEADER_BYTES;
    // RIFF size minus data size: everything after the RIFF size field
    // except the samples.
    const std::uint32_t overhead = static_cast<std::uint32_t>(length - 8);
    const auto channels = static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(mask)));

    std::uint32_t riff = basic ? BASIC_RIFF_PLACEHOLDER : EXTENSIBLE_RIFF_PLACEHOLDER;
    std::uint32_t data = basic ? BASIC_DATA_PLACEHOLDER : EXTENSIBLE_DATA_PLACEHOLDER;
    // A size too large for its field keeps the placeholders, which still
    // agree with each other, rather than wrapping to a short file.
    if (data_bytes && *data_bytes + overhead <= std::numeric_limits<std::uint32_t>::max()) {
        data = static_cast<std::uint32_t>(*data_bytes);
        riff = data + overhead;
    }

    store_tag(&h[0], "RIFF");
    store_le32(&h[4], riff);
    store_tag(&h[8], "WAVE");
    store_tag(&h[12], "fmt ");
    store_le32(&h[16], basic ? 16 : 40);
    store_le16(&h[20], basic ? 1 : 0xFFFE);
    store_le16(&h[22], channels);
    store_le32(&h[24], static_cast<std::uint32_t>(rate));
    store_le32(&h[28], static_cast<std::uint32_t>(rate) * channels * 2);
    store_le16(&h[32], channels * 2);
    store_le16(&h[34], 16);
    if (basic) {
        store_tag(&h[36], "data");
        store_le32(&h[40], data);
    } else {
        store_le16(&h[36], 22);
        store_le16(&h[38], 16);
        store_le32(&h[40], static_cast<std::uint32_t>(mask));
        for (int i = 0; i < 16; ++i) h[44 + i] = PCM_SUBFORMAT[i];
        store_tag(&h[60], "data");
        store_le32(&h[64], data);
    }
    return length;
}

output_instance* open_with(int wanted_flags) {
    return new (std::nothrow) wav_output(wanted_flags);
}

}  // namespace

int wav_output::setup(int rate, int* flags, audio_sample* level, audio_sample* bias) {
    // A file has one rate: once the header is out, other rates are refused.
    if (!header_pending && rate != sample_rate) return 1;
    sample_rate = rate;
    if (wanted_flags >= 0) *flags = wanted_flags;
    *level = 1.0;
    *bias = 384.0;
    return 0;
}

int wav_output::play(int flags, const audio_sample* samples) {
    const int channels = wav_channel_count(flags);
    if (channels == 0) return 1;
    const int mask = speaker_mask(flags);

    if (header_pending) {
        header_pending = 0;
        channel_mask = mask;
        header_bytes h{};
        const int length = fill_header(h, mask, sample_rate, nullptr);
        std::fwrite(h.data(), 1, static_cast<std::size_t>(length), out_);
    } else if (mask != channel_mask) {
        // A file has one layout; the block is dropped unwritten.
        return 1;
    }

    const int count = channels * BLOCK_SAMPLES;
    float rounded[6 * BLOCK_SAMPLES];
    for (int i = 0; i < count; ++i) rounded[i] = static_cast<float>(samples[i]);
    std::int16_t frames[6 * BLOCK_SAMPLES];
    pack_wav_frames(rounded, frames, flags);
    if constexpr (std::endian::native == std::endian::big) swap_sample_bytes(frames, channels);
    std::fwrite(frames, sizeof(std::int16_t), static_cast<std::size_t>(count), out_);
    data_bytes += static_cast<std::uint64_t>(count) * sizeof(std::int16_t);
    return 0;
}

void wav_output::close() {
    // Without a single block nothing was written and neither the layout nor
    // the rate of the file is known; leaving the stream empty is more honest
    // than a header that invents them.
    if (header_pending) return;
    // A pipe or terminal cannot seek: its placeholders stay.
    if (std::fseek(out_, 0, SEEK_SET) != 0) return;
    header_bytes h{};
    const int length = fill_header(h, channel_mask, sample_rate, &data_bytes);
    std::fwrite(h.data(), 1, static_cast<std::size_t>(length), out_);
    std::fflush(out_);
}

output_instance* open_wav() {
    return open_with(LAYOUT_2_0);
}
output_instance* open_wavdolby() {
    return open_with(LAYOUT_SURROUND);
}
output_instance* open_wav6() {
    return open_with(-1);
}

}  // namespace ombrel
