// E-AC-3 frames: the header test, the frame roles, the block count, and
// frames of other substreams passed over by the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/decoder.h"
#include "decoder/decoder_state.h"
#include "decoder/tables.h"
#include "support/eac3_writer.h"
#include "support/library_decode.h"
#include "support/run_program.h"

namespace ombrel {
namespace {

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    const std::string s = testing::read_file(path);
    return {s.begin(), s.end()};
}

// A temporary file holding `content`, removed again at the end of the scope.
struct scratch_file {
    std::string path;
    explicit scratch_file(const std::vector<std::uint8_t>& content)
        : path((std::filesystem::temp_directory_path() /
                ("ombrel_eac3_" + std::to_string(::getpid()) + ".eac3"))
                   .string()) {
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
    }
    ~scratch_file() { std::remove(path.c_str()); }
};

struct header_fields {
    int strmtyp, substreamid, frmsiz, fscod, code2, acmod, lfeon, bsid;
};

// The seven header bytes: sync word, stream type, substream id and frame
// size, then rate codes, acmod and lfeon, then bsid.
std::array<std::uint8_t, 7> header(const header_fields& h) {
    return {0x0B,
            0x77,
            static_cast<std::uint8_t>(h.strmtyp << 6 | h.substreamid << 3 | h.frmsiz >> 8),
            static_cast<std::uint8_t>(h.frmsiz & 0xFF),
            static_cast<std::uint8_t>(h.fscod << 6 | h.code2 << 4 | h.acmod << 1 | h.lfeon),
            static_cast<std::uint8_t>(h.bsid << 3),
            0};
}

TEST(Eac3Header, LengthRateBitRateLayoutAndRole) {
    struct header_case {
        header_fields fields;
        int length, sample_rate, bit_rate, flags, role;
    };
    const header_case cases[] = {
        // Six blocks at 48 kHz, 3/2 with LFE.
        {{0, 0, 767, 0, 3, 7, 1, 16}, 1536, 48000, 384000, LAYOUT_3_2 | FLAG_LFE, FRAME_DECODED},
        // One block, the longest frame.
        {{0, 0, 2047, 1, 0, 2, 0, 16}, 4096, 44100, 5644800, LAYOUT_2_0, FRAME_DECODED},
        // Two and three blocks.
        {{0, 0, 99, 2, 1, 1, 0, 16}, 200, 32000, 100000, LAYOUT_1_0, FRAME_DECODED},
        {{0, 0, 287, 0, 2, 0, 1, 12}, 576, 48000, 288000, LAYOUT_DUAL | FLAG_LFE, FRAME_DECODED},
        // The reduced rates, six blocks each.
        {{0, 0, 191, 3, 0, 2, 0, 16}, 384, 24000, 48000, LAYOUT_2_0, FRAME_DECODED},
        {{0, 0, 255, 3, 1, 6, 0, 16}, 512, 22050, 58800, LAYOUT_2_2, FRAME_DECODED},
        {{0, 0, 127, 3, 2, 3, 1, 16}, 256, 16000, 21333, LAYOUT_3_0 | FLAG_LFE, FRAME_DECODED},
        // Converted from AC-3: decoded like an independent substream.
        {{2, 0, 767, 0, 3, 7, 1, 16}, 1536, 48000, 384000, LAYOUT_3_2 | FLAG_LFE, FRAME_DECODED},
        // Frames of something else: valid, not decoded.
        {{1, 0, 383, 0, 3, 4, 0, 16}, 768, 48000, 192000, LAYOUT_2_1, FRAME_DEPENDENT},
        {{1, 5, 383, 0, 3, 4, 0, 16}, 768, 48000, 192000, LAYOUT_2_1, FRAME_DEPENDENT},
        {{0, 1, 383, 0, 3, 2, 0, 16}, 768, 48000, 192000, LAYOUT_2_0, FRAME_OTHER},
        {{2, 7, 383, 0, 3, 2, 0, 16}, 768, 48000, 192000, LAYOUT_2_0, FRAME_OTHER},
        // The shortest frame taken.
        {{0, 0, 3, 0, 0, 2, 0, 16}, 8, 48000, 12000, LAYOUT_2_0, FRAME_DECODED},
        // Not frames: reserved stream type, reserved half rate, bsid past 16,
        // a frame too short for its header.
        {{3, 0, 767, 0, 3, 7, 1, 16}, 0, 0, 0, 0, 0},
        {{0, 0, 767, 3, 3, 7, 1, 16}, 0, 0, 0, 0, 0},
        {{0, 0, 767, 0, 3, 7, 1, 17}, 0, 0, 0, 0, 0},
        {{0, 0, 2, 0, 3, 7, 1, 16}, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto bytes = header(c.fields);
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>(bytes.begin(), bytes.end())));
        int flags = -1, rate = -1, bit_rate = -1;
        const int length = decoder_check_header(bytes.data(), &flags, &rate, &bit_rate);
        EXPECT_EQ(length, c.length);
        if (c.length == 0) continue;
        EXPECT_EQ(rate, c.sample_rate);
        EXPECT_EQ(bit_rate, c.bit_rate);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(decoder_frame_role(bytes.data()), c.role);
    }
}

// A one-block stream: every frame reports one block, takes exactly one
// decoder_next_block, and the stream decodes to 256 samples per frame.
TEST(Eac3Header, BlockCountDrivesTheDecode) {
    const std::vector<std::uint8_t> stream =
        read_bytes(std::string(OMBREL_TEST_DATA) + "/g1_1004.eac3");
    ASSERT_FALSE(stream.empty());
    decoder_state* d = decoder_create(0);
    ASSERT_TRUE(d);
    int frames = 0;
    for (std::size_t pos = 0; pos + 7 <= stream.size();) {
        int flags, rate, bit_rate;
        const int length = decoder_check_header(&stream[pos], &flags, &rate, &bit_rate);
        ASSERT_GT(length, 0) << "at byte " << pos;
        audio_sample level = 1.0;
        ASSERT_EQ(decoder_start_frame(d, &stream[pos], &flags, &level, 0.0), 0);
        EXPECT_EQ(decoder_block_count(d), 1);
        EXPECT_EQ(decoder_next_block(d), 0);
        EXPECT_EQ(decoder_next_block(d), 1) << "a block past the frame's end";
        pos += length;
        ++frames;
    }
    decoder_destroy(d);
    EXPECT_EQ(frames, 17);
    const auto decoded = ombrel::test::library_decode(stream);
    EXPECT_EQ(decoded.failed_frames, 0);
    ASSERT_FALSE(decoded.samples.empty());
    EXPECT_EQ(decoded.samples[0].size(), 17u * 256);
}

// Frames of a dependent substream and of another programme between the
// frames of substream 0 change nothing in the output of a module that
// takes six channels or fewer, and print nothing.
TEST(Eac3Header, OtherSubstreamsArePassedOverSilently) {
    const std::string source = std::string(OMBREL_TEST_DATA) + "/e_2-0lfe_32k_96k.eac3";
    const std::vector<std::uint8_t> stream = read_bytes(source);
    ASSERT_FALSE(stream.empty());
    std::vector<std::uint8_t> mixed;
    int frames = 0;
    for (std::size_t pos = 0; pos + 7 <= stream.size();) {
        int flags, rate, bit_rate;
        const int length = decoder_check_header(&stream[pos], &flags, &rate, &bit_rate);
        ASSERT_GT(length, 0);
        const auto frame = stream.begin() + static_cast<std::ptrdiff_t>(pos);
        mixed.insert(mixed.end(), frame, frame + length);
        // A copy as a dependent substream, then as substream 3 of another programme.
        for (const std::uint8_t byte2 : {0x40, 0x18}) {
            const std::size_t at = mixed.size();
            mixed.insert(mixed.end(), frame, frame + length);
            mixed[at + 2] = static_cast<std::uint8_t>(byte2 | (mixed[at + 2] & 7));
        }
        pos += length;
        ++frames;
    }
    const scratch_file mixed_file(mixed);
    for (const char* module : {"wav", "null6"}) {
        const auto plain = testing::run_ombrel({"-o", module, source});
        const auto passed = testing::run_ombrel({"-o", module, mixed_file.path});
        EXPECT_EQ(passed.exit_status, 0);
        EXPECT_EQ(passed.err.find("skip"), std::string::npos) << passed.err;
        EXPECT_EQ(passed.err.find("error"), std::string::npos) << passed.err;
        EXPECT_NE(passed.err.find(std::to_string(frames) + " frames decoded"), std::string::npos)
            << passed.err;
        EXPECT_TRUE(passed.out == plain.out) << module;
    }
}

// A block whose fields run into the frame's closing 18 bits (auxdatae,
// encinfo, the CRC word) fails; the blocks before it decode. The frame is
// cut to lengths between where its blocks end, in a buffer of exactly that
// length, so the bits past the cut read as zeros and nothing else fails.
TEST(Eac3Header, FieldsPastTheFrameEndFail) {
    const std::vector<std::uint8_t> stream =
        read_bytes(std::string(OMBREL_TEST_DATA) + "/x_nodither_e_2-0_48k_96k_cpl1.eac3");
    int flags, rate, bit_rate;
    const int length = decoder_check_header(stream.data(), &flags, &rate, &bit_rate);
    ASSERT_GT(length, 0);
    decoder_state* d = decoder_create(0);
    ASSERT_TRUE(d);

    // Where each block of the whole frame ends.
    std::vector<std::ptrdiff_t> block_end;
    audio_sample level = 1.0;
    int wanted = LAYOUT_2_0;
    ASSERT_EQ(decoder_start_frame(d, stream.data(), &wanted, &level, 0.0), 0);
    while (static_cast<int>(block_end.size()) < decoder_block_count(d)) {
        ASSERT_EQ(decoder_next_block(d), 0);
        block_end.push_back(bits_position(d));
    }
    ASSERT_EQ(block_end.size(), 6u);

    int cuts = 0;
    for (int bytes = length; bytes > 2 && cuts < 6; bytes -= 2) {
        const std::ptrdiff_t limit = 8 * bytes - 18;
        int expected = 0;
        while (expected < 6 && block_end[expected] <= limit) ++expected;
        if (expected == 6 && bytes != length) continue;
        std::vector<std::uint8_t> frame(stream.begin(), stream.begin() + bytes);
        const int frmsiz = bytes / 2 - 1;
        frame[2] = static_cast<std::uint8_t>((frame[2] & 0xF8) | frmsiz >> 8);
        frame[3] = static_cast<std::uint8_t>(frmsiz);
        wanted = LAYOUT_2_0;
        ASSERT_EQ(decoder_start_frame(d, frame.data(), &wanted, &level, 0.0), 0);
        int decoded = 0;
        while (decoded < decoder_block_count(d) && decoder_next_block(d) == 0) ++decoded;
        EXPECT_EQ(decoded, expected) << bytes << " of " << length << " bytes";
        ++cuts;
        bytes =
            std::min<int>(bytes, static_cast<int>(block_end[std::max(expected - 1, 0)] / 8) & ~1);
    }
    EXPECT_EQ(cuts, 6);
    decoder_destroy(d);
}

// The downmix takes the stream's Lo/Ro levels, the surround-compatible mix
// its Lt/Rt levels, and both take -4.5 dB centre and -6 dB surround when the
// stream sends none. The levels were set at the encoder: Lt/Rt centre 0.841,
// surround 0.595, Lo/Ro centre 0.5, surround 0.707; Lo/Ro centre 1.0,
// surround off.
TEST(Eac3Header, MixLevelsByOutput) {
    struct level_case {
        const char* file;
        int request;
        audio_sample clev, slev;
    };
    const level_case cases[] = {
        {"e_frame_3-2lfe_ltrt.eac3", LAYOUT_2_0, 0.5, 0.7071067811865476},
        {"e_frame_3-2lfe_ltrt.eac3", LAYOUT_SURROUND, 0.8408964152537145, 0.5946035575013605},
        {"e_frame_3-2_loro.eac3", LAYOUT_2_0, 1.0, 0.0},
        {"e_frame_3-2_loro.eac3", LAYOUT_1_0, 1.0, 0.0},
        {"e_frame_3-2lfe.eac3", LAYOUT_2_0, 0.5946035575013605, 0.5},
        {"e_frame_3-2lfe.eac3", LAYOUT_SURROUND, 0.5946035575013605, 0.5},
    };
    decoder_state* d = decoder_create(0);
    ASSERT_TRUE(d);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto frame = read_bytes(std::string(OMBREL_TEST_DATA) + "/" + c.file);
        int flags, rate, bit_rate;
        ASSERT_EQ(decoder_check_header(frame.data(), &flags, &rate, &bit_rate),
                  static_cast<int>(frame.size()));
        flags = c.request;
        audio_sample level = 1.0;
        ASSERT_EQ(decoder_start_frame(d, frame.data(), &flags, &level, 0.0), 0);
        EXPECT_EQ(d->clev, c.clev);
        EXPECT_EQ(d->slev, c.slev);
    }
    decoder_destroy(d);
}

// A frame with silent blocks: flat exponents in block 0, reused after it,
// and SNR offsets of 0, so no mantissa is sent.
ombrel::test::eac3_frame_desc silent_frame(int acmod, int lfeon, int numblkscod) {
    using namespace ombrel::test;
    eac3_frame_desc f;
    f.acmod = acmod;
    f.lfeon = lfeon;
    f.numblkscod = numblkscod;
    eac3_block_desc& b = f.blocks[0];
    for (int ch = 0; ch < channel_count[acmod]; ++ch) {
        b.chexpstr[ch] = 1;
        b.absexp[ch] = 10;
        b.exp_groups[ch].assign(fbw_exponent_groups(1, 73), exponent_group(0, 0, 0));
    }
    if (lfeon) {
        b.lfeexpstr = 1;
        b.lfe_absexp = 10;
        b.lfe_exp_groups.assign(2, exponent_group(0, 0, 0));
    }
    return f;
}

// The metadata that only describes the stream reaches decoder_frame_info
// and the --info line: stream type, block count, dialogue levels, the
// preferred downmix and its mix levels, the LFE mix level and the surround
// mode; what a frame does not carry reads -1 and is not printed.
TEST(Eac3Header, MetadataReachesTheFrameInfoAndTheInfoLine) {
    using namespace ombrel::test;
    // The fields of frame_info that differ between the cases, in this order.
    const auto varying = [](const frame_info& i) {
        return std::vector<int>{i.dialnorm[0],   i.dialnorm[1],   i.dsurmod,     i.blocks,
                                i.strmtyp,       i.dmixmod,       i.ltrtcmixlev, i.lorocmixlev,
                                i.ltrtsurmixlev, i.lorosurmixlev, i.lfemixlevcod};
    };
    struct metadata_case {
        eac3_frame_desc frame;
        std::vector<int> fields;  // as `varying` lists them
        const char* line;         // after the bsid
    };
    std::vector<metadata_case> cases;

    // Converted from AC-3, one block, every mixing level.
    eac3_frame_desc converted = silent_frame(LAYOUT_3_2, 1, 0);
    converted.strmtyp = 2;
    converted.dialnorm = 12;
    eac3_mixing_metadata mix;
    mix.dmixmod = 2;
    mix.ltrtcmixlev = 0;
    mix.lorocmixlev = 7;
    mix.ltrtsurmixlev = 3;
    mix.lorosurmixlev = 6;
    mix.lfemixlevcod = 31;
    converted.mixmdat = mix;
    cases.push_back({converted,
                     {12, -1, -1, 1, 2, 2, 0, 7, 3, 6, 31},
                     ", substream 0 (converted from AC-3), 1 block per frame, dialogue level "
                     "-12 dB, preferred downmix Lo/Ro, Lt/Rt centre mix +3.0 dB, Lt/Rt surround "
                     "mix -1.5 dB, Lo/Ro centre mix off, Lo/Ro surround mix -6.0 dB, LFE mix "
                     "-21 dB\n"});

    // 2/0 with two blocks: mixing metadata without levels, the surround mode.
    eac3_frame_desc stereo = silent_frame(LAYOUT_2_0, 0, 1);
    stereo.mixmdat = eac3_mixing_metadata{};
    eac3_info_metadata info;
    info.dsurmod = 2;
    stereo.infomdat = info;
    cases.push_back({stereo,
                     {31, -1, 2, 2, 0, -1, -1, -1, -1, -1, -1},
                     ", substream 0 (independent), 2 blocks per frame, dialogue level -31 dB, "
                     "surround encoded\n"});

    // 1+1 with three blocks: a dialogue level per programme, nothing else.
    eac3_frame_desc dual = silent_frame(LAYOUT_DUAL, 0, 2);
    dual.dialnorm = 5;
    dual.dialnorm2 = 20;
    cases.push_back({dual,
                     {5, 20, -1, 3, 0, -1, -1, -1, -1, -1, -1},
                     ", substream 0 (independent), 3 blocks per frame, dialogue level -5 dB and "
                     "-20 dB\n"});

    const char* mode_names[] = {"1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"};
    decoder_state* d = decoder_create(0);
    ASSERT_TRUE(d);
    std::vector<std::uint8_t> stream;
    std::string expected_err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<std::uint8_t> frame = build_eac3_frame(c.frame).bytes;
        stream.insert(stream.end(), frame.begin(), frame.end());
        int flags, rate, bit_rate;
        ASSERT_EQ(decoder_check_header(frame.data(), &flags, &rate, &bit_rate),
                  static_cast<int>(frame.size()));
        audio_sample level = 1.0;
        ASSERT_EQ(decoder_start_frame(d, frame.data(), &flags, &level, 0.0), 0);
        frame_info got;
        ASSERT_EQ(decoder_frame_info(d, &got), 0);
        EXPECT_EQ(got.acmod, c.frame.acmod);
        EXPECT_EQ(got.lfeon, c.frame.lfeon);
        EXPECT_EQ(got.bit_rate, bit_rate);
        EXPECT_EQ(got.bsid, 16);
        EXPECT_EQ(got.substreamid, 0);
        // No language code and no AC-3 mix level codes.
        for (const int field : {got.langcod[0], got.langcod[1], got.cmixlev, got.surmixlev})
            EXPECT_EQ(field, -1);
        EXPECT_EQ(varying(got), c.fields);
        expected_err += std::string("stream: ") + mode_names[c.frame.acmod] +
                        (c.frame.lfeon ? "+LFE" : "") + ", 48000 Hz, " +
                        std::to_string(bit_rate / 1000) + " kbit/s, bsid 16" + c.line;
    }
    decoder_destroy(d);

    const scratch_file file(stream);
    const auto r = testing::run_ombrel({"--info", "--quiet", "-o", "null", file.path});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, expected_err + "3 frames decoded, 0 bytes skipped, 0 frames failed\n");
}

}  // namespace
}  // namespace ombrel
