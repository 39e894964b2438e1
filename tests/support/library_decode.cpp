/*
 * Turns a stream held in memory into one growing sample vector per channel, together with counts
 * of what happened to its frames. The public entry points all end in one internal decode loop,
 * which differs between them only in the dynamic range and programme switches. One decoder serves
 * the whole stream. The first frame that starts successfully fixes the flags, sample rate and
 * channel count of the result, and later frames are measured against it.
 */
#include "support/library_decode.h"

#include <bit>
#include <fstream>
#include <iterator>
#include <memory>

#include "decoder/decoder.h"

namespace ombrel::test {
namespace {

constexpr int block_size = 256;

// For a programme, the bits from PROGRAMME_LOCATION_SHIFT upwards hold one set bit per channel, so
// counting them gives the channel total. Otherwise the layout indexes the table and LFE adds one:
// layout 7 with LFE gives 5 + 1 = 6.
int buffer_channels(int flags) {
    if (flags & FLAG_PROGRAMME)
        return std::popcount(static_cast<unsigned>(flags) >> PROGRAMME_LOCATION_SHIFT);
    static constexpr int full_bandwidth[11] = {2, 1, 2, 3, 3, 4, 4, 5, 1, 1, 2};
    return full_bandwidth[flags & LAYOUT_MASK] + ((flags & FLAG_LFE) ? 1 : 0);
}

// Stereo and surround-compatible stereo are the same two channels: a stream
// may switch its surround flag from frame to frame.
bool same_channels(int a, int b) {
    // Only the layout bits are rewritten, so two frames that differ in another flag, such as LFE,
    // still compare as different.
    auto plain = [](int f) {
        return (f & LAYOUT_MASK) == LAYOUT_SURROUND ? (f & ~LAYOUT_MASK) | LAYOUT_2_0 : f;
    };
    return plain(a) == plain(b);
}

struct decoder_deleter {
    void operator()(decoder_state* d) const { decoder_destroy(d); }
};

}  // namespace

std::vector<std::string> library_channel_names(int flags) {
    // Indexed by layout value like the table in buffer_channels; each row must have as many names
    // as that table has channels for the same index.
    static const std::vector<std::string> names[11] = {
        {"Ch1", "Ch2"},
        {"C"},
        {"L", "R"},
        {"L", "C", "R"},
        {"L", "R", "S"},
        {"L", "C", "R", "S"},
        {"L", "R", "LS", "RS"},
        {"L", "C", "R", "LS", "RS"},
        {"Ch1"},
        {"Ch2"},
        {"Lt", "Rt"},
    };
    std::vector<std::string> out;
    if (flags & FLAG_LFE) out.push_back("LFE");
    const auto& fbw = names[flags & LAYOUT_MASK];
    out.insert(out.end(), fbw.begin(), fbw.end());
    return out;
}

namespace {

// Bytes of the dependent frames that follow the frame ending at `pos`.
std::size_t dependent_bytes(const std::vector<std::uint8_t>& stream, std::size_t pos) {
    // Walks from header to header and stops at the first position that has no valid header, a
    // frame running past the end, or a frame that is not dependent. It does not search ahead for
    // the next header, so the bytes counted are always whole adjoining frames, and the result is 0
    // when none follow.
    std::size_t end = pos;
    int flags = 0, sample_rate = 0, bit_rate = 0;
    while (end + 7 <= stream.size()) {
        const int length = decoder_check_header(stream.data() + end, &flags, &sample_rate, &bit_rate);
        if (length == 0 || end + static_cast<std::size_t>(length) > stream.size() ||
            decoder_frame_role(stream.data() + end) != FRAME_DEPENDENT)
            break;
        end += static_cast<std::size_t>(length);
    }
    return end - pos;
}

library_decode_result decode(const std::vector<std::uint8_t>& stream, bool dynamic_range,
                             bool programme) {
    library_decode_result result;
    std::unique_ptr<decoder_state, decoder_deleter> decoder(decoder_create(0));
    // Without a decoder the caller gets the default result, with flags at -1 and no frames.
    if (!decoder) return result;

    std::size_t pos = 0;
    while (pos + 7 <= stream.size()) {
        int stream_flags = 0, sample_rate = 0, bit_rate = 0;
        const int length =
            decoder_check_header(stream.data() + pos, &stream_flags, &sample_rate, &bit_rate);
        // No valid header here, so the search moves on by a single byte.
        if (length == 0) {
            ++pos;
            ++result.skipped_bytes;
            continue;
        }
        if (pos + static_cast<std::size_t>(length) > stream.size()) break;  // truncated tail
        // In programme mode, dependent frames directly behind a decoded frame were already taken
        // along with it, so they do not reach this count.
        if (decoder_frame_role(stream.data() + pos) != FRAME_DECODED) {
            pos += length;
            ++result.passed_frames;
            continue;
        }
        ++result.frames;

        // Each frame (with its dependent frames for a programme) in a buffer
        // of its own exact size, so that a read past it shows up under the
        // address sanitizer.
        const std::size_t end =
            pos + length + (programme ? dependent_bytes(stream, pos + length) : 0);
        const std::vector<std::uint8_t> frame(stream.begin() + pos, stream.begin() + end);
        pos = end;

        int flags = stream_flags | FLAG_LFE | (programme ? FLAG_PROGRAMME : 0);
        audio_sample level = 1.0;
        if (decoder_start_programme(decoder.get(), frame.data(), static_cast<int>(frame.size()),
                                    &flags, &level, 0.0) != 0) {
            ++result.failed_frames;
            continue;
        }
        if (!dynamic_range) decoder_set_drc(decoder.get(), nullptr, nullptr);
        // Flags are still -1 until a frame has started, so frames that fail to start leave the
        // reference layout open. The resize has to come before the block loop, which takes its
        // channel count from samples.size().
        if (result.flags < 0) {
            result.flags = flags;
            result.sample_rate = sample_rate;
            result.samples.resize(buffer_channels(flags));
        }
        const bool keep = same_channels(flags, result.flags);
        bool failed = !keep;
        const int blocks = decoder_block_count(decoder.get());
        for (int blk = 0; blk < blocks; ++blk) {
            if (decoder_next_block(decoder.get()) != 0) {
                failed = true;
                break;
            }
            // The blocks of a frame with another layout are still decoded, but their samples are
            // dropped so that the channel vectors keep one meaning throughout.
            if (!keep) continue;
            const audio_sample* buffer = decoder_sample_buffer(decoder.get());
            // The buffer holds the channels one after another, 256 samples each: channel 2 is at
            // 512 to 767. Every channel grows by the same amount per block, so all vectors stay
            // equally long.
            for (std::size_t ch = 0; ch < result.samples.size(); ++ch)
                result.samples[ch].insert(result.samples[ch].end(), buffer + ch * block_size,
                                          buffer + (ch + 1) * block_size);
        }
        if (failed) ++result.failed_frames;
    }
    return result;
}

}  // namespace

library_decode_result library_decode(const std::vector<std::uint8_t>& stream, bool dynamic_range) {
    return decode(stream, dynamic_range, false);
}

library_decode_result library_decode_programme(const std::vector<std::uint8_t>& stream,
                                               bool dynamic_range) {
    return decode(stream, dynamic_range, true);
}

// A file that cannot be opened reads as empty and gives the default result rather than an error.
library_decode_result library_decode_file(const std::string& path, bool dynamic_range) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    return library_decode(bytes, dynamic_range);
}

}  // namespace ombrel::test
