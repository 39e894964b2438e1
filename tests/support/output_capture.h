// Helpers for tests of the output modules: capture what a module writes to
// a seekable temporary file or to a real pipe, and build sample blocks.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decoder/decoder.h"

namespace ombrel::testing {

// The decoder's sample buffer: six blocks of output plus six of overlap.
struct sample_buffer {
    audio_sample values[12 * 256] = {};
    audio_sample* block(int b) { return values + 256 * b; }
};

// Reads the whole of a seekable stream after flushing it.
inline std::vector<std::uint8_t> read_all(std::FILE* f) {
    std::fflush(f);
    std::vector<std::uint8_t> bytes;
    if (std::fseek(f, 0, SEEK_END) != 0) return bytes;
    bytes.resize(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    bytes.resize(got);
    return bytes;
}

// A pipe whose write end is a stdio stream, like a shell pipeline on
// standard output. Keep what is written below the pipe's capacity (64 KiB)
// or the writer blocks.
class pipe_capture {
  public:
    pipe_capture() {
        int fds[2];
        if (::pipe(fds) == 0) {
            read_fd_ = fds[0];
            writer_ = ::fdopen(fds[1], "wb");
        }
    }
    ~pipe_capture() {
        if (writer_) std::fclose(writer_);
        if (read_fd_ >= 0) ::close(read_fd_);
    }
    pipe_capture(const pipe_capture&) = delete;
    pipe_capture& operator=(const pipe_capture&) = delete;

    std::FILE* stream() const { return writer_; }

    // Closes the write end and returns everything written.
    std::vector<std::uint8_t> finish() {
        std::vector<std::uint8_t> bytes;
        if (writer_) std::fclose(writer_);
        writer_ = nullptr;
        std::uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
            if (n <= 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }

  private:
    int read_fd_ = -1;
    std::FILE* writer_ = nullptr;
};

inline std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
inline std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}
inline std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
inline std::uint32_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (b[at] << 8) | b[at + 1];
}

}  // namespace ombrel::testing
