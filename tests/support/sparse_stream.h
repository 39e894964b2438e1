// A stdio stream over a sparse byte store (glibc fopencookie), for output
// files of several GiB: pages that hold only zeros are not kept, so hours of
// silence cost next to no memory. It seeks like a file, or refuses to like a
// pipe, and can be told to fail its writes like a disk that fills up.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ombrel::testing {

// Writing gigabytes block by block takes seconds in an optimised build and
// many minutes in an unoptimised one (the sanitizer build), which skips it.
#if defined(__OPTIMIZE__)
inline constexpr bool optimised_build = true;
#else
inline constexpr bool optimised_build = false;
#endif

class sparse_stream {
  public:
    explicit sparse_stream(bool seekable = true) : seekable_(seekable) {
        cookie_io_functions_t io{};
        io.read = read;
        io.write = write;
        io.seek = seek;
        stream_ = fopencookie(this, "w+b", io);
        // Large stdio transfers keep the many-GiB runs quick.
        if (stream_) std::setvbuf(stream_, buffer_.get(), _IOFBF, BUFFER_BYTES);
    }
    ~sparse_stream() {
        if (stream_) std::fclose(stream_);
    }
    sparse_stream(const sparse_stream&) = delete;
    sparse_stream& operator=(const sparse_stream&) = delete;

    std::FILE* stream() const { return stream_; }

    // From now on a write that would take the store past `limit` bytes
    // fails with `error`, writing nothing.
    void fail_beyond(std::uint64_t limit, int error) {
        limit_ = limit;
        error_ = error;
    }

    // What has reached the store; stdio's buffer is not flushed.
    std::uint64_t size() const { return size_; }
    std::vector<std::uint8_t> bytes(std::uint64_t at, std::size_t n) const {
        std::vector<std::uint8_t> out(n);
        copy_out(at, out.data(), n);
        return out;
    }

  private:
    static constexpr std::uint64_t PAGE = 1 << 16;
    static constexpr std::size_t BUFFER_BYTES = 1 << 20;
    using page_bytes = std::unique_ptr<std::uint8_t[]>;

    void copy_out(std::uint64_t at, std::uint8_t* out, std::size_t size) const {
        for (std::size_t done = 0; done < size;) {
            const std::uint64_t p = at + done;
            const std::size_t n = std::min<std::size_t>(size - done, PAGE - p % PAGE);
            const auto page = pages_.find(p / PAGE);
            if (page == pages_.end()) {
                std::memset(out + done, 0, n);
            } else {
                std::memcpy(out + done, &page->second[p % PAGE], n);
            }
            done += n;
        }
    }

    static bool all_zero(const char* p, std::size_t n) {
        return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
    }

    static ssize_t write(void* cookie, const char* data, std::size_t size) {
        auto* self = static_cast<sparse_stream*>(cookie);
        if (self->position_ + size > self->limit_) {
            errno = self->error_;
            return -1;
        }
        std::size_t done = 0;
        while (done < size) {
            const std::uint64_t p = self->position_ + done;
            const std::size_t n = std::min<std::size_t>(size - done, PAGE - p % PAGE);
            auto page = self->pages_.find(p / PAGE);
            if (page == self->pages_.end() && !all_zero(data + done, n)) {
                page_bytes fresh(new std::uint8_t[PAGE]());
                page = self->pages_.emplace(p / PAGE, std::move(fresh)).first;
            }
            if (page != self->pages_.end()) std::memcpy(&page->second[p % PAGE], data + done, n);
            done += n;
        }
        self->position_ += size;
        self->size_ = std::max(self->size_, self->position_);
        return static_cast<ssize_t>(size);
    }

    static ssize_t read(void* cookie, char* data, std::size_t size) {
        auto* self = static_cast<sparse_stream*>(cookie);
        if (self->position_ >= self->size_) return 0;
        const std::size_t n = std::min<std::uint64_t>(size, self->size_ - self->position_);
        self->copy_out(self->position_, reinterpret_cast<std::uint8_t*>(data), n);
        self->position_ += n;
        return static_cast<ssize_t>(n);
    }

    static int seek(void* cookie, off64_t* offset, int whence) {
        auto* self = static_cast<sparse_stream*>(cookie);
        if (!self->seekable_) {
            errno = ESPIPE;
            return -1;
        }
        off64_t base = 0;
        if (whence == SEEK_CUR) base = static_cast<off64_t>(self->position_);
        if (whence == SEEK_END) base = static_cast<off64_t>(self->size_);
        if (base + *offset < 0) return -1;
        self->position_ = static_cast<std::uint64_t>(base + *offset);
        *offset = base + *offset;
        return 0;
    }

    bool seekable_;
    std::unique_ptr<char[]> buffer_{new char[BUFFER_BYTES]};
    std::FILE* stream_ = nullptr;
    std::unordered_map<std::uint64_t, page_bytes> pages_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t limit_ = UINT64_MAX;
    int error_ = 0;
};

}  // namespace ombrel::testing
