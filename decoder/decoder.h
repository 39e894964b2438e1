// Public interface of the ombrel A/52 (AC-3) decoder library.
//
// A decoder turns whole A/52 frames into six blocks of 256 samples per
// channel. Typical use:
//
//   decoder_state* d = decoder_create(1);
//   for each frame:
//       int len = decoder_check_header(frame, &flags, &rate, &bitrate);  // 0: no frame here
//       flags = wanted layout (optionally | FLAG_LFE | FLAG_ADJUST_LEVEL);
//       decoder_start_frame(d, frame, &flags, &level, bias);   // frame holds len bytes
//       for (int b = 0; b < 6; ++b) { decoder_next_block(d); read decoder_sample_buffer(d); }
//   decoder_destroy(d);
//
// The decoder never prints and never exits; every failure is a return value.
#pragma once

#include <cstdint>

// Marks the library's calls: the shared library exports these and nothing
// else. Empty for the static library and for every user of the header.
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
};

// Sample buffer geometry: a block is BLOCK_SAMPLES samples per channel, and
// decoder_sample_buffer holds at most MAX_OUTPUT_CHANNELS such blocks (the
// LFE and five full-bandwidth channels).
inline constexpr int BLOCK_SAMPLES = 256;
inline constexpr int MAX_OUTPUT_CHANNELS = 6;

// Opaque decoder record.
struct decoder_state;

// Dynamic range callback: receives the block's linear compression gain and
// the caller's data pointer, returns the gain to apply.
using dynrng_function = audio_sample (*)(audio_sample gain, void* data);

// Creates a decoder (null when memory runs out). accel is an acceleration
// mask; it does not change the decoded result.
OMBREL_API decoder_state* decoder_create(unsigned accel);

// Tests 7 header bytes. Returns the frame length in bytes (128 to 3840), or 0
// when they do not start a usable frame. On success *flags holds the stream's
// layout (plus FLAG_LFE), *sample_rate the rate in Hz, *bit_rate in bit/s.
OMBREL_API int decoder_check_header(const std::uint8_t* buf, int* flags, int* sample_rate,
                                    int* bit_rate);

// Starts a frame. buf points at the whole frame (as long as
// decoder_check_header reported), which must stay unchanged until the sixth
// decoder_next_block has returned. *flags: wanted layout in, delivered layout
// out; *level: wanted level in, negotiated level out; bias is added to every
// output sample. Returns 0, or 1 when no output layout can be chosen.
OMBREL_API int decoder_start_frame(decoder_state* state, const std::uint8_t* buf, int* flags,
                                   audio_sample* level, audio_sample bias);

// Switches dynamic range compression off (null callback) or routes the
// stream's gains through a callback. Reset by every decoder_start_frame.
OMBREL_API void decoder_set_drc(decoder_state* state, dynrng_function callback, void* data);

// Decodes the next of the frame's six blocks into the sample buffer.
// Returns 0, or 1 when the block is invalid (drop the rest of the frame).
OMBREL_API int decoder_next_block(decoder_state* state);

// The sample buffer: blocks of 256 samples per delivered channel (LFE first
// when FLAG_LFE was delivered), in the delivered layout's channel order.
OMBREL_API audio_sample* decoder_sample_buffer(decoder_state* state);

OMBREL_API void decoder_destroy(decoder_state* state);

}  // namespace ombrel
