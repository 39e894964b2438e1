// Frame synchronisation: the fixed header fields at the start of every frame,
// decoded in one place for the sync test and the frame start.
#pragma once

#include <cstdint>

namespace ombrel {

// Highest bsid of the AC-3 syntax; the reduced-rate streams are bsid 9..11.
inline constexpr int MAX_AC3_BSID = 11;
// bsid 12..16 use the enhanced (E-AC-3) syntax.
inline constexpr int MAX_EAC3_BSID = 16;

enum class frame_kind : std::uint8_t {
    none,  // not a usable frame
    ac3,
    eac3,
};

// Shortest E-AC-3 frame taken: the header test's seven bytes and one more.
inline constexpr int MIN_EAC3_FRAME_BYTES = 8;

// E-AC-3 stream types.
enum : std::uint8_t {
    STREAM_INDEPENDENT = 0,
    STREAM_DEPENDENT = 1,
    STREAM_CONVERTED = 2,  // independent, converted from an AC-3 stream
};

// What the header bytes say about a frame, before any bit of the bit stream
// information is read.
struct sync_info {
    frame_kind kind;
    std::uint8_t fscod;  // rate family (0 48 kHz, 1 44.1 kHz, 2 32 kHz) of the bit allocation
    std::uint8_t bsid;
    std::uint8_t rate_shift;  // 0, or 1..3 for the half, quarter and eighth rates
    std::uint8_t acmod;
    std::uint8_t lfeon;
    std::int8_t cmixlev;  // raw codes, -1 when the mode has no such field
    std::int8_t surmixlev;
    std::int8_t dsurmod;     // 2/0 only, else -1; 2 is surround encoded
    std::uint8_t mode_bits;  // bits of header byte 6 taken by acmod up to lfeon
    std::uint8_t blocks;     // audio blocks in the frame
    std::uint8_t strmtyp;    // E-AC-3 only: stream type and substream id
    std::uint8_t substreamid;
    std::int32_t layout;     // layout code (plus FLAG_LFE) as decoder_check_header reports it
    std::int32_t frame_bytes;
    std::int32_t sample_rate;
    std::int32_t bit_rate;
};

// Every frame starts with the sync word 0x0B77.
inline bool starts_with_sync_word(const std::uint8_t* header) {
    return header[0] == 0x0B && header[1] == 0x77;
}

// Decodes the 7 header bytes; the sync word itself is not tested.
// Returns kind none when the codes are unusable.
sync_info read_sync_info(const std::uint8_t* header);

}  // namespace ombrel
