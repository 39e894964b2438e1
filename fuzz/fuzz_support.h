// Shared pieces of the fuzz targets: a memory stream that stands in for
// standard output (seekable like a file or not, like a pipe), fresh output
// modules per input, and the check that a finished WAV or AIFF file's header
// describes exactly the bytes that follow it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/decoder_state.h"
#include "output/output.h"

namespace ombrel::fuzz {

inline constexpr int MODULE_COUNT = 11;

// A growable byte store behind a stdio stream (glibc fopencookie). Writes
// past the end extend it; a seek either works as on a file or fails as on
// a pipe.
class memory_sink {
  public:
    explicit memory_sink(bool seekable) : seekable_(seekable) {
        cookie_io_functions_t io{};
        io.write = write;
        io.seek = seek;
        stream_ = fopencookie(this, "wb", io);
    }
    ~memory_sink() {
        if (stream_) std::fclose(stream_);
    }
    memory_sink(const memory_sink&) = delete;
    memory_sink& operator=(const memory_sink&) = delete;

    std::FILE* stream() const { return stream_; }
    bool seekable() const { return seekable_; }

    const std::vector<std::uint8_t>& bytes() {
        std::fflush(stream_);
        return bytes_;
    }

  private:
    static ssize_t write(void* cookie, const char* data, std::size_t size) {
        auto* self = static_cast<memory_sink*>(cookie);
        if (self->position_ + size > self->bytes_.size())
            self->bytes_.resize(self->position_ + size);
        std::memcpy(self->bytes_.data() + self->position_, data, size);
        self->position_ += size;
        return static_cast<ssize_t>(size);
    }

    static int seek(void* cookie, off64_t* offset, int whence) {
        auto* self = static_cast<memory_sink*>(cookie);
        if (!self->seekable_) return -1;
        off64_t base = 0;
        if (whence == SEEK_CUR) base = static_cast<off64_t>(self->position_);
        if (whence == SEEK_END) base = static_cast<off64_t>(self->bytes_.size());
        if (base + *offset < 0) return -1;
        self->position_ = static_cast<std::size_t>(base + *offset);
        *offset = base + *offset;
        return 0;
    }

    bool seekable_;
    std::FILE* stream_ = nullptr;
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// An output module opened afresh for one input. The WAV, AIFF and peak
// modules allocate a record per open, which the program never frees but a
// fuzzer running millions of inputs must; the null and float modules hand
// out one shared record.
class fresh_module {
  public:
    fresh_module(int index, std::FILE* stream) : index_(index % MODULE_COUNT) {
        instance_ = output_modules()[index_].open();
        if (instance_) instance_->set_stream(stream);
    }
    ~fresh_module() {
        if (owns_record()) delete instance_;
    }
    fresh_module(const fresh_module&) = delete;
    fresh_module& operator=(const fresh_module&) = delete;

    output_instance* get() const { return instance_; }
    const char* name() const { return output_modules()[index_].name; }
    bool writes_wav() const { return index_ <= 2; }
    bool writes_aiff() const { return index_ == 3 || index_ == 4; }

  private:
    bool owns_record() const { return index_ <= 6; }

    int index_;
    output_instance* instance_ = nullptr;
};

// A decoder in the state decoder_create leaves it in, for every input.
// Creating one per input would recompute the transform tables each time,
// which costs more than decoding a small input; restoring a copy of the
// record taken after the first creation is the same start, much cheaper.
// accelerated picks the processor's faster code paths, as the front end
// does, or the baseline ones, as with -c.
inline decoder_state* fresh_decoder(bool accelerated = true) {
    static decoder_state* const decoders[2] = {decoder_create(0), decoder_create(1)};
    static const decoder_state pristine[2] = {*decoders[0], *decoders[1]};
    decoder_state* const decoder = decoders[accelerated];
    if (!decoder) return nullptr;
    *decoder = pristine[accelerated];
    std::memset(decoder->samples, 0, 12 * 256 * sizeof(audio_sample));
    return decoder;
}

inline std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
inline std::uint32_t be32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// After close on a seekable stream, the sizes in the header must match the
// file: anything else is a file that players would read wrongly.
inline void check_finished_file(const fresh_module& module, memory_sink& sink) {
    const std::vector<std::uint8_t>& b = sink.bytes();
    if (!sink.seekable() || b.empty()) return;
    const std::size_t length = b.size();
    if (module.writes_wav()) {
        if (length < 44 || std::memcmp(b.data(), "RIFF", 4) != 0) std::abort();
        const std::size_t header = le32_at(b, 16) == 16 ? 44 : 68;
        if (length < header || le32_at(b, 4) != length - 8 ||
            le32_at(b, header - 4) != length - header)
            std::abort();
        const std::size_t frame_bytes = b[32] | (b[33] << 8);
        if (frame_bytes == 0 || (length - header) % frame_bytes != 0) std::abort();
    } else if (module.writes_aiff()) {
        if (length < 54 || std::memcmp(b.data(), "FORM", 4) != 0) std::abort();
        if (be32_at(b, 4) != length - 8 || be32_at(b, 42) != length - 46 ||
            be32_at(b, 22) != (length - 54) / 4 || (length - 54) % 4 != 0)
            std::abort();
    }
}

}  // namespace ombrel::fuzz
