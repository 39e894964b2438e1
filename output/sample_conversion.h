// Conversion of decoded blocks to interleaved signed 16-bit samples.
//
// The 16-bit outputs ask the decoder for level 1.0 and bias 384.0, so every
// sample arrives as 384 + x with full scale at x = +-1. Rounded to a float,
// such a value in [256, 512) has a fixed exponent and a step of 2^-15, so
// its bit pattern minus that of 384.0 is x * 32768 exactly; everything
// outside saturates.
#pragma once

#include <ombrel/decoder.h>

#include <algorithm>
#include <bit>
#include <cstdint>

namespace ombrel {

// Bit pattern of 384.0f.
inline constexpr std::int32_t BIASED_ZERO_BITS = 0x43C00000;

// One float (384 + x) to a 16-bit sample: its pattern minus 0x43C00000,
// saturated. The pattern is clamped before the subtraction, which is the
// same and cannot overflow 32 bits (a negative float's pattern is a large
// negative integer, and it and anything below 256 give -32768); 32-bit
// lanes let the compiler convert many samples at once.
inline std::int16_t convert_sample(float v) {
    const std::int32_t bits = std::clamp(std::bit_cast<std::int32_t>(v), BIASED_ZERO_BITS - 32768,
                                         BIASED_ZERO_BITS + 32767);
    return static_cast<std::int16_t>(bits - BIASED_ZERO_BITS);
}

// Rounds count decoded values to the nearest 32-bit floats: the first step
// of every module that writes samples.
inline void round_to_floats(const audio_sample* in, float* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]);
}

// One decoded value to a 16-bit sample: rounded to a float, then converted.
inline std::int16_t convert_sample(audio_sample v) {
    return convert_sample(static_cast<float>(v));
}

// Number of interleaved channels that pack_wav_frames writes for a flags
// word (layout code plus FLAG_LFE); 0 for words it does not handle.
int wav_channel_count(int flags);

// Converts one decoded block of c channels (in: 256 values per channel in
// the decoder's block order, up to 6 x 256) into c-value frames in the
// speaker order of WAV files (out: exactly c x 256 values, room for
// 6 x 256). Writes nothing for flags it does not handle (11 to 15, 27 and
// above). Rounding, conversion and interleaving happen in one pass, in
// vector registers where the machine has them.
void pack_wav_frames(const audio_sample* in, std::int16_t* out, int flags);

// The same, one value at a time: the portable path, and the reference that
// the vector path must equal bit for bit.
void pack_wav_frames_plain(const audio_sample* in, std::int16_t* out, int flags);

// Converts blocks 0 and 1 of in into 256 interleaved pairs (512 values).
void pack_stereo_frames(const audio_sample* in, std::int16_t* out);

// Converts one block of a programme's full channel set (in: `channels`
// blocks of 256 values, already in the file's speaker order) into
// `channels`-value frames (out: channels x 256 values).
void pack_programme_frames(const audio_sample* in, std::int16_t* out, int channels);

// Exchanges the two bytes of each of the first channels x 256 values.
void swap_sample_bytes(std::int16_t* samples, int channels);

}  // namespace ombrel
