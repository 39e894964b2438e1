/*
 * Drives report_frame_rate_at with made-up clock readings and checks the text it prints, the frame
 * count it keeps and the SIGINT handler it installs. Each run gets a fresh front_end, which holds
 * the frame counter and the message stream, so cases do not affect each other. The interrupt flag
 * and the signal handler belong to the whole process, so they are reset after each run.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frontend/front_end.h"
#include "support/output_capture.h"

namespace ombrel {
namespace {

struct report_run {
    std::unique_ptr<front_end> fe = std::make_unique<front_end>();
    report_run() { fe->run.messages = std::tmpfile(); }
    ~report_run() {
        // This body runs before fe is destroyed, so the stream pointer can still be read here.
        std::fclose(fe->run.messages);
        std::signal(SIGINT, SIG_DFL);
        interrupted = 0;
    }
    std::string messages() const {
        const auto bytes = testing::read_all(fe->run.messages);
        return {bytes.begin(), bytes.end()};
    }
};

timeval at(long seconds, long microseconds) {
    timeval t;
    t.tv_sec = seconds;
    t.tv_usec = microseconds;
    return t;
}

// Each case: the clock readings of the per-frame calls, then of the final one.
struct report_case {
    const char* name;
    std::vector<timeval> frames;
    timeval final_time;
    std::string expected;
};

TEST(FrameRate, ProgressAndSummaryLines) {
    // In the borrow case the seconds differ by 1, or 100 cs, and the microseconds by -994999,
    // which truncates to -99 cs. That leaves 1 cs, so one frame gives 100.00 fps.
    const report_case cases[] = {
        {"no frame", {}, at(50, 0), "\n0 frames decoded in 0.00 seconds (0.00 fps)\n"},
        {"under half a second",
         {at(100, 0), at(100, 100000), at(100, 200000), at(100, 300000), at(100, 400000)},
         at(100, 450000),
         "\n5 frames decoded in 0.45 seconds (11.11 fps)\n"},
        {"throttled to 50 cs",
         {at(100, 0), at(100, 490000), at(100, 500000), at(100, 600000), at(101, 0)},
         at(101, 250000),
         "3 frames in 0.50 sec (6.00 fps), 3 last 0.50 sec (6.00 fps)\033[K\r"
         "5 frames in 1.00 sec (5.00 fps), 2 last 0.50 sec (4.00 fps)\033[K\r"
         "\n5 frames decoded in 1.25 seconds (4.00 fps)\n"},
        // 1.005 s minus 0.999999 s: the microsecond part truncates toward zero.
        {"microsecond borrow",
         {at(10, 999999)},
         at(11, 5000),
         "\n1 frames decoded in 0.01 seconds (100.00 fps)\n"},
        {"first frame starts the clock",
         {at(7, 0)},
         at(7, 9999),
         "\n1 frames decoded in 0.00 seconds (0.00 fps)\n"},
    };
    for (const auto& c : cases) {
        report_run run;
        for (const auto& t : c.frames) report_frame_rate_at(*run.fe, 0, t);
        // The argument 1 asks for the summary; this call must not add to the frame count.
        report_frame_rate_at(*run.fe, 1, c.final_time);
        EXPECT_EQ(run.messages(), c.expected) << c.name;
        EXPECT_EQ(run.fe->counters.frames_decoded, static_cast<int>(c.frames.size())) << c.name;
    }
}

TEST(FrameRate, FirstCallInstallsInterruptHandler) {
    report_run run;
    std::signal(SIGINT, SIG_DFL);
    report_frame_rate_at(*run.fe, 0, at(1, 0));
    EXPECT_EQ(interrupted, 0);

    // The first interrupt only raises the flag and restores the default.
    std::raise(SIGINT);
    EXPECT_EQ(interrupted, 1);
    // std::signal returns the handler it replaces, so this call also reads the current one.
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL);

    // Later frames do not reinstall it.
    report_frame_rate_at(*run.fe, 0, at(1, 10000));
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL);
}

}  // namespace
}  // namespace ombrel
