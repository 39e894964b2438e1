// Runs that the system stops: an output stream that takes no more, an input
// that cannot be read, standard output open for appending. Every failure
// ends the run with the system's reason and exit status 1; a broken pipe
// keeps its default ending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "output/output.h"
#include "support/output_capture.h"
#include "support/run_command.h"
#include "support/run_program.h"
#include "support/sparse_stream.h"

namespace ombrel {
namespace {

using bytes = std::vector<std::uint8_t>;
using open_function = output_instance* (*)();

const testing::sample_buffer& silence() {
    static const testing::sample_buffer buffer = [] {
        testing::sample_buffer b;
        for (auto& v : b.values) v = 384.0;
        return b;
    }();
    return buffer;
}

// The float module hands out one shared record; the others are the caller's.
using module_ptr = std::unique_ptr<output_instance, void (*)(output_instance*)>;

module_ptr open_on(open_function open, std::FILE* stream) {
    module_ptr out(
        open(),
        open == open_float ? +[](output_instance*) {} : +[](output_instance* p) { delete p; });
    out->set_stream(stream);
    int flags = LAYOUT_3_2 | FLAG_LFE;
    audio_sample level, bias;
    EXPECT_EQ(out->setup(48000, &flags, &level, &bias), OUTPUT_OK);
    return out;
}

struct module_case {
    const char* name;
    open_function open;
};

const module_case writing_modules[] = {
    {"wav", open_wav}, {"wav6", open_wav6}, {"aif", open_aif}, {"float", open_float}};

// A stream that stops taking bytes part-way: the play that meets it fails
// with the system's reason, on a file and on a pipe alike.
TEST(OutputFailure, PlayReportsAShortWrite) {
    for (const auto& m : writing_modules) {
        for (const bool seekable : {true, false}) {
            SCOPED_TRACE(std::string(m.name) + (seekable ? " file" : " pipe"));
            testing::sparse_stream stream(seekable);
            stream.fail_beyond(100000, ENOSPC);
            auto out = open_on(m.open, stream.stream());
            int result = OUTPUT_OK;
            int blocks = 0;
            // stdio hands its 1 MiB buffer on when it is full.
            while (result == OUTPUT_OK && blocks < 2000) {
                result = out->play(LAYOUT_3_2 | FLAG_LFE, silence().values);
                ++blocks;
            }
            EXPECT_EQ(result, OUTPUT_FAILED);
            EXPECT_EQ(out->error_number(), ENOSPC);
            EXPECT_LE(stream.size(), 100000u);
        }
    }
}

// Everything fits stdio's buffer, so the failure shows only when close hands
// it to the system: in the seek before the header patch, or in the flush.
TEST(OutputFailure, CloseReportsWhatTheSystemRefused) {
    const module_case closing_modules[] = {{"wav", open_wav},   {"wav6", open_wav6},
                                           {"aif", open_aif},   {"float", open_float},
                                           {"peak", open_peak}, {"peakdolby", open_peakdolby}};
    for (const auto& m : closing_modules) {
        for (const bool seekable : {true, false}) {
            SCOPED_TRACE(std::string(m.name) + (seekable ? " file" : " pipe"));
            testing::sparse_stream stream(seekable);
            stream.fail_beyond(10, EIO);
            auto out = open_on(m.open, stream.stream());
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(out->play(LAYOUT_3_2 | FLAG_LFE, silence().values), OUTPUT_OK);
            EXPECT_EQ(out->close(), OUTPUT_FAILED);
            EXPECT_EQ(out->error_number(), EIO);
            EXPECT_EQ(stream.size(), 0u);
        }
    }
}

// A stream that is open for appending puts every write at its end, so a
// header patch would land after the samples: such a file is written once,
// like a pipe, and what was in it before stays as it was.
TEST(OutputFailure, AppendingStreamKeepsThePlaceholders) {
    struct append_case {
        open_function open;
        std::size_t header;
    };
    const auto path = (std::filesystem::temp_directory_path() /
                       ("ombrel_append_" + std::to_string(::getpid()) + ".out"))
                          .string();
    const std::string before = "existing bytes";
    for (const auto& [open, header] :
         {append_case{open_wav, 44}, append_case{open_wav6, 68}, append_case{open_aif, 54}}) {
        testing::pipe_capture pipe;
        auto piped = open_on(open, pipe.stream());
        for (int i = 0; i < 3; ++i) piped->play(LAYOUT_3_2 | FLAG_LFE, silence().values);
        ASSERT_EQ(piped->close(), OUTPUT_OK);
        const bytes expected = pipe.finish();

        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs(before.c_str(), f);
        std::fclose(f);
        f = std::fopen(path.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        auto appended = open_on(open, f);
        for (int i = 0; i < 3; ++i) appended->play(LAYOUT_3_2 | FLAG_LFE, silence().values);
        ASSERT_EQ(appended->close(), OUTPUT_OK);
        std::fclose(f);
        const std::string got = testing::read_file(path);
        ASSERT_GT(expected.size(), header);
        EXPECT_EQ(got, before + std::string(expected.begin(), expected.end()));
    }
    std::filesystem::remove(path);
}

// The program as a user runs it, through a shell that arranges the failure.
struct run_case {
    const char* name;
    std::string command;  // OMBREL and DATA stand for the program and the test data
    int status;
    std::string last_line;  // the last line on standard error
};

std::string expand(std::string command) {
    for (const auto& [word, value] :
         {std::pair<std::string, std::string>{"OMBREL", OMBREL_BINARY},
          std::pair<std::string, std::string>{"DATA", OMBREL_TEST_DATA}}) {
        for (std::size_t at; (at = command.find(word)) != std::string::npos;)
            command.replace(at, word.size(), value);
    }
    return command;
}

std::string last_line(const std::string& text) {
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t start = text.find_last_of("\n\r", end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

TEST(OutputFailure, RunsEndWithTheSystemsReason) {
    const std::string no_space = std::strerror(ENOSPC) + std::string(" - could not write output");
    const std::string directory = std::strerror(EISDIR) + std::string(" - could not read input");
    const std::string summary = "frames decoded in";
    const std::string scratch =
        (std::filesystem::temp_directory_path() / ("ombrel_fail_" + std::to_string(::getpid())))
            .string();
    const run_case cases[] = {
        {"full disk, six channels", "OMBREL -o wav6 DATA/demo_3-2lfe.ac3 >/dev/full", 1, no_space},
        {"full disk, aiff", "OMBREL -o aif DATA/demo_3-2lfe.ac3 >/dev/full", 1, no_space},
        {"full disk, floats", "OMBREL -o float DATA/demo_3-2lfe.ac3 >/dev/full", 1, no_space},
        {"full disk, peak line at close", "OMBREL -o peak DATA/demo_3-2lfe.ac3 >/dev/full", 1,
         no_space},
        {"full disk, program stream", "OMBREL -s DATA/c_dvd_2-0.vob >/dev/full", 1, no_space},
        {"full disk, transport stream", "OMBREL -t 0x45 DATA/c_ts_pid0x45_2-0lfe.ts >/dev/full", 1,
         no_space},
        {"closed standard output", "OMBREL -o wav DATA/demo_3-2lfe.ac3 >&-", 1,
         std::strerror(EBADF) + std::string(" - could not write output")},
        // A file that may not grow past 32 KiB stands for a disk that fills up.
        {"file size limit",
         "ulimit -f 32; trap '' XFSZ; OMBREL -o wav6 DATA/demo_3-2lfe.ac3 >" + scratch, 1,
         std::strerror(EFBIG) + std::string(" - could not write output")},
        {"reader gone, SIGPIPE ignored",
         "trap '' PIPE; OMBREL -o wav6 DATA/demo_3-2lfe.ac3 | head -c 100 >/dev/null; exit "
         "${PIPESTATUS[0]}",
         1, std::strerror(EPIPE) + std::string(" - could not write output")},
        // The system's default for a broken pipe ends the program quietly.
        {"reader gone",
         "OMBREL -o wav6 DATA/demo_3-2lfe.ac3 | head -c 100 >/dev/null; exit "
         "${PIPESTATUS[0]}",
         128 + SIGPIPE, "ombrel-0.7.4-cvs - by the ombrel developers"},
        // An input without end stops at the first failed write.
        {"endless input, full disk",
         "while cat DATA/demo_3-2lfe.ac3; do :; done | timeout 20 OMBREL >/dev/full; exit "
         "${PIPESTATUS[1]}",
         1, no_space},
        {"endless transport stream, full disk",
         "while cat DATA/c_ts_pid0x45_2-0lfe.ts; do :; done | timeout 20 OMBREL -t 0x45 "
         ">/dev/full; exit ${PIPESTATUS[1]}",
         1, no_space},
        {"directory", "OMBREL /tmp >/dev/null", 1, directory},
        {"directory, program stream", "OMBREL -s /tmp >/dev/null", 1, directory},
        {"directory, transport stream", "OMBREL -t 0x45 /tmp >/dev/null", 1, directory},
        {"directory on standard input", "OMBREL - </tmp >/dev/null", 1, directory},
        // Nothing to write: no failure, and the exit status of today.
        {"no frames, full disk", "OMBREL /dev/null >/dev/full", 0, summary},
        {"null module, full disk", "OMBREL -o null DATA/demo_3-2lfe.ac3 >/dev/full", 0, summary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = testing::run_command("bash 2>&1 <<'END_OF_RUN'\n" + expand(c.command) +
                                            "\nEND_OF_RUN\n");
        EXPECT_EQ(r.status, c.status) << r.out;
        const std::string line = last_line(r.out);
        EXPECT_NE(line.find(c.last_line), std::string::npos) << r.out;
    }
    std::filesystem::remove(scratch);
}

// Appended to a file, the output is a WAV file as a pipe would carry it,
// and what the file held before is left alone.
TEST(OutputFailure, AppendedRunLeavesAValidFile) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("ombrel_app_" + std::to_string(::getpid())))
            .string();
    const auto piped =
        testing::run_command(expand("OMBREL -o wav DATA/demo_3-2lfe.ac3 2>/dev/null"));
    ASSERT_EQ(piped.status, 0);
    std::remove(path.c_str());
    const auto appended = testing::run_command(
        expand(": >" + path + "; OMBREL -o wav DATA/demo_3-2lfe.ac3 >>" + path + " 2>/dev/null"));
    EXPECT_EQ(appended.status, 0);
    EXPECT_EQ(testing::read_file(path), piped.out);
    if (testing::have_tool("ffprobe")) {
        const auto r = testing::run_command(
            "ffprobe -v error -show_entries stream=duration_ts -of default=nw=1 " + path);
        EXPECT_EQ(r.out, "duration_ts=72192\n");  // 47 frames of 1536 samples
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace ombrel
