// Command line: options into the front end's settings, the usage text, and
// the opening of the input.
#include <getopt.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frontend/front_end.h"

namespace ombrel {
namespace {

// GNU getopt permutes operands to the end unless told otherwise; a leading
// '+' makes it stop at the first operand, as a traditional getopt does.
#if defined(__GLIBC__)
constexpr const char* option_string = "+hs::t:Tcrag:o:";
#else
// A single colon marks an option that needs a value. The double colon after s makes its value
// optional, and getopt then takes it only when attached: -s3 selects a track, while in "-s 3" the
// option has no value and 3 is an operand.
constexpr const char* option_string = "hs::t:Tcrag:o:";
#endif

// Long options have no letter; their codes lie above every character.
enum : int {
    // The enumerators after this one count up from 257, so none can equal an option letter or the
    // '?' that getopt returns for an error.
    LONG_HELP = 256,
    LONG_QUIET,
    LONG_DUAL_MONO,
    LONG_DRC_SCALE,
    LONG_INFO,
    LONG_CRC,
    LONG_CONCEAL,
};

// Keeps the parser's entry and its help text in one row, so a long option added here reaches both
// getopt_long and the --help listing. It still needs a case in parse_command_line, or it ends in
// the usage error there.
struct long_option_row {
    option entry;
    const char* argument;  // shown in --help, empty when there is none
    const char* help;
};

// The null third member of each entry makes getopt_long return the row's code instead of storing
// it through a pointer.
constexpr long_option_row long_option_rows[] = {
    {{"help", no_argument, nullptr, LONG_HELP},
     "",
     "display this help, the audio output modes and the long options"},
    {{"quiet", no_argument, nullptr, LONG_QUIET},
     "",
     "no banner and no progress; one closing line counts skipped bytes and failed frames"},
    {{"dual-mono", required_argument, nullptr, LONG_DUAL_MONO},
     " first|second",
     "put one programme of a dual mono (1+1) stream on both its channels"},
    {{"drc-scale", required_argument, nullptr, LONG_DRC_SCALE},
     " <x>",
     "apply this share of the dynamic range compression, 0 to 1 (default 1)"},
    {{"info", no_argument, nullptr, LONG_INFO},
     "",
     "describe the stream on standard error, again whenever it changes"},
    {{"crc", no_argument, nullptr, LONG_CRC},
     "",
     "check the CRC words of every frame; a frame that fails them is an error"},
    {{"conceal", no_argument, nullptr, LONG_CONCEAL},
     "",
     "keep the timeline: failed frames become silence, other layouts are fitted to the output's"},
};
constexpr std::size_t LONG_OPTION_COUNT = std::size(long_option_rows);

// getopt_long wants the options alone, closed by a row of zeros.
constexpr std::array<option, LONG_OPTION_COUNT + 1> long_options = [] {
    // The braces zero all the elements, and the loop fills all but the last. Seven rows therefore
    // give eight entries, the eighth being the terminator getopt_long stops at.
    std::array<option, LONG_OPTION_COUNT + 1> table{};
    for (std::size_t i = 0; i < LONG_OPTION_COUNT; ++i) table[i] = long_option_rows[i].entry;
    return table;
}();

int next_option(int argc, char** argv) {
    return getopt_long(argc, argv, option_string, long_options.data(), nullptr);
}

// The next parse starts again at the first argument.
void restart_options() {
#if defined(__GLIBC__)
    // In glibc, zero does more than rewind: it makes getopt initialise its hidden scanning state
    // afresh and read the leading '+' again.
    optind = 0;
#else
    optind = 1;
#endif
}

// Ends the process with status 1, so code after a call may rely on the value having been accepted.
[[noreturn]] void fail_with_usage(const front_end& fe, const char* program_name) {
    print_usage(fe, program_name);
    std::exit(1);
}

// A number as strtol reads it with base 0, required to use the whole text.
bool parse_integer(const char* text, long* value) {
    char* end = nullptr;
    *value = std::strtol(text, &end, 0);
    // The first test rejects text without any digits, including an empty string; the second
    // rejects trailing characters such as the x in "12x". Base 0 makes "0x81" 129 and "010" 8.
    // Overflow isn't reported here: strtol then returns the limit of long, which the callers'
    // range checks refuse.
    return end != text && *end == '\0';
}

// -s: 0..7 name tracks 0x80..0x87, which may also be given directly.
bool parse_track(const char* text, int* track) {
    if (!text) {
        *track = 0x80;
        return true;
    }
    long value;
    if (!parse_integer(text, &value)) return false;
    // Short and direct forms meet in one range check: 3 becomes 0x83 and 0x81 stays as it is,
    // while 8 becomes 0x88 and -1 becomes 0x7F, both refused below. The caller's track is written
    // only after the check.
    if (value <= 0x7F) value += 0x80;
    if (value < 0x80 || value > 0x87) return false;
    *track = static_cast<int>(value);
    return true;
}

// Zero is outside the accepted range, so a parsed pid can't be confused with the setting's zero,
// which means no transport stream. The top value 0x1FFF, used for null packets, is refused too.
bool parse_pid(const char* text, int* pid) {
    long value;
    if (!parse_integer(text, &value) || value < 0x10 || value > 0x1FFE) return false;
    *pid = static_cast<int>(value);
    return true;
}

// The gain is checked as the 32-bit float it rounds to; the factor is the
// float nearest to 2^(dB/6), so +6 dB doubles and -6 dB halves exactly.
bool parse_gain(const char* text, float* factor) {
    char* end = nullptr;
    const float db = static_cast<float>(std::strtod(text, &end));
    // The range test is negated as a whole because any comparison with NaN is false: "nan" fails
    // it and is rejected. Since rounding comes first, 96.000001 becomes 96.0f and passes.
    if (end == text || *end != '\0' || !(db >= -96.0f && db <= 96.0f)) return false;
    *factor = static_cast<float>(std::pow(2.0, static_cast<double>(db) / 6.0));
    return true;
}

// Matches the whole word, case included, and leaves the setting untouched on any other text.
bool parse_dual_mono(const char* text, int* programme) {
    if (std::strcmp(text, "first") == 0) {
        *programme = LAYOUT_FIRST;
    } else if (std::strcmp(text, "second") == 0) {
        *programme = LAYOUT_SECOND;
    } else {
        return false;
    }
    return true;
}

bool parse_drc_scale(const char* text, double* scale) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // As with the gain, the negated form also turns away NaN. Both ends are allowed: 0 and 1 are
    // valid shares.
    if (end == text || *end != '\0' || !(value >= 0.0 && value <= 1.0)) return false;
    *scale = value;
    return true;
}

}  // namespace

void print_usage(const front_end& fe, const char* program_name) {
    std::fprintf(fe.run.messages,
                 "usage: %s [-h] [-o <mode>] [-s [<track>]] [-t <pid>] [-c] [-r] [-a] \\\n"
                 "\t\t[-g <gain>] <file>\n"
                 "\t-h\tdisplay help and available audio output modes\n"
                 "\t-s\tuse program stream demultiplexer, track 0-7 or 0x80-0x87\n"
                 "\t-t\tuse transport stream demultiplexer, pid 0x10-0x1ffe\n"
                 "\t-T\tuse transport stream PES demultiplexer\n"
                 "\t-c\tuse c implementation, disables all accelerations\n"
                 "\t-r\tdisable dynamic range compression\n"
                 "\t-a\tdisable level adjustment based on output mode\n"
                 "\t-g\tadd specified gain in decibels, -96.0 to +96.0\n"
                 "\t-o\taudio output mode\n",
                 program_name);
    // The table has no count; a row with a null name ends it.
    for (const output_entry* row = output_modules(); row->name; ++row)
        std::fprintf(fe.run.messages, "\t\t\t%s\n", row->name);
}

// Only --help reaches this list; -h and errors print the short usage alone.
void print_long_usage(const front_end& fe) {
    std::fputs("long options:\n", fe.run.messages);
    // The argument text carries its own leading space, so "--quiet" prints without a trailing one
    // and "--drc-scale <x>" needs no special case.
    for (const long_option_row& row : long_option_rows)
        std::fprintf(fe.run.messages, "\t--%s%s\n\t\t%s\n", row.entry.name, row.argument, row.help);
}

// Runs the same option scan as parse_command_line but looks only at the returned codes, so values
// go unchecked. It goes on to the end even after a match, then restores opterr and rewinds getopt;
// without the rewind the real parse would find no options left.
bool quiet_requested(int argc, char** argv) {
    // A silent first pass: the real one prints any diagnostics.
    const int saved_opterr = opterr;
    opterr = 0;
    bool quiet = false;
    int c;
    while ((c = next_option(argc, argv)) != -1) quiet = quiet || c == LONG_QUIET;
    opterr = saved_opterr;
    restart_options();
    return quiet;
}

// Handles options in order, so a repeated one overwrites the earlier value and the first bad one
// ends the process before later ones are seen. Needs getopt at its starting position. The input is
// opened only once all options have passed.
void parse_command_line(front_end& fe, int argc, char** argv) {
    const output_entry* modules = output_modules();
    const char* program_name = argv[0];

    int c;
    while ((c = next_option(argc, argv)) != -1) {
        switch (c) {
            case 'o': {
                const output_entry* row = modules;
                while (row->name && std::strcmp(row->name, optarg) != 0) ++row;
                if (!row->name) {
                    std::fprintf(fe.run.messages, "Invalid video driver: %s\n", optarg);
                    fail_with_usage(fe, program_name);
                }
                fe.settings.opt_output_open = row->open;
                break;
            }
            case 's':
                if (!parse_track(optarg, &fe.settings.opt_track)) {
                    // optarg is not null here, because parse_track accepts a missing value as
                    // track 0x80.
                    std::fprintf(fe.run.messages, "Invalid track number: %s\n", optarg);
                    fail_with_usage(fe, program_name);
                }
                break;
            case 't':
                if (!parse_pid(optarg, &fe.settings.opt_pid)) {
                    std::fprintf(fe.run.messages, "Invalid pid: %s\n", optarg);
                    fail_with_usage(fe, program_name);
                }
                break;
            case 'T':
                fe.settings.opt_pes_only = 1;
                break;
            case 'c':
                fe.settings.opt_no_accel = 1;
                break;
            case 'r':
                fe.settings.opt_no_drc = 1;
                break;
            case 'a':
                fe.settings.opt_no_adjust = 1;
                break;
            case 'g':
                if (!parse_gain(optarg, &fe.settings.opt_gain)) {
                    std::fprintf(fe.run.messages, "Invalid gain: %s\n", optarg);
                    fail_with_usage(fe, program_name);
                }
                break;
            case LONG_HELP:
                print_usage(fe, program_name);
                print_long_usage(fe);
                // Help that was asked for counts as success, unlike -h, which shares the default
                // case and exits with status 1.
                std::exit(0);
            case LONG_QUIET:
                fe.settings.opt_quiet = 1;
                break;
            case LONG_DUAL_MONO:
                if (!parse_dual_mono(optarg, &fe.settings.opt_dual_mono)) {
                    std::fprintf(fe.run.messages, "Invalid dual mono programme: %s\n", optarg);
                    fail_with_usage(fe, program_name);
                }
                break;
            case LONG_CRC:
                fe.settings.opt_crc = 1;
                break;
            case LONG_INFO:
                fe.settings.opt_info = 1;
                break;
            case LONG_CONCEAL:
                fe.settings.opt_conceal = 1;
                break;
            case LONG_DRC_SCALE:
                if (!parse_drc_scale(optarg, &fe.settings.opt_drc_scale)) {
                    std::fprintf(fe.run.messages, "Invalid drc scale: %s\n", optarg);
                    fail_with_usage(fe, program_name);
                }
                break;
            default:  // -h, and getopt's '?' after its own diagnostic
                fail_with_usage(fe, program_name);
        }
    }

    // Without -o the first row of the table is used, so the order of its rows decides the default
    // output.
    if (!fe.settings.opt_output_open) fe.settings.opt_output_open = modules[0].open;

    // A lone dash names standard input, as for every filter.
    if (optind < argc && std::strcmp(argv[optind], "-") != 0) {
        // After the loop optind is the index of the first operand. Further operands are not looked
        // at.
        const char* name = argv[optind];
        fe.run.input_file = std::fopen(name, "rb");
        if (!fe.run.input_file) {
            std::fprintf(fe.run.messages, "%s - could not open file %s\n", std::strerror(errno),
                         name);
            std::exit(1);
        }
    } else {
        fe.run.input_file = stdin;
    }
}

}  // namespace ombrel
