// Fuzzes the frame assembler as the front end runs it: the input is cut into
// chunks of random size and fed to feed_frames, which drives a decoder and
// one of the output modules, writing to a memory stream. Each input gets a
// new front end and module and a just-created decoder, and ends with the
// module's close; a finished WAV or AIFF file must describe exactly the
// bytes that follow its header.
//
// Byte 0 picks the module. Byte 1: bit 0 -r, bit 1 -a, bits 2-3 the gain
// (none, +6 dB, -96 dB, +96 dB), bit 4 makes the stream a pipe, bit 5
// --conceal. Byte 2 seeds the chunk sizes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "frontend/front_end.h"
#include "fuzz/fuzz_support.h"

using namespace ombrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    static const float gains[] = {1.0f, 2.0f, 1.0f / 65536.0f, 65536.0f};

    fuzz::memory_sink sink((data[1] & 16) == 0);
    fuzz::fresh_module module(data[0], sink.stream());
    if (!module.get()) return 0;
    static front_end fe;
    fe = front_end{};
    fe.run.messages = quiet;
    fe.run.output = module.get();
    fe.run.decoder = fuzz::fresh_decoder();
    if (!fe.run.decoder) return 0;
    fe.settings.opt_no_drc = data[1] & 1;
    fe.settings.opt_no_adjust = (data[1] >> 1) & 1;
    fe.settings.opt_gain = gains[(data[1] >> 2) & 3];
    fe.settings.opt_conceal = (data[1] >> 5) & 1;

    unsigned seed = data[2] | 1u;
    const std::uint8_t* p = data + 3;
    const std::uint8_t* const end = data + size;
    while (p < end) {
        seed = seed * 1103515245u + 12345u;
        const unsigned r = seed >> 16;
        // Pieces of a few bytes up to more than a frame.
        std::size_t chunk = 1 + ((r & 0x8000) ? r % 5000 : r % 9);
        if (chunk > std::size_t(end - p)) chunk = end - p;
        // Each piece in a block of its own size, as a read loop hands over
        // its buffer, so that a read past the piece is caught.
        std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[chunk]);
        std::memcpy(piece.get(), p, chunk);
        feed_frames(fe, piece.get(), piece.get() + chunk);
        p += chunk;
    }
    finish_frames(fe);  // the end of the input, as the read loops end it
    if (fe.settings.opt_conceal) finish_timeline(fe);
    report_frame_rate(fe, 1);
    fe.run.output->close();
    fuzz::check_finished_file(module, sink);
    return 0;
}
