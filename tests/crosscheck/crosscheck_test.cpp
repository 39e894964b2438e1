// Whole-stream decodes compared with FFmpeg's AC-3 decoder, an independent
// implementation of the same standard, channel by channel and block by block.
//
// Where a block and the one before it (whose second half overlaps it) carry
// no dither, both decoders compute the same thing and must agree to FFmpeg's
// float precision. Dithered blocks fill zero-bit bins with each decoder's own
// noise, so there a stream is held to a signal-to-difference floor per
// channel, measured once and set just below; and a copy of the stream with
// its dither flags cleared is decoded by both and held to float precision in
// every block.
//
// Known places where FFmpeg computes something else, allowed here and
// nowhere else:
// - in the first block whose channels use different block sizes, FFmpeg
//   rearranges its overlap buffers although nothing was downmixed: that one
//   block of the full-bandwidth channels is not compared;
// - in a 1+1 stream the two decoders tie the dynamic range words to the
//   channels differently (FFmpeg applies the first programme's word to the
//   first channel only, and we the word sent last in the block to every
//   channel): there the second channel and the LFE, and also the first
//   channel when a block sends both words, are compared with compression
//   switched off on both sides.
//
// E-AC-3 streams carry no dither flags to clear when their frames leave
// dither on throughout, so their copies without dither are entries of their
// own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "ffmpeg_reference.h"
#include "stream_survey.h"
#include "support/library_decode.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;

constexpr int block_size = 256;

struct fixture {
    const char* file;     // under the shared fixture folder
    const char* bundled;  // the same stream in tests/data, or ""
    // Signal-to-difference floors in dB ("L 65.5 R 62") for the channels of a
    // stream that carries dither; empty for streams without dither.
    const char* floors;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const fixture& f, std::ostream* os) {
    *os << f.file;
}

const std::vector<fixture>& fixtures() {
    static const std::vector<fixture> table = {
        // No dither.
        {"x_nodither_2-0.ac3", "x_nodither_2-0.ac3", ""},
        {"x_nodither_3-2lfe.ac3", "", ""},
        {"edited/bsid9_2-0.ac3", "", ""},
        {"edited/deltba_2-0.ac3", "deltba_2-0.ac3", ""},
        {"edited/dynrng_nodither_3-2lfe.ac3", "", ""},
        // Dither off only in the frames with block switching.
        {"edited/blksw_nodither_2-0.ac3", "blksw_nodither_2-0.ac3", "L 67 R 64"},
        {"edited/blksw_nodither_3-2lfe.ac3", "", "L 67.5 C 57 R 68 LS 30 RS 41.5"},
        // Dither throughout.
        {"l_1-0_48k_64k.ac3", "l_1-0_48k_64k.ac3", "C 72"},
        {"l_1-0lfe_44k_96k.ac3", "l_1-0lfe_44k_96k.ac3", "C 73"},
        {"l_2-0_48k_192k.ac3", "l_2-0_48k_192k.ac3", "L 65.5 R 62"},
        {"l_2-0lfe_32k_128k.ac3", "l_2-0lfe_32k_128k.ac3", "L 30 R 21.5"},
        {"l_3-0_48k_256k.ac3", "l_3-0_48k_256k.ac3", "L 68.5 C 72.5 R 66.5"},
        {"l_3-0lfe_44k_224k.ac3", "", "L 50.5 C 39.5 R 46.5"},
        {"l_2-1_48k_160k.ac3", "", "L 48.5 R 45.5 S 89"},
        {"l_2-1lfe_32k_192k.ac3", "", "L 36.5 R 53.5 S 95"},
        {"l_3-1_48k_320k.ac3", "", "L 63.5 C 55 R 60 S 41"},
        {"l_3-1lfe_44k_384k.ac3", "", "L 32.5 C 37 R 17 S 37"},
        {"l_2-2_48k_256k.ac3", "", "L 58.5 R 55 LS 87.5 RS 71"},
        {"l_2-2back_32k_320k.ac3", "", "L 59.5 R 45 LS 47.5 RS 86"},
        {"l_3-2_48k_384k.ac3", "", "L 60.5 C 68.5 R 60.5 LS 41 RS 49"},
        {"l_3-2back_44k_448k.ac3", "", "L 69 C 59.5 R 65 LS 70.5 RS 76"},
        {"l_3-2lfe_48k_448k.ac3", "demo_3-2lfe.ac3", "L 66 C 54.5 R 66 LS 28 RS 42"},
        {"l_3-2lfe_32k_640k.ac3", "l_3-2lfe_32k_640k.ac3", "L 60 C 60 R 104 LS 36.5 RS 84"},
        {"l_3-2lfe_44k_640k.ac3", "", "L 13 C 49.5 R 14 LS 31.5 RS 28.5"},
        {"br_032k_48k.ac3", "", "C 37"},
        {"br_040k_44k.ac3", "", "C 41.5"},
        {"br_048k_32k.ac3", "", "C 50"},
        {"br_056k_48k.ac3", "", "C 38"},
        {"br_064k_44k.ac3", "", "C 43"},
        {"br_080k_32k.ac3", "", "C 42"},
        {"br_096k_48k.ac3", "br_096k_48k.ac3", "L 55 R 89"},
        {"br_112k_44k.ac3", "", "L 46.5 R 31.5"},
        {"br_128k_32k.ac3", "", "L 52.5 R 35"},
        {"br_160k_48k.ac3", "", "L 51.5 R 41"},
        {"br_192k_44k.ac3", "", "L 56 R 14"},
        {"br_224k_32k.ac3", "", "L 70.5 R 92"},
        {"br_256k_48k.ac3", "", "L 61.5 R 20.5"},
        {"br_320k_44k.ac3", "", "L 53 C 82.5 R 48 LS 30 RS 84"},
        {"br_384k_32k.ac3", "", "L 59.5 C 85.5 R 48.5 LS 35.5 RS 87.5"},
        {"br_448k_48k.ac3", "", "L 57.5 C 31.5 R 48.5 LS 34.5 RS 23"},
        {"br_512k_44k.ac3", "", "L 59 C 41 R 52.5 LS 39.5 RS 30.5"},
        {"br_576k_32k.ac3", "", "L 71 C 98 R 60.5 LS 47.5 RS 102"},
        {"br_640k_48k.ac3", "", "L 62.5 C 31 R 54.5 LS 47 RS 97.5"},
        {"o_dsur_on.ac3", "", "Lt 55 Rt 13"},
        {"o_dsur_off.ac3", "", "L 65.5 R 72.5"},
        {"o_mixlev_707_707.ac3", "", "L 53 C 50 R 54.5 LS 20 RS 21"},
        {"o_mixlev_500_off.ac3", "", "L 55.5 C 45.5 R 55.5 LS 18.5 RS 18"},
        {"o_cmixlev_3-0.ac3", "", "L 86 C 94 R 84"},
        {"o_surmixlev_2-1.ac3", "", "L 53.5 R 50 S 44"},
        {"o_dialnorm_1.ac3", "", "L 76.5 R 76.5"},
        {"o_dialnorm_20.ac3", "", "L 49 C 43.5 R 47.5 LS 20.5 RS 19.5"},
        {"o_audprod_large.ac3", "", "L 58 C 49 R 56.5 LS 16 RS 16"},
        {"o_audprod_small.ac3", "", "L 74.5 R 73.5"},
        {"o_copyright.ac3", "", "L 74.5 R 73"},
        {"o_bsmod_karaoke.ac3", "", "L 49 C 43.5 R 47.5 LS 20.5 RS 19.5"},
        {"o_bsmod_vi.ac3", "", "L 74.5 R 73"},
        {"o_cpl0_5-1.ac3", "", "L 49.5 C 44 R 49.5 LS 18 RS 17"},
        {"o_cpl1_2-0.ac3", "", "L 66 R 64.5"},
        {"o_cpl0_2-0.ac3", "", "L 73.5 R 73"},
        {"o_cplstart0_2-0.ac3", "", "L 55.5 R 54.5"},
        {"o_cplstart2_2-0.ac3", "", "L 74.5 R 73"},
        {"o_cplstart7_3-2.ac3", "", "L 60 C 47.5 R 56.5 LS 86.5 RS 86"},
        {"o_remat0.ac3", "", "L 64.5 R 64.5"},
        {"o_remat1.ac3", "", "L 66 R 64.5"},
        {"o_alt_dmix.ac3", "", "L 54.5 C 46 R 53.5 LS 18 RS 18"},
        {"o_alt_xbsi2.ac3", "", "L 50 C 58.5 R 52 LS 78.5 RS 76"},
        {"o_alt_both_2-0.ac3", "", "L 66.5 R 66"},
        {"o_alt_both_3-2.ac3", "", "L 59 C 51.5 R 49.5 LS 71 RS 69"},
        {"f_fixed_2-0.ac3", "", "L 64.5 R 64"},
        {"f_fixed_5-1.ac3", "", "L 55.5 C 45.5 R 55 LS 18.5 RS 18"},
        {"f_fixed_1-0_32k.ac3", "", "C 63"},
        {"f_fixed_2-1lfe_44k.ac3", "", "L 60 R 59.5 S 56.5"},
        {"x_src_2-0_nocpl_noremat.ac3", "", "L 69 R 57"},
        {"x_dualmono.ac3", "", "Ch1 69 Ch2 57"},
        {"x_dualmono_dynrng.ac3", "x_dualmono_dynrng.ac3", "Ch1 68 Ch2 57"},
        {"x_bsi_fields_3-2lfe.ac3", "", "L 66 C 54.5 R 66 LS 28 RS 42"},
        {"x_skip_2-0.ac3", "x_skip_2-0.ac3", "L 65.5 R 62"},
        {"x_dynrng_2-0.ac3", "", "L 71.5 R 65.5"},
        {"x_dynrng_3-2_44k.ac3", "", "L 69 C 59.5 R 64.5 LS 69 RS 75.5"},
        {"x_phase_2-0.ac3", "x_phase_2-0.ac3", "L 66 R 64.5"},
        // E-AC-3, FFmpeg-made: dither on in every block; their copies without dither.
        {"eac3/e_1-0_48k_96k.eac3", "", "C 62.5"},
        {"eac3/e_2-0_44k_128k.eac3", "", "L 76.5 R 75.5"},
        {"eac3/e_2-0_48k_192k.eac3", "", "L 64.5 R 63.5"},
        {"eac3/e_2-0_48k_192k_dsur.eac3", "", "Lt 55.5 Rt 13"},
        {"eac3/e_2-0_48k_96k_cpl1.eac3", "", "L 71.5 R 71.5"},
        {"eac3/e_2-0lfe_32k_96k.eac3", "", "L 42 R 36.5"},
        {"eac3/e_2-1_48k_192k.eac3", "", "L 52.5 R 56 S 88"},
        {"eac3/e_2-2_48k_256k.eac3", "", "L 57 R 54.5 LS 90.5 RS 66.5"},
        {"eac3/e_3-0_48k_256k.eac3", "", "L 67 C 77 R 68.5"},
        {"eac3/e_3-1lfe_44k_320k.eac3", "", "L 29.5 C 31 R 14 S 28.5"},
        {"eac3/e_3-2_48k_320k_loro.eac3", "", "L 60 C 67.5 R 60 LS 88.5 RS 42.5"},
        {"eac3/e_3-2lfe_48k_1024k.eac3", "", "L 26.5 C 56 R 26.5 LS 99.5 RS 100.5"},
        {"eac3/e_3-2lfe_48k_384k.eac3", "", "L 50.5 C 44.5 R 51 LS 18.5 RS 18.5"},
        {"eac3/e_3-2lfe_48k_384k_ltrt.eac3", "", "L 50 C 44 R 51 LS 18.5 RS 18.5"},
        {"eac3/e_3-2lfe_48k_448k_cpl0.eac3", "", "L 56 C 47.5 R 55.5 LS 13.5 RS 13"},
        {"eac3/x_nodither_e_1-0_48k_96k.eac3", "", ""},
        {"eac3/x_nodither_e_2-0_44k_128k.eac3", "", ""},
        {"eac3/x_nodither_e_2-0_48k_192k.eac3", "", ""},
        {"eac3/x_nodither_e_2-0_48k_192k_dsur.eac3", "", ""},
        {"eac3/x_nodither_e_2-0_48k_96k_cpl1.eac3", "x_nodither_e_2-0_48k_96k_cpl1.eac3", ""},
        {"eac3/x_nodither_e_2-0lfe_32k_96k.eac3", "", ""},
        {"eac3/x_nodither_e_2-1_48k_192k.eac3", "", ""},
        {"eac3/x_nodither_e_2-2_48k_256k.eac3", "", ""},
        {"eac3/x_nodither_e_3-0_48k_256k.eac3", "", ""},
        {"eac3/x_nodither_e_3-1lfe_44k_320k.eac3", "", ""},
        {"eac3/x_nodither_e_3-2_48k_320k_loro.eac3", "", ""},
        {"eac3/x_nodither_e_3-2lfe_48k_1024k.eac3", "", ""},
        {"eac3/x_nodither_e_3-2lfe_48k_384k.eac3", "", ""},
        {"eac3/x_nodither_e_3-2lfe_48k_384k_ltrt.eac3", "", ""},
        {"eac3/x_nodither_e_3-2lfe_48k_448k_cpl0.eac3", "", ""},
        // Random streams written by an independent writer.
        {"eac3gen/g1_1001.eac3", "", "L 1.5 R 10.5 S 2.5"},
        {"eac3gen/g1_1002.eac3", "", ""},
        {"eac3gen/g1_1003.eac3", "", "Ch1 19.5 Ch2 7.5"},
        {"eac3gen/g1_1004.eac3", "g1_1004.eac3", ""},
        // Spectral extension: noise blended in most extended bands (counted as
        // dither), with and without coupling.
        {"eac3gen/g2_1001.eac3", "", "L -1.5 R 1 LS 5 RS 4.5"},
        {"eac3gen/g2_1002.eac3", "g2_1002.eac3", "C 2.5"},
        {"eac3gen/g2_1003.eac3", "", "L 1 R 3 S 0.5"},
        {"eac3gen/g2_1004.eac3", "g2_1004.eac3", "L 40 R 1.5 C -4 S 58.5"},
        // The hybrid transform: blocks whose bins FFmpeg decodes otherwise
        // (no mantissa, hebap 4; see stream_survey.h) are held to floors.
        {"eac3gen/g3_1001.eac3", "", "L 5.5 C 7 R 7 S 6.5"},
        {"eac3gen/g3_1002.eac3", "", "L 12.5 R 8 S 34"},
        {"eac3gen/g3_1003.eac3", "g3_1003.eac3", "C 23.5"},
        {"eac3gen/g3_1004.eac3", "", "C 33.5"},
        {"eac3gen/g4_1001.eac3", "", "C 1"},
        {"eac3gen/g4_1002.eac3", "g4_1002.eac3", "L 24 C 6.5 R 13.5 LS 19.5 RS 19.5"},
        {"eac3gen/g4_1003.eac3", "", "L 52 R 62.5"},
        {"eac3gen/g4_1004.eac3", "", "L 16 R 18 LS 28.5 RS 19"},
        // Written by the test stream writer: phase flags sent while the right
        // channel reuses its coupling coordinates.
        {"w_phase_reuse_2-0.eac3", "w_phase_reuse_2-0.eac3", ""},
    };
    return table;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct channel_result {
    std::string name;
    double sdr_db = 0;       // over every compared block
    double worst_ratio = 0;  // largest block difference over its bound, in precise blocks
    int worst_block = -1;
    int precise_blocks = 0;
    int failed_blocks = 0;  // precise blocks above their bound
};

// Compares one channel. The skipped block is left out altogether; a block is
// held to float precision when neither it nor the block before it carries
// dither (the LFE channel never does).
channel_result compare_channel(const std::string& name, const std::vector<double>& ours,
                               const std::vector<float>& theirs, const stream_survey& survey,
                               int skipped_block) {
    channel_result r;
    r.name = name;
    const bool lfe = name == "LFE";
    double signal = 0, difference = 0;
    const int blocks = static_cast<int>(survey.blocks.size());
    for (int b = 0; b < blocks; ++b) {
        if (b == skipped_block && !lfe) continue;
        double worst = 0, peak = 0;
        for (int i = b * block_size; i < (b + 1) * block_size; ++i) {
            const double d = ours[i] - theirs[i];
            signal += ours[i] * ours[i];
            difference += d * d;
            worst = std::max(worst, std::fabs(d));
            peak = std::max(peak, std::fabs(ours[i]));
        }
        const auto& now = survey.blocks[b];
        const auto& before = survey.blocks[b > 0 ? b - 1 : 0];
        const unsigned noise = now.hybrid_unmatched | before.hybrid_unmatched;
        if (lfe ? (noise & 32) != 0 : now.dither || before.dither || (noise & 31)) continue;
        const double bound = ffmpeg_precision_bound *
                             std::max({1.0, std::fabs(now.level), std::fabs(before.level), peak});
        ++r.precise_blocks;
        if (worst > bound) ++r.failed_blocks;
        if (worst / bound > r.worst_ratio) {
            r.worst_ratio = worst / bound;
            r.worst_block = b;
        }
    }
    r.sdr_db = difference > 0 ? 10 * std::log10(signal / difference) : 999.0;
    return r;
}

struct decode_pair {
    library_decode_result ours;
    ffmpeg_decode_result theirs;
};

decode_pair decode_both(const std::string& path, const std::vector<std::uint8_t>& stream,
                        bool dynamic_range) {
    decode_pair p;
    p.ours = library_decode(stream, dynamic_range);
    p.theirs = ffmpeg_decode(path, p.ours.flags, dynamic_range);
    return p;
}

// Every channel of both decodes, compared; a channel whose comparison is
// replaced by an uncompressed one comes from `plain` instead.
std::vector<channel_result> compare_all(const decode_pair& sent, const decode_pair* plain,
                                        const std::string& plain_channel,
                                        const stream_survey& survey, int skipped_block) {
    std::vector<channel_result> results;
    const auto names = library_channel_names(sent.ours.flags);
    for (std::size_t k = 0; k < sent.theirs.channels.size(); ++k) {
        const std::string& name = sent.theirs.channels[k];
        const decode_pair& p = plain && (name == plain_channel || name == "LFE" ||
                                         (name == "Ch1" && survey.blocks_with_both_words > 0))
                                   ? *plain
                                   : sent;
        const auto at = std::find(names.begin(), names.end(), name) - names.begin();
        results.push_back(
            compare_channel(name, p.ours.samples[at], p.theirs.samples[k], survey, skipped_block));
    }
    return results;
}

// Checks that both decodes cover the same channels and samples.
void expect_same_shape(const decode_pair& p, const stream_survey& survey) {
    ASSERT_TRUE(p.theirs.error.empty()) << p.theirs.error;
    ASSERT_EQ(p.ours.failed_frames, 0);
    const auto names = library_channel_names(p.ours.flags);
    ASSERT_EQ(std::multiset<std::string>(names.begin(), names.end()),
              std::multiset<std::string>(p.theirs.channels.begin(), p.theirs.channels.end()))
        << "FFmpeg layout " << p.theirs.layout;
    for (const auto& ch : p.ours.samples) ASSERT_EQ(ch.size(), survey.blocks.size() * block_size);
    for (const auto& ch : p.theirs.samples) ASSERT_EQ(ch.size(), survey.blocks.size() * block_size);
}

void report(const std::string& file, const char* variant,
            const std::vector<channel_result>& results) {
    std::string line = "[ figures  ] " + file + " " + variant + ":";
    char buf[160];
    for (const auto& r : results) {
        std::snprintf(buf, sizeof buf, " %s %.2f dB", r.name.c_str(), r.sdr_db);
        line += buf;
        if (r.precise_blocks) {
            std::snprintf(buf, sizeof buf, " (%d precise, worst %.2f of bound)", r.precise_blocks,
                          r.worst_ratio);
            line += buf;
        }
        line += ";";
    }
    std::printf("%s\n", line.c_str());
}

void expect_precise(const std::vector<channel_result>& results) {
    for (const auto& r : results)
        EXPECT_EQ(r.failed_blocks, 0)
            << r.name << ": " << r.failed_blocks << " of " << r.precise_blocks
            << " undithered blocks differ by more than float precision; worst is block "
            << r.worst_block << " at " << r.worst_ratio << " times the bound";
}

std::string fixture_path(const fixture& f) {
    if (*f.bundled) {
        const std::string bundled = std::string(OMBREL_TEST_DATA) + "/" + f.bundled;
        if (fs::exists(bundled)) return bundled;
    }
    const std::string shared = std::string(OMBREL_SHARED_FIXTURES) + "/" + f.file;
    return fs::exists(shared) ? shared : "";
}

class CrossCheck : public ::testing::TestWithParam<fixture> {};

TEST_P(CrossCheck, AgreesWithFfmpeg) {
    const fixture& f = GetParam();
    if (!have_ffmpeg())
        GTEST_SKIP() << "ffmpeg/ffprobe not found on the PATH; install ffmpeg to run the "
                        "cross-check";
    const std::string path = fixture_path(f);
    if (path.empty())
        GTEST_SKIP() << f.file << " is not bundled and " << OMBREL_SHARED_FIXTURES
                     << " does not hold it";

    const auto stream = read_file(path);
    const stream_survey survey = survey_stream(stream);
    ASSERT_FALSE(survey.blocks.empty());
    const int skipped = survey.first_mixed_block_size();

    const decode_pair sent = decode_both(path, stream, true);
    ASSERT_NO_FATAL_FAILURE(expect_same_shape(sent, survey));
    const bool dual_words =
        (sent.ours.flags & LAYOUT_MASK) == LAYOUT_DUAL && survey.dynamic_range_words > 0;
    decode_pair plain;
    if (dual_words) {
        plain = decode_both(path, stream, false);
        ASSERT_NO_FATAL_FAILURE(expect_same_shape(plain, survey));
    }
    const auto results = compare_all(sent, dual_words ? &plain : nullptr, "Ch2", survey, skipped);
    report(f.file, "as sent", results);
    expect_precise(results);

    // Dithered channels: the ratio must not fall below its recorded floor.
    ASSERT_EQ(survey.any_dither(), *f.floors != 0)
        << "the table's floors do not match the stream's dither flags";
    if (!survey.any_dither()) return;
    std::istringstream floors(f.floors);
    std::string name;
    double floor = 0;
    std::size_t floored = 0;
    while (floors >> name >> floor) {
        const auto r = std::find_if(results.begin(), results.end(),
                                    [&](const channel_result& c) { return c.name == name; });
        ASSERT_NE(r, results.end()) << "no channel " << name;
        EXPECT_GE(r->sdr_db, floor) << name;
        floored += name != "LFE";
    }
    EXPECT_EQ(floored, static_cast<std::size_t>(survey.channels))
        << "every full-bandwidth channel needs a floor";
    if (survey.eac3) return;

    // The same stream without dither: every block at float precision.
    const auto plain_stream = without_dither(stream, survey);
    const stream_survey resurvey = survey_stream(plain_stream);
    ASSERT_EQ(resurvey.blocks.size(), survey.blocks.size());
    for (std::size_t b = 0; b < survey.blocks.size(); ++b) {
        ASSERT_EQ(resurvey.blocks[b].dither, 0) << "block " << b;
        ASSERT_EQ(resurvey.blocks[b].blksw, survey.blocks[b].blksw) << "block " << b;
    }
    const std::string plain_path =
        (fs::temp_directory_path() / ("ombrel_crosscheck_" + std::to_string(::getpid()) + "_" +
                                      fs::path(path).filename().string()))
            .string();
    {
        std::ofstream out(plain_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(plain_stream.data()),
                  static_cast<std::streamsize>(plain_stream.size()));
    }
    const decode_pair undithered = decode_both(plain_path, plain_stream, true);
    decode_pair undithered_plain;
    if (dual_words) undithered_plain = decode_both(plain_path, plain_stream, false);
    fs::remove(plain_path);
    ASSERT_NO_FATAL_FAILURE(expect_same_shape(undithered, resurvey));
    if (dual_words) {
        ASSERT_NO_FATAL_FAILURE(expect_same_shape(undithered_plain, resurvey));
    }
    const auto plain_results =
        compare_all(undithered, dual_words ? &undithered_plain : nullptr, "Ch2", resurvey, skipped);
    report(f.file, "without dither", plain_results);
    expect_precise(plain_results);
}

std::string case_name(const ::testing::TestParamInfo<fixture>& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.rfind('.'));
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CrossCheck, ::testing::ValuesIn(fixtures()), case_name);

// The table names every bare stream of the shared set, and its bundled names
// are all in tests/data, so that no stream drops out of the cross-check.
TEST(CrossCheckTable, CoversTheBundledAndSharedStreams) {
    std::set<std::string> listed;
    for (const auto& f : fixtures()) {
        listed.insert(f.file);
        if (*f.bundled) {
            EXPECT_TRUE(fs::exists(std::string(OMBREL_TEST_DATA) + "/" + f.bundled)) << f.bundled;
        }
    }
    const fs::path shared(OMBREL_SHARED_FIXTURES);
    if (!fs::is_directory(shared))
        GTEST_SKIP() << OMBREL_SHARED_FIXTURES << " is not present; only the bundled streams run";
    int found = 0;
    for (const char* folder : {"", "edited", "eac3"}) {
        for (const auto& entry : fs::directory_iterator(shared / folder)) {
            const auto extension = entry.path().extension();
            if (extension != ".ac3" && extension != ".eac3") continue;
            const std::string name = (fs::path(folder) / entry.path().filename()).string();
            EXPECT_TRUE(listed.count(name)) << name << " has no entry in the cross-check table";
            ++found;
        }
    }
    EXPECT_GT(found, 0);
}

}  // namespace
}  // namespace ombrel::test
