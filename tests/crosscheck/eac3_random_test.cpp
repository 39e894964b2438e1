// Random valid E-AC-3 streams from the test stream writer, decoded by FFmpeg
// and by the library, frame by frame.
//
// The writer's streams are first held against FFmpeg alone: every stream
// must decode without a message and give every sample, which shows that the
// writer lays out every field as an independent reader expects (a wrong
// field width or a bit allocation that differs shifts all that follows).
// Then both decoders must agree to FFmpeg's float precision in every block
// of a stream without dither; a channel loud on small quantisers, where
// FFmpeg's exact quantiser levels part from ours, must agree by energy to
// the levels' ratio instead.
//
// FFmpeg is given a copy of each frame with some block state sent
// explicitly where it keeps the previous block's (or frame's) instead of
// the defaults (see with_explicit_block_state); the library decodes the
// frames as written. FFmpeg 5.1 does not decode the reduced sample rates:
// those streams are decoded by the library alone and must decode in full.
//
// The number of streams is OMBREL_EAC3_STREAMS (default 50), from seed
// OMBREL_EAC3_FIRST_SEED (default 1) on; OMBREL_EAC3_WITHOUT (eac3_tool
// bits) draws them without some tools, to narrow down a disagreement.
#include "support/eac3_random.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "eac3_compare.h"
#include "ffmpeg_reference.h"
#include "support/eac3_enhanced_coupling.h"
#include "support/library_decode.h"

namespace ombrel::test {
namespace {

constexpr int block_size = BLOCK_SAMPLES;

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

int stream_count() {
    return env_int("OMBREL_EAC3_STREAMS", 50);
}
int first_seed() {
    return env_int("OMBREL_EAC3_FIRST_SEED", 1);
}

eac3_random_stream random_stream(int seed, unsigned without = 0) {
    eac3_random_options options;
    options.without = without | static_cast<unsigned>(env_int("OMBREL_EAC3_WITHOUT", 0));
    options.spx_kept_range_share = 0.3;
    return make_random_eac3_stream(static_cast<std::uint32_t>(seed), options);
}

int stream_flags(const eac3_random_stream& s) {
    return s.acmod | (s.lfeon ? FLAG_LFE : 0);
}

std::size_t expected_samples(const eac3_random_stream& s) {
    return s.frames.size() * static_cast<std::size_t>(s.blocks_per_frame * block_size);
}

bool reduced_rate(const eac3_random_stream& s) {
    return s.sample_rate < 32000;
}

TEST(Eac3RandomStreams, FfmpegDecodesEveryWrittenStreamInFull) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    std::set<std::string> layouts;
    std::set<int> block_counts;
    std::map<std::string, int> used;
    int checked = 0;
    for (int seed = first_seed(); seed < first_seed() + stream_count(); ++seed) {
        const eac3_random_stream s = random_stream(seed);
        layouts.insert(std::to_string(s.acmod) + (s.lfeon ? "+lfe" : ""));
        block_counts.insert(s.blocks_per_frame);
        for (const auto& [what, n] : s.counts) used[what] += n;
        if (reduced_rate(s)) continue;
        const temp_file file(s.ffmpeg_bytes);
        const ffmpeg_decode_result theirs =
            ffmpeg_decode(file.path(), stream_flags(s), true, "eac3");
        ++checked;
        EXPECT_EQ(theirs.error, "") << "seed " << seed;
        if (theirs.samples.empty()) continue;
        EXPECT_EQ(theirs.samples[0].size(), expected_samples(s)) << "seed " << seed;
        std::vector<std::string> names = library_channel_names(stream_flags(s)),
                                 got = theirs.channels;
        std::sort(names.begin(), names.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, names) << "seed " << seed;
    }
    EXPECT_GT(checked, 0);
    if (stream_count() < 200) return;  // coverage is asked of the long run only
    EXPECT_EQ(layouts.size(), 16u);
    EXPECT_EQ(block_counts, (std::set<int>{1, 2, 3, 6}));
    for (const char* tool :
         {"blocks_coupled", "cpl_strategy", "cpl_default_bands", "remat",     "expstre0",
          "expstre1",       "chexpstr1",    "chexpstr2",         "chexpstr3", "deltbaie",
          "cpl_delta",      "skiple",       "fgaincode",         "baie",      "blksw",
          "dynrnge",        "mixmdate",     "infomdate",         "addbsie",   "blkstrtinfoe"})
        EXPECT_GT(used[tool], 0) << tool;
    for (const char* tool : {"blocks_spx", "spx_strategy", "spx_coords", "spx_coords_kept",
                             "spx_default_bands", "cpl_with_spx", "aht_spx", "spxattene",
                             "transproce", "remat_spx_3_bands", "remat_spx_4_bands"})
        EXPECT_GT(used[tool], 0) << tool;
    // The hybrid transform: every hebap, gain mode and gain, large mantissas,
    // the coupling and LFE channels, and channels FFmpeg decodes exactly.
    for (const char* tool :
         {"ahte", "aht_ch", "aht_cpl", "aht_lfe", "aht_exact", "aht_gaqmod0", "aht_gaqmod1",
          "aht_gaqmod2", "aht_gaqmod3", "aht_gain2", "aht_gain4", "aht_large_mantissas"})
        EXPECT_GT(used[tool], 0) << tool;
    for (int hebap = 1; hebap < 20; ++hebap)
        EXPECT_GT(used["aht_hebap" + std::to_string(hebap)], 0) << "hebap " << hebap;
}

// Channels whose difference passed only by energy, counted for the report.
int judged_by_energy = 0;

// The channel's bit in eac3_random_stream::ffmpeg_noise.
unsigned noise_bit(const std::vector<std::string>& names, std::size_t ch, int flags) {
    return ffmpeg_noise_bit(names[ch] == "LFE",
                            static_cast<int>(ch) - ((flags & FLAG_LFE) ? 1 : 0));
}

// Decodes one stream in both and compares; returns false when it was not
// compared with FFmpeg (dither, reduced rate). A channel that differs past
// float precision must still be within the quantiser levels' bound by
// energy. With `differing`, FFmpeg decodes `copy` instead of the stream's
// own copy, and the channels whose values differ at all are counted there
// rather than failed.
bool compare_stream(const eac3_random_stream& s, const std::vector<std::uint8_t>* copy = nullptr,
                    int* differing = nullptr) {
    const library_decode_result ours = library_decode(s.bytes);
    EXPECT_EQ(ours.frames, static_cast<int>(s.frames.size()));
    EXPECT_EQ(ours.failed_frames, 0);
    EXPECT_EQ(ours.skipped_bytes, 0u);
    if (ours.samples.empty()) {
        ADD_FAILURE() << "nothing decoded";
        return false;
    }
    EXPECT_EQ(ours.samples[0].size(), expected_samples(s));
    if (reduced_rate(s) || s.dither || s.spx_noise) return false;

    const temp_file file(copy ? *copy : s.ffmpeg_bytes);
    const ffmpeg_decode_result theirs = ffmpeg_decode(file.path(), ours.flags, true, "eac3");
    if (!theirs.error.empty()) {
        ADD_FAILURE() << theirs.error;
        return false;
    }
    const std::vector<std::string> names = library_channel_names(ours.flags);
    std::vector<std::pair<std::size_t, std::string>> failed;
    for (std::size_t ch = 0; ch < names.size(); ++ch) {
        const auto at = std::find(theirs.channels.begin(), theirs.channels.end(), names[ch]);
        if (at == theirs.channels.end()) {
            ADD_FAILURE() << "FFmpeg has no " << names[ch];
            continue;
        }
        const std::string differs = compare_channel(s, names[ch], ours.samples[ch],
                                                    theirs.samples[at - theirs.channels.begin()],
                                                    noise_bit(names, ch, ours.flags));
        if (differs.empty()) continue;
        if (differing)
            ++*differing;
        else
            failed.emplace_back(ch, differs);
    }
    if (failed.empty()) return true;

    // Differences past float precision may come from the quantiser levels
    // alone: judged by energy over both decodes run on past the end.
    const auto [ours_all, theirs_all] = decode_past_end(s, copy ? *copy : s.ffmpeg_bytes);
    for (const auto& [ch, differs] : failed) {
        const auto at =
            std::find(theirs_all.channels.begin(), theirs_all.channels.end(), names[ch]);
        if (!theirs_all.error.empty() || at == theirs_all.channels.end() ||
            ours_all.samples.size() != ours.samples.size()) {
            ADD_FAILURE() << differs << "; run on: " << theirs_all.error;
            continue;
        }
        const std::string energy =
            compare_channel_energy(s, names[ch], ours_all.samples[ch],
                                   theirs_all.samples[at - theirs_all.channels.begin()],
                                   noise_bit(names, ch, ours.flags), level_bound);
        if (!energy.empty())
            ADD_FAILURE() << differs << "; " << energy;
        else
            ++judged_by_energy;
    }
    return true;
}

TEST(Eac3RandomStreams, LibraryDecodesAsFfmpegDoes) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    {
        const eac3_random_stream probe = random_stream(1);
        int flags = 0, rate = 0, bit_rate = 0;
        if (decoder_check_header(probe.bytes.data(), &flags, &rate, &bit_rate) == 0)
            GTEST_SKIP() << "the decoder does not take E-AC-3 frames yet";
    }
    int compared = 0, alone = 0;
    judged_by_energy = 0;
    // Streams compared with FFmpeg that use each tool, from their descriptions.
    std::map<std::string, int> coverage;
    for (int seed = first_seed(); seed < first_seed() + stream_count(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const eac3_random_stream s = random_stream(seed);
        if (!compare_stream(s)) {
            ++alone;
            continue;
        }
        ++compared;
        ++coverage[std::to_string(s.blocks_per_frame) + " blocks"];
        for (const auto& [what, n] : s.counts) coverage[what] += n > 0;
    }
    std::printf(
        "%d streams compared with FFmpeg (%d channels of them judged by energy), %d decoded "
        "alone (dither, reduced rates)\n",
        compared, judged_by_energy, alone);
    std::string line = "compared streams using:";
    auto add = [&](const std::string& label, const std::string& what) {
        line += " " + label + " " + std::to_string(coverage[what]);
    };
    for (int blocks : {1, 2, 3, 6})
        add(std::to_string(blocks) + " blocks", std::to_string(blocks) + " blocks");
    for (int hebap = 1; hebap < 20; ++hebap)
        add("hebap " + std::to_string(hebap), "aht_hebap" + std::to_string(hebap));
    for (int mode = 0; mode < 4; ++mode)
        add("gaqmod " + std::to_string(mode), "aht_gaqmod" + std::to_string(mode));
    add("SPX", "blocks_spx");
    add("SPX with coupling", "cpl_with_spx");
    add("SPX without coupling", "spx_without_cpl");
    add("SPX coordinates kept across a strategy", "spx_coords_kept");
    add("SPX with the hybrid transform", "aht_spx");
    add("SPX with the coupling channel under it", "aht_cpl_spx");
    std::printf("%s\n", line.c_str());
    EXPECT_GT(compared, 0);
}

// The library's quantiser levels are those of the AC-3 tables, in units of
// 2^-15; FFmpeg's are the exact fractions. A frame whose mantissas all sit at
// the top level of one quantiser shows FFmpeg's gain over ours as exactly the
// ratio of the two levels, for each quantiser of 3 to 15 levels (FFmpeg's
// 15-level value is itself slightly off). This is what parts the two
// decoders on loud streams of small quantisers.
TEST(Eac3RandomStreams, FfmpegQuantiserLevelsAreExact) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    // A 1+1+LFE stream of one-block frames; frame 15 codes its second channel
    // loud with every small quantiser.
    const eac3_random_stream s = make_random_eac3_stream(55, eac3_random_options{});
    ASSERT_GT(s.frames.size(), 15u);
    const eac3_frame_desc frame = s.frames[15];
    ASSERT_EQ(frame.acmod, 0);
    const auto allocation = build_eac3_frame(frame).allocation[0];
    for (int bap = 1; bap <= 5; ++bap) {
        SCOPED_TRACE("bap " + std::to_string(bap));
        const int levels = eac3_mantissa_levels(bap);
        // Ch2's bins of this quantiser at its top level, every other bin at 0.
        eac3_frame_desc f = frame;
        int kept = 0;
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<int>& m = f.blocks[0].fbw_mant[ch];
            for (std::size_t k = 0; k < m.size(); ++k) {
                const int b = allocation.fbw_bap[ch][k];
                const int l = eac3_mantissa_levels(b);
                const bool keep = ch == 1 && b == bap;
                kept += keep;
                m[k] = keep ? l - 1 : l ? l / 2 : 0;
            }
        }
        ASSERT_GT(kept, 0);
        const std::vector<std::uint8_t> bytes = build_eac3_frame(f).bytes;
        library_decode_result ours = library_decode(bytes);
        const temp_file file(bytes);
        const ffmpeg_decode_result theirs = ffmpeg_decode(file.path(), ours.flags, true, "eac3");
        ASSERT_EQ(theirs.error, "");
        const auto [ours_ch2, theirs_ch2] = channel_of(ours, theirs, "Ch2");
        ASSERT_TRUE(ours_ch2 && theirs_ch2);
        const std::vector<double>& o = *ours_ch2;
        const std::vector<float>& t = *theirs_ch2;
        ASSERT_EQ(o.size(), t.size());
        double to = 0, oo = 0;
        for (std::size_t i = 0; i < o.size(); ++i) to += t[i] * o[i], oo += o[i] * o[i];
        ASSERT_GT(oo, 0);
        const double exact = static_cast<double>(levels - 1) / levels;
        const double ours_level = std::round(32768.0 * exact) / 32768.0;
        // FFmpeg's gain lies near the ratio of the exact level to ours, and
        // much nearer it than to 1 (its 15-level value is about 3e-6 off exact).
        const double gain = to / oo, ratio = exact / ours_level;
        EXPECT_NEAR(gain, ratio, 4e-6);
        EXPECT_LT(std::fabs(gain - ratio), std::fabs(gain - 1) / 2);
    }
}

// A stream whose Ch2 differs from FFmpeg past float precision on the levels
// alone passes by energy, and a gain of 1e-4 on that channel, three times
// the levels' bound, does not.
TEST(Eac3RandomStreams, LevelDifferencesPassByEnergyAlone) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    const eac3_random_stream s = make_random_eac3_stream(1399, eac3_random_options{});
    ASSERT_EQ(s.acmod, 0);
    auto [ours, theirs] = decode_past_end(s, s.ffmpeg_bytes);
    ASSERT_EQ(theirs.error, "");
    const auto [ours_ch2, theirs_ch2] = channel_of(ours, theirs, "Ch2");
    ASSERT_TRUE(ours_ch2 && theirs_ch2);
    std::vector<double>& o = *ours_ch2;
    const std::vector<float>& t = *theirs_ch2;
    const auto names = library_channel_names(ours.flags);
    const unsigned bit =
        noise_bit(names, std::find(names.begin(), names.end(), "Ch2") - names.begin(), ours.flags);
    EXPECT_NE(compare_channel(s, "Ch2", o, t, bit), "");
    EXPECT_EQ(compare_channel_energy(s, "Ch2", o, t, bit, level_bound), "");
    for (double& v : o) v *= 1 + 1e-4;
    EXPECT_NE(compare_channel_energy(s, "Ch2", o, t, bit, level_bound), "");
}

// Enhanced coupling, which FFmpeg does not decode: streams whose coupling
// both syntaxes can code, written with enhanced coupling for the library
// and with standard coupling for FFmpeg, must agree as the standard ones do.
TEST(Eac3EnhancedCoupling, LibraryDecodesAsFfmpegDecodesTheStandardCopy) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    int compared = 0;
    for (int seed = first_seed(); seed < first_seed() + std::min(stream_count(), 40); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        eac3_random_options options;
        options.ecpl_twin = true;
        eac3_random_stream s = make_random_eac3_stream(static_cast<std::uint32_t>(seed), options);
        if (s.counts["blocks_coupled"] == 0) continue;
        s.bytes.clear();
        for (const auto& f : s.frames) {
            const auto built = build_eac3_frame(with_enhanced_coupling(f)).bytes;
            s.bytes.insert(s.bytes.end(), built.begin(), built.end());
        }
        compared += compare_stream(s);
    }
    std::printf("%d enhanced coupling streams compared with FFmpeg\n", compared);
    EXPECT_GT(compared, 10);
}

// Hebap 4 under the hybrid transform: FFmpeg's codebook holds the
// standard's rows 1..31 as its rows 0..30, so the FFmpeg copy of every stream
// sends each hebap-4 index one lower. Streams with hebap-4 bins in channels
// that FFmpeg decodes exactly agree with that copy (the comparison above) and
// differ from a copy sent as written (where those bins are loud enough to
// show above float precision).
TEST(Eac3RandomStreams, FfmpegReadsHebap4OneRowOn) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    int found = 0, shown = 0;
    for (int seed = first_seed(); seed < first_seed() + 2000 && shown < 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        eac3_random_options options;
        options.numblkscod = 3;
        options.fscod = seed % 3;
        options.dither_share = 0;
        options.spx_noise_share = 0;
        options.acmod = 1 + seed % 2;
        const eac3_random_stream s =
            make_random_eac3_stream(static_cast<std::uint32_t>(seed), options);
        const auto it = s.counts.find("aht_exact_hebap4");
        if (it == s.counts.end()) continue;
        ++found;
        ASSERT_TRUE(compare_stream(s));
        std::vector<std::uint8_t> as_written;
        for (const auto& f : s.frames) {
            const auto bytes = build_eac3_frame(with_explicit_block_state(f)).bytes;
            as_written.insert(as_written.end(), bytes.begin(), bytes.end());
        }
        int differing = 0;
        ASSERT_TRUE(compare_stream(s, &as_written, &differing));
        shown += differing > 0;
    }
    std::printf("%d streams with hebap 4 agree with the shifted copy, %d differ as written\n",
                found, shown);
    EXPECT_EQ(shown, 3) << "too few streams where hebap 4 shows";
}

// A coupling channel under the hybrid transform has its mantissas for all
// six blocks read in block 0, with block 0's allocation; a later block's
// allocation fields for it change nothing. FFmpeg applies each later block's
// allocation to it and empties, in every coupled channel, the bins that
// allocation leaves without bits. In a 2/2 frame whose block 1 sends fast
// gain codes, the coupling channel's code there leaves the library's output
// bit for bit as it is; FFmpeg differs from it exactly where the code leaves
// bins without bits, and agrees once the copy sends block 0's code there
// (with_steady_hybrid_coupling, as every random stream's copy does).
TEST(Eac3RandomStreams, FfmpegEmptiesHybridCouplingBinsByLaterAllocations) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    const eac3_random_stream s = make_random_eac3_stream(1605, eac3_random_options{});
    ASSERT_GT(s.frames.size(), 1u);
    const eac3_frame_desc frame = s.frames[1];
    ASSERT_TRUE(frame.ahte && frame.cplahtinu);
    ASSERT_TRUE(frame.frmfgaincode && frame.blocks[1].fgaincode);
    const library_decode_result reference = library_decode(build_eac3_frame(frame).bytes);
    int emptied = 0, full = 0;
    for (int code = 0; code < 8; ++code) {
        SCOPED_TRACE("coupling fast gain code " + std::to_string(code));
        eac3_random_stream one = s;
        eac3_frame_desc& f = one.frames.at(0) = frame;
        one.frames.resize(1);
        one.ffmpeg_noise = {s.ffmpeg_noise[1]};
        f.blocks[1].cpl_fgaincod = code;
        const eac3_built_frame built = build_eac3_frame(f);
        one.bytes = built.bytes;
        EXPECT_EQ(library_decode(one.bytes).samples, reference.samples);

        const auto& a = built.allocation[1];
        const bool empty = std::find(a.cpl_later_hebap.begin() + a.cpl_start,
                                     a.cpl_later_hebap.begin() + a.cpl_end,
                                     0) != a.cpl_later_hebap.begin() + a.cpl_end;
        (empty ? emptied : full)++;
        const eac3_frame_desc as_written = with_explicit_block_state(f);
        const std::vector<std::uint8_t>
            written = build_eac3_frame(as_written).bytes,
            steady = build_eac3_frame(with_steady_hybrid_coupling(as_written)).bytes;
        EXPECT_EQ(library_decode(steady).samples, reference.samples);
        int differing = 0, differing_steady = 0;
        ASSERT_TRUE(compare_stream(one, &written, &differing));
        ASSERT_TRUE(compare_stream(one, &steady, &differing_steady));
        EXPECT_EQ(differing > 0, empty);
        EXPECT_EQ(differing_steady, 0);
    }
    EXPECT_GT(emptied, 0);
    EXPECT_GT(full, 1);
}

// Per-block SNR offsets (strategies 1 and 2), the exists flag implied in
// block 0 and sent in every later block. FFmpeg reads the flag in block 0
// and in no later block, so it cannot read offsets sent after block 0:
// streams that send them are checked in the library alone (every frame
// decodes and gives all its samples). Streams whose offsets all come in
// block 0 are given to FFmpeg in its layout and must agree to float
// precision, which holds the fields of both strategies to an independent
// reading.
TEST(Eac3RandomStreams, LibraryDecodesPerBlockSnrOffsets) {
    {
        const eac3_random_stream probe = random_stream(1);
        int flags = 0, rate = 0, bit_rate = 0;
        if (decoder_check_header(probe.bytes.data(), &flags, &rate, &bit_rate) == 0)
            GTEST_SKIP() << "the decoder does not take E-AC-3 frames yet";
    }
    eac3_random_options options;
    options.snr_offset_strategies = {1, 2};
    for (int seed = first_seed(); seed < first_seed() + stream_count(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const eac3_random_stream s =
            make_random_eac3_stream(static_cast<std::uint32_t>(seed), options);
        if (reduced_rate(s)) continue;
        const library_decode_result ours = library_decode(s.bytes);
        EXPECT_EQ(ours.frames, static_cast<int>(s.frames.size()));
        EXPECT_EQ(ours.failed_frames, 0);
        ASSERT_FALSE(ours.samples.empty());
        EXPECT_EQ(ours.samples[0].size(), expected_samples(s));
    }
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    options.later_snr_offsets = false;
    int compared = 0;
    for (int seed = first_seed(); seed < first_seed() + std::min(stream_count(), 20); ++seed) {
        SCOPED_TRACE("block-0 offsets, seed " + std::to_string(seed));
        compared +=
            compare_stream(make_random_eac3_stream(static_cast<std::uint32_t>(seed), options));
    }
    std::printf("%d streams with block-0 SNR offsets compared with FFmpeg\n", compared);
    EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace ombrel::test
