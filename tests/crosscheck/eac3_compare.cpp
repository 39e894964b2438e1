/*
 * Checks the library's E-AC-3 decode of a randomly generated stream against FFmpeg's, channel by
 * channel. decode_past_end appends a silent frame, runs both decoders and returns their results;
 * channel_of then picks one channel's samples out of each. compare_channel judges sample by sample
 * with a bound that follows gain, block peak and spectral extension, while compare_channel_energy
 * judges the whole decode by one ratio. Both report through a string, empty when the channel
 * passes, and both work from block numbers counted over the whole stream.
 */
#include "eac3_compare.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "decoder/decoder.h"
#include "decoder/quantizer_tables.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;

constexpr int block_size = BLOCK_SAMPLES;

int next_file = 0;

// Linear gain of a dynamic range word.
double dynrng_gain(int code) {
    // The cast to a signed byte makes the top three bits a two's complement exponent, -4 to 3. The
    // low five bits are a fraction below an implied leading one: 0x00 gives 32/64 * 2 = 1, 0x20
    // gives 2, 0xE0 gives 0.5 and 0x7F gives 15.75.
    const int exponent = static_cast<std::int8_t>(code) >> 5;
    return (32 + (code & 31)) / 64.0 * std::ldexp(1.0, exponent + 1);
}

double largest_gain(const eac3_random_stream& s) {
    // Starting at 1 means a stream that only cuts its level never tightens the bound.
    double g = 1.0;
    for (const auto& f : s.frames)
        for (const auto& b : f.blocks)
            if (b.dynrng[0]) g = std::max(g, dynrng_gain(*b.dynrng[0] & 0xFF));
    return g;
}

// The first block (counted over the stream) whose full-bandwidth channels
// use different transform sizes, or -1: FFmpeg rearranges its overlap
// buffers there, as it does for AC-3.
long first_mixed_block(const eac3_random_stream& s) {
    // Full-bandwidth channels for each acmod, the LFE not counted. Mono modes have 1, so the loop
    // below, which starts at channel 1, finds nothing to compare.
    static constexpr int fbw[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    long index = 0;
    for (const auto& f : s.frames) {
        // The index advances in the loop header, so it also counts the blocks of frames skipped
        // for having no block switching.
        for (int blk = 0; blk < f.blocks_per_frame(); ++blk, ++index) {
            if (!f.blkswe) continue;
            const auto& b = f.blocks[blk];
            for (int ch = 1; ch < fbw[f.acmod]; ++ch)
                if (b.blksw[ch] != b.blksw[0]) return index;
        }
    }
    return -1;
}

// The library's quantiser levels are the tables' values in units of 2^-15,
// FFmpeg's the exact fractions (see FfmpegQuantiserLevelsAreExact): the
// largest relative difference of a level, over the 3- to 15-level
// quantisers.
double quantiser_level_ratio() {
    double largest = 0;
    for (int levels : {3, 5, 7, 11, 15})
        for (int k = 0; k < levels; ++k) {
            const double ours = quantizer_tables::quantizer_level(levels, k) / 32768.0;
            const double exact = static_cast<double>(2 * k - levels + 1) / levels;
            // The middle level of each odd-sized quantiser is zero and has no relative error; the
            // test also avoids dividing by it.
            if (ours != 0) largest = std::max(largest, std::fabs(exact / ours - 1));
        }
    return largest;
}

// A frame of the stream's layout without a bit for any mantissa: after the
// last frame it delivers that frame's overlap.
std::vector<std::uint8_t> silent_frame(const eac3_frame_desc& last, bool for_ffmpeg) {
    eac3_frame_desc f = last;
    f.snroffststr = 0;
    f.frmcsnroffst = f.frmfsnroffst = 0;
    f.ahte = 0;
    // The dither flags are sent explicitly and cleared below, because a decoder would otherwise
    // fill mantissas that got no bits with noise, and the frame would not be silent.
    f.dithflage = 1;
    f.frmsiz = -1;
    for (auto& b : f.blocks) {
        b.dithflag.fill(0);
        for (auto& m : b.fbw_mant) m.clear();
        b.cpl_mant.clear();
        b.lfe_mant.clear();
    }
    return build_eac3_frame(for_ffmpeg ? with_explicit_block_state(f) : f).bytes;
}

}  // namespace

temp_file::temp_file(const std::vector<std::uint8_t>& bytes)
    : path_((fs::temp_directory_path() / ("ombrel_eac3_" + std::to_string(::getpid()) + "_" +
                                          std::to_string(next_file++) + ".eac3"))
                .string()) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before anyone can use path().
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

temp_file::~temp_file() {
    fs::remove(path_);
}

std::string compare_channel(const eac3_random_stream& s, const std::string& name,
                            const std::vector<double>& ours, const std::vector<float>& theirs,
                            unsigned channel_bit) {
    // Frames that FFmpeg fills with noise, and the block after them.
    auto noisy = [&](long block) {
        if (!channel_bit) return false;
        const auto frame = static_cast<std::size_t>(block / s.blocks_per_frame);
        // With 6 blocks to a frame, noise in frame 2 leaves out blocks 12 to 17 and also block 18,
        // which still carries frame 2's overlap.
        return (s.ffmpeg_noise[frame] & channel_bit) ||
               (block % s.blocks_per_frame == 0 && frame > 0 &&
                (s.ffmpeg_noise[frame - 1] & channel_bit));
    };
    // FFmpeg holds coefficients in fixed point and extends the rounded ones,
    // so its rounding, one-sided in every bin, is copied up times the
    // coordinates: the bound of an extended block grows by the sum of
    // coordinate times band size, in units of a block's bins. An output
    // block overlaps the block before.
    const int fbw = channel_bit && channel_bit < 32 ? std::countr_zero(channel_bit) : -1;
    auto extension = [&](long block) {
        if (fbw < 0 || static_cast<std::size_t>(block) >= s.spx_gain.size()) return 1.0;
        double gain = s.spx_gain[static_cast<std::size_t>(block)][fbw];
        if (block > 0) gain = std::max(gain, s.spx_gain[static_cast<std::size_t>(block - 1)][fbw]);
        // A gain equal to block_size doubles the bound; a gain of 0 leaves it as it is.
        return 1.0 + gain / block_size;
    };
    // The loops below index both vectors with one counter, so the lengths must match first.
    if (theirs.size() != ours.size())
        return name + ": FFmpeg has " + std::to_string(theirs.size()) + " samples, we " +
               std::to_string(ours.size());
    const double bound = ffmpeg_precision_bound * largest_gain(s);
    const long skip_block = first_mixed_block(s);
    // The extra element covers a trailing partial block. The floor of 1 keeps the bound from
    // shrinking to nothing in silent or very quiet blocks.
    std::vector<double> peak(theirs.size() / block_size + 1, 1.0);
    for (std::size_t i = 0; i < theirs.size(); ++i)
        peak[i / block_size] = std::max<double>(peak[i / block_size], std::fabs(theirs[i]));
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        const long block = static_cast<long>(i / block_size);
        // A skip_block of -1 matches no block. The LFE is recognised by its name here, not by
        // channel_bit.
        if ((block == skip_block && name != "LFE") || noisy(block)) continue;
        const double scale =
            std::max(peak[block], block > 0 ? peak[block - 1] : 1.0) * extension(block);
        if (std::fabs(ours[i] - theirs[i]) > bound * scale)
            return name + " differs from block " + std::to_string(block) + " (frame " +
                   std::to_string(block / s.blocks_per_frame) + ", block " +
                   std::to_string(block % s.blocks_per_frame) + "): ours " +
                   std::to_string(ours[i]) + ", FFmpeg " + std::to_string(theirs[i]);
    }
    return "";
}

// Channels 0 to 4 take bits 1 to 16, so 32 is free for the LFE.
unsigned ffmpeg_noise_bit(bool lfe, int fbw_channel) {
    return lfe ? 32u : 1u << fbw_channel;
}

int noisy_frames(const eac3_random_stream& s, unsigned noise_bit) {
    return static_cast<int>(std::count_if(s.ffmpeg_noise.begin(), s.ffmpeg_noise.end(),
                                          [&](unsigned n) { return (n & noise_bit) != 0; }));
}

std::string compare_channel_energy(const eac3_random_stream& s, const std::string& name,
                                   const std::vector<double>& ours,
                                   const std::vector<float>& theirs, unsigned noise_bit,
                                   double ratio) {
    // A channel that cannot be judged returns a message, so callers see it as a failure and not as
    // a pass.
    if (noisy_frames(s, noise_bit) > 0) return name + ": frames left out, no energy bound";
    if (name != "LFE" && first_mixed_block(s) >= 0)
        return name + ": a block left out, no energy bound";
    if (theirs.size() != ours.size()) return name + ": lengths differ";
    double difference = 0, energy = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        difference += (ours[i] - theirs[i]) * (ours[i] - theirs[i]);
        energy += ours[i] * ours[i];
    }
    // The square root turns the energy quotient into an amplitude ratio, comparable with a
    // relative coefficient error: a quotient of 1e-10 is a share of 1e-5. The tiny floor makes two
    // silent channels give 0 instead of 0/0, while any real difference from a silent channel still
    // fails.
    const double share = std::sqrt(difference / std::max(energy, 1e-300));
    if (share <= ratio) return "";
    return name + " differs by " + std::to_string(share) + " of its energy, past " +
           std::to_string(ratio);
}

const double level_bound = quantiser_level_ratio() + 5e-6;

std::pair<library_decode_result, ffmpeg_decode_result> decode_past_end(
    const eac3_random_stream& s, const std::vector<std::uint8_t>& copy) {
    std::vector<std::uint8_t> ours = s.bytes, theirs = copy;
    for (const bool for_ffmpeg : {false, true}) {
        // Built from the last frame's layout, so the stream must have at least one frame.
        const std::vector<std::uint8_t> silent = silent_frame(s.frames.back(), for_ffmpeg);
        std::vector<std::uint8_t>& to = for_ffmpeg ? theirs : ours;
        to.insert(to.end(), silent.begin(), silent.end());
    }
    // The library decodes first because its flags are an argument of the FFmpeg decode. The
    // temporary file has to stay in scope until that call returns.
    library_decode_result decoded = library_decode(ours);
    const temp_file file(theirs);
    ffmpeg_decode_result other = ffmpeg_decode(file.path(), decoded.flags, true, "eac3");
    return {std::move(decoded), std::move(other)};
}

std::pair<std::vector<double>*, const std::vector<float>*> channel_of(
    library_decode_result& ours, const ffmpeg_decode_result& theirs, const std::string& name) {
    const auto names = library_channel_names(ours.flags);
    const auto ch = std::find(names.begin(), names.end(), name);
    const auto at = std::find(theirs.channels.begin(), theirs.channels.end(), name);
    // The pointers refer into the two results passed in, so they are valid only while those live
    // and their sample vectors are not reallocated.
    return {ch == names.end() ? nullptr : &ours.samples[ch - names.begin()],
            at == theirs.channels.end() ? nullptr : &theirs.samples[at - theirs.channels.begin()]};
}

}  // namespace ombrel::test
