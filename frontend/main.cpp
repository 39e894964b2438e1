// ombrel: decodes an A/52 (AC-3) stream from a file or standard input and
// hands the audio to the chosen output module.
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "frontend/front_end.h"

using namespace ombrel;

namespace {

// Audio passes through the standard streams byte for byte.
void set_binary_mode() {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// Audio leaves in large writes rather than one system call per block or
// two, as the library's default buffer of a few kilobytes would have it. A
// terminal keeps its line buffering.
constexpr std::size_t OUTPUT_BUFFER_BYTES = 32 * 1024;

void buffer_standard_output() {
    static char buffer[OUTPUT_BUFFER_BYTES];
#if !defined(_WIN32)
    if (isatty(STDOUT_FILENO)) return;
#endif
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

// A run the system stopped ends with its reason and exit status 1.
int fail_with(const front_end& fe, int error_number, const char* what) {
    std::fprintf(fe.run.messages, "%s - %s\n", std::strerror(error_number), what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Lives until exit: its buffers are the program's working storage.
    static front_end fe;

    set_binary_mode();
    buffer_standard_output();
    if (!quiet_requested(argc, argv))
        std::fputs("ombrel-0.7.4-cvs - by the ombrel developers\n", fe.run.messages);
    parse_command_line(fe, argc, argv);

    fe.run.output = fe.settings.opt_output_open();
    if (!fe.run.output) {
        std::fputs("Can not open output\n", fe.run.messages);
        return 1;
    }
    fe.run.output->set_messages(fe.run.messages);
    fe.run.decoder = decoder_create(fe.settings.opt_no_accel ? 0 : 1);
    if (!fe.run.decoder) {
        std::fputs("ZARN init failed\n", fe.run.messages);
        return 1;
    }

    // A fatal stream error has been reported; the output is left unfinished,
    // as it is after a failed write or read.
    if (read_input(fe) == PS_FATAL) return 1;
    if (fe.run.write_error) return fail_with(fe, fe.run.write_error, "could not write output");
    if (fe.run.read_error) return fail_with(fe, fe.run.read_error, "could not read input");
    if (fe.settings.opt_conceal && finish_timeline(fe) == OUTPUT_FAILED)
        return fail_with(fe, fe.run.output->error_number(), "could not write output");

    decoder_destroy(fe.run.decoder);
    report_frame_rate(fe, 1);
    if (fe.run.output->close())
        return fail_with(fe, fe.run.output->error_number(), "could not write output");
    return 0;
}
