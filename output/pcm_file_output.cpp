#include "output/pcm_file_output.h"

#include <algorithm>
#include <limits>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#endif

namespace ombrel {
namespace {

// Bytes moved per step when the samples make room for a longer header.
constexpr std::size_t MOVE_CHUNK = 256 * 1024;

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

int seek_to(std::FILE* stream, std::uint64_t at) {
#if defined(_WIN32)
    return _fseeki64(stream, static_cast<long long>(at), SEEK_SET);
#else
    return fseeko(stream, static_cast<off_t>(at), SEEK_SET);
#endif
}

// A stream to read back what `stream` wrote. Standard output is open for
// writing only, but on Linux the file behind it can be opened again.
std::FILE* open_reader(std::FILE* stream) {
#if defined(__linux__)
    const int fd = fileno(stream);
    if (fd >= 0) return std::fopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), "rb");
#endif
    // A stream without a descriptor of its own is read through itself.
    return stream;
}

}  // namespace

int pcm_file_output::setup(int rate, int* flags, audio_sample* level, audio_sample* bias) {
    // A file has one rate: once the header is out, other rates are refused.
    if (!header_pending_ && rate != sample_rate_) return OUTPUT_REFUSED;
    sample_rate_ = rate;
    if (wanted_flags_ >= 0)
        *flags = wanted_flags_;
    else if (takes_programmes())
        *flags |= FLAG_PROGRAMME;
    *level = 1.0;
    *bias = 384.0;
    return OUTPUT_OK;
}

int pcm_file_output::write_samples(const std::int16_t* samples, int count) {
    if (header_pending_) {
        header_pending_ = false;
        patchable_ = can_patch(out_);
        warn_beyond_ = patchable_ && describes_any_size()
                           ? std::numeric_limits<std::uint64_t>::max()
                           : largest_described();
        header_bytes h{};
        header_length_ = fill_header(h, nullptr);
        if (write_out(h.data(), static_cast<std::size_t>(header_length_))) return OUTPUT_FAILED;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(std::int16_t);
    if (write_out(samples, bytes)) return OUTPUT_FAILED;
    if (data_bytes_ <= warn_beyond_ && data_bytes_ + bytes > warn_beyond_) warn_past_limit();
    data_bytes_ += bytes;
    return OUTPUT_OK;
}

void pcm_file_output::warn_past_limit() const {
    std::fprintf(messages_, "warning: output passes 4 GiB; readers of this %s stream stop there\n",
                 format_name());
}

int pcm_file_output::close() {
    // Without a single block nothing was written and neither the layout nor
    // the rate of the file is known; leaving the stream empty is more honest
    // than a header that invents them. A pipe keeps its placeholders.
    if (header_pending_ || !patchable_) return flush();
    header_bytes h{};
    const int length = fill_header(h, &data_bytes_);
    if (length > header_length_) {
        const int result = make_room(static_cast<std::uint64_t>(length - header_length_));
        // Samples that cannot be read back stay where they are, under the
        // placeholders, as on a pipe.
        if (result == OUTPUT_REFUSED) {
            warn_past_limit();
            return flush();
        }
        if (result) return OUTPUT_FAILED;
    }
    errno = 0;
    // The seek hands the buffered samples to the system first.
    if (std::fseek(out_, 0, SEEK_SET) != 0) return failed();
    if (write_out(h.data(), static_cast<std::size_t>(length))) return OUTPUT_FAILED;
    return flush();
}

// Moves the samples `shift` bytes on, from the end back so that no byte is
// overwritten before it has been read. Only files too large for their first
// header need this, once, at close. OUTPUT_REFUSED when the file cannot be
// read back.
int pcm_file_output::make_room(std::uint64_t shift) {
    errno = 0;
    if (std::fflush(out_) != 0) return failed();
    std::FILE* const reader = open_reader(out_);
    if (!reader) return OUTPUT_REFUSED;
    std::array<std::uint8_t, MOVE_CHUNK> chunk;
    const std::uint64_t start = static_cast<std::uint64_t>(header_length_);
    std::uint64_t end = start + data_bytes_;
    // The first step only lengthens the file: if the file cannot grow,
    // nothing has moved yet.
    std::uint64_t n = std::min(shift, data_bytes_);
    int result = OUTPUT_OK;
    while (end > start) {
        errno = 0;
        if (seek_to(reader, end - n) != 0 || std::fread(chunk.data(), 1, n, reader) != n) {
            // Unreadable from the start: the samples are untouched.
            if (end != start + data_bytes_) {
                result = failed();
            } else {
                std::clearerr(out_);
                result = OUTPUT_REFUSED;
            }
            break;
        }
        if (seek_to(out_, end - n + shift) != 0 || std::fwrite(chunk.data(), 1, n, out_) != n) {
            result = failed();
            break;
        }
        end -= n;
        n = std::min<std::uint64_t>(MOVE_CHUNK, end - start);
    }
    if (reader != out_) std::fclose(reader);
    return result;
}

}  // namespace ombrel
