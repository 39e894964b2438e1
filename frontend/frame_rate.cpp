// Decoding-speed report: a self-overwriting progress line at most about twice
// a second, and a summary at the end of the run.
#include <sys/time.h>

#include <csignal>

#include "frontend/front_end.h"

namespace ombrel {

volatile std::sig_atomic_t interrupted = 0;

// The first interrupt lets the run finish its chunk and shut down normally;
// restoring the default action makes a second one end the process at once.
void on_interrupt(int signal_number) {
    interrupted = 1;
    std::signal(signal_number, SIG_DFL);
}

namespace {

int centiseconds_between(const timeval& a, const timeval& b) {
    return static_cast<int>((b.tv_sec - a.tv_sec) * 100 + (b.tv_usec - a.tv_usec) / 10000);
}

float per_second(int frames, int centiseconds) {
    return static_cast<float>(frames * 100.0 / centiseconds);
}

}  // namespace

void report_frame_rate_at(front_end& fe, int final, const timeval& now) {
    report_counters& c = fe.counters;
    if (c.frames_decoded == 0) {
        c.start_time = now;
        c.last_report_time = now;
        std::signal(SIGINT, on_interrupt);
    }
    const int since_last = centiseconds_between(c.last_report_time, now);
    const int total = centiseconds_between(c.start_time, now);

    if (final && fe.settings.opt_quiet) {
        std::fprintf(fe.run.messages, "%d frames decoded, %llu bytes skipped, %d frames failed\n",
                     c.frames_decoded, static_cast<unsigned long long>(c.bytes_skipped),
                     c.frames_failed);
        return;
    }
    if (final) {
        const float rate = total ? per_second(c.frames_decoded, total) : 0.0f;
        std::fprintf(fe.run.messages, "\n%d frames decoded in %.2f seconds (%.2f fps)\n",
                     c.frames_decoded, total / 100.0, rate);
        return;
    }

    ++c.frames_decoded;
    if (since_last < 50 || fe.settings.opt_quiet) return;
    c.last_report_time = now;
    const int recent = c.frames_decoded - c.frames_at_last_report;
    std::fprintf(fe.run.messages,
                 "%d frames in %.2f sec (%.2f fps), %d last %.2f sec (%.2f fps)\033[K\r",
                 c.frames_decoded, total / 100.0, per_second(c.frames_decoded, total), recent,
                 since_last / 100.0, per_second(recent, since_last));
    c.frames_at_last_report = c.frames_decoded;
}

void report_frame_rate(front_end& fe, int final) {
    timeval now;
    gettimeofday(&now, nullptr);
    report_frame_rate_at(fe, final, now);
}

}  // namespace ombrel
