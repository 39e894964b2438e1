// Fuzzes the decoder library through its public calls, as the front end
// drives it. The input is a sequence of records: a control byte, a level
// byte, then a frame. One decoder decodes every frame of an input, so state
// carried between frames (reused side information, overlap, dither, the
// mixing order) is fuzzed too; each input starts from a just-created
// decoder so that any failure reproduces from its input alone. Inputs of
// odd length run the baseline code paths (as with -c), the others those
// this processor accelerates.
//
// Control byte: bits 0-5 the requested flags word (any layout code 0..14
// plus FLAG_LFE and FLAG_ADJUST_LEVEL; code 15 asks for the programme's
// full channel set, the stream's layout with FLAG_PROGRAMME, and then the
// dependent frames that follow the frame directly in the input go with it
// into one programme frame), bits 6-7 the dynamic range setting
// (stream's own, off, or one of two callbacks). Level byte: bits 1-7 hold e
// for a level of 2^((e - 64) / 4), 2^-16 to nearly 2^16, the span of the
// front end's gain; bit 0 set gives bias 0 instead of 384. So 0x80 is level
// 1.0 with bias 384, as the 16-bit outputs ask.
//
// Every frame (or programme frame) is copied into a heap block of exactly its length (padded
// with zeros when the input ends early, as a short read would leave the
// frame buffer), so any read outside the frame is caught.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "decoder/decoder.h"
#include "fuzz/fuzz_support.h"

using namespace ombrel;

namespace {

audio_sample same_gain(audio_sample gain, void*) {
    return gain;
}
audio_sample squared_gain(audio_sample gain, void*) {
    return gain * gain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decoder_state* decoder = fuzz::fresh_decoder((size & 1) == 0);
    if (!decoder) return 0;

    std::size_t pos = 0;
    while (pos + 2 + 7 <= size) {
        const std::uint8_t control = data[pos];
        const std::uint8_t level_code = data[pos + 1];
        pos += 2;
        int stream_flags, rate, bit_rate;
        const int length = decoder_check_header(data + pos, &stream_flags, &rate, &bit_rate);
        if (length == 0) {
            pos += 1;
            continue;
        }
        const bool programme = (control & LAYOUT_MASK) == LAYOUT_MASK;
        // A programme frame runs on over the whole dependent frames after it.
        std::size_t total = static_cast<std::size_t>(length);
        while (programme && pos + total + 7 <= size) {
            int f, r, b;
            const int more = decoder_check_header(data + pos + total, &f, &r, &b);
            if (more == 0 || decoder_frame_role(data + pos + total) != FRAME_DEPENDENT ||
                pos + total + static_cast<std::size_t>(more) > size)
                break;
            total += static_cast<std::size_t>(more);
        }
        const std::size_t avail = std::min(size - pos, total);
        std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[total]);
        std::memcpy(frame.get(), data + pos, avail);
        std::memset(frame.get() + avail, 0, total - avail);
        pos += avail;
        // The check reads exactly the frame's bytes, which start the heap block.
        const int crc_failed = decoder_check_crc(frame.get(), length);
        volatile int crc_sink = crc_failed;
        (void)crc_sink;

        int flags = programme ? stream_flags | FLAG_PROGRAMME | (control & FLAG_ADJUST_LEVEL)
                              : control & 63;
        audio_sample level = std::exp2(((level_code >> 1) - 64) / 4.0);
        const audio_sample bias = (level_code & 1) ? 0.0 : 384.0;
        if (decoder_start_programme(decoder, frame.get(), static_cast<int>(total), &flags, &level,
                                    bias))
            continue;
        switch (control >> 6) {
            case 1:
                decoder_set_drc(decoder, nullptr, nullptr);
                break;
            case 2:
                decoder_set_drc(decoder, same_gain, nullptr);
                break;
            case 3:
                decoder_set_drc(decoder, squared_gain, nullptr);
                break;
            default:
                break;
        }
        for (int block = 0; block < decoder_block_count(decoder); ++block) {
            if (decoder_next_block(decoder)) break;
            // Read the delivered channels so that reads of the buffer are checked.
            const audio_sample* samples = decoder_sample_buffer(decoder);
            const int channels = (flags & FLAG_PROGRAMME) ? MAX_PROGRAMME_CHANNELS : 6;
            audio_sample sum = 0;
            for (int i = 0; i < channels * 256; i += 97) sum += samples[i];
            volatile audio_sample sink = sum;
            (void)sink;
        }
    }
    return 0;
}
