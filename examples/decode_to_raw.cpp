// decode_to_raw: the shortest complete use of the ombrel decoder library.
//
// Reads a bare A/52 (AC-3 or E-AC-3) stream from a file and writes raw interleaved 32-bit
// floats (machine byte order, full scale at +-1.0) to standard output, in the
// stream's own layout: LFE first when the stream has one, then the
// full-bandwidth channels in the order L, C, R, LS, RS (leaving out what the
// layout lacks).
//
//   decode_to_raw input.ac3 > output.f32
#include <ombrel/decoder.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s input.ac3 > output.f32\n", argv[0]);
        return 1;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> stream;
    unsigned char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
        stream.insert(stream.end(), chunk, chunk + n);
    std::fclose(in);

    ombrel::decoder_state* decoder = ombrel::decoder_create(1);
    if (!decoder) return 1;

    // Full-bandwidth channels per layout code 0..10.
    static const int full_channels[11] = {2, 1, 2, 3, 3, 4, 4, 5, 1, 1, 2};
    std::vector<float> interleaved(6 * 256);

    std::size_t pos = 0;
    while (pos + 7 <= stream.size()) {
        int flags, sample_rate, bit_rate;
        const int length = ombrel::decoder_check_header(&stream[pos], &flags, &sample_rate, &bit_rate);
        if (length == 0) {  // not a frame start: resynchronise byte by byte
            ++pos;
            continue;
        }
        if (pos + length > stream.size()) break;  // truncated last frame
        if (ombrel::decoder_frame_role(&stream[pos]) != ombrel::FRAME_DECODED) {
            pos += length;  // a frame of another substream
            continue;
        }

        // Asking for the stream's own layout (flags as the header test reported
        // them, LFE included) means no mixing; level 1.0 and bias 0.0 give
        // samples with full scale at +-1.0.
        double level = 1.0;
        if (ombrel::decoder_start_frame(decoder, &stream[pos], &flags, &level, 0.0) == 0) {
            const int channels = full_channels[flags & ombrel::LAYOUT_MASK] +
                                 ((flags & ombrel::FLAG_LFE) ? 1 : 0);
            const int blocks = ombrel::decoder_block_count(decoder);
            for (int block = 0; block < blocks; ++block) {
                if (ombrel::decoder_next_block(decoder) != 0) break;  // damaged: drop the rest
                const double* samples = ombrel::decoder_sample_buffer(decoder);
                for (int i = 0; i < 256; ++i)
                    for (int c = 0; c < channels; ++c)
                        interleaved[i * channels + c] = static_cast<float>(samples[c * 256 + i]);
                std::fwrite(interleaved.data(), sizeof(float), 256 * channels, stdout);
            }
        }
        pos += length;
    }
    ombrel::decoder_destroy(decoder);
    return 0;
}
