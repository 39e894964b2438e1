/*
 * Checks the command line of the ombrel program from two sides. Up to the last test, each case
 * runs the program through run_ombrel and compares exit status, standard error and standard
 * output; the last test calls parse_command_line inside the test process and compares the stored
 * settings field by field. The cases sit in tables, and a loop prints the argument list with a
 * failure so the case can be found. Expected error text is put together from the shared banner,
 * usage and no_frames strings, so a change of wording in the program has to be repeated there.
 * Runs that decode frames print varying times and are matched by the pattern in summary_is
 * instead.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "frontend/front_end.h"
#include "support/run_program.h"

namespace ombrel {
namespace {

using testing::run_ombrel;

// summary_is also splices this text into a regular expression, where its dots match any character.
// Adding parentheses, brackets or plus signs here would change that pattern.
const std::string banner = "ombrel-0.7.4-cvs - by the ombrel developers\n";
// Compared byte for byte, tabs included. GetoptDiagnostics also uses its length to cut the tail
// off standard error.
const std::string usage =
    "usage: ombrel [-h] [-o <mode>] [-s [<track>]] [-t <pid>] [-c] [-r] [-a] \\\n"
    "\t\t[-g <gain>] <file>\n"
    "\t-h\tdisplay help and available audio output modes\n"
    "\t-s\tuse program stream demultiplexer, track 0-7 or 0x80-0x87\n"
    "\t-t\tuse transport stream demultiplexer, pid 0x10-0x1ffe\n"
    "\t-T\tuse transport stream PES demultiplexer\n"
    "\t-c\tuse c implementation, disables all accelerations\n"
    "\t-r\tdisable dynamic range compression\n"
    "\t-a\tdisable level adjustment based on output mode\n"
    "\t-g\tadd specified gain in decibels, -96.0 to +96.0\n"
    "\t-o\taudio output mode\n"
    "\t\t\twav\n\t\t\twavdolby\n\t\t\twav6\n\t\t\taif\n\t\t\taifdolby\n\t\t\tpeak\n"
    "\t\t\tpeakdolby\n\t\t\tnull\n\t\t\tnull4\n\t\t\tnull6\n\t\t\tfloat\n";
// Fixed text works only because an empty input leaves both the time and the rate at 0.00.
const std::string no_frames = "\n0 frames decoded in 0.00 seconds (0.00 fps)\n";

// An empty file, removed at the end of the test.
struct empty_file {
    std::string path;
    // Creates the file and closes its descriptor at once, since only the name is handed on. The
    // object must outlive the runs that use path, because its destructor deletes the file.
    empty_file() {
        // mkstemp overwrites the six X characters in place, so this has to be a writable array,
        // and path may be set only after the call.
        char name[] = "/tmp/ombrel_empty_XXXXXX";
        ::close(::mkstemp(name));
        path = name;
    }
    ~empty_file() { std::remove(path.c_str()); }
};

struct cli_case {
    // The words after the program name, each passed as one argument, so an empty string or a
    // trailing space is a case of its own.
    std::vector<std::string> args;
    int exit_status;
    // QuietKeepsOnlyWhatMatters puts the whole of standard error here instead, with the banner
    // written out where one is expected.
    std::string err;  // after the banner
};

TEST(CommandLine, MessagesAndExitStatus) {
    const empty_file empty;
    const std::string& e = empty.path;
    const std::string missing = "/nonexistent/stream.ac3";
    // Taken from strerror so that the expected message follows the wording of the C library.
    const std::string no_file = std::strerror(ENOENT) + std::string(" - could not open file ");

    // Ranges are probed on both sides of their limits. Tracks 7 and 0x87 pass while 8 and 0x88
    // fail; pids 0x10 and 8190 (0x1ffe) pass while 15 and 0x1fff fail; gains of 96 and -96 pass
    // while 96.5 and -96.5 fail. Trailing characters, as in 1x, 0x20z or 3dB, make a number
    // invalid, and the message repeats the argument as typed. Accepted values need a readable
    // input to reach exit status 0, hence the empty file.
    const cli_case cases[] = {
        {{"-h"}, 1, usage},
        {{"-o", "null", "-h", e}, 1, usage},
        {{"-s8"}, 1, "Invalid track number: 8\n" + usage},
        {{"-s0x88"}, 1, "Invalid track number: 0x88\n" + usage},
        {{"-s-1"}, 1, "Invalid track number: -1\n" + usage},
        {{"-s1x"}, 1, "Invalid track number: 1x\n" + usage},
        {{"-t", "15"}, 1, "Invalid pid: 15\n" + usage},
        {{"-t0x1fff"}, 1, "Invalid pid: 0x1fff\n" + usage},
        {{"-t", "0x20z"}, 1, "Invalid pid: 0x20z\n" + usage},
        {{"-g", "96.5"}, 1, "Invalid gain: 96.5\n" + usage},
        {{"-g-96.5"}, 1, "Invalid gain: -96.5\n" + usage},
        {{"-g3dB"}, 1, "Invalid gain: 3dB\n" + usage},
        {{"-g", "nan"}, 1, "Invalid gain: nan\n" + usage},
        {{"-g", ""}, 1, "Invalid gain: \n" + usage},
        {{"-o", "Null"}, 1, "Invalid video driver: Null\n" + usage},
        {{"-o", "null "}, 1, "Invalid video driver: null \n" + usage},
        {{"-onul"}, 1, "Invalid video driver: nul\n" + usage},
        // Every -o is looked up, even one that a later -o would replace.
        {{"-o", "bogus", "-o", "null", e}, 1, "Invalid video driver: bogus\n" + usage},
        {{"-o", "null", missing}, 1, no_file + missing + "\n"},
        // The input is opened before the (default) output module.
        {{missing}, 1, no_file + missing + "\n"},
        // The argument of -s must be attached: a separate word is the file.
        {{"-o", "null", "-s", missing}, 1, no_file + missing + "\n"},
        // Accepted values, each on an empty input.
        {{"-o", "null", e}, 0, no_frames},
        {{"-onull", "-s", e}, 0, no_frames},
        {{"-o", "null", "-s0", e}, 0, no_frames},
        {{"-o", "null", "-s7", e}, 0, no_frames},
        {{"-o", "null", "-s3", e}, 0, no_frames},
        {{"-o", "null", "-s0x80", e}, 0, no_frames},
        {{"-o", "null", "-s0x85", e}, 0, no_frames},
        {{"-o", "null", "-s0x87", e}, 0, no_frames},
        {{"-o", "null", "-t", "0x10", e}, 0, no_frames},
        {{"-o", "null", "-t8190", e}, 0, no_frames},
        {{"-o", "null", "-t", "0x1FFE", "-s", e}, 0, no_frames},
        {{"-o", "null", "-g", "96", e}, 0, no_frames},
        {{"-o", "null", "-g-96", e}, 0, no_frames},
        {{"-o", "null", "-g", "-12", e}, 0, no_frames},
        {{"-o", "null", "-T", "-c", "-r", "-a", e}, 0, no_frames},
        {{"-o", "null4", e}, 0, no_frames},
        {{"-o", "null6", "--", e}, 0, no_frames},
        // Long options: bad values are usage errors like those of the letters.
        {{"--dual-mono", "third"}, 1, "Invalid dual mono programme: third\n" + usage},
        {{"--dual-mono=First"}, 1, "Invalid dual mono programme: First\n" + usage},
        {{"--dual-mono="}, 1, "Invalid dual mono programme: \n" + usage},
        {{"--drc-scale", "1.5"}, 1, "Invalid drc scale: 1.5\n" + usage},
        {{"--drc-scale=-0.1"}, 1, "Invalid drc scale: -0.1\n" + usage},
        {{"--drc-scale", "nan"}, 1, "Invalid drc scale: nan\n" + usage},
        {{"--drc-scale", "0.5x"}, 1, "Invalid drc scale: 0.5x\n" + usage},
        {{"--drc-scale", ""}, 1, "Invalid drc scale: \n" + usage},
        {{"-o", "null", "--dual-mono", "first", "--dual-mono=second", e}, 0, no_frames},
        {{"-o", "null", "--drc-scale", "0", "--drc-scale=1", "--drc-scale", "0.25", e},
         0,
         no_frames},
        {{"-o", "null", "--info", e}, 0, no_frames},
        {{"-o", "null", "--crc", e}, 0, no_frames},
        // A lone dash is standard input (here /dev/null).
        {{"-o", "null", "-"}, 0, no_frames},
        // Options stop at the file name; what follows is ignored.
        {{"-o", "null", e, "-o", "bogus", "extra"}, 0, no_frames},
    };
    for (const auto& c : cases) {
        // Brackets around each argument keep empty ones and stray spaces visible in a failure:
        // "null " shows as [null ].
        std::string line;
        for (const auto& a : c.args) line += "[" + a + "] ";
        const auto r = run_ombrel(c.args);
        EXPECT_EQ(r.exit_status, c.exit_status) << line;
        // The whole stream is compared, so an extra warning fails the case as surely as a missing
        // line.
        EXPECT_EQ(r.err, banner + c.err) << line;
        EXPECT_EQ(r.out, "") << line;
    }
}

// --help adds the long options to what -h prints, and is no error.
TEST(CommandLine, HelpListsTheLongOptions) {
    const auto r = run_ombrel({"--help"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    // The long options must follow the complete -h text, so this prefix is checked first and the
    // option names are searched for only behind it.
    const std::string before = banner + usage + "long options:\n";
    ASSERT_GT(r.err.size(), before.size());
    EXPECT_EQ(r.err.substr(0, before.size()), before);
    // The search starts one character early, on the newline that ends "long options:", because
    // each name is looked up with a newline and a tab in front. Starting at before.size() would
    // miss the first option listed. The newline at the end of each name demands that nothing else
    // follows on its line.
    for (const char* name : {"--help\n", "--quiet\n", "--dual-mono first|second\n",
                             "--drc-scale <x>\n", "--info\n", "--crc\n"})
        EXPECT_NE(r.err.find(std::string("\n\t") + name, before.size() - 1), std::string::npos)
            << name;
}

// --quiet drops the banner and the statistics; errors that end the run are
// still printed, wherever the option stands.
TEST(CommandLine, QuietKeepsOnlyWhatMatters) {
    const empty_file empty;
    // Carries no times, unlike the normal summary, so it can be compared exactly.
    const std::string closing = "0 frames decoded, 0 bytes skipped, 0 frames failed\n";
    // With -s8 before --quiet the banner is still absent, so it must not be printed before the
    // options behind a bad one have been looked at. The last case sets the limit: a --quiet after
    // the file name does not suppress the banner.
    const cli_case cases[] = {
        {{"--quiet", "-o", "null", empty.path}, 0, closing},
        {{"-o", "null", "--quiet", empty.path}, 0, closing},
        {{"--qui", "-o", "null", empty.path}, 0, closing},  // abbreviated as getopt allows
        {{"--quiet", "-s8"}, 1, "Invalid track number: 8\n" + usage},
        {{"-s8", "--quiet"}, 1, "Invalid track number: 8\n" + usage},
        {{"--quiet", "-h"}, 1, usage},
        {{"--quiet", "-o", "null", "/nonexistent/stream.ac3"},
         1,
         std::strerror(ENOENT) + std::string(" - could not open file /nonexistent/stream.ac3\n")},
        // Parsing stops at the file name, so a later --quiet is no option.
        {{"-o", "null", empty.path, "--quiet"}, 0, banner + no_frames},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += "[" + a + "] ";
        const auto r = run_ombrel(c.args);
        EXPECT_EQ(r.exit_status, c.exit_status) << line;
        EXPECT_EQ(r.err, c.err) << line;
        EXPECT_EQ(r.out, "") << line;
    }
}

// Without a file name the input is standard input.
TEST(CommandLine, ReadsStandardInput) {
    const empty_file empty;
    // The second argument of run_ombrel is the path of the file the program gets as standard
    // input.
    const auto r = run_ombrel({"-o", "null"}, empty.path);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, banner + no_frames);
    EXPECT_EQ(r.out, "");
}

// Unknown letters and missing arguments get getopt's own diagnostic, which
// names the option, between the banner and the usage text.
TEST(CommandLine, GetoptDiagnostics) {
    // Each pair holds the arguments and the option name that the diagnostic has to mention. The
    // full wording is left open, as it belongs to the C library.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-x"}, "x"},
        {{"-o", "null", "-q"}, "q"},
        {{"-t"}, "t"},
        {{"-o"}, "o"},
        {{"-g"}, "g"},
        {{"--bogus"}, "bogus"},
        {{"--dual-mono"}, "dual-mono"},
        {{"--drc-scale"}, "drc-scale"},
        {{"--quiet=yes"}, "quiet"},
    };
    for (const auto& [args, name] : cases) {
        const auto r = run_ombrel(args);
        EXPECT_EQ(r.exit_status, 1) << name;
        EXPECT_EQ(r.out, "") << name;
        // Must stop the test on failure: with shorter output the size subtractions below would
        // wrap around, and substr could throw. The strict comparison also demands a diagnostic
        // that is not empty.
        ASSERT_GT(r.err.size(), banner.size() + usage.size()) << name;
        EXPECT_EQ(r.err.substr(0, banner.size()), banner) << name;
        EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage) << name;
        // What remains once the banner is cut from the front and the usage text from the back.
        const std::string diagnostic =
            r.err.substr(banner.size(), r.err.size() - banner.size() - usage.size());
        // With a start position of 0, rfind can match only at the very beginning, which makes this
        // a prefix test.
        EXPECT_EQ(diagnostic.rfind("ombrel: ", 0), 0u) << diagnostic;
        // Position 8 is just past "ombrel: ", whose own letter o would otherwise satisfy the -o
        // case.
        EXPECT_NE(diagnostic.find(name, 8), std::string::npos) << diagnostic;
    }
}

// A program that reads its input to the end prints the banner, perhaps
// progress lines, and the summary with this many frames.
bool summary_is(const std::string& err, int frames) {
    // A progress line ends in the escape sequence that erases the rest of the line and a carriage
    // return, and may occur any number of times, including none. Then come a newline and the
    // summary: for 47 frames, "47 frames decoded in 0.02 seconds (2350.00 fps)" matches.
    const std::regex expected(banner + "(\\d+ frames in [^\r\n]*\x1b\\[K\r)*\n" +
                              std::to_string(frames) +
                              " frames decoded in \\d+\\.\\d\\d seconds \\(\\d+\\.\\d\\d fps\\)\n");
    // regex_match has to consume the entire text, so any other message before, between or after
    // these parts gives false.
    return std::regex_match(err, expected);
}

// The options choose the read loop: -t before -s and -T, then -s or -T, then
// a bare stream.
TEST(CommandLine, ReadLoopFollowsTheOptions) {
    // The macro has to expand to a string literal, since it is joined to the slash at compile
    // time.
    const std::string data = OMBREL_TEST_DATA "/";
    const std::string demo = data + "demo_3-2lfe.ac3", ts = data + "c_ts_pid0x45_2-0lfe.ts",
                      pes = data + "c_pes_2-0_from_2trk.pes", vob = data + "c_dvd_2-0.vob";
    // Cases that name a file get /dev/null as standard input, so a program that read the wrong
    // source would report 0 frames instead of 47 or 21. Adding -s or -T to -t 0x45 must leave the
    // count at 21, which shows that -t wins. A track or pid that is not in the stream gives 0
    // frames but still exit status 0.
    const struct {
        std::vector<std::string> args;
        std::string stdin_path;
        int frames;
    } cases[] = {
        {{"-o", "null", demo}, "/dev/null", 47},
        {{"-o", "null"}, demo, 47},
        {{"-o", "null6", "-r", "-a", "-g", "-6", demo}, "/dev/null", 47},
        {{"-o", "null", "-s", vob}, "/dev/null", 47},
        {{"-o", "null", "-s0x80", vob}, "/dev/null", 47},
        {{"-o", "null", "-s1", vob}, "/dev/null", 0},  // no packet of track 0x81
        {{"-o", "null", "-T", pes}, "/dev/null", 47},
        {{"-o", "null", "-t", "0x45", ts}, "/dev/null", 21},
        {{"-o", "null", "-s", "-t", "0x45", ts}, "/dev/null", 21},
        {{"-o", "null", "-T", "-t", "0x45", ts}, "/dev/null", 21},
        {{"-o", "null", "-t", "0x46", ts}, "/dev/null", 0},
        {{"-o", "null", "-"}, demo, 47},
        {{"-o", "null", "-s", "-"}, vob, 47},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += "[" + a + "] ";
        const auto r = run_ombrel(c.args, c.stdin_path);
        EXPECT_EQ(r.exit_status, 0) << line;
        EXPECT_TRUE(summary_is(r.err, c.frames)) << line << "\n" << r.err;
        EXPECT_EQ(r.out, "") << line;
    }
}

// A fatal stream error ends the run at once with status 1: no summary, and
// the output is not finished (the WAV module would have patched a header).
TEST(CommandLine, FatalStreamErrorExitsWithoutShutdown) {
    const std::string vob = OMBREL_TEST_DATA "/c_dvd_2-0.vob";
    // This is the file that ReadLoopFollowsTheOptions decodes with -s; read with -T, the same
    // bytes are a fatal error. The exact comparison of standard error proves that no summary
    // follows the message.
    for (const char* module : {"null", "wav"}) {
        const auto r = run_ombrel({"-o", module, "-T", vob});
        EXPECT_EQ(r.exit_status, 1) << module;
        EXPECT_EQ(r.err, banner + "bad stream id ba\n") << module;
        EXPECT_EQ(r.out, "") << module;
    }
}

// The values parse_command_line should leave behind. The initialisers are the program's defaults,
// checked by the case with no arguments, so other cases state only what differs.
struct settings {
    int track = 0, pid = 0, pes_only = 0, no_accel = 0, no_drc = 0, no_adjust = 0;
    // A linear factor, not decibels.
    float gain = 1.0f;
    // The output module is identified by the address of its open function; WAV is the default.
    output_instance* (*open)() = open_wav;
    int quiet = 0, dual_mono = 0;
    double drc_scale = 1.0;
};

struct parse_case {
    std::vector<std::string> args;
    settings expected;
};

// Takes s by value and returns the changed copy, so with({}, ...) starts from fresh defaults and
// one case cannot affect another.
settings with(settings s, auto change) {
    change(s);
    return s;
}

TEST(CommandLine, SettingsFromOptions) {
    const std::string file = OMBREL_TEST_DATA "/demo_3-2lfe.ac3";
    // Tracks 0 to 7 are stored with 0x80 added, so -s3 gives 0x83, while 0x85 is kept as it is. A
    // leading zero means octal: 0105 is 64 + 5 = 69, or 0x45. Gain doubles every 6 dB: 6 gives 2,
    // -12 gives 0.25, and 96 gives 2 to the power 16, or 65536.
    const parse_case cases[] = {
        {{}, {}},
        {{"-s"}, with({}, [](settings& s) { s.track = 0x80; })},
        {{"-s0"}, with({}, [](settings& s) { s.track = 0x80; })},
        {{"-s3"}, with({}, [](settings& s) { s.track = 0x83; })},
        {{"-s07"}, with({}, [](settings& s) { s.track = 0x87; })},
        {{"-s0x85"}, with({}, [](settings& s) { s.track = 0x85; })},
        {{"-t", "0x10"}, with({}, [](settings& s) { s.pid = 0x10; })},
        {{"-t8190"}, with({}, [](settings& s) { s.pid = 0x1FFE; })},
        {{"-t", "0105"}, with({}, [](settings& s) { s.pid = 0x45; })},
        {{"-g", "6"}, with({}, [](settings& s) { s.gain = 2.0f; })},
        {{"-g-6"}, with({}, [](settings& s) { s.gain = 0.5f; })},
        {{"-g", "-12"}, with({}, [](settings& s) { s.gain = 0.25f; })},
        {{"-g", "96"}, with({}, [](settings& s) { s.gain = 65536.0f; })},
        {{"-g", "-96"}, with({}, [](settings& s) { s.gain = 1.0f / 65536.0f; })},
        {{"-g", "0"}, {}},
        {{"-T", "-c", "-r", "-a"},
         with({}, [](settings& s) { s.pes_only = s.no_accel = s.no_drc = s.no_adjust = 1; })},
        {{"-o", "null6"}, with({}, [](settings& s) { s.open = open_null6; })},
        // A later -o, -s, -t or -g replaces an earlier one.
        {{"-o", "wav", "-o", "null", "-s3", "-s0x85", "-g", "6", "-g", "-12", "-t", "0x20", "-t",
          "0x45"},
         with({},
              [](settings& s) {
                  s.open = open_null;
                  s.track = 0x85;
                  s.gain = 0.25f;
                  s.pid = 0x45;
              })},
        {{"--quiet"}, with({}, [](settings& s) { s.quiet = 1; })},
        {{"--dual-mono", "first"}, with({}, [](settings& s) { s.dual_mono = LAYOUT_FIRST; })},
        {{"--dual-mono=second"}, with({}, [](settings& s) { s.dual_mono = LAYOUT_SECOND; })},
        {{"--drc-scale", "0.25"}, with({}, [](settings& s) { s.drc_scale = 0.25; })},
        {{"--drc-scale=0"}, with({}, [](settings& s) { s.drc_scale = 0.0; })},
        {{"--drc-scale", "1e-1", "--drc-scale", "1"}, {}},
        {{"-r", "--drc-scale", "0.5"},
         with({},
              [](settings& s) {
                  // The two options are stored separately: -r does not reset the scale, and the
                  // scale does not clear -r.
                  s.no_drc = 1;
                  s.drc_scale = 0.5;
              })},
        // Parsing stops at the file name.
        {{"-c", file, "-r", "-o", "null"}, with({}, [](settings& s) { s.no_accel = 1; })},
        {{"-a", "-"}, with({}, [](settings& s) { s.no_adjust = 1; })},
    };
    for (const auto& c : cases) {
        // The list must be complete before the loop below takes pointers into it, as a later
        // insertion could move the strings.
        std::vector<std::string> words = {"ombrel"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        // Ends the array as main's argv ends; the count passed to the parser leaves it out.
        argv.push_back(nullptr);

        // A new object for each case, so no setting carries over from the one before.
        auto fe = std::make_unique<front_end>();
        optind = 0;  // start getopt afresh for every argument list
        parse_command_line(*fe, static_cast<int>(words.size()), argv.data());

        std::string line;
        for (const auto& a : c.args) line += "[" + a + "] ";
        const settings& x = c.expected;
        EXPECT_EQ(fe->settings.opt_track, x.track) << line;
        EXPECT_EQ(fe->settings.opt_pid, x.pid) << line;
        EXPECT_EQ(fe->settings.opt_pes_only, x.pes_only) << line;
        EXPECT_EQ(fe->settings.opt_no_accel, x.no_accel) << line;
        EXPECT_EQ(fe->settings.opt_no_drc, x.no_drc) << line;
        EXPECT_EQ(fe->settings.opt_no_adjust, x.no_adjust) << line;
        // Exact comparison is sound here because the expected gains are powers of two, which a
        // float holds without rounding.
        EXPECT_EQ(fe->settings.opt_gain, x.gain) << line;
        EXPECT_EQ(fe->settings.opt_output_open, x.open) << line;
        EXPECT_EQ(fe->settings.opt_quiet, x.quiet) << line;
        EXPECT_EQ(fe->settings.opt_dual_mono, x.dual_mono) << line;
        EXPECT_EQ(fe->settings.opt_drc_scale, x.drc_scale) << line;
        // Tells the one case that names a real file by its first option, -c. Another case that
        // starts with -c would have to name a file too, or this test needs changing. The size
        // check covers the empty argument list.
        const bool names_file = words.size() > 1 && words[1] == "-c";
        if (names_file) {
            EXPECT_NE(fe->run.input_file, stdin) << line;
            // EXPECT_NE does not stop the test, so this guard keeps a failed case from closing the
            // standard input that later cases compare against.
            if (fe->run.input_file != stdin) std::fclose(fe->run.input_file);
        } else {
            // Holds both for no file name at all and for a lone dash.
            EXPECT_EQ(fe->run.input_file, stdin) << line;
        }
    }
}

}  // namespace
}  // namespace ombrel
