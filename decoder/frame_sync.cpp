// Frame synchronisation: the 7-byte header test.
#include "decoder/frame_sync.h"

#include <array>

#include "decoder/decoder.h"
#include "decoder/eac3_tables.h"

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

// E-AC-3: stream type, substream id and frame size in bytes 2 and 3; rate,
// block count, acmod and lfeon in byte 4. Rate code 3 selects the half rates
// of the three families, with six blocks; their bit allocation reads the
// tables of the family (fscod2 in place of fscod) with no rate shift.
sync_info read_eac3_sync_info(const std::uint8_t* header, int bsid) {
    sync_info info{};
    const int strmtyp = header[2] >> 6;
    const int frame_bytes = 2 * ((((header[2] & 7) << 8) | header[3]) + 1);
    const int fscod = header[4] >> 6;
    const int code2 = (header[4] >> 4) & 3;
    if (strmtyp == 3 || (fscod == 3 && code2 == 3) || frame_bytes < MIN_EAC3_FRAME_BYTES)
        return info;

    info.kind = frame_kind::eac3;
    info.bsid = static_cast<std::uint8_t>(bsid);
    info.strmtyp = static_cast<std::uint8_t>(strmtyp);
    info.substreamid = static_cast<std::uint8_t>((header[2] >> 3) & 7);
    if (fscod == 3) {
        info.fscod = static_cast<std::uint8_t>(code2);
        info.blocks = 6;
    } else {
        info.fscod = static_cast<std::uint8_t>(fscod);
        info.blocks = eac3_blocks_by_code[code2];
    }
    info.acmod = static_cast<std::uint8_t>((header[4] >> 1) & 7);
    info.lfeon = header[4] & 1;
    info.cmixlev = -1;
    info.surmixlev = -1;
    info.dsurmod = -1;
    info.layout = info.acmod | (info.lfeon ? FLAG_LFE : 0);
    info.frame_bytes = frame_bytes;
    info.sample_rate = base_rate[info.fscod] >> (fscod == 3 ? 1 : 0);
    info.bit_rate = static_cast<std::int32_t>(std::int64_t{frame_bytes} * 8 * info.sample_rate /
                                              (BLOCK_SAMPLES * info.blocks));
    return info;
}

}  // namespace

sync_info read_sync_info(const std::uint8_t* header) {
    sync_info info{};
    const int bsid = header[5] >> 3;
    if (bsid > MAX_AC3_BSID) {
        if (bsid <= MAX_EAC3_BSID) return read_eac3_sync_info(header, bsid);
        return info;
    }
    const int fscod = header[4] >> 6;
    const int frmsizecod = header[4] & 0x3F;
    if (fscod == 3 || frmsizecod > 37) return info;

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
    info.dsurmod = -1;
    if ((acmod & 1) && acmod != LAYOUT_1_0) info.cmixlev = field();
    if (acmod & 4) info.surmixlev = field();
    if (acmod == LAYOUT_2_0) info.dsurmod = field();
    if (info.dsurmod == 2) layout = LAYOUT_SURROUND;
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
    if (!starts_with_sync_word(buf)) return 0;
    const sync_info info = read_sync_info(buf);
    if (info.kind == frame_kind::none) return 0;
    *flags = info.layout;
    *sample_rate = info.sample_rate;
    *bit_rate = info.bit_rate;
    return info.frame_bytes;
}

int decoder_frame_role(const std::uint8_t* buf) {
    const sync_info info = read_sync_info(buf);
    if (info.kind != frame_kind::eac3) return FRAME_DECODED;
    if (info.strmtyp == STREAM_DEPENDENT) return FRAME_DEPENDENT;
    return info.substreamid == 0 ? FRAME_DECODED : FRAME_OTHER;
}

}  // namespace ombrel
