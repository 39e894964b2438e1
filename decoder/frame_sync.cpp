// Frame synchronisation: the 7-byte header test.
#include "decoder/frame_sync.h"

#include <array>

#include "decoder/decoder.h"
#include "decoder/tables.h"

namespace ombrel {
namespace {

constexpr std::array<int, 19> nominal_kbps = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                              192, 224, 256, 320, 384, 448, 512, 576, 640};
// Position of lfeon in byte 6, behind the optional 2-bit fields of each acmod.
constexpr std::array<std::uint8_t, 8> lfe_mask = {0x10, 0x10, 0x04, 0x04, 0x04, 0x01, 0x04, 0x01};

}  // namespace

int frame_length(const std::uint8_t* header) {
    if (header[5] > 0x5F) return 0;
    const int frmsizecod = header[4] & 0x3F;
    if (frmsizecod > 37) return 0;
    const int kbps = nominal_kbps[frmsizecod / 2];
    switch (header[4] & 0xC0) {
        case 0x00: return 4 * kbps;
        case 0x40: return 2 * (kbps * 320 / 147 + (frmsizecod & 1));
        case 0x80: return 6 * kbps;
        default: return 0;
    }
}

int decoder_check_header(const std::uint8_t* buf, int* flags, int* sample_rate, int* bit_rate) {
    if (buf[0] != 0x0B || buf[1] != 0x77) return 0;
    if (buf[5] > 0x5F) return 0;
    const int shift = rate_shift_by_bsid[buf[5] >> 3];

    const int acmod = buf[6] >> 5;
    int mode = (buf[6] & 0xF8) == 0x50 ? LAYOUT_SURROUND : acmod;
    if (buf[6] & lfe_mask[acmod]) mode |= FLAG_LFE;
    *flags = mode;

    const int frmsizecod = buf[4] & 0x3F;
    if (frmsizecod > 37) return 0;
    const int kbps = nominal_kbps[frmsizecod / 2];
    *bit_rate = (kbps * 1000) >> shift;

    switch (buf[4] & 0xC0) {
        case 0x00:
            *sample_rate = 48000 >> shift;
            return 4 * kbps;
        case 0x40:
            *sample_rate = 44100 >> shift;
            return 2 * (kbps * 320 / 147 + (frmsizecod & 1));
        case 0x80:
            *sample_rate = 32000 >> shift;
            return 6 * kbps;
        default: return 0;
    }
}

}  // namespace ombrel
