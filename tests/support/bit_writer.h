// MSB-first bit writer for building test bitstreams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrel::test {

class bit_writer {
  public:
    // Appends the low `bits` bits (0..32) of value, most significant first.
    void put(std::uint32_t value, int bits);
    // Appends value as a `bits`-wide two's-complement field.
    void put_signed(std::int32_t value, int bits) { put(static_cast<std::uint32_t>(value), bits); }
    // Appends zero bits up to a total of `bits` (no-op when already there).
    void pad_to(std::size_t bits);

    std::size_t bit_count() const { return bits_; }
    // Everything written so far; a partial last byte is filled with zeros.
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t bits_ = 0;
};

}  // namespace ombrel::test
