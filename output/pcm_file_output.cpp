#include "output/pcm_file_output.h"

#if !defined(_WIN32)
#include <fcntl.h>
#endif

namespace ombrel {
namespace {

// A header at the start can be rewritten only where the stream seeks (not
// a pipe or terminal) and is not open for appending, where the system puts
// every write at the end whatever the position.
bool can_patch(std::FILE* stream) {
    if (std::ftell(stream) < 0) return false;
#if !defined(_WIN32)
    const int fd = fileno(stream);
    if (fd >= 0) {
        const int status = fcntl(fd, F_GETFL);
        if (status >= 0 && (status & O_APPEND)) return false;
    }
#endif
    return true;
}

}  // namespace

int pcm_file_output::setup(int rate, int* flags, audio_sample* level, audio_sample* bias) {
    // A file has one rate: once the header is out, other rates are refused.
    if (!header_pending_ && rate != sample_rate_) return OUTPUT_REFUSED;
    sample_rate_ = rate;
    if (wanted_flags_ >= 0) *flags = wanted_flags_;
    *level = 1.0;
    *bias = 384.0;
    return OUTPUT_OK;
}

int pcm_file_output::write_samples(const std::int16_t* samples, int count) {
    if (header_pending_) {
        header_pending_ = false;
        patchable_ = can_patch(out_);
        header_bytes h{};
        const int length = fill_header(h, nullptr);
        if (write_out(h.data(), static_cast<std::size_t>(length))) return OUTPUT_FAILED;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(std::int16_t);
    if (write_out(samples, bytes)) return OUTPUT_FAILED;
    data_bytes_ += bytes;
    return OUTPUT_OK;
}

int pcm_file_output::close() {
    // Without a single block nothing was written and neither the layout nor
    // the rate of the file is known; leaving the stream empty is more honest
    // than a header that invents them. A pipe keeps its placeholders.
    if (header_pending_ || !patchable_) return flush();
    header_bytes h{};
    const int length = fill_header(h, &data_bytes_);
    errno = 0;
    // The seek hands the buffered samples to the system first.
    if (std::fseek(out_, 0, SEEK_SET) != 0) return failed();
    if (write_out(h.data(), static_cast<std::size_t>(length))) return OUTPUT_FAILED;
    return flush();
}

}  // namespace ombrel
