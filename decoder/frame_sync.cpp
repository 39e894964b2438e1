// Frame synchronisation: the 7-byte header test.
#include "decoder/frame_sync.h"

#include <array>

#include "decoder/decoder.h"

namespace ombrel {
namespace {

constexpr std::array<int, 19> nominal_kbps = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                              192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr std::array<int, 3> base_rate = {48000, 44100, 32000};

// Rate shift by bsid (reduced sample-rate streams have bsid 9..11).
constexpr std::array<std::uint8_t, 12> rate_shift_by_bsid = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
static_assert(rate_shift_by_bsid.size() == MAX_AC3_BSID + 1);

// Frame bytes by fscod for a frame size code: 32 kHz and 48 kHz frames are a
// whole number of words, 44.1 kHz frames take one more word at odd codes.
int frame_bytes(int fscod, int frmsizecod) {
    const int kbps = nominal_kbps[frmsizecod / 2];
    switch (fscod) {
        case 0:
            return 4 * kbps;
        case 1:
            return 2 * (kbps * 320 / 147 + (frmsizecod & 1));
        default:
            return 6 * kbps;
    }
}

}  // namespace

sync_info read_sync_info(const std::uint8_t* header) {
    sync_info info{};
    const int bsid = header[5] >> 3;
    const int fscod = header[4] >> 6;
    const int frmsizecod = header[4] & 0x3F;
    if (bsid > MAX_AC3_BSID || fscod == 3 || frmsizecod > 37) return info;

    info.kind = frame_kind::ac3;
    info.fscod = static_cast<std::uint8_t>(fscod);
    info.bsid = static_cast<std::uint8_t>(bsid);
    info.rate_shift = rate_shift_by_bsid[bsid];
    info.blocks = 6;

    // Byte 6: acmod, then the 2-bit fields its mode carries (cmixlev with
    // three front channels, surmixlev with a surround channel, dsurmod in
    // 2/0), then lfeon.
    const int acmod = header[6] >> 5;
    unsigned rest = header[6] << 3 & 0xFF;
    int mode_bits = 3;
    auto field = [&rest, &mode_bits] {
        const auto v = static_cast<std::int8_t>(rest >> 6);
        rest = rest << 2 & 0xFF;
        mode_bits += 2;
        return v;
    };
    int layout = acmod;
    info.cmixlev = -1;
    info.surmixlev = -1;
    if ((acmod & 1) && acmod != LAYOUT_1_0) info.cmixlev = field();
    if (acmod & 4) info.surmixlev = field();
    if (acmod == LAYOUT_2_0 && field() == 2) layout = LAYOUT_SURROUND;
    info.acmod = static_cast<std::uint8_t>(acmod);
    info.lfeon = static_cast<std::uint8_t>(rest >> 7);
    info.mode_bits = static_cast<std::uint8_t>(mode_bits + 1);
    info.layout = layout | (info.lfeon ? FLAG_LFE : 0);

    info.frame_bytes = frame_bytes(fscod, frmsizecod);
    info.sample_rate = base_rate[fscod] >> info.rate_shift;
    info.bit_rate = (nominal_kbps[frmsizecod / 2] * 1000) >> info.rate_shift;
    return info;
}

int decoder_check_header(const std::uint8_t* buf, int* flags, int* sample_rate, int* bit_rate) {
    if (buf[0] != 0x0B || buf[1] != 0x77) return 0;
    const sync_info info = read_sync_info(buf);
    if (info.kind == frame_kind::none) return 0;
    *flags = info.layout;
    *sample_rate = info.sample_rate;
    *bit_rate = info.bit_rate;
    return info.frame_bytes;
}

}  // namespace ombrel
