// End-to-end checks of the built program against reference decodes made by
// an independent model of the same decoder, and read-back of its files with
// the audio tools users have.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;
using testing::run_command;

// Single quotes keep the shell from expanding spaces or symbols in a path. No escaping is done, so
// the text itself must hold no single quote.
std::string shell_quoted(const std::string& s) {
    return "'" + s + "'";
}

// A file that cannot be opened reads as an empty string rather than raising an error, so a missing
// output shows up later as a size or format mismatch.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch file removed when the test is done with it.
struct scratch_file {
    std::string path;
    explicit scratch_file(const std::string& tag) {
        // One counter serves all instances in the process: the process id separates concurrent
        // test runs, and the counter separates files within one run, even when two share a tag.
        static int serial = 0;
        // Just the name is made here. The file comes into being when a shell redirection writes to
        // it.
        path = (fs::temp_directory_path() / ("ombrel_ref_" + std::to_string(::getpid()) + "_" +
                                             std::to_string(serial++) + "_" + tag))
                   .string();
    }
    // The error_code overload does not throw, so cleanup stays quiet even if the command never
    // created the file.
    ~scratch_file() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

struct decode_result {
    // Stays -1 until the command has been run, so an unfilled result cannot pass for success.
    int status = -1;
    std::string out;  // the bytes written to a seekable standard output
    int skip_lines = 0;
    int error_lines = 0;
};

// Runs `ombrel [flags] -o module stream > file` and reads the file back.
decode_result decode(const std::string& stream, const std::string& module,
                     const std::string& flags = "") {
    // Both files outlive the command and are removed on return, by which time their contents have
    // been copied into the result.
    scratch_file out("out"), err("err");
    decode_result r;
    // The flags are left unquoted on purpose: the shell must split them into separate options, and
    // an empty string must vanish rather than become an empty argument.
    r.status = run_command(shell_quoted(OMBREL_BINARY) + " " + flags + " -o " + module + " " +
                           shell_quoted(stream) + " > " + shell_quoted(out.path) + " 2> " +
                           shell_quoted(err.path))
                   .status;
    r.out = slurp(out.path);
    std::istringstream lines(slurp(err.path));
    for (std::string line; std::getline(lines, line);) {
        // The whole line must match, so other messages on standard error are not counted. The
        // comparison yields 0 or 1, which is added to the tally.
        r.skip_lines += line == "skip";
        r.error_lines += line == "error";
    }
    return r;
}

// Each byte goes through an unsigned type first, because a signed char of 0xFF would otherwise
// spread its sign over the upper bits. Bytes 0x34 0x12 give 0x1234. The caller must ensure that at
// + 1 is inside the string.
std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                      (static_cast<std::uint8_t>(b[at + 1]) << 8));
}

struct comparison {
    // Counts single 16-bit values, so a stereo frame adds two.
    std::size_t samples = 0;
    std::size_t differing = 0;
    int max_difference = 0;
};

// Headers must match exactly; the 16-bit samples may differ by one step in
// a handful per million, where the two decoders' summation orders round a
// value differently.
comparison compare_wav(const std::string& got, const std::string& want) {
    comparison c;
    EXPECT_GE(want.size(), 44u);
    // EXPECT records a failure but carries on, and ASSERT cannot be used in a function that
    // returns a value. This return keeps the read at offset 20 inside the reference.
    if (want.size() < 44) return c;
    // Offset 20 holds the WAV format tag. Tag 1 is plain PCM with a 16-byte format chunk: 12 + 8 +
    // 16 + 8 = 44 bytes before the samples. Otherwise the extensible 40-byte chunk is assumed,
    // which gives 68.
    const std::size_t header = le16(want, 20) == 1 ? 44 : 68;
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(got.substr(0, header), want.substr(0, header)) << "headers differ";
    // After a length mismatch the common part is still compared, so the failure also reports how
    // far the samples agree.
    const std::size_t end = std::min(got.size(), want.size());
    for (std::size_t at = header; at + 1 < end; at += 2) {
        const int d = std::abs(static_cast<std::int16_t>(le16(got, at)) -
                               static_cast<std::int16_t>(le16(want, at)));
        ++c.samples;
        c.differing += d != 0;
        c.max_difference = std::max(c.max_difference, d);
    }
    EXPECT_LE(c.max_difference, 1);
    // The division is integral: a file under 200000 samples may have 3 differing values, and one
    // of 1000000 may have 3 + 5 = 8.
    EXPECT_LE(c.differing, 3 + c.samples / 200000) << "of " << c.samples << " samples";
    return c;
}

// "peak level = %.4f (%+.2f dB)": equal up to a flip of the last digit.
void compare_peak(const std::string& got, const std::string& want) {
    double gp = 0, gd = 0, wp = 0, wd = 0;
    ASSERT_EQ(std::sscanf(want.c_str(), "peak level = %lf (%lf dB)", &wp, &wd), 2) << want;
    ASSERT_EQ(std::sscanf(got.c_str(), "peak level = %lf (%lf dB)", &gp, &gd), 2) << got;
    // The scan above matched, so the string is not empty and back() is valid. The scan's count
    // says nothing about text after the second number, hence this separate look at the line's end.
    EXPECT_EQ(got.back(), '\n');
    // Four printed decimals make one digit 0.0001, so 1.5e-4 admits a change of one digit but not
    // of two, with room for binary rounding. The decibel limit does the same for two decimals.
    EXPECT_NEAR(gp, wp, 1.5e-4) << got << want;
    EXPECT_NEAR(gd, wd, 0.015) << got << want;
}

// With -dc the archive stays in place and the data goes to standard output. A failure is recorded
// here without stopping the caller, which still compares whatever came out.
std::string unxz(const std::string& path) {
    const auto r = run_command("xz -dc " + shell_quoted(path));
    EXPECT_EQ(r.status, 0) << path;
    return r.out;
}

struct reference_case {
    std::string stream;     // path of the input
    std::string module;     // "wav", "wavdolby", "wav6" or "peak"
    std::string flags;      // extra options
    std::string reference;  // path of the expected output (.xz, or text for "peak")
    int skip_lines = 0;
    int error_lines = 0;
};

// Decodes one case, compares, and prints the figures.
void check_case(const reference_case& c) {
    SCOPED_TRACE(c.stream + " -o " + c.module);
    const decode_result r = decode(c.stream, c.module, c.flags);
    // A failed ASSERT leaves check_case alone, so the caller's loop goes on to its next case.
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.skip_lines, c.skip_lines);
    EXPECT_EQ(r.error_lines, c.error_lines);
    const std::string name = fs::path(c.stream).filename().string();
    if (c.module == "peak") {
        const std::string want = slurp(c.reference);
        compare_peak(r.out, want);
        // The format has no newline of its own, because both possible endings are expected to
        // bring one.
        std::printf("  %-34s %-8s %s", name.c_str(), c.module.c_str(),
                    r.out == want ? "identical line\n" : ("got " + r.out).c_str());
        return;
    }
    const comparison cmp = compare_wav(r.out, unxz(c.reference));
    std::printf("  %-34s %-8s %8zu samples, %3zu differ, max difference %d\n", name.c_str(),
                c.module.c_str(), cmp.samples, cmp.differing, cmp.max_difference);
}

bool have_xz() {
    return testing::have_tool("xz");
}

TEST(ReferenceDecode, LocalCopies) {
    if (!have_xz()) GTEST_SKIP() << "xz is not installed; cannot unpack the reference decodes";
    const std::string data = OMBREL_TEST_DATA "/";
    const std::string mono_lfe = "l_1-0lfe_44k_96k.ac3";
    const std::string five_one = "l_3-2lfe_32k_640k.ac3";
    const std::string mono = "l_1-0_48k_64k.ac3";
    const reference_case cases[] = {
        {data + mono_lfe, "wav6", "", data + mono_lfe + ".wav6.xz"},
        {data + mono_lfe, "wav", "", data + mono_lfe + ".wav.xz"},
        {data + mono_lfe, "peak", "", data + mono_lfe + ".peak.txt"},
        {data + five_one, "wav", "", data + five_one + ".wav.xz"},
        {data + five_one, "peak", "", data + five_one + ".peak.txt"},
        {data + mono, "peak", "", data + mono + ".peak.txt"},
    };
    for (const auto& c : cases) check_case(c);
}

// Pulls a string or number field out of one manifest line.
std::string field(const std::string& line, const std::string& key) {
    // This is a text search, not a JSON parser: the key must be followed by a colon and exactly
    // one space. A missing key gives an empty string.
    const std::string tag = "\"" + key + "\": ";
    std::size_t at = line.find(tag);
    if (at == std::string::npos) return "";
    at += tag.size();
    // A quoted value runs to the next quote, with no support for escapes; a bare one runs to a
    // comma or closing brace. So "module": "wav6" gives wav6, and "skip_lines": 2, gives 2.
    if (line[at] == '"') {
        const std::size_t end = line.find('"', at + 1);
        return line.substr(at + 1, end - at - 1);
    }
    return line.substr(at, line.find_first_of(",}", at) - at);
}

TEST(ReferenceDecode, SharedFixtures) {
    const std::string root = OMBREL_SHARED_FIXTURES;
    const std::string manifest = root + "/reference/manifest.jsonl";
    if (!fs::exists(manifest)) GTEST_SKIP() << "no shared reference decodes at " << manifest;
    if (!have_xz()) GTEST_SKIP() << "xz is not installed; cannot unpack the reference decodes";
    std::ifstream in(manifest);
    int checked = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        // atoi turns the empty string of an absent field into 0, so a manifest line without counts
        // expects no skip or error lines.
        reference_case c{root + "/" + field(line, "stream"),
                         field(line, "module"),
                         field(line, "flags"),
                         root + "/reference/" + field(line, "file"),
                         std::atoi(field(line, "skip_lines").c_str()),
                         std::atoi(field(line, "error_lines").c_str())};
        check_case(c);
        ++checked;
    }
    // Without this, a manifest that exists but holds no cases would pass having compared nothing.
    EXPECT_GT(checked, 0);
}

TEST(ReferenceDecode, ToolsReadTheDecodedFiles) {
    const bool have_soxi = testing::have_tool("soxi");
    const bool have_ffprobe = testing::have_tool("ffprobe");
    if (!have_soxi && !have_ffprobe) GTEST_SKIP() << "neither soxi nor ffprobe is installed";
    struct tool_case {
        const char* stream;
        const char* module;
        int channels;
        int rate;
        // Counted per channel, not across channels: 47 frames of 1536 samples make 72192 whether
        // the file has two channels or six.
        int samples;
        const char* layout;  // ffprobe's name; basic WAV headers carry none
    };
    const tool_case cases[] = {
        {"demo_3-2lfe.ac3", "wav6", 6, 48000, 47 * 1536, "5.1"},
        {"demo_3-2lfe.ac3", "wav", 2, 48000, 47 * 1536, nullptr},
        {"demo_3-2lfe.ac3", "aif", 2, 48000, 47 * 1536, nullptr},
        {"l_1-0lfe_44k_96k.ac3", "wav6", 2, 44100, 29 * 1536, "2 channels (FC+LFE)"},
        {"l_1-0_48k_64k.ac3", "wav6", 1, 48000, 32 * 1536, nullptr},
        {"l_3-2lfe_32k_640k.ac3", "wavdolby", 2, 32000, 13 * 1536, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " -o " + c.module);
        const std::string stream = OMBREL_TEST_DATA "/" + std::string(c.stream);
        // The tag ends the scratch name, so the file gets an extension that matches its format.
        scratch_file file(std::string("tool.") + (c.module[0] == 'a' ? "aif" : "wav"));
        ASSERT_EQ(
            run_command(shell_quoted(OMBREL_BINARY) + " -o " + c.module + " " +
                        shell_quoted(stream) + " > " + shell_quoted(file.path) + " 2>/dev/null")
                .status,
            0);
        const std::string samples = std::to_string(c.samples);
        if (have_soxi) {
            // The three queries print one line each, in this order: for the first case 6, 48000
            // and 72192.
            const auto r =
                run_command("soxi -c " + shell_quoted(file.path) + "; soxi -r " +
                            shell_quoted(file.path) + "; soxi -s " + shell_quoted(file.path));
            EXPECT_EQ(r.out, std::to_string(c.channels) + "\n" + std::to_string(c.rate) + "\n" +
                                 samples + "\n");
        }
        if (have_ffprobe) {
            const auto r = run_command(
                "ffprobe -v error -select_streams a:0 -show_entries "
                "stream=channels,sample_rate,channel_layout,duration_ts "
                "-of default=noprint_wrappers=1 " +
                shell_quoted(file.path));
            // Searching for key=value pairs avoids depending on the order in which ffprobe prints
            // them. The closing newline stops a value from matching as the prefix of a longer one.
            EXPECT_NE(r.out.find("channels=" + std::to_string(c.channels) + "\n"),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("sample_rate=" + std::to_string(c.rate) + "\n"), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("duration_ts=" + samples + "\n"), std::string::npos) << r.out;
            if (c.layout) {
                EXPECT_NE(r.out.find("channel_layout=" + std::string(c.layout) + "\n"),
                          std::string::npos)
                    << r.out;
            }
        }
    }
}

// Through a pipe the sizes cannot be patched: the header keeps its
// placeholders and everything else is what a seekable file gets.
TEST(ReferenceDecode, PipeKeepsPlaceholders) {
    struct pipe_case {
        const char* module;
        std::size_t header;
        // Byte offsets of the header's size fields. The WAV rows have two such fields and repeat
        // the last to fill the array, which merely writes the same bytes twice. AIFF has a third,
        // the frame count at 22.
        std::size_t size_at[3];
        std::uint32_t placeholder[3];
    };
    // The values in a row agree with each other: in the wav row the two sizes differ by 36, which
    // is the 44-byte header less the 8 bytes that the RIFF size leaves out.
    const pipe_case cases[] = {
        {"wav", 44, {4, 40, 40}, {0xFFFFFFFC, 0xFFFFFFD8, 0xFFFFFFD8}},
        {"wav6", 68, {4, 64, 64}, {0xFFFFFFF0, 0xFFFFFFB4, 0xFFFFFFB4}},
        {"aif", 54, {4, 22, 42}, {0xFFFFFFFE, 0x3FFFFFF4, 0xFFFFFFD8}},
    };
    const std::string stream = OMBREL_TEST_DATA "/demo_3-2lfe.ac3";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        const decode_result seekable = decode(stream, c.module);
        ASSERT_EQ(seekable.status, 0);
        // Ending in cat makes the decoder's standard output a pipe, which cannot seek. The
        // pipeline's status is normally that of cat, so a decoder that stops early shows in the
        // size comparison instead.
        const auto piped = run_command(shell_quoted(OMBREL_BINARY) + " -o " + c.module + " < " +
                                       shell_quoted(stream) + " 2>/dev/null | cat");
        ASSERT_EQ(piped.status, 0);
        ASSERT_EQ(piped.out.size(), seekable.out.size());
        // Checked before the substr calls, which throw when the start lies beyond the end of the
        // string.
        ASSERT_GT(piped.out.size(), c.header);
        EXPECT_EQ(piped.out.substr(c.header), seekable.out.substr(c.header));
        // Starts from the finished header and overwrites just the size fields, so a difference in
        // another header byte also fails the comparison.
        std::string expected = seekable.out.substr(0, c.header);
        const bool big_endian = c.module[0] == 'a';
        for (int i = 0; i < 3; ++i) {
            for (int b = 0; b < 4; ++b) {
                // AIFF stores the high byte first and WAV the low byte. For 0xFFFFFFFE in AIFF,
                // byte 3 has shift 0 and becomes 0xFE; for 0xFFFFFFFC in WAV, byte 0 has shift 0
                // and becomes 0xFC.
                const int shift = big_endian ? 24 - 8 * b : 8 * b;
                expected[c.size_at[i] + b] = static_cast<char>(c.placeholder[i] >> shift);
            }
        }
        EXPECT_EQ(piped.out.substr(0, c.header), expected);
    }
}

}  // namespace
}  // namespace ombrel
