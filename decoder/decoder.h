// Public interface of the ombrel A/52 (AC-3 and E-AC-3) decoder library.
//
// A decoder turns whole A/52 frames into blocks of 256 samples per channel:
// six per AC-3 frame, one, two, three or six per E-AC-3 frame. Typical use:
//
//   decoder_state* d = decoder_create(1);
//   for each frame:
//       int len = decoder_check_header(frame, &flags, &rate, &bitrate);  // 0: no frame here
//       if (decoder_frame_role(frame) != FRAME_DECODED) pass over len bytes;
//       optionally: if (decoder_check_crc(frame, len)) count a failed frame;
//       flags = wanted layout (optionally | FLAG_LFE | FLAG_ADJUST_LEVEL);
//       decoder_start_frame(d, frame, &flags, &level, bias);   // frame holds len bytes
//       (or decoder_start_programme with the frame and its dependent frames)
//       for (int b = 0; b < decoder_block_count(d); ++b) {
//           decoder_next_block(d); read decoder_sample_buffer(d);
//       }
//   decoder_destroy(d);
//
// The decoder never prints and never exits; every failure is a return value.
//
// Threads: a decoder belongs to one thread at a time (calls on one state must
// not overlap; it may move to another thread between calls). Any number of
// decoders may be created, used and destroyed in parallel threads: all they
// share is constant data. decoder_check_header and decoder_frame_role read
// nothing but their 7 bytes and may run anywhere.
//
// Ownership: decoder_create allocates the state, its sample buffers (one
// for the programme's full channel set) and the records that decode a
// programme's dependent frames; decoder_destroy releases them all. The
// sample buffers belong to the state; their addresses stay the same until
// decoder_destroy, and every decoder_next_block overwrites the one in use.
// The frame bytes stay the caller's: the decoder reads them in place from
// decoder_start_frame (or _programme) until the frame's last
// decoder_next_block.
// The callback data pointer is the caller's too, handed back unread.
//
// A null state is safe everywhere: decoder_destroy and decoder_set_drc do
// nothing, decoder_start_frame, decoder_start_programme and
// decoder_next_block return 1,
// decoder_block_count returns 0 and decoder_sample_buffer null.
#pragma once

#include <cstdint>

// Marks the library's calls (every call below carries it): the shared library
// exports these and nothing else. Empty for the static library and for every
// user of the header.
#if defined(OMBREL_BUILDING_SHARED_LIBRARY) && defined(__GNUC__)
#define OMBREL_API __attribute__((visibility("default")))
#else
#define OMBREL_API
#endif

namespace ombrel {

// Every coefficient, sample, level, bias and gain is a 64-bit double.
using audio_sample = double;

// Channel-mode flags word: the low four bits hold a layout code, the two
// flag bits above it ask for (or report) the LFE channel and level adjustment.
enum : int {
    LAYOUT_DUAL = 0,       // 1+1: two independent channels
    LAYOUT_1_0 = 1,        // C
    LAYOUT_2_0 = 2,        // L, R
    LAYOUT_3_0 = 3,        // L, C, R
    LAYOUT_2_1 = 4,        // L, R, S
    LAYOUT_3_1 = 5,        // L, C, R, S
    LAYOUT_2_2 = 6,        // L, R, LS, RS
    LAYOUT_3_2 = 7,        // L, C, R, LS, RS
    LAYOUT_FIRST = 8,      // first channel of a 1+1 stream
    LAYOUT_SECOND = 9,     // second channel of a 1+1 stream
    LAYOUT_SURROUND = 10,  // surround-compatible stereo (left total, right total)
    LAYOUT_MASK = 15,
    FLAG_LFE = 16,
    FLAG_ADJUST_LEVEL = 32,
    FLAG_PROGRAMME = 64,  // decoder_start_programme: the programme's full channel set
};

// Channel locations of a programme's full channel set. Location n is flags
// bit PROGRAMME_LOCATION_SHIFT + n; the sample buffer holds one block per
// delivered location, lowest first. Locations 0 to 17 are the speaker bits
// of a WAVE_FORMAT_EXTENSIBLE channel mask in their order (17 is unused:
// no stream names a top back centre); 18 to 22 have no speaker bit and
// come last. The surround pair takes the side places (Ls, Rs as SL, SR)
// and the rear surround pair the back ones, so 7.1 is L R C LFE Lrs Rrs Ls
// Rs; a single surround channel is the back centre.
inline constexpr int PROGRAMME_LOCATION_SHIFT = 8;
enum : int {
    LOCATION_L = 0,
    LOCATION_R,
    LOCATION_C,
    LOCATION_LFE,
    LOCATION_LRS,  // left rear surround (back left)
    LOCATION_RRS,
    LOCATION_LC,  // left of centre
    LOCATION_RC,
    LOCATION_CS,  // centre surround (back centre)
    LOCATION_LS,  // left surround (side left)
    LOCATION_RS,
    LOCATION_TS,   // top surround (top centre)
    LOCATION_VHL,  // vertical height left (top front left)
    LOCATION_VHC,
    LOCATION_VHR,
    LOCATION_LTS,  // left top surround (top back left)
    LOCATION_TOP_BACK_CENTRE,
    LOCATION_RTS,
    LOCATION_LSD,  // left surround direct
    LOCATION_RSD,
    LOCATION_LW,  // left wide
    LOCATION_RW,
    LOCATION_LFE2,
    PROGRAMME_LOCATIONS,
};
// Every location but the top back centre.
inline constexpr int MAX_PROGRAMME_CHANNELS = PROGRAMME_LOCATIONS - 1;
// Dependent frames that follow an independent one in a programme frame.
inline constexpr int MAX_DEPENDENT_FRAMES = 8;

// Sample buffer geometry: a block is BLOCK_SAMPLES samples per channel, and
// decoder_sample_buffer holds at most MAX_OUTPUT_CHANNELS such blocks (the
// LFE and five full-bandwidth channels).
inline constexpr int BLOCK_SAMPLES = 256;
inline constexpr int MAX_OUTPUT_CHANNELS = 6;

// Where each full-bandwidth block of a layout code sits, in delivery order
// (the LFE block, delivered first, is at LOCATION_LFE). A frame without a
// channel map puts its coding mode's channels here. 1+1 and
// surround-compatible stereo take the front pair, one channel the centre,
// and a single surround the back centre.
struct layout_locations {
    std::uint8_t count;
    std::uint8_t location[MAX_OUTPUT_CHANNELS - 1];
};
inline constexpr layout_locations LAYOUT_LOCATIONS[LAYOUT_SURROUND + 1] = {
    {2, {LOCATION_L, LOCATION_R}},
    {1, {LOCATION_C}},
    {2, {LOCATION_L, LOCATION_R}},
    {3, {LOCATION_L, LOCATION_C, LOCATION_R}},
    {3, {LOCATION_L, LOCATION_R, LOCATION_CS}},
    {4, {LOCATION_L, LOCATION_C, LOCATION_R, LOCATION_CS}},
    {4, {LOCATION_L, LOCATION_R, LOCATION_LS, LOCATION_RS}},
    {5, {LOCATION_L, LOCATION_C, LOCATION_R, LOCATION_LS, LOCATION_RS}},
    {1, {LOCATION_C}},
    {1, {LOCATION_C}},
    {2, {LOCATION_L, LOCATION_R}},
};

// Longest frame decoder_check_header accepts (E-AC-3; AC-3 frames stop at 3840).
inline constexpr int MAX_FRAME_BYTES = 4096;

// What an accepted frame is to the decoder (decoder_frame_role).
enum : int {
    FRAME_DECODED = 0,    // AC-3, or E-AC-3 independent substream 0: decode it
    FRAME_DEPENDENT = 1,  // E-AC-3 dependent substream: part of the programme frame before it
    FRAME_OTHER = 2,      // E-AC-3 independent substream of another programme: pass it over
};

// Opaque decoder record.
struct decoder_state;

// Dynamic range callback: receives the block's linear compression gain and
// the caller's data pointer, returns the gain to apply.
using dynrng_function = audio_sample (*)(audio_sample gain, void* data);

// Creates a decoder (null when memory runs out). accel is an acceleration
// mask: with bit 0 set, the decoder uses, where the processor has them, the
// AVX2 transforms, the AVX2 and BMI build of the mantissa lists and the SSSE3
// bit-allocation codes; with it clear, the baseline code throughout. It does
// not change the decoded result.
OMBREL_API decoder_state* decoder_create(unsigned accel);

// Tests 7 header bytes. Returns the frame length in bytes (8 to
// MAX_FRAME_BYTES), or 0 when they do not start a usable frame. On success
// *flags holds the stream's layout (plus FLAG_LFE), *sample_rate the rate in
// Hz, *bit_rate in bit/s.
OMBREL_API int decoder_check_header(const std::uint8_t* buf, int* flags, int* sample_rate,
                                    int* bit_rate);

// The role of a frame whose 7 header bytes decoder_check_header accepted.
OMBREL_API int decoder_frame_role(const std::uint8_t* buf);

// Checks the CRC words of a whole frame: buf holds length bytes, the length
// decoder_check_header reported. AC-3 frames carry two (one closing the first
// 5/8 of the frame, one at its end), E-AC-3 frames the one at the end; both
// are the CRC-16 of x^16 + x^15 + x^2 + 1 over the frame after its sync word.
// Returns 0 when every CRC word holds, 1 when one fails or buf does not start
// a frame of that length. Reads only the length bytes; keeps no state.
OMBREL_API int decoder_check_crc(const std::uint8_t* buf, int length);

// Starts a frame. buf points at the whole frame (as long as
// decoder_check_header reported), which must stay unchanged until the last
// decoder_next_block has returned. *flags: wanted layout in, delivered layout
// out; *level: wanted level in, negotiated level out; bias is added to every
// output sample. Returns 0, or 1 when no output layout can be chosen or the
// frame is not one to decode (its role, its header or a coding tool the
// decoder lacks).
OMBREL_API int decoder_start_frame(decoder_state* state, const std::uint8_t* buf, int* flags,
                                   audio_sample* level, audio_sample bias);

// Starts a programme frame: buf holds length bytes, an independent frame
// followed by the dependent frames of its programme (up to
// MAX_DEPENDENT_FRAMES, each as long as decoder_check_header reports).
// Without FLAG_PROGRAMME in *flags, or without dependent frames, this is
// decoder_start_frame on the first frame and the rest goes unread. With it,
// every substream is decoded at its own layout: a dependent channel at a
// location the independent substream carries replaces that channel, the
// others add locations (a later dependent replaces an earlier one too), and
// *flags comes back as FLAG_PROGRAMME, the location bits, and the
// independent substream's own layout code and FLAG_LFE. Returns 1 when any
// of the frames fails to start or they do not make one programme (rates,
// block counts, or a channel map naming more or fewer channels than the
// frame codes); a block that fails in any of them fails the block.
OMBREL_API int decoder_start_programme(decoder_state* state, const std::uint8_t* buf, int length,
                                       int* flags, audio_sample* level, audio_sample bias);

// Switches dynamic range compression off (null callback) or routes the
// stream's gains through a callback. Reset by every decoder_start_frame.
OMBREL_API void decoder_set_drc(decoder_state* state, dynrng_function callback, void* data);

// Blocks in the frame started last: 6 for AC-3, 1, 2, 3 or 6 for E-AC-3.
OMBREL_API int decoder_block_count(const decoder_state* state);

// Decodes the next of the frame's blocks into the sample buffer. Returns 0,
// or 1 when the block is invalid or the frame has no blocks left (drop the
// rest of the frame).
OMBREL_API int decoder_next_block(decoder_state* state);

// The sample buffer: blocks of 256 samples per delivered channel (LFE first
// when FLAG_LFE was delivered), in the delivered layout's channel order; for
// a delivered FLAG_PROGRAMME, one block per location bit, lowest first.
OMBREL_API audio_sample* decoder_sample_buffer(decoder_state* state);

OMBREL_API void decoder_destroy(decoder_state* state);

// What the header of the current frame says, for display. Fields that the
// frame does not carry read -1. E-AC-3 frames carry no language code and
// no 2-bit mix levels; their mixing metadata has levels of its own.
struct frame_info {
    int acmod;        // audio coding mode, as LAYOUT_DUAL (1+1) to LAYOUT_3_2
    int lfeon;        // 1 with an LFE channel
    int sample_rate;  // Hz
    int bit_rate;     // bit/s
    int bsid;
    int dialnorm[2];  // dialogue level code, -1 to -31 dB (0 is reserved); [1] for 1+1
    int cmixlev;      // centre mix level code 0..3 (-3, -4.5, -6 dB, reserved)
    int surmixlev;    // surround mix level code 0..3 (-3, -6 dB, none, reserved)
    int dsurmod;      // 2/0 only: 0 not indicated, 1 not surround encoded, 2 surround encoded
    int langcod[2];   // language code; [1] for 1+1
    int blocks;       // audio blocks per frame: 6 for AC-3, 1, 2, 3 or 6 for E-AC-3
    // E-AC-3 only.
    int strmtyp;      // stream type: 0 independent, 2 independent converted from AC-3
    int substreamid;  // 0..7
    int dmixmod;      // preferred downmix: 0 not indicated, 1 Lt/Rt, 2 Lo/Ro, 3 reserved
    // 3-bit mix level codes. Centre: +3 dB down to -6 dB in 1.5 dB steps
    // for 0..6; surround: -1.5 dB down to -6 dB for 3..6 (0..2 reserved);
    // 7 is off for both.
    int ltrtcmixlev, lorocmixlev;
    int ltrtsurmixlev, lorosurmixlev;
    int lfemixlevcod;  // LFE mix level, 10 - code dB
};

// Fills *info for the frame that the last successful decoder_start_frame
// began; call it while that frame's bytes are unchanged. Returns 0, or 1
// when no frame has been started.
OMBREL_API int decoder_frame_info(const decoder_state* state, frame_info* info);

}  // namespace ombrel
