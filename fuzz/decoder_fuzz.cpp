// Fuzzes the decoder library through its public calls, as the front end
// drives it. The input is a sequence of records: a requested flags byte, a
// level byte, then a frame. One decoder lives for the whole run, so state
// carried between frames (reused side information, overlap, dither) is
// fuzzed too. A frame whose header passes the test but that is cut short is
// completed with zeros, the way a short read would leave the frame buffer.
#include <cstdint>
#include <cstring>

#include "decoder/decoder.h"

using namespace ombrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static decoder_state* decoder = decoder_create(1);
    alignas(16) static std::uint8_t frame[3840];

    std::size_t pos = 0;
    while (pos + 2 + 7 <= size) {
        int flags = data[pos] & 63;  // any layout code 0..15 plus both flags
        audio_sample level = data[pos + 1] / 64.0;
        pos += 2;
        int stream_flags, rate, bit_rate;
        const int length = decoder_check_header(data + pos, &stream_flags, &rate, &bit_rate);
        if (length == 0) {
            pos += 1;
            continue;
        }
        const std::size_t avail = size - pos < std::size_t(length) ? size - pos : length;
        std::memcpy(frame, data + pos, avail);
        std::memset(frame + avail, 0, length - avail);
        pos += avail;
        if (decoder_start_frame(decoder, frame, &flags, &level, (flags & 1) ? 384.0 : 0.0))
            continue;
        for (int block = 0; block < 6; ++block) {
            if (decoder_next_block(decoder)) break;
            // Touch the delivered samples so reads of the buffer are checked.
            volatile audio_sample sink = decoder_sample_buffer(decoder)[255];
            (void)sink;
        }
    }
    return 0;
}
