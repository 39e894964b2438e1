// Random E-AC-3 programmes (an independent substream and one to eight
// dependent substreams with random channel maps) decoded whole by the
// library and proven by parts: FFmpeg decodes each part as a stream of its
// own, and every location of the whole programme must equal, to FFmpeg's
// float precision, the channel of the part that carries it (the last
// dependent that names it, else the independent substream). Every channel
// is drawn independently, so a channel at a wrong place shows.
//
// Every location is also held, bit for bit, to the library's own decode of
// its part alone. Parts with spectral extension are held to FFmpeg with the
// wider bound its rounding needs there (see
// FfmpegExtendsItsRoundedCoefficients). FFmpeg fills bins under the hybrid
// transform that have no mantissas with noise whatever the dither flags
// say; as in the random streams, the frames of a channel with such bins
// (and the block after them) are left out of its comparison with FFmpeg,
// not of the bit-for-bit one.
//
// The number of programmes is OMBREL_EAC3_PROGRAMMES (default 8), from
// seed OMBREL_EAC3_FIRST_SEED (default 1) on.
#include "support/eac3_programme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "eac3_compare.h"
#include "ffmpeg_reference.h"
#include "support/library_decode.h"

namespace ombrel::test {
namespace {

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Delivery position of each location in a programme's flags, -1 if absent.
int position_of(int flags, int location) {
    const unsigned locations = static_cast<unsigned>(flags) >> PROGRAMME_LOCATION_SHIFT;
    if (!((locations >> location) & 1)) return -1;
    return std::popcount(locations & ((1u << location) - 1));
}

TEST(Eac3Programmes, EveryLocationAgreesWithFfmpegsDecodeOfItsPart) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    const int first = env_int("OMBREL_EAC3_FIRST_SEED", 1);
    const int count = env_int("OMBREL_EAC3_PROGRAMMES", 8);
    std::set<int> chanmap_bits, dependent_counts, replaced;
    int seven_one = 0, compared_channels = 0, spx_parts = 0, parts = 0;
    // Parts under the hybrid transform, independent and dependent; channel
    // frames compared with FFmpeg, left out for its noise, and compared in
    // parts under the hybrid transform.
    int aht_parts[2] = {0, 0}, channel_frames = 0, noisy_channel_frames = 0, aht_channel_frames = 0;
    // Channels that differ past float precision and agree by energy to the
    // quantiser levels' bound (as in the random streams).
    int judged_by_energy = 0, spx_aht_parts = 0;
    for (int seed = first; seed < first + count; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const eac3_random_programme p =
            make_random_eac3_programme(static_cast<std::uint32_t>(seed));
        const int dependents = static_cast<int>(p.parts.size()) - 1;
        dependent_counts.insert(dependents);
        for (int m : p.chanmaps)
            for (int b = 0; b < 16; ++b)
                if (m >= 0 && (m & (0x8000 >> b))) chanmap_bits.insert(b);

        // The part that carries each location: the last one naming it.
        std::vector<int> owner(PROGRAMME_LOCATIONS, -1);
        int expected = 0;
        for (std::size_t k = 0; k < p.parts.size(); ++k) {
            for (int l : p.locations[k]) {
                if (owner[l] >= 0) replaced.insert(l);
                owner[l] = static_cast<int>(k);
                expected |= 1 << (PROGRAMME_LOCATION_SHIFT + l);
            }
        }
        if (expected == (0x63F << PROGRAMME_LOCATION_SHIFT)) ++seven_one;

        std::vector<library_decode_result> alone;
        for (const eac3_random_stream& part : p.parts) {
            alone.push_back(library_decode(part.bytes));
            EXPECT_EQ(alone.back().failed_frames, 0) << "part " << alone.size() - 1 << " alone";
        }
        const library_decode_result ours = library_decode_programme(p.bytes);
        const eac3_random_stream& independent = p.parts[0];
        EXPECT_EQ(ours.frames, static_cast<int>(independent.frames.size()));
        EXPECT_EQ(ours.failed_frames, 0);
        EXPECT_EQ(ours.passed_frames, 0);
        EXPECT_EQ(ours.skipped_bytes, 0u);
        EXPECT_GT(dependents, 0);
        EXPECT_EQ(ours.flags & ~0xFF, expected);
        if (!(ours.flags & FLAG_PROGRAMME)) {
            ADD_FAILURE() << "not decoded as a programme";
            continue;
        }

        for (std::size_t k = 0; k < p.parts.size(); ++k) {
            const eac3_random_stream& part = p.parts[k];
            ++parts;
            const bool spx = part.counts.count("blocks_spx") > 0;
            spx_parts += spx;
            const bool aht = part.counts.count("aht_ch") || part.counts.count("aht_cpl") ||
                             part.counts.count("aht_lfe");
            aht_parts[k > 0] += aht;
            spx_aht_parts += spx && aht;
            const int flags = part.acmod | (part.lfeon ? FLAG_LFE : 0);
            const temp_file file(part.ffmpeg_bytes);
            const ffmpeg_decode_result theirs = ffmpeg_decode(file.path(), flags, true, "eac3");
            if (!theirs.error.empty()) {
                ADD_FAILURE() << "part " << k << ": " << theirs.error;
                continue;
            }
            // Names in buffer order (LFE first); the locations are in coding
            // order (LFE last).
            const std::vector<std::string> names = library_channel_names(flags);
            const int lfe = part.lfeon ? 1 : 0;
            struct differing_channel {
                std::string name, differs;
                unsigned noise_bit;
                int location;
            };
            std::vector<differing_channel> differing;
            for (std::size_t i = 0; i < p.locations[k].size(); ++i) {
                const int l = p.locations[k][i];
                if (owner[l] != static_cast<int>(k)) continue;
                const int nfchans = static_cast<int>(names.size()) - lfe;
                const std::string& name = static_cast<int>(i) < nfchans ? names[lfe + i] : names[0];
                const int ch = position_of(ours.flags, l);
                const std::size_t own = static_cast<int>(i) < nfchans ? lfe + i : 0;
                if (ch < 0 || static_cast<std::size_t>(ch) >= ours.samples.size() ||
                    own >= alone[k].samples.size()) {
                    ADD_FAILURE() << "part " << k << ": no channel " << name << " at location "
                                  << l;
                    continue;
                }
                EXPECT_TRUE(ours.samples[ch] == alone[k].samples[own])
                    << "part " << k << ", location " << l << ": not as the part decoded alone";
                std::size_t at = 0;
                while (at < theirs.channels.size() && theirs.channels[at] != name) ++at;
                if (at == theirs.channels.size()) {
                    ADD_FAILURE() << "part " << k << ": FFmpeg has no " << name;
                    continue;
                }
                const unsigned noise_bit =
                    ffmpeg_noise_bit(static_cast<int>(i) >= nfchans, static_cast<int>(i));
                const std::string differs =
                    compare_channel(part, name, ours.samples[ch], theirs.samples[at], noise_bit);
                if (!differs.empty()) differing.push_back({name, differs, noise_bit, l});
                ++compared_channels;
                const int frames = static_cast<int>(part.frames.size());
                const int noisy = noisy_frames(part, noise_bit);
                channel_frames += frames;
                noisy_channel_frames += noisy;
                if (aht) aht_channel_frames += frames - noisy;
            }
            if (differing.empty()) continue;
            // Differences past float precision may come from the quantiser
            // levels alone: judged by energy over the part run on past its end.
            auto [ours_all, theirs_all] = decode_past_end(part, part.ffmpeg_bytes);
            for (const differing_channel& d : differing) {
                const auto [o, t] = channel_of(ours_all, theirs_all, d.name);
                const std::string energy =
                    !o || !t
                        ? "run on: " + theirs_all.error
                        : compare_channel_energy(part, d.name, *o, *t, d.noise_bit, level_bound);
                if (energy.empty())
                    ++judged_by_energy;
                else
                    ADD_FAILURE() << "part " << k << ", location " << d.location << ": "
                                  << d.differs << "; " << energy;
            }
        }
    }
    std::printf(
        "%d programmes (%d of them 7.1), %d parts (%d with spectral extension, %d independent "
        "and %d dependent under the hybrid transform, %d with both), %d channels compared with "
        "FFmpeg by parts (%d of their %d frames left out for FFmpeg's noise, %d compared in "
        "parts under the hybrid transform; %d agree by energy only)\n",
        count, seven_one, parts, spx_parts, aht_parts[0], aht_parts[1], spx_aht_parts,
        compared_channels, noisy_channel_frames, channel_frames, aht_channel_frames,
        judged_by_energy);
    if (count < 100) return;  // coverage is asked of the long run only
    EXPECT_EQ(chanmap_bits.size(), 16u);
    EXPECT_EQ(dependent_counts, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_GT(seven_one, 0);
    EXPECT_GT(spx_parts, 0);
    EXPECT_LT(spx_parts, parts);
    EXPECT_GT(aht_parts[0], 0);
    EXPECT_GT(aht_parts[1], 0);
    EXPECT_GT(spx_aht_parts, 0);
    EXPECT_GT(aht_channel_frames, 0) << "the noise allowance left every AHT part out";
    for (int l : {LOCATION_L, LOCATION_C, LOCATION_R, LOCATION_LS, LOCATION_RS, LOCATION_LFE})
        EXPECT_TRUE(replaced.count(l)) << "no dependent replaced location " << l;
}

// One channel of a frame decoded alone, by the library or by FFmpeg (which
// reads the frame's explicit copy).
std::vector<double> decode_channel(const eac3_frame_desc& f, const std::string& name, bool ffmpeg) {
    const std::vector<std::uint8_t> bytes =
        build_eac3_frame(ffmpeg ? with_explicit_block_state(f) : f).bytes;
    const library_decode_result ours = library_decode(bytes);
    const std::vector<std::string> names = library_channel_names(ours.flags);
    const auto own = std::find(names.begin(), names.end(), name);
    if (own == names.end()) return {};
    if (!ffmpeg) return ours.samples[own - names.begin()];
    const temp_file file(bytes);
    const ffmpeg_decode_result theirs = ffmpeg_decode(file.path(), ours.flags, true, "eac3");
    const auto at = std::find(theirs.channels.begin(), theirs.channels.end(), name);
    if (!theirs.error.empty() || at == theirs.channels.end()) return {};
    const std::vector<float>& t = theirs.samples[at - theirs.channels.begin()];
    return {t.begin(), t.end()};
}

// FFmpeg holds transform coefficients in fixed point, rounded one way, and
// extends the rounded ones, scaled by coordinates of up to 28. An exact
// decoder is odd: a frame and its copy with every mantissa of a channel
// negated decode to opposite values, as the library's do bit for bit. In
// FFmpeg the two sum to its rounding twice over: within float precision
// while the channel's extension is silent, past it when the extension
// copies its bins up with the frame's own coordinates. That is what parts
// the two decoders on the independent parts of programmes 1015 and 1056
// (the frames below), and why compare_channel widens its bound by the
// extension's gain.
TEST(Eac3Programmes, FfmpegExtendsItsRoundedCoefficients) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    struct extended_channel {
        std::uint32_t seed;
        std::size_t frame;
        int ch;
        const char* name;
    };
    for (const extended_channel& c :
         {extended_channel{1015, 6, 0, "L"}, extended_channel{1056, 2, 2, "R"}}) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + ", " + c.name);
        const eac3_random_programme p = make_random_eac3_programme(c.seed);
        ASSERT_GT(p.parts[0].frames.size(), c.frame);
        const eac3_frame_desc frame = p.parts[0].frames[c.frame];
        const auto allocation = build_eac3_frame(frame).allocation;
        ASSERT_TRUE((allocation[0].chinspx >> c.ch) & 1u);
        // The frame with the channel's mantissas as they are and negated;
        // the most negative word of a wide quantiser has no opposite and
        // becomes 0 in both.
        auto with_mantissas = [&](bool negated, bool silent_extension) {
            eac3_frame_desc f = frame;
            for (int blk = 0; blk < f.blocks_per_frame(); ++blk) {
                eac3_block_desc& b = f.blocks[blk];
                if (silent_extension)
                    for (auto& band : b.spxco[c.ch].bands) band = {15, 0};
                std::vector<int>& m = b.fbw_mant[c.ch];
                for (std::size_t k = 0; k < m.size(); ++k) {
                    const int bap = allocation[blk].fbw_bap[c.ch][k];
                    const int levels = eac3_mantissa_levels(bap);
                    const int bits = eac3_mantissa_bits(bap);
                    if (bap == 0) continue;
                    if (levels) {
                        if (negated) m[k] = levels - 1 - m[k];
                        continue;
                    }
                    if (m[k] == 1 << (bits - 1)) m[k] = 0;
                    if (negated) m[k] = -m[k] & ((1 << bits) - 1);
                }
            }
            return f;
        };
        for (const bool silent : {true, false}) {
            SCOPED_TRACE(silent ? "extension silent" : "extension as coded");
            const eac3_frame_desc plus = with_mantissas(false, silent);
            const eac3_frame_desc minus = with_mantissas(true, silent);
            const std::vector<double> ours_plus = decode_channel(plus, c.name, false);
            const std::vector<double> ours_minus = decode_channel(minus, c.name, false);
            const std::vector<double> theirs_plus = decode_channel(plus, c.name, true);
            const std::vector<double> theirs_minus = decode_channel(minus, c.name, true);
            ASSERT_FALSE(ours_plus.empty());
            ASSERT_EQ(theirs_plus.size(), ours_plus.size());
            ASSERT_EQ(theirs_minus.size(), ours_plus.size());
            double ours_sum = 0, theirs_sum = 0, level = 0;
            for (std::size_t i = 0; i < ours_plus.size(); ++i) {
                ours_sum = std::max(ours_sum, std::fabs(ours_plus[i] + ours_minus[i]));
                theirs_sum = std::max(theirs_sum, std::fabs(theirs_plus[i] + theirs_minus[i]));
                level = std::max(level, std::fabs(theirs_plus[i]));
            }
            ASSERT_LT(level, 1.0);  // the bound is absolute here
            EXPECT_EQ(ours_sum, 0.0);
            if (silent)
                EXPECT_LT(theirs_sum, ffmpeg_precision_bound);
            else
                EXPECT_GT(theirs_sum, 3 * ffmpeg_precision_bound);
        }
    }
}

}  // namespace
}  // namespace ombrel::test
