// The WAV writers ("wav", "wavdolby", "wav6"): RIFF WAVE, 16-bit PCM.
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

constexpr int BASIC_HEADER_BYTES = 44;
constexpr int EXTENSIBLE_HEADER_BYTES = 68;

// Sizes written with the first block. They describe the largest file that
// 32-bit fields allow, so a stream that can never be patched (a pipe) still
// claims to run to its end.
constexpr std::uint32_t BASIC_RIFF_PLACEHOLDER = 0xFFFFFFFC;
constexpr std::uint32_t BASIC_DATA_PLACEHOLDER = 0xFFFFFFD8;
constexpr std::uint32_t EXTENSIBLE_RIFF_PLACEHOLDER = 0xFFFFFFF0;
constexpr std::uint32_t EXTENSIBLE_DATA_PLACEHOLDER = 0xFFFFFFB4;

// The RF64 form of a file past 4 GiB: its "ds64" chunk (tag, size, three
// 64-bit sizes, an empty table) and the mark in the 32-bit size fields.
constexpr int DS64_CHUNK_BYTES = 36;
constexpr std::uint32_t RF64_SIZE_MARK = 0xFFFFFFFF;

// Speaker mask per layout code; FLAG_LFE adds the low-frequency bit 0x8.
constexpr std::array<int, 11> LAYOUT_SPEAKERS = {
    0x3, 0x4, 0x3, 0x7, 0x103, 0x107, 0x33, 0x37, 0x4, 0x4, 0x3,
};
constexpr int LFE_SPEAKER = 0x8;

// Integer PCM sub-format of the extensible header.
constexpr std::array<std::uint8_t, 16> PCM_SUBFORMAT = {
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71,
};

// A programme's locations: the first 18 are the speaker bits, the rest are
// channels without a speaker, after them.
constexpr unsigned SPEAKER_LOCATIONS = 0x3FFFF;

unsigned programme_locations(int flags) {
    return static_cast<unsigned>(flags) >> PROGRAMME_LOCATION_SHIFT;
}

// A block's channels: the speaker mask and the channel count, which is
// larger where channels have no speaker bit.
struct channel_layout {
    int mask = 0;
    int channels = 0;
    bool operator==(const channel_layout&) const = default;
};

channel_layout layout_of(int flags) {
    if (const unsigned locations = programme_locations(flags);
        (flags & FLAG_PROGRAMME) && locations)
        return {static_cast<int>(locations & SPEAKER_LOCATIONS), std::popcount(locations)};
    flags &= ~FLAG_PROGRAMME;
    const int channels = wav_channel_count(flags);
    if (channels == 0) return {};
    return {LAYOUT_SPEAKERS[flags & LAYOUT_MASK] | ((flags & FLAG_LFE) ? LFE_SPEAKER : 0),
            channels};
}

bool uses_basic_header(const channel_layout& l) {
    return (l.mask == 0x3 && l.channels == 2) || (l.mask == 0x4 && l.channels == 1);
}

class wav_output final : public pcm_file_output {
  public:
    using pcm_file_output::pcm_file_output;
    int play(int flags, const audio_sample* samples) override;
    bool takes_layout(int flags) const override {
        const channel_layout l = layout_of(flags);
        return l.channels != 0 && (!header_written() || l == layout_);
    }
    bool takes_programmes() const override { return keeps_stream_layout(); }

  private:
    int fill_header(header_bytes& h, const std::uint64_t* data_bytes) const override;
    std::uint64_t largest_described() const override;
    bool describes_any_size() const override { return true; }
    const char* format_name() const override { return "WAV"; }

    // The channels of the first block, the layout of the whole file.
    channel_layout layout_;
};

// The file's layout `mask` has one bit per channel. A file too large for
// 32-bit sizes becomes an RF64 file: a "ds64" chunk after the form type
// carries the 64-bit sizes, and the 32-bit fields say to look there.
int wav_output::fill_header(header_bytes& h, const std::uint64_t* data_bytes) const {
    static_assert(EXTENSIBLE_HEADER_BYTES + DS64_CHUNK_BYTES <= MAX_HEADER_BYTES);
    const int mask = layout_.mask;
    const int rate = sample_rate();
    const bool basic = uses_basic_header(layout_);
    const int plain_length = basic ? BASIC_HEADER_BYTES : EXTENSIBLE_HEADER_BYTES;
    const auto channels = static_cast<std::uint32_t>(layout_.channels);

    std::uint32_t riff = basic ? BASIC_RIFF_PLACEHOLDER : EXTENSIBLE_RIFF_PLACEHOLDER;
    std::uint32_t data = basic ? BASIC_DATA_PLACEHOLDER : EXTENSIBLE_DATA_PLACEHOLDER;
    const bool rf64 = data_bytes && *data_bytes > largest_described();
    int at = 12;  // where the format chunk starts
    if (rf64) {
        const int length = plain_length + DS64_CHUNK_BYTES;
        store_tag(&h[0], "RF64");
        store_le32(&h[4], RF64_SIZE_MARK);
        store_tag(&h[8], "WAVE");
        store_tag(&h[12], "ds64");
        store_le32(&h[16], DS64_CHUNK_BYTES - 8);
        store_le64(&h[20], *data_bytes + static_cast<std::uint64_t>(length - 8));
        store_le64(&h[28], *data_bytes);
        store_le64(&h[36], *data_bytes / (channels * 2));
        store_le32(&h[44], 0);  // no table of further chunk sizes
        at += DS64_CHUNK_BYTES;
        riff = data = RF64_SIZE_MARK;
    } else {
        if (data_bytes) {
            data = static_cast<std::uint32_t>(*data_bytes);
            riff = data + static_cast<std::uint32_t>(plain_length - 8);
        }
        store_tag(&h[0], "RIFF");
        store_le32(&h[4], riff);
        store_tag(&h[8], "WAVE");
    }

    store_tag(&h[at], "fmt ");
    store_le32(&h[at + 4], basic ? 16 : 40);
    store_le16(&h[at + 8], basic ? 1 : 0xFFFE);
    store_le16(&h[at + 10], channels);
    store_le32(&h[at + 12], static_cast<std::uint32_t>(rate));
    store_le32(&h[at + 16], static_cast<std::uint32_t>(rate) * channels * 2);
    store_le16(&h[at + 20], channels * 2);
    store_le16(&h[at + 22], 16);
    if (basic) {
        store_tag(&h[at + 24], "data");
        store_le32(&h[at + 28], data);
    } else {
        store_le16(&h[at + 24], 22);
        store_le16(&h[at + 26], 16);
        store_le32(&h[at + 28], static_cast<std::uint32_t>(mask));
        for (int i = 0; i < 16; ++i) h[at + 32 + i] = PCM_SUBFORMAT[i];
        store_tag(&h[at + 48], "data");
        store_le32(&h[at + 52], data);
    }
    return at - 12 + plain_length;
}

// RIFF size minus data size: everything after the RIFF size field except
// the samples, which leaves this much room in 32 bits.
std::uint64_t wav_output::largest_described() const {
    const int length = uses_basic_header(layout_) ? BASIC_HEADER_BYTES : EXTENSIBLE_HEADER_BYTES;
    return std::numeric_limits<std::uint32_t>::max() - static_cast<std::uint32_t>(length - 8);
}

int wav_output::play(int flags, const audio_sample* samples) {
    const channel_layout l = layout_of(flags);
    if (l.channels == 0) return OUTPUT_REFUSED;
    if (!header_written()) {
        layout_ = l;
    } else if (l != layout_) {
        // A file has one layout; the block is dropped unwritten.
        return OUTPUT_REFUSED;
    }

    const int channels = l.channels;
    const int count = channels * BLOCK_SAMPLES;
    std::int16_t frames[MAX_PROGRAMME_CHANNELS * BLOCK_SAMPLES];
    if (flags & FLAG_PROGRAMME && programme_locations(flags))
        pack_programme_frames(samples, frames, channels);
    else
        pack_wav_frames(samples, frames, flags & ~FLAG_PROGRAMME);
    if constexpr (std::endian::native == std::endian::big) swap_sample_bytes(frames, channels);
    return write_samples(frames, count);
}

output_instance* open_with(int wanted_flags) {
    return new (std::nothrow) wav_output(wanted_flags);
}

}  // namespace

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
