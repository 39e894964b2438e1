// Frame CRC check. A frame's CRC words are chosen so that the CRC-16 of
// x^16 + x^15 + x^2 + 1 (MSB first, register starting at zero), run from the
// byte after the sync word, is zero at the end of every span a CRC word
// closes: the first 5/8 of an AC-3 frame (crc1 sits at its start), and the
// whole frame (the final CRC word ends it). Passing the first span leaves the
// register at zero, so the run simply goes on to the end.
#include <array>
#include <cstdint>

#include "decoder/decoder.h"
#include "decoder/frame_sync.h"

namespace ombrel {
namespace {

constexpr unsigned crc_polynomial = 0x8005;  // x^16 + x^15 + x^2 + 1 without its x^16

// crc_tables[k][v]: the register after byte v and then k zero bytes, from
// zero. Row 0 is the plain byte table; eight rows take eight bytes per step,
// since the register's contributions of the bytes of a chunk simply add up.
constexpr int crc_slice = 8;  // crc_run spells out the eight rows
constexpr auto crc_tables = [] {
    std::array<std::array<std::uint16_t, 256>, crc_slice> t{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = v << 8;
        for (int step = 0; step < 8; ++step) r = (r & 0x8000u) ? (r << 1) ^ crc_polynomial : r << 1;
        t[0][v] = static_cast<std::uint16_t>(r);
    }
    for (int k = 1; k < crc_slice; ++k)
        for (unsigned v = 0; v < 256; ++v) {
            const unsigned r = t[k - 1][v];
            t[k][v] = static_cast<std::uint16_t>((r << 8) ^ t[0][r >> 8]);
        }
    return t;
}();

unsigned crc_byte(unsigned crc, std::uint8_t b) {
    return ((crc << 8) & 0xFFFFu) ^ crc_tables[0][(crc >> 8) ^ b];
}

unsigned crc_run(unsigned crc, const std::uint8_t* p, const std::uint8_t* end) {
    // The register folds into the chunk's first two bytes.
    for (; end - p >= crc_slice; p += crc_slice) {
        crc = crc_tables[7][p[0] ^ (crc >> 8)] ^ crc_tables[6][p[1] ^ (crc & 0xFFu)] ^
              crc_tables[5][p[2]] ^ crc_tables[4][p[3]] ^ crc_tables[3][p[4]] ^
              crc_tables[2][p[5]] ^ crc_tables[1][p[6]] ^ crc_tables[0][p[7]];
    }
    for (; p < end; ++p) crc = crc_byte(crc, *p);
    return crc;
}

}  // namespace

int decoder_check_crc(const std::uint8_t* buf, int length) {
    if (length < 7 || !starts_with_sync_word(buf)) return 1;
    const sync_info info = read_sync_info(buf);
    if (info.kind == frame_kind::none || info.frame_bytes != length) return 1;

    const std::uint8_t* p = buf + 2;
    unsigned crc = 0;
    if (info.kind == frame_kind::ac3) {
        // crc1 covers the words up to the 5/8 point, rounded down.
        const int words = length / 2;
        const std::uint8_t* first_end = buf + 2 * ((words >> 1) + (words >> 3));
        crc = crc_run(crc, p, first_end);
        if (crc != 0) return 1;
        p = first_end;
    }
    return crc_run(crc, p, buf + length) != 0;
}

}  // namespace ombrel
